// Decides whether the sender is limited by the application, by comparing the bytes it sends with a
// budget that refills at a share of the estimated bitrate. SetEstimatedBitrate sets the refill
// rate, OnBytesSent moves the budget and switches the state, and the getters return the start
// time. The two thresholds lie apart, so the state does not flip with small changes of the budget.
// The getter that takes a time can itself switch the state on, after a long silence.
#define SV_CLASS "webrtc::AlrDetector"

#include "libwebrtc/modules/congestion_controller/goog_cc/alr_detector.hpp"
#include "DepLibUV.hpp"
#include "Logger.hpp"
#include "libwebrtc/rtc_base/experiments/field_trial_parser.hpp"
#include "libwebrtc/rtc_base/numerics/safe_conversions.hpp"
#include <cinttypes>

namespace webrtc
{
	namespace
	{
		constexpr double DefaultBandwidthUsageRatio{ 0.65 };
		constexpr double DefaultStartBudgetLevelRatio{ 0.80 };
		constexpr double DefaultStopBudgetLevelRatio{ 0.50 };
		constexpr int DefaultAlrTimeoutMs{ 3000 };

		// The screenshare experiment takes precedence; the strict pacing one is looked up only if
		// the first gives no settings. With neither, the result is empty and the defaults above
		// apply.
		std::optional<AlrExperimentSettings> GetExperimentSettings(const WebRtcKeyValueConfig* keyValueConfig)
		{
			auto settings = AlrExperimentSettings::CreateFromFieldTrial(
			  *keyValueConfig, AlrExperimentSettings::kScreenshareProbingBweExperimentName);

			if (!settings)
			{
				settings = AlrExperimentSettings::CreateFromFieldTrial(
				  *keyValueConfig, AlrExperimentSettings::kStrictPacingAndProbingExperimentName);
			}

			return settings;
		}
	} // namespace

	AlrDetector::AlrDetector(const WebRtcKeyValueConfig* keyValueConfig)
	  : AlrDetector(keyValueConfig, GetExperimentSettings(keyValueConfig))
	{
	}

	// Values are chosen in three steps: the defaults, then the experiment's percentages divided by
	// 100 (80 becomes 0.8), then the field trial parsed in the body. The timeout is not among the
	// parsed parameters, so it comes from the first two steps alone.
	AlrDetector::AlrDetector(
	  const WebRtcKeyValueConfig* keyValueConfig, std::optional<AlrExperimentSettings> experimentSettings)
	  : bandwidth_usage_ratio_(
	      experimentSettings ? experimentSettings->alr_bandwidth_usage_percent / 100.0
	                         : DefaultBandwidthUsageRatio),
	    start_budget_level_ratio_(
	      experimentSettings ? experimentSettings->alr_start_budget_level_percent / 100.0
	                         : DefaultStartBudgetLevelRatio),
	    stop_budget_level_ratio_(
	      experimentSettings ? experimentSettings->alr_end_budget_level_percent / 100.0
	                         : DefaultStopBudgetLevelRatio),
	    alr_timeout_ms_(experimentSettings ? experimentSettings->alr_timeout : DefaultAlrTimeoutMs),
	    alr_budget_(0, true)
	{
		// Each parameter starts from the value chosen so far, so a key absent from the trial
		// string leaves that value as it is.
		FieldTrialParameter<double> bandwidthUsageRatio("bw_usage", this->bandwidth_usage_ratio_);
		FieldTrialParameter<double> startBudgetLevelRatio("start", this->start_budget_level_ratio_);
		FieldTrialParameter<double> stopBudgetLevelRatio("stop", this->stop_budget_level_ratio_);

		ParseFieldTrial(
		  { &bandwidthUsageRatio, &startBudgetLevelRatio, &stopBudgetLevelRatio },
		  keyValueConfig->Lookup("WebRTC-AlrDetectorParameters"));

		this->bandwidth_usage_ratio_    = bandwidthUsageRatio.Get();
		this->start_budget_level_ratio_ = startBudgetLevelRatio.Get();
		this->stop_budget_level_ratio_  = stopBudgetLevelRatio.Get();
	}

	void AlrDetector::OnBytesSent(size_t bytesSent, int64_t sendTimeMs)
	{
		if (!this->last_send_time_ms_.has_value())
		{
			// The duration of these bytes is unknown: only remember the time.
			this->last_send_time_ms_ = sendTimeMs;

			return;
		}

		const int64_t deltaTimeMs = sendTimeMs - *this->last_send_time_ms_;

		this->last_send_time_ms_ = sendTimeMs;

		// The bytes are charged first and the time since the previous send is credited afterwards,
		// so the ratio read below covers both.
		this->alr_budget_.UseBudget(bytesSent);
		this->alr_budget_.IncreaseBudget(deltaTimeMs);

		// With the default ratios the state starts above 0.80 and ends below 0.50; at 0.60 it
		// stays whatever it was. The check on the start time keeps a running period from being
		// given a new start.
		if (this->alr_budget_.budget_ratio() > this->start_budget_level_ratio_ && !this->alr_started_time_ms_)
		{
			this->alr_started_time_ms_.emplace(DepLibUV::GetTimeMsInt64());
		}
		else if (this->alr_budget_.budget_ratio() < this->stop_budget_level_ratio_ && this->alr_started_time_ms_)
		{
			this->alr_started_time_ms_.reset();
		}
	}

	void AlrDetector::SetEstimatedBitrate(int bitrateBps)
	{
		// For an estimate of 1000000 bps and a ratio of 0.65 the budget refills at 650 kbps. The
		// conversion saturates, so a large configured ratio cannot overflow the 32-bit rate.
		const auto targetRateKbps =
		  SaturatedCast<int32_t>(static_cast<double>(bitrateBps) * this->bandwidth_usage_ratio_ / 1000.0);

		this->alr_budget_.set_target_rate_kbps(targetRateKbps);
	}

	std::optional<int64_t> AlrDetector::GetApplicationLimitedRegionStartTime() const
	{
		return this->alr_started_time_ms_;
	}

	// OnBytesSent runs only when something is sent, so it cannot notice a silence; this call does.
	// With the default timeout, 3000 ms since the last send is not enough but 3001 ms is. Before
	// the first send there is nothing to measure from, and the state stays off.
	std::optional<int64_t> AlrDetector::GetApplicationLimitedRegionStartTime(int64_t atTimeMs)
	{
		if (!this->alr_started_time_ms_ && this->last_send_time_ms_.has_value())
		{
			const int64_t delta = atTimeMs - *this->last_send_time_ms_;

			if (delta > this->alr_timeout_ms_)
			{
				SV_WARN_TAG(bwe, "large delta_time_ms: %" PRIi64 ", forcing alr state change", delta);

				// The period starts at the time asked about, not at the last send. It lasts until
				// OnBytesSent finds the budget below the stop level.
				this->alr_started_time_ms_.emplace(atTimeMs);
			}
		}

		return this->alr_started_time_ms_;
	}
} // namespace webrtc
