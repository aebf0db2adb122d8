#ifndef SV_LIBWEBRTC_MODULES_REMOTE_BITRATE_ESTIMATOR_BWE_DEFINES_HPP
#define SV_LIBWEBRTC_MODULES_REMOTE_BITRATE_ESTIMATOR_BWE_DEFINES_HPP

#include "libwebrtc/api/units/data_rate.hpp"
#include <cstdint>
#include <optional>

namespace webrtc
{
	namespace congestion_controller
	{
		// Floor of every congestion-control bitrate.
		int32_t GetMinBitrateBps();
		DataRate GetMinBitrate();
	} // namespace congestion_controller

	// Verdict of a delay detector.
	enum class BandwidthUsage : int32_t
	{
		kBwNormal      = 0,
		kBwUnderusing  = 1,
		kBwOverusing   = 2,
	};

	// Input of one rate-control update.
	struct RateControlInput
	{
		RateControlInput(BandwidthUsage bwState, const std::optional<DataRate>& estimatedThroughput)
		  : bw_state(bwState), estimated_throughput(estimatedThroughput)
		{
		}

		BandwidthUsage bw_state;
		std::optional<DataRate> estimated_throughput;
	};
} // namespace webrtc

#endif
