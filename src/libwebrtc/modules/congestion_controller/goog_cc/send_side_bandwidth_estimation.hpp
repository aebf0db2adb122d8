#ifndef SV_LIBWEBRTC_MODULES_CONGESTION_CONTROLLER_GOOG_CC_SEND_SIDE_BANDWIDTH_ESTIMATION_HPP
#define SV_LIBWEBRTC_MODULES_CONGESTION_CONTROLLER_GOOG_CC_SEND_SIDE_BANDWIDTH_ESTIMATION_HPP

#include "libwebrtc/api/transport/network_types.hpp"
#include "libwebrtc/modules/congestion_controller/goog_cc/loss_based_bandwidth_estimation.hpp"
#include "libwebrtc/rtc_base/experiments/field_trial_parser.hpp"
#include "libwebrtc/rtc_base/experiments/field_trial_units.hpp"
#include <deque>
#include <optional>
#include <utility>

namespace webrtc
{
	// Slowly moving estimate of the link capacity, fed with the acknowledged
	// rate; drops at once on overuse and RTT back-off.
	class LinkCapacityTracker
	{
	public:
		LinkCapacityTracker();

	public:
		void OnOveruse(DataRate delayBasedBitrate, Timestamp atTime);
		void OnStartingRate(DataRate startRate);
		void OnRateUpdate(DataRate rate, Timestamp atTime);
		void OnRttBackoff(DataRate backoffRate, Timestamp atTime);
		DataRate estimate() const;

	private:
		FieldTrialParameter<TimeDelta> tracking_rate;
		double capacity_estimate_bps_{ 0.0 };
		Timestamp last_link_capacity_update_{ Timestamp::MinusInfinity() };
	};

	// Cuts the rate while the corrected round-trip time stays above a limit.
	class RttBasedBackoff
	{
	public:
		RttBasedBackoff();

	public:
		void OnRouteChange();
		void UpdatePropagationRtt(Timestamp atTime, TimeDelta propagationRtt);
		TimeDelta CorrectedRtt(Timestamp atTime) const;

	public:
		FieldTrialParameter<TimeDelta> rtt_limit_;
		FieldTrialParameter<double> drop_fraction_;
		FieldTrialParameter<TimeDelta> drop_interval_;
		FieldTrialFlag persist_on_route_change_;
		FieldTrialParameter<bool> safe_timeout_;
		FieldTrialParameter<DataRate> bandwidth_floor_;

	public:
		Timestamp last_propagation_rtt_update_{ Timestamp::PlusInfinity() };
		TimeDelta last_propagation_rtt_{ TimeDelta::Zero() };
		Timestamp last_packet_sent_{ Timestamp::MinusInfinity() };
	};

	// The sender's target bitrate, moved by packet loss and capped by the
	// delay-based estimate, the receiver estimate and the loss-based
	// estimator.
	class SendSideBandwidthEstimation
	{
	public:
		SendSideBandwidthEstimation();

	public:
		void OnRouteChange();
		void CurrentEstimate(int* bitrate, uint8_t* loss, int64_t* rtt) const;
		DataRate GetEstimatedLinkCapacity() const;
		// Call periodically to update the estimate.
		void UpdateEstimate(Timestamp atTime);
		void OnSentPacket(const SentPacket& sentPacket);
		void UpdatePropagationRtt(Timestamp atTime, TimeDelta rtt);
		// Call when a REMB arrives.
		void UpdateReceiverEstimate(Timestamp atTime, DataRate bandwidth);
		// Call when a new delay-based estimate is available.
		void UpdateDelayBasedEstimate(Timestamp atTime, DataRate bitrate);
		// Call when a receiver report block arrives.
		void UpdateReceiverBlock(uint8_t fractionLoss, TimeDelta rtt, int numberOfPackets, Timestamp atTime);
		// Call when loss counts arrive.
		void UpdatePacketsLost(int packetsLost, int numberOfPackets, Timestamp atTime);
		// Call when a round-trip time arrives.
		void UpdateRtt(TimeDelta rtt, Timestamp atTime);
		void SetBitrates(
		  std::optional<DataRate> sendBitrate, DataRate minBitrate, DataRate maxBitrate, Timestamp atTime);
		void SetSendBitrate(DataRate bitrate, Timestamp atTime);
		void SetMinMaxBitrate(DataRate minBitrate, DataRate maxBitrate);
		int GetMinBitrate() const;
		void SetAcknowledgedRate(std::optional<DataRate> acknowledgedRate, Timestamp atTime);
		void IncomingPacketFeedbackVector(const TransportPacketsFeedback& report);
		bool IsInStartPhase(Timestamp atTime) const;

	private:
		void UpdateMinHistory(Timestamp atTime);
		DataRate MaybeRampupOrBackoff(DataRate newBitrate, Timestamp atTime);
		// Caps by the receiver, delay-based and loss-based estimates and the
		// configured limits; the one place where the current bitrate changes.
		void CapBitrateToThresholds(Timestamp atTime, DataRate bitrate);
		// Feedback-timeout cut shared by the classic and the loss-based paths.
		DataRate MaybeTimeoutCut(DataRate bitrate, Timestamp atTime, const char* function);

	private:
		RttBasedBackoff rtt_backoff_;
		LinkCapacityTracker link_capacity_;
		std::deque<std::pair<Timestamp, DataRate>> min_bitrate_history_;
		int lost_packets_since_last_loss_update_{ 0 };
		int expected_packets_since_last_loss_update_{ 0 };
		std::optional<DataRate> acknowledged_rate_;
		DataRate current_bitrate_{ DataRate::Zero() };
		DataRate min_bitrate_configured_;
		DataRate max_bitrate_configured_;
		Timestamp last_low_bitrate_log_{ Timestamp::MinusInfinity() };
		bool has_decreased_since_last_fraction_loss_{ false };
		Timestamp last_loss_feedback_{ Timestamp::MinusInfinity() };
		Timestamp last_loss_packet_report_{ Timestamp::MinusInfinity() };
		Timestamp last_timeout_{ Timestamp::MinusInfinity() };
		uint8_t last_fraction_loss_{ 0u };
		TimeDelta last_round_trip_time_{ TimeDelta::Zero() };
		DataRate receiver_limit_{ DataRate::Zero() };
		DataRate delay_based_limit_{ DataRate::Zero() };
		Timestamp time_last_decrease_{ Timestamp::MinusInfinity() };
		Timestamp first_report_time_{ Timestamp::MinusInfinity() };
		bool in_timeout_experiment_;
		float low_loss_threshold_;
		float high_loss_threshold_;
		DataRate bitrate_threshold_;
		LossBasedBandwidthEstimation loss_based_bandwidth_estimation_;
	};
} // namespace webrtc

#endif
