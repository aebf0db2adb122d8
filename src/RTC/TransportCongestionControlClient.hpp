/*
 * Declares the sending half of a transport's congestion control, which turns packet events, RTCP
 * reports and configured limits into bitrates and probe packets. The transport feeds it through
 * its public methods, and results come back through the two Listener callbacks. Its three base
 * classes make it a callback target as well: the pacing side hands it packets to send or asks for
 * padding, the controller reports new target rates, and a timer reports its expiry. The bitrates
 * struct is the state shared between these paths and the transport.
 */
#ifndef SV_RTC_TRANSPORT_CONGESTION_CONTROL_CLIENT_HPP
#define SV_RTC_TRANSPORT_CONGESTION_CONTROL_CLIENT_HPP

#include "RTC/PacketLossHistory.hpp"
#include "RTC/RTCP/FeedbackRtpTransport.hpp"
#include "RTC/RTCP/ReceiverReport.hpp"
#include "RTC/RTP/Packet.hpp"
#include "RTC/RTP/ProbationGenerator.hpp"
#include "RTC/TrendCalculator.hpp"
#include "SharedInterface.hpp"
#include "handles/TimerHandleInterface.hpp"
#include "libwebrtc/call/rtp_transport_controller_send.hpp"
#include "libwebrtc/modules/congestion_controller/goog_cc/goog_cc_network_control.hpp"
#include "libwebrtc/modules/pacing/packet_router.hpp"
#include <cstdint>
#include <deque>
#include <memory>

namespace RTC
{
	// The kind of bandwidth estimation a transport negotiated.
	enum class BweType : uint8_t
	{
		TRANSPORT_CC = 1,
		REMB         = 2
	};

	// Send-side bandwidth estimation of one transport: wraps the send-side
	// transport controller (created on the first connection), reports the
	// bitrates the transport acts on, and sends probe padding through the
	// transport.
	class TransportCongestionControlClient : public webrtc::PacketRouter,
	                                         public webrtc::TargetTransferRateObserver,
	                                         public TimerHandleInterface::Listener
	{
	public:
		// Every value starts at 0, so a reader that asks before any estimate or desired bitrate
		// has been set sees zeros and must cope with them.
		struct Bitrates
		{
			uint32_t desiredBitrate{ 0u };
			uint32_t effectiveDesiredBitrate{ 0u };
			uint32_t minBitrate{ 0u };
			uint32_t maxBitrate{ 0u };
			uint32_t startBitrate{ 0u };
			uint32_t maxPaddingBitrate{ 0u };
			uint32_t availableBitrate{ 0u };
		};

	public:
		class Listener
		{
		public:
			virtual ~Listener() = default;

		public:
			// The bitrates come as a non-const reference, so an implementation works on the
			// caller's struct, and a change it makes is visible to the caller after the call. Copy
			// the struct to keep the values.
			virtual void OnTransportCongestionControlClientBitrates(
			  RTC::TransportCongestionControlClient* tccClient, RTC::TransportCongestionControlClient::Bitrates& bitrates) = 0;
			virtual void OnTransportCongestionControlClientSendRtpPacket(
			  RTC::TransportCongestionControlClient* tccClient,
			  RTC::RTP::Packet* packet,
			  const webrtc::PacedPacketInfo& pacingInfo) = 0;
		};

	public:
		TransportCongestionControlClient(
		  RTC::TransportCongestionControlClient::Listener* listener,
		  SharedInterface* shared,
		  RTC::BweType bweType,
		  uint32_t initialAvailableBitrate,
		  uint32_t maxOutgoingBitrate,
		  uint32_t minOutgoingBitrate);
		~TransportCongestionControlClient() override;

	public:
		RTC::BweType GetBweType() const
		{
			return this->bweType;
		}
		void TransportConnected();
		void TransportDisconnected();
		void InsertPacket(webrtc::RtpPacketSendInfo& packetInfo);
		webrtc::PacedPacketInfo GetPacingInfo();
		void PacketSent(const webrtc::RtpPacketSendInfo& packetInfo, int64_t nowMs);
		void ReceiveEstimatedBitrate(uint32_t bitrate);
		void ReceiveRtcpReceiverReport(RTC::RTCP::ReceiverReportPacket* packet, float rtt, int64_t nowMs);
		void ReceiveRtcpTransportFeedback(const RTC::RTCP::FeedbackRtpTransportPacket* feedback);
		void SetDesiredBitrate(uint32_t desiredBitrate, bool force);
		void SetMaxOutgoingBitrate(uint32_t maxBitrate);
		void SetMinOutgoingBitrate(uint32_t minBitrate);
		// Returns a reference to the live member, not a snapshot. Values read through it change
		// with later updates, so copy the struct to compare before and after.
		const Bitrates& GetBitrates() const
		{
			return this->bitrates;
		}
		uint32_t GetAvailableBitrate() const;
		double GetPacketLoss() const;
		void RescheduleNextAvailableBitrateEvent();
		void DestroyController();
		// The transport controller, once connected (null before).
		webrtc::RtpTransportControllerSend* GetTransportController() const
		{
			return this->rtpTransportControllerSend;
		}

	private:
		void InitializeController();
		void MayEmitAvailableBitrateEvent(uint32_t previousAvailableBitrate);
		void ApplyBitrateUpdates();
		void StartProcessTimer();

		/* Pure virtual methods inherited from webrtc::PacketRouter. */
	public:
		void SendPacket(RTC::RTP::Packet* packet, const webrtc::PacedPacketInfo& pacingInfo) override;
		RTC::RTP::Packet* GeneratePadding(size_t size) override;

		/* Pure virtual methods inherited from webrtc::TargetTransferRateObserver. */
	public:
		void OnTargetTransferRate(webrtc::TargetTransferRate targetTransferRate) override;

		/* Pure virtual methods inherited from TimerHandleInterface::Listener. */
	public:
		// The timer is passed in so that an implementation can compare it with the timers it holds
		// before acting.
		void OnTimer(TimerHandleInterface* timer) override;

	private:
		Listener* listener{ nullptr };
		SharedInterface* shared{ nullptr };
		// The pointers from here to the process timer start as null, so code that may run before
		// they are assigned has to test them first.
		webrtc::NetworkControllerFactoryInterface* controllerFactory{ nullptr };
		webrtc::RtpTransportControllerSend* rtpTransportControllerSend{ nullptr };
		RTC::RTP::ProbationGenerator* probationGenerator{ nullptr };
		TimerHandleInterface* processTimer{ nullptr };
		// Has no default value, unlike its neighbours, so the constructor must set it before
		// anything reads it.
		RTC::BweType bweType;
		uint32_t initialAvailableBitrate{ 0u };
		uint32_t maxOutgoingBitrate{ 0u };
		uint32_t minOutgoingBitrate{ 0u };
		Bitrates bitrates;
		bool availableBitrateEmitted{ false };
		uint64_t lastAvailableBitrateEventAtMs{ 0u };
		RTC::TrendCalculator desiredBitrateTrend;
		RTC::PacketLossHistory packetLossHistory;
	};
} // namespace RTC

#endif
