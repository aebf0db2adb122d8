#ifndef SV_RTC_RTP_RTP_STREAM_SEND_HPP
#define SV_RTC_RTP_RTP_STREAM_SEND_HPP

#include "RTC/RTCP/Feedback.hpp"
#include "RTC/RTCP/FeedbackRtpNack.hpp"
#include "RTC/RTCP/ReceiverReport.hpp"
#include "RTC/RTCP/Sdes.hpp"
#include "RTC/RTCP/SenderReport.hpp"
#include "RTC/RTCP/XrDelaySinceLastRr.hpp"
#include "RTC/RTCP/XrReceiverReferenceTime.hpp"
#include "RTC/RTP/Packet.hpp"
#include "RTC/RTP/RetransmissionBuffer.hpp"
#include "RTC/RTP/RtpStream.hpp"
#include "RTC/RTP/SharedPacket.hpp"
#include "RTC/RateCalculator.hpp"
#include <cstdint>
#include <string>

namespace RTC::RTP
{
	// The state of one RTP stream a consumer sends: acceptance and storage of
	// every outgoing packet, answers to generic NACKs (RTX-encoded when RTX is
	// set, at most once per round-trip time), the RTCP the consumer emits for
	// it (Sender Report, SDES CNAME, XR DLRR) and the RTCP it receives for it
	// (Receiver Reports, PLI/FIR counts, XR receiver reference times).
	class RtpStreamSend : public RTC::RTP::RtpStream
	{
	public:
		class Listener : public RTC::RTP::RtpStream::Listener
		{
		public:
			~Listener() override = default;

		public:
			// The listener sends the packet; it stays valid only during the call.
			virtual void OnRtpStreamRetransmitRtpPacket(
			  RTC::RTP::RtpStreamSend* rtpStream, RTC::RTP::Packet* packet) = 0;
		};

	public:
		enum class ReceivePacketResult : uint8_t
		{
			DISCARDED           = 0,
			ACCEPTED            = 1,
			ACCEPTED_AND_STORED = 2
		};

	public:
		static constexpr uint16_t RetransmissionBufferMaxItems{ 2500u };
		static constexpr uint32_t MaxRetransmissionDelayForAudioMs{ 1000u };
		static constexpr uint32_t MaxRetransmissionDelayForVideoMs{ 2000u };
		static constexpr uint16_t DefaultRtt{ 100u };
		static constexpr uint64_t SenderReportMaxAgeMs{ 2000u };
		static constexpr uint64_t TransmissionCounterWindowMs{ 2500u };

	public:
		RtpStreamSend(
		  RTC::RTP::RtpStreamSend::Listener* listener,
		  SharedInterface* shared,
		  const RTC::RTP::RtpStream::Params& params,
		  const std::string& mid);
		~RtpStreamSend() override;

	public:
		flatbuffers::Offset<FBS::RtpStream::Stats> FillBufferStats(
		  flatbuffers::FlatBufferBuilder& builder) override;
		void SetRtx(uint8_t payloadType, uint32_t ssrc) override;
		// The packet must already carry this stream's SSRC. The shared packet
		// may still be empty: the caller fills it after ACCEPTED_AND_STORED.
		ReceivePacketResult ReceivePacket(
		  const RTC::RTP::Packet* packet, const RTC::RTP::SharedPacket& sharedPacket);
		// To call once the packet accepted by ReceivePacket() has been sent
		// (still in this stream's form): its stored entry keeps the extension
		// values the transport stamped.
		void PacketSent(const RTC::RTP::Packet* packet);
		void ReceiveNack(RTC::RTCP::FeedbackRtpNackPacket* nackPacket);
		void ReceiveKeyFrameRequest(RTC::RTCP::FeedbackPs::MessageType messageType);
		void ReceiveRtcpReceiverReport(const RTC::RTCP::ReceiverReport* report);
		void ReceiveRtcpXrReceiverReferenceTime(const RTC::RTCP::ReceiverReferenceTime* report);
		// The caller owns what these return.
		RTC::RTCP::SenderReport* GetRtcpSenderReport(uint64_t nowMs);
		RTC::RTCP::SdesChunk* GetRtcpSdesChunk();
		RTC::RTCP::DelaySinceLastRr::SsrcInfo* GetRtcpXrDelaySinceLastRrSsrcInfo(uint64_t nowMs);
		void Pause() override;
		void Resume() override;
		uint32_t GetBitrate(uint64_t nowMs) override;
		// Layer bitrates are a receive-side notion: calling these aborts.
		uint32_t GetBitrate(uint64_t nowMs, uint8_t spatialLayer, uint8_t temporalLayer) override;
		uint32_t GetSpatialLayerBitrate(uint64_t nowMs, uint8_t spatialLayer) override;
		uint32_t GetLayerBitrate(uint64_t nowMs, uint8_t spatialLayer, uint8_t temporalLayer) override;
		const std::string& GetMid() const
		{
			return this->mid;
		}
		uint64_t GetPacketCount() const
		{
			return this->transmissionCounter.GetPacketCount();
		}
		uint64_t GetBytes() const
		{
			return this->transmissionCounter.GetBytes();
		}
		const RetransmissionBuffer* GetRetransmissionBuffer() const
		{
			return this->retransmissionBuffer;
		}

	private:
		using RTC::RTP::RtpStream::UpdateScore;
		void UserOnSequenceNumberReset() override;
		// Collects in the thread's retransmission container the stored entries
		// to resend for one NACK item.
		void FillRetransmissionContainer(uint16_t seq, uint16_t bitmask);
		void Retransmit(RetransmissionBuffer::Item* item);
		// What Retransmit() changed in the shared copy, to put back.
		struct RetransmitUndo;
		void RewriteForRetransmission(
		  const RetransmissionBuffer::Item* item, RTC::RTP::Packet* packet, RetransmitUndo& undo);
		void RestoreAfterRetransmission(
		  const RetransmissionBuffer::Item* item, RTC::RTP::Packet* packet, const RetransmitUndo& undo);
		// A score sample from a Receiver Report.
		void UpdateScore(const RTC::RTCP::ReceiverReport* report);

	private:
		uint32_t lostPriorScore{ 0u };
		uint32_t sentPriorScore{ 0u };
		std::string mid;
		uint16_t rtxSeq{ 0u };
		RTC::RtpDataCounter transmissionCounter;
		// Owned; null when NACK is not used.
		RetransmissionBuffer* retransmissionBuffer{ nullptr };
		uint32_t lastRrTimestamp{ 0u };
		uint64_t lastRrReceivedMs{ 0u };
		bool hasLastRr{ false };
	};
} // namespace RTC::RTP

#endif
