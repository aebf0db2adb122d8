// Turns a delay signal into a verdict on the link: one function moves the threshold, the other
// compares the signal with it. The state lives in the caller's variables, which have to be kept
// between calls; -1 marks an update time not yet set or no overuse in progress.
#define SV_CLASS "webrtc::AdaptiveThreshold"

#include "libwebrtc/modules/remote_bitrate_estimator/adaptive_threshold.hpp"
#include <algorithm>
#include <cmath>

namespace webrtc
{
	void UpdateAdaptiveThreshold(
	  double modifiedTrend, int64_t nowMs, double kUp, double kDown, double& threshold, int64_t& lastUpdateMs)
	{
		constexpr double MaxAdaptOffsetMs{ 15.0 };
		constexpr int64_t MaxTimeDeltaMs{ 100 };
		constexpr double MinThreshold{ 6.0 };
		constexpr double MaxThreshold{ 600.0 };

		if (lastUpdateMs == -1)
		{
			// Makes the first time step 0, so the first call only clamps the threshold.
			lastUpdateMs = nowMs;
		}

		if (std::fabs(modifiedTrend) > threshold + MaxAdaptOffsetMs)
		{
			lastUpdateMs = nowMs;

			return;
		}

		const double k            = std::fabs(modifiedTrend) < threshold ? kDown : kUp;
		const int64_t timeDeltaMs = std::min(nowMs - lastUpdateMs, MaxTimeDeltaMs);

		// With a threshold of 12, a trend of 8, k of 0.01 and 50 ms, the change is 0.01 * -4 * 50
		// = -2, giving 10.
		threshold += k * (std::fabs(modifiedTrend) - threshold) * static_cast<double>(timeDeltaMs);
		threshold    = std::clamp(threshold, MinThreshold, MaxThreshold);
		lastUpdateMs = nowMs;
	}

	void DetectOveruse(
	  double modifiedSignal,
	  double signal,
	  double tsDelta,
	  double threshold,
	  double overusingTimeThreshold,
	  double& prevSignal,
	  double& timeOverUsing,
	  int& overuseCounter,
	  BandwidthUsage& hypothesis)
	{
		if (modifiedSignal > threshold)
		{
			if (timeOverUsing == -1)
			{
				// Assume the overuse started halfway between the last two samples.
				timeOverUsing = tsDelta / 2;
			}
			else
			{
				timeOverUsing += tsDelta;
			}

			++overuseCounter;

			// Until all three conditions hold, the previous hypothesis stays in place.
			if (timeOverUsing > overusingTimeThreshold && overuseCounter > 1 && signal >= prevSignal)
			{
				timeOverUsing  = 0;
				overuseCounter = 0;
				hypothesis     = BandwidthUsage::kBwOverusing;
			}
		}
		else if (modifiedSignal < -threshold)
		{
			timeOverUsing  = -1;
			overuseCounter = 0;
			hypothesis     = BandwidthUsage::kBwUnderusing;
		}
		else
		{
			timeOverUsing  = -1;
			overuseCounter = 0;
			hypothesis     = BandwidthUsage::kBwNormal;
		}

		prevSignal = signal;
	}
} // namespace webrtc
