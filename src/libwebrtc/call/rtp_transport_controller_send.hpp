/*
 * Defines the interfaces between a transport and its send-side congestion control, and the class
 * that joins them. RtpTransportControllerSend implements the feedback, RTCP and network-estimate
 * observers itself and hands itself out through the accessors, so input given to those pointers
 * ends in one shared state. It owns the pacer, the feedback adapter and the controller, while the
 * packet router, the controller factory and the rate observer are plain pointers that must outlive
 * its use of them. Construct it, register the rate observer, and only then call Process.
 */
#ifndef SV_LIBWEBRTC_CALL_RTP_TRANSPORT_CONTROLLER_SEND_HPP
#define SV_LIBWEBRTC_CALL_RTP_TRANSPORT_CONTROLLER_SEND_HPP

#include "RTC/RTCP/FeedbackRtpTransport.hpp"
#include "libwebrtc/api/network_state_predictor_factory.hpp"
#include "libwebrtc/api/transport/network_control.hpp"
#include "libwebrtc/modules/congestion_controller/rtp/transport_feedback_adapter.hpp"
#include "libwebrtc/modules/pacing/paced_sender.hpp"
#include "libwebrtc/modules/rtp_rtcp/rtp_rtcp_defines.hpp"
#include "libwebrtc/rtc_base/network/sent_packet.hpp"
#include "libwebrtc/system_wrappers/field_trial_based_config.hpp"
#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace webrtc
{
	// Receives the outcome of congestion control. OnStartRateUpdate is called once, at
	// registration, and may be left unimplemented; OnTargetTransferRate follows with each reported
	// change, and a target of zero can mean that the network is unavailable.
	class TargetTransferRateObserver
	{
	public:
		virtual ~TargetTransferRateObserver() = default;

		virtual void OnTargetTransferRate(TargetTransferRate msg) = 0;
		virtual void OnStartRateUpdate(DataRate /*startRate*/)
		{
		}
	};

	// Input from RTCP: a bitrate in bits per second estimated by the remote side, and receiver
	// report blocks with times in milliseconds. An rttMs of 0 stands for no measurement.
	class RtcpBandwidthObserver
	{
	public:
		virtual void OnReceivedEstimatedBitrate(uint32_t bitrate) = 0;
		virtual void OnReceivedRtcpReceiverReport(
		  const ReportBlockList& reportBlocks, int64_t rttMs, int64_t nowMs) = 0;
		virtual ~RtcpBandwidthObserver() = default;
	};

	// The two ends of a packet's way through feedback: OnAddPacket enters a packet's send
	// information, and OnTransportFeedback later brings the remote side's account of what arrived.
	class TransportFeedbackObserver
	{
	public:
		virtual ~TransportFeedbackObserver() = default;

		virtual void OnAddPacket(const RtpPacketSendInfo& packetInfo)                   = 0;
		virtual void OnTransportFeedback(const RTC::RTCP::FeedbackRtpTransportPacket& feedback) = 0;
	};

	class NetworkStateEstimateObserver
	{
	public:
		virtual void OnRemoteNetworkEstimate(NetworkStateEstimate estimate) = 0;
		virtual ~NetworkStateEstimateObserver()                              = default;
	};

	// Passes the controller's target rates on, as zero while the network is
	// unavailable, and only when something the users see changed.
	class CongestionControlHandler
	{
	public:
		void SetTargetRate(TargetTransferRate newTargetRate);
		// Takes effect on the next GetUpdate; neither setter reports anything by itself.
		void SetNetworkAvailability(bool networkAvailable);
		std::optional<TargetTransferRate> GetUpdate();

	private:
		// The controller's latest target, kept unchanged during an outage so that it can be
		// reported again afterwards. Empty until the first target, and GetUpdate returns nothing
		// while it is.
		std::optional<TargetTransferRate> last_incoming_;
		// What GetUpdate last returned, with the rate already zeroed if the network was down.
		std::optional<TargetTransferRate> last_reported_;
		bool network_available_{ true };
		// Serves only to log a pause or resume once instead of at every report.
		bool paused_in_last_report_{ false };
	};

	class RtpTransportControllerSendInterface
	{
	public:
		virtual ~RtpTransportControllerSendInterface() = default;

		virtual PacketRouter* packet_router()                                         = 0;
		virtual NetworkStateEstimateObserver* network_state_estimate_observer()       = 0;
		virtual TransportFeedbackObserver* transport_feedback_observer()              = 0;
		virtual PacedSender* packet_sender()                                          = 0;
		virtual void SetAllocatedSendBitrateLimits(
		  int minSendBitrateBps, int maxPaddingBitrateBps, int maxTotalBitrateBps)    = 0;
		virtual void SetPacingFactor(float pacingFactor)                              = 0;
		virtual void RegisterTargetTransferRateObserver(TargetTransferRateObserver* observer) = 0;
		virtual void OnNetworkAvailability(bool networkAvailable)                     = 0;
		virtual RtcpBandwidthObserver* GetBandwidthObserver()                         = 0;
		virtual void EnablePeriodicAlrProbing(bool enable)                            = 0;
		virtual void OnSentPacket(const rtc::SentPacket& sentPacket, size_t size)     = 0;
		virtual void OnTransportOverheadChanged(size_t transportOverheadPerPacket)    = 0;
	};

	// Between a transport's congestion-control client and the network
	// controller: turns the client's inputs into network-control records and
	// applies the controller's updates to the pacer and the observer.
	class RtpTransportControllerSend final : public RtpTransportControllerSendInterface,
	                                         public RtcpBandwidthObserver,
	                                         public TransportFeedbackObserver,
	                                         public NetworkStateEstimateObserver
	{
	public:
		// Milliseconds on the loop's monotonic clock.
		using Clock = std::function<int64_t()>;

	public:
		RtpTransportControllerSend(
		  PacketRouter* packetRouter,
		  NetworkStatePredictorFactoryInterface* predictorFactory,
		  NetworkControllerFactoryInterface* controllerFactory,
		  const BitrateConstraints& bitrateConfig);
		// The clock can be supplied by the caller; the shorter constructor uses the libuv loop
		// time. Receiver reports carry their own nowMs, which should come from the same clock, as
		// those times are combined with Now() in loss reports.
		RtpTransportControllerSend(
		  PacketRouter* packetRouter,
		  NetworkStatePredictorFactoryInterface* predictorFactory,
		  NetworkControllerFactoryInterface* controllerFactory,
		  const BitrateConstraints& bitrateConfig,
		  Clock clockMs);

	public:
		PacketRouter* packet_router() override;
		NetworkStateEstimateObserver* network_state_estimate_observer() override;
		TransportFeedbackObserver* transport_feedback_observer() override;
		PacedSender* packet_sender() override;
		void SetAllocatedSendBitrateLimits(
		  int minSendBitrateBps, int maxPaddingBitrateBps, int maxTotalBitrateBps) override;
		void SetPacingFactor(float pacingFactor) override;
		void RegisterTargetTransferRateObserver(TargetTransferRateObserver* observer) override;
		void OnNetworkAvailability(bool networkAvailable) override;
		RtcpBandwidthObserver* GetBandwidthObserver() override;
		void EnablePeriodicAlrProbing(bool enable) override;
		void OnSentPacket(const rtc::SentPacket& sentPacket, size_t size) override;
		void OnTransportOverheadChanged(size_t transportOverheadPerPacket) override;

		void OnReceivedEstimatedBitrate(uint32_t bitrate) override;
		void OnReceivedRtcpReceiverReport(const ReportBlockList& reportBlocks, int64_t rttMs, int64_t nowMs) override;

		void OnAddPacket(const RtpPacketSendInfo& packetInfo) override;
		void OnTransportFeedback(const RTC::RTCP::FeedbackRtpTransportPacket& feedback) override;

		void OnRemoteNetworkEstimate(NetworkStateEstimate estimate) override;

		// Has no effect before the controller exists: the constraints are not kept for later.
		void SetClientBitratePreferences(const TargetRateConstraints& constraints);
		// Has to be called regularly from outside, since this class starts no timer of its own.
		void Process();

	private:
		Timestamp Now() const;
		void MaybeCreateControllers();
		void UpdateControllerWithTimeInterval();
		void UpdateStreamsConfig();
		void OnReceivedRtcpReceiverReportBlocks(const ReportBlockList& reportBlocks, int64_t nowMs);
		// May call the pacer and the observer before it returns, so the members must be consistent
		// when it is called.
		void PostUpdates(NetworkControlUpdate update);
		void UpdateControlState();

	private:
		// Must stay the first member: the pacer's callback and the initialiser of
		// last_report_block_time_ read it.
		const Clock clock_ms_;
		// The controller configuration points to this member, so it is declared before controller_
		// and is destroyed after it.
		const FieldTrialBasedConfig trial_based_config_;
		PacketRouter* packet_router_;
		PacedSender pacer_;
		TargetTransferRateObserver* observer_{ nullptr };
		NetworkControllerFactoryInterface* const controller_factory_;
		TransportFeedbackAdapter transport_feedback_adapter_;
		// Created together with controller_, so a check of controller_ covers both.
		std::unique_ptr<CongestionControlHandler> control_handler_;
		std::unique_ptr<NetworkControllerInterface> controller_;
		TimeDelta process_interval_;
		// Last report block of each SSRC, the baseline for the next deltas. Entries are replaced
		// but not removed.
		std::map<uint32_t, RTCPReportBlock> last_report_blocks_;
		// End of the last loss report sent, or the construction time before there was one.
		Timestamp last_report_block_time_;
		NetworkControllerConfig initial_config_;
		// Kept as a whole because each setter fills in only a part of it.
		StreamsConfig streams_config_;
		const bool send_side_bwe_with_overhead_;
		size_t transport_overhead_bytes_per_packet_{ 0u };
		bool network_available_{ false };
	};
} // namespace webrtc

#endif
