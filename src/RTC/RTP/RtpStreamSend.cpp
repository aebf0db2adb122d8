#define SV_CLASS "RTC::RTP::RtpStreamSend"

#include "RTC/RTP/RtpStreamSend.hpp"
#include "Logger.hpp"
#include "Utils.hpp"
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

namespace RTC::RTP
{
	namespace
	{
		// The entries to resend for one NACK item: at most 17 (the packet id
		// and the 16 bits of its bitmask) plus a null terminator. One per
		// thread, shared by every send stream, valid until the next NACK item.
		thread_local std::array<RetransmissionBuffer::Item*, 18> RetransmissionContainer{};
	} // namespace

	/* Instance methods. */

	RtpStreamSend::RtpStreamSend(
	  RTC::RTP::RtpStreamSend::Listener* listener,
	  SharedInterface* shared,
	  const RTC::RTP::RtpStream::Params& params,
	  const std::string& mid)
	  : RTC::RTP::RtpStream::RtpStream(listener, shared, params, 10u), mid(mid),
	    transmissionCounter(shared, /*ignorePaddingOnlyPackets*/ true, TransmissionCounterWindowMs)
	{
		// The consumer numbers what it sends: a jump only mirrors a re-sync of
		// the producer's stream, which was confirmed there already.
		this->resyncOnFirstJump = true;

		if (this->params.useNack)
		{
			uint32_t maxRetransmissionDelayMs{ 0u };

			switch (this->params.mimeType.type)
			{
				case RTC::RtpCodecMimeType::Type::AUDIO:
				{
					maxRetransmissionDelayMs = MaxRetransmissionDelayForAudioMs;

					break;
				}

				case RTC::RtpCodecMimeType::Type::VIDEO:
				{
					maxRetransmissionDelayMs = MaxRetransmissionDelayForVideoMs;

					break;
				}

				default:;
			}

			this->retransmissionBuffer = new RetransmissionBuffer(
			  RetransmissionBufferMaxItems, maxRetransmissionDelayMs, this->params.clockRate);
		}
	}

	RtpStreamSend::~RtpStreamSend()
	{
		delete this->retransmissionBuffer;
		this->retransmissionBuffer = nullptr;
	}

	flatbuffers::Offset<FBS::RtpStream::Stats> RtpStreamSend::FillBufferStats(
	  flatbuffers::FlatBufferBuilder& builder)
	{
		const uint64_t nowMs = this->shared->GetTimeMs();
		auto base            = RTC::RTP::RtpStream::FillBufferStats(builder);
		auto sendStats       = FBS::RtpStream::CreateSendStats(
		  builder,
		  base,
		  this->transmissionCounter.GetPacketCount(),
		  this->transmissionCounter.GetBytes(),
		  this->transmissionCounter.GetBitrate(nowMs));

		return FBS::RtpStream::CreateStats(
		  builder, FBS::RtpStream::StatsData::SendStats, sendStats.Union());
	}

	void RtpStreamSend::SetRtx(uint8_t payloadType, uint32_t ssrc)
	{
		RTC::RTP::RtpStream::SetRtx(payloadType, ssrc);

		this->rtxSeq = Utils::Crypto::GetRandomUInt<uint16_t>(0u, 0xFFFF);
	}

	RtpStreamSend::ReceivePacketResult RtpStreamSend::ReceivePacket(
	  const RTC::RTP::Packet* packet, const RTC::RTP::SharedPacket& sharedPacket)
	{
		SV_ASSERT(
		  packet->GetSsrc() == this->params.ssrc, "RTP packet SSRC does not match the encodings SSRC");

		// One clock reading serves the highest-timestamp tracking and the
		// transmission counter.
		TimeMsOnce now(this->shared);

		if (!RTC::RTP::RtpStream::ReceiveStreamPacketAt(packet, now))
		{
			return ReceivePacketResult::DISCARDED;
		}

		if (!this->retransmissionBuffer)
		{
			this->transmissionCounter.Update(packet, now);

			return ReceivePacketResult::ACCEPTED;
		}

		// Already stored: a duplicate, neither stored nor counted again.
		if (this->retransmissionBuffer->Get(packet->GetSequenceNumber()))
		{
			return ReceivePacketResult::DISCARDED;
		}

		const bool stored = this->retransmissionBuffer->Insert(packet, sharedPacket);

		this->transmissionCounter.Update(packet, now);

		return stored ? ReceivePacketResult::ACCEPTED_AND_STORED : ReceivePacketResult::ACCEPTED;
	}

	void RtpStreamSend::PacketSent(const RTC::RTP::Packet* packet)
	{
		// Only a retransmission on the media SSRC repeats these values (an
		// RTX packet is stamped anew), and RTX is never removed once set: an
		// RTX stream has nothing to keep per sent packet.
		if (HasRtx())
		{
			return;
		}

		auto* item = this->retransmissionBuffer ? this->retransmissionBuffer->Get(packet->GetSequenceNumber())
		                                        : nullptr;

		if (!item)
		{
			return;
		}

		uint32_t absSendTime{ 0u };
		uint16_t wideSeqNumber{ 0u };

		if (packet->ReadAbsSendTime(absSendTime))
		{
			item->absSendTime = absSendTime;
		}

		if (packet->ReadTransportWideCc01(wideSeqNumber))
		{
			item->wideSeqNumber = wideSeqNumber;
		}
	}

	void RtpStreamSend::ReceiveNack(RTC::RTCP::FeedbackRtpNackPacket* nackPacket)
	{
		this->nackCount++;

		for (auto it = nackPacket->Begin(); it != nackPacket->End(); ++it)
		{
			auto* item = *it;

			this->nackPacketCount += 1u + Utils::Bits::CountSetBits(item->GetLostPacketBitmask());

			SV_DEBUG_TAG(
			  rtx,
			  "zadeva995 nack ssrc:%u pid:%u blp:%u head:%u extHead:%u",
			  this->params.ssrc,
			  item->GetPacketId(),
			  item->GetLostPacketBitmask(),
			  this->maxSeq,
			  this->cycles + this->maxSeq);

			FillRetransmissionContainer(item->GetPacketId(), item->GetLostPacketBitmask());

			for (auto* storedItem : RetransmissionContainer)
			{
				if (!storedItem)
				{
					break;
				}

				Retransmit(storedItem);
			}
		}
	}

	void RtpStreamSend::ReceiveKeyFrameRequest(RTC::RTCP::FeedbackPs::MessageType messageType)
	{
		switch (messageType)
		{
			case RTC::RTCP::FeedbackPs::MessageType::PLI:
			{
				this->pliCount++;

				break;
			}

			case RTC::RTCP::FeedbackPs::MessageType::FIR:
			{
				this->firCount++;

				break;
			}

			default:;
		}
	}

	void RtpStreamSend::ReceiveRtcpReceiverReport(const RTC::RTCP::ReceiverReport* report)
	{
		const uint64_t nowMs = this->shared->GetTimeMs();
		const uint32_t compactNtp =
		  RtpStream::TimeMsToCompactNtp(static_cast<uint64_t>(
		    static_cast<int64_t>(nowMs) + this->shared->GetNtpOffsetMs()));

		// From the report's LSR and DLSR.
		this->rtt = RtpStream::ComputeRttMs(
		  compactNtp, report->GetLastSenderReport(), report->GetDelaySinceLastSenderReport());

		this->packetsLost  = report->GetTotalLost();
		this->fractionLost = report->GetFractionLost();
		this->jitter       = static_cast<float>(report->GetJitter());

		UpdateScore(report);
	}

	void RtpStreamSend::ReceiveRtcpXrReceiverReferenceTime(const RTC::RTCP::ReceiverReferenceTime* report)
	{
		this->lastRrReceivedMs = this->shared->GetTimeMs();
		this->lastRrTimestamp  = RtpStream::NtpToCompactNtp(report->GetNtpSec(), report->GetNtpFrac());
		this->hasLastRr        = true;
	}

	RTC::RTCP::SenderReport* RtpStreamSend::GetRtcpSenderReport(uint64_t nowMs)
	{
		if (this->transmissionCounter.GetPacketCount() == 0u)
		{
			return nullptr;
		}

		// The stream stopped sending.
		if (nowMs > this->maxPacketMs && nowMs - this->maxPacketMs > SenderReportMaxAgeMs)
		{
			return nullptr;
		}

		const auto ntp = Utils::Time::TimeMs2Ntp(
		  static_cast<uint64_t>(static_cast<int64_t>(nowMs) + this->shared->GetNtpOffsetMs()));

		// Extrapolate the newest packet's timestamp to now, from its capture
		// instant when known.
		const uint64_t referenceMs =
		  this->maxPacketCaptureMs.has_value() ? this->maxPacketCaptureMs.value() : this->maxPacketMs;
		const uint64_t elapsedMs = nowMs > referenceMs ? nowMs - referenceMs : 0u;
		// clockRate × elapsed / 1000 modulo 2^32, exact for any elapsed time:
		// whole seconds and the remaining milliseconds apart.
		const uint32_t clockRate = this->params.clockRate;
		const auto elapsedTs     = static_cast<uint32_t>(
		  (static_cast<uint64_t>(clockRate) * (elapsedMs / 1000u)) +
		  (static_cast<uint64_t>(clockRate) * (elapsedMs % 1000u) / 1000u));
		const uint32_t rtpTs = this->maxPacketTs + elapsedTs;

		this->lastSenderReport = SenderReportInfo{ nowMs, rtpTs };

		auto* report = new RTC::RTCP::SenderReport();

		report->SetSsrc(this->params.ssrc);
		report->SetNtpSec(ntp.seconds);
		report->SetNtpFrac(ntp.fractions);
		report->SetRtpTs(rtpTs);
		report->SetPacketCount(static_cast<uint32_t>(this->transmissionCounter.GetPacketCount()));
		report->SetOctetCount(static_cast<uint32_t>(this->transmissionCounter.GetBytes()));

		return report;
	}

	RTC::RTCP::SdesChunk* RtpStreamSend::GetRtcpSdesChunk()
	{
		const auto& cname = this->params.cname;
		auto* sdesChunk   = new RTC::RTCP::SdesChunk(this->params.ssrc);
		auto* sdesItem =
		  new RTC::RTCP::SdesItem(RTC::RTCP::SdesItem::Type::CNAME, cname.size(), cname.c_str());

		sdesChunk->AddItem(sdesItem);

		return sdesChunk;
	}

	RTC::RTCP::DelaySinceLastRr::SsrcInfo* RtpStreamSend::GetRtcpXrDelaySinceLastRrSsrcInfo(uint64_t nowMs)
	{
		if (!this->hasLastRr)
		{
			return nullptr;
		}

		const uint64_t delayMs = nowMs > this->lastRrReceivedMs ? nowMs - this->lastRrReceivedMs : 0u;
		auto* ssrcInfo         = new RTC::RTCP::DelaySinceLastRr::SsrcInfo();

		ssrcInfo->SetSsrc(this->params.ssrc);
		ssrcInfo->SetLastReceiverReport(this->lastRrTimestamp);
		ssrcInfo->SetDelaySinceLastReceiverReport(RtpStream::DelayMsToCompactNtp(delayMs));

		return ssrcInfo;
	}

	void RtpStreamSend::Pause()
	{
		if (this->retransmissionBuffer)
		{
			this->retransmissionBuffer->Clear();
		}

		this->jitter = 0.0f;
	}

	void RtpStreamSend::Resume()
	{
	}

	uint32_t RtpStreamSend::GetBitrate(uint64_t nowMs)
	{
		return this->transmissionCounter.GetBitrate(nowMs);
	}

	uint32_t RtpStreamSend::GetBitrate(
	  uint64_t /*nowMs*/, uint8_t /*spatialLayer*/, uint8_t /*temporalLayer*/)
	{
		SV_ABORT("invalid method call");
	}

	uint32_t RtpStreamSend::GetSpatialLayerBitrate(uint64_t /*nowMs*/, uint8_t /*spatialLayer*/)
	{
		SV_ABORT("invalid method call");
	}

	uint32_t RtpStreamSend::GetLayerBitrate(
	  uint64_t /*nowMs*/, uint8_t /*spatialLayer*/, uint8_t /*temporalLayer*/)
	{
		SV_ABORT("invalid method call");
	}

	void RtpStreamSend::UserOnSequenceNumberReset()
	{
		// No NACK may be answered with a packet of the previous numbering.
		if (this->retransmissionBuffer)
		{
			this->retransmissionBuffer->Clear();
		}
	}

	void RtpStreamSend::FillRetransmissionContainer(uint16_t seq, uint16_t bitmask)
	{
		RetransmissionContainer[0] = nullptr;

		if (!this->retransmissionBuffer)
		{
			SV_WARN_TAG(rtx, "NACK not supported");

			return;
		}

		const uint64_t nowMs = this->shared->GetTimeMs();
		const uint16_t rtt =
		  this->rtt > 0.0f ? static_cast<uint16_t>(std::min(this->rtt, 65535.0f)) : DefaultRtt;
		size_t containerIdx{ 0u };

		// The packet id, then one sequence number per set bit of the bitmask.
		for (uint8_t i{ 0u }; i <= 16u; ++i)
		{
			if (i != 0u && (bitmask & (1u << (i - 1u))) == 0u)
			{
				continue;
			}

			const uint16_t currentSeq = seq + i;
			auto* item                = this->retransmissionBuffer->Get(currentSeq);

			if (!item)
			{
				SV_DEBUG_TAG(rtx, "zadeva995 miss ssrc:%u seq:%u", this->params.ssrc, currentSeq);

				continue;
			}

			// The stored copy is made by the owner after the packet was
			// accepted; an entry whose copy never came (or was dropped) has
			// nothing to resend. The request comes from the remote peer, so
			// this is not worth more than a warning.
			if (!item->sharedPacket.HasPacket())
			{
				SV_WARN_TAG(
				  rtx,
				  "item in retransmission buffer doesn't contain a packet, skipping it [ssrc:%u, seq:%u, timestamp:%u]",
				  item->ssrc,
				  item->sequenceNumber,
				  item->timestamp);

				continue;
			}

			// Resent less than one round trip ago: the peer cannot have seen it
			// yet.
			if (item->resentAtMs != 0u && nowMs - item->resentAtMs <= rtt)
			{
				SV_DEBUG_TAG(
				  rtx,
				  "zadeva995 suppressed ssrc:%u seq:%u sinceResentMs:%lu rtt:%u",
				  this->params.ssrc,
				  currentSeq,
				  nowMs - item->resentAtMs,
				  rtt);

				continue;
			}

			// Saturates: a count that wrapped would mark a late retransmission
			// as a first one (a repair).
			if (item->sentTimes < 255u)
			{
				item->sentTimes++;
			}

			item->resentAtMs = nowMs;

			RetransmissionContainer[containerIdx++] = item;
		}

		RetransmissionContainer[containerIdx] = nullptr;
	}

	struct RtpStreamSend::RetransmitUndo
	{
		explicit RetransmitUndo(const RTC::RTP::Packet* packet)
		  : ssrc(packet->GetSsrc()), seq(packet->GetSequenceNumber()), timestamp(packet->GetTimestamp()),
		    marker(packet->HasMarker()), payloadType(packet->GetPayloadType()),
		    padding(packet->GetPaddingLength())
		{
		}

		const uint32_t ssrc;
		const uint16_t seq;
		const uint32_t timestamp;
		const bool marker;
		const uint8_t payloadType;
		const uint8_t padding;
		std::string mid;
		bool midUpdated{ false };
		uint32_t absSendTime{ 0u };
		uint16_t wideSeqNumber{ 0u };
		bool absSendTimeUpdated{ false };
		bool wideSeqNumberUpdated{ false };
	};

	void RtpStreamSend::Retransmit(RetransmissionBuffer::Item* item)
	{
		auto* packet = item->sharedPacket.GetPacket();

		// The stored copy is shared with other consumers' streams: rewrite it
		// into this stream's form, hand it over, then restore it.
		RetransmitUndo undo(packet);

		RewriteForRetransmission(item, packet, undo);

		SV_DEBUG_TAG(
		  rtx,
		  "zadeva995 rtx ssrc:%u seq:%u origSeq:%u ts:%u marker:%u sentTimes:%u hasRtx:%u rtxSeq:%u head:%u",
		  item->ssrc,
		  item->sequenceNumber,
		  undo.seq,
		  item->timestamp,
		  item->marker ? 1u : 0u,
		  item->sentTimes,
		  HasRtx() ? 1u : 0u,
		  this->rtxSeq,
		  this->maxSeq);

		static_cast<RTC::RTP::RtpStreamSend::Listener*>(this->listener)
		  ->OnRtpStreamRetransmitRtpPacket(this, packet);

		PacketRetransmitted(packet);

		// Only the first retransmission of a packet repairs it.
		if (item->sentTimes == 1u)
		{
			PacketRepaired(packet);
		}

		RestoreAfterRetransmission(item, packet, undo);
	}

	void RtpStreamSend::RewriteForRetransmission(
	  const RetransmissionBuffer::Item* item, RTC::RTP::Packet* packet, RetransmitUndo& undo)
	{
		packet->SetSsrc(item->ssrc);
		packet->SetSequenceNumber(item->sequenceNumber);
		packet->SetTimestamp(item->timestamp);
		packet->SetMarker(item->marker);

		if (item->encoder)
		{
			packet->EncodePayload(item->encoder.get());
		}

		if (!this->mid.empty())
		{
			undo.midUpdated = packet->ReadMid(undo.mid) && packet->UpdateMid(this->mid);
		}

		// On the media SSRC the transport sends the packet as it is (same
		// SRTP nonce as the first sending): put back the values this stream
		// sent, which the shared copy may not hold (it was stamped for
		// another consumer, or restamped by an RTX retransmission). An RTX
		// packet is stamped anew by the transport.
		if (!HasRtx())
		{
			undo.absSendTimeUpdated = item->absSendTime.has_value() &&
			                          packet->ReadAbsSendTime(undo.absSendTime) &&
			                          packet->WriteAbsSendTime(item->absSendTime.value());
			undo.wideSeqNumberUpdated = item->wideSeqNumber.has_value() &&
			                            packet->ReadTransportWideCc01(undo.wideSeqNumber) &&
			                            packet->UpdateTransportWideCc01(item->wideSeqNumber.value());
		}

		if (HasRtx())
		{
			this->rtxSeq++;

			packet->RtxEncode(this->params.rtxPayloadType, this->params.rtxSsrc, this->rtxSeq);
		}
	}

	void RtpStreamSend::RestoreAfterRetransmission(
	  const RetransmissionBuffer::Item* item, RTC::RTP::Packet* packet, const RetransmitUndo& undo)
	{
		// Undo, in reverse order.
		if (HasRtx())
		{
			// Back to the payload type the copy had, which other streams
			// sharing it rely on.
			packet->RtxDecode(undo.payloadType, item->ssrc);

			// RTX encoding drops the padding; give it back so the copy keeps
			// its length.
			if (undo.padding != 0u)
			{
				packet->SetPaddingLength(undo.padding);

				// Zero filler before the count byte.
				std::memset(packet->GetBuffer() + packet->GetLength() - undo.padding, 0, undo.padding - 1u);
			}
		}

		if (undo.wideSeqNumberUpdated)
		{
			packet->UpdateTransportWideCc01(undo.wideSeqNumber);
		}

		if (undo.absSendTimeUpdated)
		{
			packet->WriteAbsSendTime(undo.absSendTime);
		}

		if (undo.midUpdated)
		{
			packet->UpdateMid(undo.mid);
		}

		if (item->encoder)
		{
			packet->RestorePayload();
		}

		packet->SetSsrc(undo.ssrc);
		packet->SetSequenceNumber(undo.seq);
		packet->SetTimestamp(undo.timestamp);
		packet->SetMarker(undo.marker);
	}

	void RtpStreamSend::UpdateScore(const RTC::RTCP::ReceiverReport* report)
	{
		// Packets sent since the previous report, from the stream's own count.
		const auto totalSent = static_cast<uint32_t>(this->transmissionCounter.GetPacketCount());
		const uint32_t sent  = totalSent - this->sentPriorScore;

		this->sentPriorScore = totalSent;

		const int32_t reportedLost = report->GetTotalLost();
		const uint32_t totalLost   = reportedLost > 0 ? static_cast<uint32_t>(reportedLost) : 0u;
		uint32_t lost = totalLost >= this->lostPriorScore ? totalLost - this->lostPriorScore : 0u;

		this->lostPriorScore = totalLost;

		uint32_t repaired = static_cast<uint32_t>(this->packetsRepaired - this->repairedPriorScore);
		const auto retransmitted =
		  static_cast<uint32_t>(this->packetsRetransmitted - this->retransmittedPriorScore);

		this->repairedPriorScore      = this->packetsRepaired;
		this->retransmittedPriorScore = this->packetsRetransmitted;

		if (sent == 0u)
		{
			RTC::RTP::RtpStream::UpdateScore(10u);

			return;
		}

		lost     = std::min(lost, sent);
		repaired = std::min(repaired, lost);

		const float repairedRatio = static_cast<float>(repaired) / static_cast<float>(sent);
		auto repairedWeight       = std::pow(1.0 / (static_cast<double>(repairedRatio) + 1.0), 4);

		SV_ASSERT(retransmitted >= repaired, "repaired packets cannot be more than retransmitted ones");

		if (retransmitted > 0u)
		{
			repairedWeight *= static_cast<double>(repaired) / static_cast<double>(retransmitted);
		}

		lost = static_cast<uint32_t>(
		  static_cast<double>(lost) - (static_cast<double>(repaired) * repairedWeight));

		const double deliveredRatio =
		  static_cast<double>(sent - lost) / static_cast<double>(sent);
		const auto sample = static_cast<uint8_t>(std::round(std::pow(deliveredRatio, 4) * 10.0));

		RTC::RTP::RtpStream::UpdateScore(sample);
	}
} // namespace RTC::RTP
