#ifndef SV_LIBWEBRTC_MODULES_CONGESTION_CONTROLLER_GOOG_CC_DELAY_INCREASE_DETECTOR_INTERFACE_HPP
#define SV_LIBWEBRTC_MODULES_CONGESTION_CONTROLLER_GOOG_CC_DELAY_INCREASE_DETECTOR_INTERFACE_HPP

#include "libwebrtc/modules/remote_bitrate_estimator/bwe_defines.hpp"
#include <cstdint>

namespace webrtc
{
	class DelayIncreaseDetectorInterface
	{
	public:
		virtual ~DelayIncreaseDetectorInterface() = default;

		// Feeds one pair of group deltas (`calculatedDeltas` false when the
		// inter-arrival grouper produced none for this packet).
		virtual void Update(
		  double recvDeltaMs, double sendDeltaMs, int64_t sendTimeMs, int64_t arrivalTimeMs, bool calculatedDeltas) = 0;
		virtual BandwidthUsage State() const = 0;
	};
} // namespace webrtc

#endif
