/*
 * Holds a bitrate estimate that grows on normal verdicts, backs off on overuse and waits on
 * underuse. Update() is the regular path and returns the resulting rate, while SetEstimate()
 * replaces the rate from outside; RTT, ALR state and network estimate are stored for later calls
 * to read. The two reduce-further queries change nothing: acting on the answer is up to the
 * caller.
 */
#ifndef SV_LIBWEBRTC_MODULES_REMOTE_BITRATE_ESTIMATOR_AIMD_RATE_CONTROL_HPP
#define SV_LIBWEBRTC_MODULES_REMOTE_BITRATE_ESTIMATOR_AIMD_RATE_CONTROL_HPP

#include "libwebrtc/api/transport/network_types.hpp"
#include "libwebrtc/api/units/data_rate.hpp"
#include "libwebrtc/api/units/time_delta.hpp"
#include "libwebrtc/api/units/timestamp.hpp"
#include "libwebrtc/modules/congestion_controller/goog_cc/link_capacity_estimator.hpp"
#include "libwebrtc/modules/remote_bitrate_estimator/bwe_defines.hpp"
#include "libwebrtc/rtc_base/experiments/field_trial_parser.hpp"
#include "libwebrtc/system_wrappers/webrtc_key_value_config.hpp"
#include <optional>

namespace webrtc
{
	// Additive-increase / multiplicative-decrease rate control driven by the
	// delay detector's verdict and the measured throughput.
	class AimdRateControl
	{
	public:
		// Same as passing false for sendSide, which leaves the ALR rules without effect.
		explicit AimdRateControl(const WebRtcKeyValueConfig* keyValueConfig);
		AimdRateControl(const WebRtcKeyValueConfig* keyValueConfig, bool sendSide);

	public:
		void SetStartBitrate(DataRate startBitrate);
		void SetMinBitrate(DataRate minBitrate);
		bool ValidEstimate() const;
		TimeDelta GetFeedbackInterval() const;
		// True when the estimate may be reduced again now (the previous change
		// is at least one clamped RTT old, or the throughput fell below half
		// the estimate).
		bool TimeToReduceFurther(Timestamp atTime, DataRate estimatedThroughput) const;
		// For the case without a measured throughput, which is why it takes none.
		bool InitialTimeToReduceFurther(Timestamp atTime) const;
		DataRate LatestEstimate() const;
		void SetRtt(TimeDelta rtt);
		// A null input is logged and returns the current estimate unchanged.
		DataRate Update(const RateControlInput* input, Timestamp atTime);
		void SetInApplicationLimitedRegion(bool inAlr);
		void SetEstimate(DataRate bitrate, Timestamp atTime);
		// An empty value removes the bounds taken from an earlier estimate.
		void SetNetworkStateEstimate(const std::optional<NetworkStateEstimate>& estimate);
		double GetNearMaxIncreaseRateBpsPerSecond() const;
		TimeDelta GetExpectedBandwidthPeriod() const;

	private:
		enum class RateControlState : int32_t
		{
			kRcHold     = 0,
			kRcIncrease = 1,
			// Exists only within one Update(): the decrease step itself goes back to hold.
			kRcDecrease = 2,
		};

	private:
		DataRate ChangeBitrate(DataRate newBitrate, const RateControlInput& input, Timestamp atTime);
		DataRate ClampBitrate(DataRate newBitrate, DataRate estimatedThroughput) const;
		DataRate MultiplicativeRateIncrease(Timestamp atTime, Timestamp lastTime, DataRate currentBitrate) const;
		DataRate AdditiveRateIncrease(Timestamp atTime, Timestamp lastTime) const;
		void ChangeState(const RateControlInput& input, Timestamp atTime);

	private:
		DataRate min_configured_bitrate_;
		// Starts at 30 Mbps, which is no measurement; ValidEstimate() tells whether the value can
		// be used.
		DataRate current_bitrate_;
		DataRate latest_estimated_throughput_;
		LinkCapacityEstimator link_capacity_;
		std::optional<NetworkStateEstimate> network_estimate_;
		RateControlState rate_control_state_{ RateControlState::kRcHold };
		// Stamped by increases, decreases, SetEstimate() and the change from hold to increase;
		// growth is computed from the time since then.
		Timestamp time_last_bitrate_change_{ Timestamp::MinusInfinity() };
		Timestamp time_last_bitrate_decrease_{ Timestamp::MinusInfinity() };
		Timestamp time_first_throughput_estimate_{ Timestamp::MinusInfinity() };
		bool bitrate_is_initialized_{ false };
		double beta_;
		bool in_alr_{ false };
		TimeDelta rtt_;
		const bool send_side_;
		// On unless the trial is disabled; doubles the assumed response time and so halves the
		// additive pace, down to its floor.
		const bool in_experiment_;
		const bool no_bitrate_increase_in_alr_;
		const bool estimate_bounded_backoff_;
		const bool estimate_bounded_increase_;
		// Size of the last recorded back-off, empty until there is one.
		std::optional<DataRate> last_decrease_;
		FieldTrialOptional<TimeDelta> initial_backoff_interval_;
		FieldTrialParameter<DataRate> low_throughput_threshold_;
		FieldTrialOptional<double> capacity_deviation_ratio_threshold_;
		FieldTrialOptional<double> capacity_limit_deviation_factor_;
	};
} // namespace webrtc

#endif
