#ifndef SV_LIBWEBRTC_MODULES_REMOTE_BITRATE_ESTIMATOR_ADAPTIVE_THRESHOLD_HPP
#define SV_LIBWEBRTC_MODULES_REMOTE_BITRATE_ESTIMATOR_ADAPTIVE_THRESHOLD_HPP

#include <cstdint>

namespace webrtc
{
	// The adaptive threshold of the delay detectors (send side and receive
	// side): it follows the magnitude of the scaled trend, quickly down (kDown)
	// and slowly up (kUp), at most 100 ms worth per step, within [6, 600]. A
	// spike more than 15 above the threshold only moves the update time.
	void UpdateAdaptiveThreshold(
	  double modifiedTrend, int64_t nowMs, double kUp, double kDown, double& threshold, int64_t& lastUpdateMs);
} // namespace webrtc

#endif
