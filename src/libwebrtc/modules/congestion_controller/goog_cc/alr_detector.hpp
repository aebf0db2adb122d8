#ifndef SV_LIBWEBRTC_MODULES_CONGESTION_CONTROLLER_GOOG_CC_ALR_DETECTOR_HPP
#define SV_LIBWEBRTC_MODULES_CONGESTION_CONTROLLER_GOOG_CC_ALR_DETECTOR_HPP

#include "libwebrtc/modules/pacing/interval_budget.hpp"
#include "libwebrtc/rtc_base/experiments/alr_experiment.hpp"
#include "libwebrtc/system_wrappers/webrtc_key_value_config.hpp"
#include <cstddef>
#include <cstdint>
#include <optional>

namespace webrtc
{
	// Detects the application-limited region (ALR): sending clearly less than
	// the estimate allows. A budget refills at a share of the estimate and is
	// drained by the bytes sent; a large unused budget starts ALR, an
	// overdrawn one ends it.
	class AlrDetector
	{
	public:
		explicit AlrDetector(const WebRtcKeyValueConfig* keyValueConfig);
		AlrDetector(
		  const WebRtcKeyValueConfig* keyValueConfig, std::optional<AlrExperimentSettings> experimentSettings);

	public:
		void OnBytesSent(size_t bytesSent, int64_t sendTimeMs);
		// Sets the current estimated bandwidth.
		void SetEstimatedBitrate(int bitrateBps);
		// Start time of the current ALR, or nothing when not in ALR.
		std::optional<int64_t> GetApplicationLimitedRegionStartTime() const;
		// The same, after forcing ALR on when sending has been idle too long.
		std::optional<int64_t> GetApplicationLimitedRegionStartTime(int64_t atTimeMs);

	public:
		double bandwidth_usage_ratio() const
		{
			return this->bandwidth_usage_ratio_;
		}
		double start_budget_level_ratio() const
		{
			return this->start_budget_level_ratio_;
		}
		double stop_budget_level_ratio() const
		{
			return this->stop_budget_level_ratio_;
		}
		int alr_timeout_ms() const
		{
			return this->alr_timeout_ms_;
		}

	private:
		double bandwidth_usage_ratio_;
		double start_budget_level_ratio_;
		double stop_budget_level_ratio_;
		int alr_timeout_ms_;
		std::optional<int64_t> last_send_time_ms_;
		IntervalBudget alr_budget_;
		std::optional<int64_t> alr_started_time_ms_;
	};
} // namespace webrtc

#endif
