/*
 * Declares a bitrate estimator driven by packet loss, together with its tunable settings. Packet
 * results, acknowledged rates and the round-trip time go in through the update methods, and the
 * bitrate comes back out through GetEstimate. SendSideBandwidthEstimation asks Enabled before it
 * feeds the estimator or uses its result as an upper limit. Both averages and rates start at zero,
 * and times start at minus infinity, meaning that the event has not happened yet.
 */
#ifndef SV_LIBWEBRTC_MODULES_CONGESTION_CONTROLLER_GOOG_CC_LOSS_BASED_BANDWIDTH_ESTIMATION_HPP
#define SV_LIBWEBRTC_MODULES_CONGESTION_CONTROLLER_GOOG_CC_LOSS_BASED_BANDWIDTH_ESTIMATION_HPP

#include "libwebrtc/api/transport/network_types.hpp"
#include "libwebrtc/rtc_base/experiments/field_trial_parser.hpp"
#include "libwebrtc/rtc_base/experiments/field_trial_units.hpp"
#include <vector>

namespace webrtc
{
	struct LossBasedControlConfig
	{
		LossBasedControlConfig();
		LossBasedControlConfig(const LossBasedControlConfig&) = default;

		// A plain bool without an initialiser, unlike the parameters below, so the constructor has
		// to set it.
		bool enabled;
		FieldTrialParameter<double> min_increase_factor;
		FieldTrialParameter<double> max_increase_factor;
		FieldTrialParameter<TimeDelta> increase_low_rtt;
		FieldTrialParameter<TimeDelta> increase_high_rtt;
		FieldTrialParameter<double> decrease_factor;
		FieldTrialParameter<TimeDelta> loss_window;
		FieldTrialParameter<TimeDelta> loss_max_window;
		FieldTrialParameter<TimeDelta> acknowledged_rate_max_window;
		FieldTrialParameter<DataRate> increase_offset;
		FieldTrialParameter<DataRate> loss_bandwidth_balance_increase;
		FieldTrialParameter<DataRate> loss_bandwidth_balance_decrease;
		FieldTrialParameter<double> loss_bandwidth_balance_exponent;
		FieldTrialParameter<bool> allow_resets;
		FieldTrialParameter<TimeDelta> decrease_interval;
		FieldTrialParameter<TimeDelta> loss_report_timeout;
	};

	// Loss controller that relates the tolerable loss to the bitrate through a
	// power law, over smoothed loss averages of the transport-wide feedback.
	class LossBasedBandwidthEstimation
	{
	public:
		LossBasedBandwidthEstimation();

	public:
		void Update(Timestamp atTime, DataRate minBitrate, TimeDelta lastRoundTripTime);
		void UpdateAcknowledgedBitrate(DataRate acknowledgedBitrate, Timestamp atTime);
		void MaybeReset(DataRate bitrate);
		void SetInitialBitrate(DataRate bitrate);
		bool Enabled() const
		{
			return this->config_.enabled;
		}
		void UpdateLossStatistics(const std::vector<PacketResult>& packetResults, Timestamp atTime);
		// Starts at zero. SendSideBandwidthEstimation applies the value as a cap only when it is
		// above zero, so zero leaves its target uncapped.
		DataRate GetEstimate() const
		{
			return this->loss_based_bitrate_;
		}
		double loss_increase_threshold() const;
		double loss_decrease_threshold() const;
		DataRate decreased_bitrate() const;

	private:
		void Reset(DataRate bitrate);

	private:
		LossBasedControlConfig config_;
		double average_loss_{ 0.0 };
		double average_loss_max_{ 0.0 };
		DataRate loss_based_bitrate_{ DataRate::Zero() };
		DataRate acknowledged_bitrate_max_{ DataRate::Zero() };
		// Minus infinity makes the time since the last update infinite instead of a misleading
		// finite number.
		Timestamp acknowledged_bitrate_last_update_{ Timestamp::MinusInfinity() };
		Timestamp time_last_decrease_{ Timestamp::MinusInfinity() };
		bool has_decreased_since_last_loss_report_{ false };
		Timestamp last_loss_packet_report_{ Timestamp::MinusInfinity() };
		double last_loss_ratio_{ 0.0 };
	};
} // namespace webrtc

#endif
