/*
 * Declares the delay-based estimator and the result it returns for a feedback report. The object
 * owns its grouper, detector and rate controller, and borrows the configuration and the predictor
 * through raw pointers. The detector exists from construction on, so DetectorState can be called
 * before any packet has arrived.
 */
#ifndef SV_LIBWEBRTC_MODULES_CONGESTION_CONTROLLER_GOOG_CC_DELAY_BASED_BWE_HPP
#define SV_LIBWEBRTC_MODULES_CONGESTION_CONTROLLER_GOOG_CC_DELAY_BASED_BWE_HPP

#include "libwebrtc/api/network_state_predictor.hpp"
#include "libwebrtc/api/transport/network_types.hpp"
#include "libwebrtc/modules/congestion_controller/goog_cc/delay_increase_detector_interface.hpp"
#include "libwebrtc/modules/remote_bitrate_estimator/aimd_rate_control.hpp"
#include "libwebrtc/modules/remote_bitrate_estimator/inter_arrival.hpp"
#include "libwebrtc/system_wrappers/webrtc_key_value_config.hpp"
#include <memory>
#include <optional>
#include <vector>

namespace webrtc
{
	// Delay half of the send-side estimate: replays each feedback report's
	// acknowledged packets through an inter-arrival grouper and a trendline
	// detector, then asks an AIMD rate controller for a new bitrate.
	class DelayBasedBwe
	{
	public:
		struct Result
		{
			Result() = default;
			// Marks the result as updated, unlike the default constructor, whose result means that
			// nothing changed.
			Result(bool probe, DataRate targetBitrate) : updated(true), probe(probe), target_bitrate(targetBitrate)
			{
			}

			// When false, target_bitrate must not be taken as a new estimate.
			bool updated{ false };
			bool probe{ false };
			DataRate target_bitrate{ DataRate::Zero() };
			// Filled in only on the path without overuse and without a probe result.
			bool recovered_from_overuse{ false };
			// Set when the back-off started from the previous target; the network controller
			// answers it with a probe request.
			bool backoff_in_alr{ false };
		};

	public:
		DelayBasedBwe(const WebRtcKeyValueConfig* keyValueConfig, NetworkStatePredictor* networkStatePredictor);
		virtual ~DelayBasedBwe() = default;

	public:
		Result IncomingPacketFeedbackVector(
		  const TransportPacketsFeedback& msg,
		  std::optional<DataRate> ackedBitrate,
		  std::optional<DataRate> probeBitrate,
		  std::optional<NetworkStateEstimate> networkEstimate,
		  bool inAlr);
		void OnRttUpdate(TimeDelta avgRtt);
		bool LatestEstimate(std::vector<uint32_t>* ssrcs, DataRate* bitrate) const;
		void SetStartBitrate(DataRate startBitrate);
		void SetMinBitrate(DataRate minBitrate);
		TimeDelta GetExpectedBwePeriod() const;
		void SetAlrLimitedBackoffExperiment(bool enabled);
		DataRate TriggerOveruse(Timestamp atTime, std::optional<DataRate> linkCapacity);
		// Current verdict of the delay detector.
		BandwidthUsage DetectorState() const
		{
			return this->delay_detector_->State();
		}

	private:
		void IncomingPacketFeedback(const PacketResult& packetFeedback, Timestamp atTime);
		Result MaybeUpdateEstimate(
		  std::optional<DataRate> ackedBitrate,
		  std::optional<DataRate> probeBitrate,
		  std::optional<NetworkStateEstimate> stateEstimate,
		  bool recoveredFromOveruse,
		  bool inAlr,
		  Timestamp atTime);
		bool UpdateEstimate(Timestamp atTime, std::optional<DataRate> ackedBitrate, DataRate* targetRate);

	private:
		const WebRtcKeyValueConfig* key_value_config_;
		// Not owned. It is handed to each new trendline detector, also after a silence, so it must
		// outlive this object.
		NetworkStatePredictor* network_state_predictor_;
		// Null until the first packet, then rebuilt together with delay_detector_ after a silence.
		std::unique_ptr<InterArrival> inter_arrival_;
		std::unique_ptr<DelayIncreaseDetectorInterface> delay_detector_;
		// Holds the feedback time of the last packet. The infinite start value makes the first
		// packet create the grouper.
		Timestamp last_seen_packet_{ Timestamp::MinusInfinity() };
		AimdRateControl rate_control_;
		// Last target taken from an updated result, and the starting point for back-offs in ALR.
		DataRate prev_bitrate_{ DataRate::Zero() };
		BandwidthUsage prev_state_{ BandwidthUsage::kBwNormal };
		bool alr_limited_backoff_enabled_;
	};
} // namespace webrtc

#endif
