#ifndef SV_RTC_TRANSPORT_CONGESTION_CONTROL_SERVER_HPP
#define SV_RTC_TRANSPORT_CONGESTION_CONTROL_SERVER_HPP

#include "RTC/PacketLossHistory.hpp"
#include "RTC/RTCP/FeedbackPsRemb.hpp"
#include "RTC/RTCP/FeedbackRtpTransport.hpp"
#include "RTC/RTCP/Packet.hpp"
#include "RTC/RTP/Packet.hpp"
#include "RTC/TransportCongestionControlClient.hpp"
#include "SharedInterface.hpp"
#include "handles/TimerHandleInterface.hpp"
#include "libwebrtc/modules/remote_bitrate_estimator/remote_bitrate_estimator_abs_send_time.hpp"
#include <cstdint>
#include <map>
#include <optional>

namespace RTC
{
	// Receive side of congestion control for one transport: transport-wide
	// feedback every 100 ms (and limitation REMBs), or REMB from a
	// receive-side estimate.
	class TransportCongestionControlServer : public webrtc::RemoteBitrateObserver,
	                                         public TimerHandleInterface::Listener
	{
	public:
		class Listener
		{
		public:
			virtual ~Listener() = default;

		public:
			virtual void OnTransportCongestionControlServerSendRtcpPacket(
			  RTC::TransportCongestionControlServer* tccServer, RTC::RTCP::Packet* packet) = 0;
		};

	public:
		TransportCongestionControlServer(
		  RTC::TransportCongestionControlServer::Listener* listener,
		  SharedInterface* shared,
		  RTC::BweType bweType,
		  size_t maxRtcpPacketLen);
		~TransportCongestionControlServer() override;

	public:
		RTC::BweType GetBweType() const
		{
			return this->bweType;
		}
		void TransportConnected();
		void TransportDisconnected();
		void IncomingPacket(uint64_t nowMs, const RTC::RTP::Packet* packet);
		void SetMaxIncomingBitrate(uint32_t bitrate);
		// The receive-side estimate: the estimator's last one in REMB mode (0
		// until it has one), always 0 in transport-wide mode, where the sender
		// estimates.
		uint32_t GetAvailableBitrate() const
		{
			return this->availableBitrate;
		}
		double GetPacketLoss() const
		{
			return this->packetLossHistory.GetPacketLoss();
		}
		void FillAndSendTransportCcFeedback();
		// Recorded arrivals (for checks of the bounded history).
		size_t GetRecordedArrivalCount() const
		{
			return this->mapPacketArrivalTimes.size();
		}

	private:
		// Sequence numbers of the remote sender, unwrapped into a 64-bit line
		// (a wrap-aware "lower than" is no strict ordering across more than
		// half the range, and the numbers come from the remote end).
		int64_t UnwrapWideSeq(uint16_t wideSeqNumber);
		bool SendTransportCcFeedback();
		void ResetTransportCcFeedback(uint8_t feedbackPacketCount);
		void MaySendLimitationRembFeedback(uint64_t nowMs);
		void SendRemb(uint64_t bitrate, const std::vector<uint32_t>& ssrcs);

		/* Pure virtual methods inherited from webrtc::RemoteBitrateObserver. */
	public:
		void OnRembServerAvailableBitrate(
		  const webrtc::RemoteBitrateEstimator* remoteBitrateEstimator,
		  const std::vector<uint32_t>& ssrcs,
		  uint32_t availableBitrate) override;

		/* Pure virtual methods inherited from TimerHandleInterface::Listener. */
	public:
		void OnTimer(TimerHandleInterface* timer) override;

	private:
		Listener* listener{ nullptr };
		SharedInterface* shared{ nullptr };
		TimerHandleInterface* transportCcFeedbackSendPeriodicTimer{ nullptr };
		RTC::RTCP::FeedbackRtpTransportPacket* transportCcFeedbackPacket{ nullptr };
		webrtc::RemoteBitrateEstimatorAbsSendTime* rembServer{ nullptr };
		RTC::BweType bweType;
		size_t maxRtcpPacketLen{ 0u };
		uint8_t transportCcFeedbackPacketCount{ 0u };
		uint32_t transportCcFeedbackSenderSsrc{ 0u };
		uint32_t transportCcFeedbackMediaSsrc{ 0u };
		uint32_t maxIncomingBitrate{ 0u };
		uint32_t availableBitrate{ 0u };
		uint64_t limitationRembSentAtMs{ 0u };
		uint8_t unlimitedRembCounter{ 0u };
		RTC::PacketLossHistory packetLossHistory;
		bool wideSeqNumStartSet{ false };
		int64_t transportCcFeedbackWideSeqNumStart{ 0 };
		std::optional<int64_t> lastWideSeq;
		std::map<int64_t, uint64_t> mapPacketArrivalTimes;
	};
} // namespace RTC

#endif
