#ifndef SV_LIBWEBRTC_API_NETWORK_STATE_PREDICTOR_HPP
#define SV_LIBWEBRTC_API_NETWORK_STATE_PREDICTOR_HPP

#include "libwebrtc/modules/remote_bitrate_estimator/bwe_defines.hpp"
#include <cstdint>

namespace webrtc
{
	// Optional second opinion on the delay detector's verdict.
	class NetworkStatePredictor
	{
	public:
		virtual ~NetworkStatePredictor() = default;

		virtual BandwidthUsage Update(
		  int64_t sendTimeMs, int64_t arrivalTimeMs, BandwidthUsage networkState) = 0;
	};
} // namespace webrtc

#endif
