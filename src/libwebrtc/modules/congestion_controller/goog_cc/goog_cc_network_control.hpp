/*
 * Declares a congestion controller driven by events, and the factory that hands it out behind its
 * interface. Each On... handler takes one message by value and answers with a
 * NetworkControlUpdate, so results reach the caller through the return value and not through
 * callbacks. The handlers share the estimators and the last known targets, kept as private
 * members. No lock is declared for that state, so calls have to come one at a time.
 */
#ifndef SV_LIBWEBRTC_MODULES_CONGESTION_CONTROLLER_GOOG_CC_GOOG_CC_NETWORK_CONTROL_HPP
#define SV_LIBWEBRTC_MODULES_CONGESTION_CONTROLLER_GOOG_CC_GOOG_CC_NETWORK_CONTROL_HPP

#include "libwebrtc/api/network_state_predictor.hpp"
#include "libwebrtc/api/network_state_predictor_factory.hpp"
#include "libwebrtc/api/transport/network_control.hpp"
#include "libwebrtc/modules/congestion_controller/goog_cc/acknowledged_bitrate_estimator.hpp"
#include "libwebrtc/modules/congestion_controller/goog_cc/alr_detector.hpp"
#include "libwebrtc/modules/congestion_controller/goog_cc/congestion_window_pushback_controller.hpp"
#include "libwebrtc/modules/congestion_controller/goog_cc/delay_based_bwe.hpp"
#include "libwebrtc/modules/congestion_controller/goog_cc/probe_bitrate_estimator.hpp"
#include "libwebrtc/modules/congestion_controller/goog_cc/probe_controller.hpp"
#include "libwebrtc/modules/congestion_controller/goog_cc/send_side_bandwidth_estimation.hpp"
#include "libwebrtc/rtc_base/experiments/rate_control_settings.hpp"
#include "libwebrtc/system_wrappers/field_trial_based_config.hpp"
#include <deque>
#include <memory>
#include <optional>

namespace webrtc
{
	// Move-only because of its unique_ptr members: a caller has to std::move it into the
	// controller's constructor and can't use it for a second controller.
	struct GoogCcConfig
	{
		std::unique_ptr<NetworkStateEstimator> network_state_estimator;
		std::unique_ptr<NetworkStatePredictor> network_state_predictor;
		bool feedback_only{ false };
	};

	// The send-side congestion controller: combines the loss-based (final
	// arbiter), delay-based, acknowledged-rate and probe estimates, ALR
	// detection and the optional congestion-window pushback.
	class GoogCcNetworkController : public NetworkControllerInterface
	{
	public:
		GoogCcNetworkController(NetworkControllerConfig config, GoogCcConfig googccConfig);

	public:
		NetworkControlUpdate OnNetworkAvailability(NetworkAvailability msg) override;
		NetworkControlUpdate OnNetworkRouteChange(NetworkRouteChange msg) override;
		NetworkControlUpdate OnProcessInterval(ProcessInterval msg) override;
		NetworkControlUpdate OnRemoteBitrateReport(RemoteBitrateReport msg) override;
		NetworkControlUpdate OnRoundTripTimeUpdate(RoundTripTimeUpdate msg) override;
		NetworkControlUpdate OnSentPacket(SentPacket msg) override;
		NetworkControlUpdate OnStreamsConfig(StreamsConfig msg) override;
		NetworkControlUpdate OnTargetRateConstraints(TargetRateConstraints msg) override;
		NetworkControlUpdate OnTransportLossReport(TransportLossReport msg) override;
		NetworkControlUpdate OnTransportPacketsFeedback(TransportPacketsFeedback msg) override;
		NetworkControlUpdate OnNetworkStateEstimate(NetworkStateEstimate msg) override;

		// Needs only const access to the controller's own fields, so it can describe the current
		// state without an event having arrived.
		NetworkControlUpdate GetNetworkState(Timestamp atTime) const;

	private:
		// Hands the probe clusters back by value, so a caller that drops the result loses those
		// probes.
		std::vector<ProbeClusterConfig> ResetConstraints(TargetRateConstraints newConstraints);
		void ClampConstraints();
		// Writes through the caller's update instead of returning one, which lets a handler gather
		// several results in a single update.
		void MaybeTriggerOnNetworkChanged(NetworkControlUpdate* update, Timestamp atTime);
		void UpdateCongestionWindowSize(TimeDelta timeSinceLastPacket);
		void ApplyCongestionWindow(NetworkControlUpdate* update);
		PacerConfig GetPacingRates(Timestamp atTime) const;
		DataRate ReportedBandwidth() const;

	private:
		// Declared before the pointer below, so it is already constructed when that pointer is
		// initialised and is destroyed after it.
		const FieldTrialBasedConfig trial_based_config_;
		// A raw pointer, so nothing here deletes its target, which must live as long as the
		// controller. The const and unique_ptr members rule out copying and moving the controller,
		// so a pointer to one of its own members would stay valid.
		const WebRtcKeyValueConfig* key_value_config_;
		const bool packet_feedback_only_;
		// A peer that negotiated REMB sends one every few hundred
		// milliseconds: ignoring them is said once.
		bool ignored_remb_logged_{ false };
		// Not const, unlike the bools below, because a trial flag is filled in by parsing after it
		// has been constructed.
		FieldTrialFlag safe_reset_on_route_change_;
		FieldTrialFlag safe_reset_acknowledged_rate_;
		const bool use_stable_bandwidth_estimate_;
		const bool use_downlink_delay_for_congestion_window_;
		const bool fall_back_to_probe_rate_;
		const bool use_min_allocatable_as_lower_bound_;
		const RateControlSettings rate_control_settings_;
		// The const applies to the pointer and not to the object: this controller can change its
		// state but can't be swapped for a new one. The estimators held by non-const pointers
		// below can be replaced at run time.
		const std::unique_ptr<ProbeController> probe_controller_;
		const std::unique_ptr<CongestionWindowPushbackController> congestion_window_pushback_controller_;
		std::unique_ptr<SendSideBandwidthEstimation> bandwidth_estimation_;
		std::unique_ptr<AlrDetector> alr_detector_;
		std::unique_ptr<ProbeBitrateEstimator> probe_bitrate_estimator_;
		std::unique_ptr<NetworkStateEstimator> network_estimator_;
		std::unique_ptr<NetworkStatePredictor> network_state_predictor_;
		// Members are destroyed in reverse order of declaration, so this goes before the network
		// estimator and the predictor above. Keep that order when moving fields.
		std::unique_ptr<DelayBasedBwe> delay_based_bwe_;
		std::unique_ptr<AcknowledgedBitrateEstimator> acknowledged_bitrate_estimator_;
		std::optional<NetworkControllerConfig> initial_config_;
		// Zero and plus infinity form an open range: clamping to it changes no rate until real
		// limits are set.
		DataRate min_data_rate_{ DataRate::Zero() };
		DataRate max_data_rate_{ DataRate::PlusInfinity() };
		// Empty means that no starting rate is known, which differs from a rate of zero.
		std::optional<DataRate> starting_rate_;
		bool first_packet_sent_{ false };
		std::optional<NetworkStateEstimate> estimate_;
		// Minus infinity lies before every finite time, so a first check against it finds the
		// update already due.
		Timestamp next_loss_update_{ Timestamp::MinusInfinity() };
		int lost_packets_since_last_loss_update_{ 0 };
		int expected_packets_since_last_loss_update_{ 0 };
		std::deque<int64_t> feedback_max_rtts_;
		DataRate last_loss_based_target_rate_;
		DataRate last_pushback_target_rate_;
		// Signed 32 bits end at 2,147,483,647, so this field can hold at most about 2.1 Gbit/s.
		int32_t last_estimated_bitrate_bps_{ 0 };
		uint8_t last_estimated_fraction_loss_{ 0u };
		int64_t last_estimated_rtt_ms_{ 0 };
		// Has no initialiser here, so the constructor must set it before anything reads it.
		double pacing_factor_;
		DataRate min_total_allocated_bitrate_;
		DataRate max_padding_rate_;
		DataRate max_total_allocated_bitrate_{ DataRate::Zero() };
		bool previously_in_alr_{ false };
		// Empty means that there is no window at all; a stored size of zero would be a window that
		// is full at once.
		std::optional<DataSize> current_data_window_;
	};

	struct GoogCcFactoryConfig
	{
		// Holds a factory where GoogCcConfig holds the finished object: a unique_ptr object could
		// be handed to one controller only, while a factory can serve repeated Create calls.
		std::unique_ptr<NetworkStateEstimatorFactory> network_state_estimator_factory;
		// Not deleted by this struct, so the pointed-to factory has to outlive its use here.
		NetworkStatePredictorFactoryInterface* network_state_predictor_factory{ nullptr };
		bool feedback_only{ false };
	};

	class GoogCcNetworkControllerFactory : public NetworkControllerFactoryInterface
	{
	public:
		GoogCcNetworkControllerFactory() = default;
		explicit GoogCcNetworkControllerFactory(NetworkStatePredictorFactoryInterface* networkStatePredictorFactory);
		explicit GoogCcNetworkControllerFactory(GoogCcFactoryConfig config);

	public:
		std::unique_ptr<NetworkControllerInterface> Create(NetworkControllerConfig config) override;
		TimeDelta GetProcessInterval() const override;

	private:
		GoogCcFactoryConfig factory_config_;
	};
} // namespace webrtc

#endif
