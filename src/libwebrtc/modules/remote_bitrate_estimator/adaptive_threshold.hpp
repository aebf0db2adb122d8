#ifndef SV_LIBWEBRTC_MODULES_REMOTE_BITRATE_ESTIMATOR_ADAPTIVE_THRESHOLD_HPP
#define SV_LIBWEBRTC_MODULES_REMOTE_BITRATE_ESTIMATOR_ADAPTIVE_THRESHOLD_HPP

#include "libwebrtc/modules/remote_bitrate_estimator/bwe_defines.hpp"
#include <cstdint>

namespace webrtc
{
	// The adaptive threshold of the delay detectors (send side and receive
	// side): it follows the magnitude of the scaled trend, quickly down (kDown)
	// and slowly up (kUp), at most 100 ms worth per step, within [6, 600]. A
	// spike more than 15 above the threshold only moves the update time.
	void UpdateAdaptiveThreshold(
	  double modifiedTrend, int64_t nowMs, double kUp, double kDown, double& threshold, int64_t& lastUpdateMs);

	// The hypothesis of the delay detectors (send side and receive side) from
	// the scaled signal `modifiedSignal` against `threshold`: overuse is only
	// declared after it stayed above for longer than `overusingTimeThreshold`,
	// over more than one sample, while the raw `signal` was not falling. Ends by
	// storing `signal` into `prevSignal`.
	void DetectOveruse(
	  double modifiedSignal,
	  double signal,
	  double tsDelta,
	  double threshold,
	  double overusingTimeThreshold,
	  double& prevSignal,
	  double& timeOverUsing,
	  int& overuseCounter,
	  BandwidthUsage& hypothesis);
} // namespace webrtc

#endif
