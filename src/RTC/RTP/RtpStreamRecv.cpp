// Takes in one RTP stream, its RTX repairs and its RTCP reports, and turns them into statistics, a
// quality score, receiver reports and feedback to the sender. Media packets pass the sequence
// check, then codec parsing, the NACK generator, the jitter estimate and the counters; an RTX
// packet is first decoded back into a media packet and goes on only if it fills a gap. Receiver
// reports and the score both work on the difference since their previous run, with separate
// snapshots of the same packet counts. The inactivity timer and arriving media switch one inactive
// flag, and while it is set the score calculation leaves the score alone. Outgoing feedback is
// serialized into a shared buffer and given to the listener at once.
#define SV_CLASS "RTC::RTP::RtpStreamRecv"

#include "RTC/RTP/RtpStreamRecv.hpp"
#include "Logger.hpp"
#include "RTC/RTCP/FeedbackPsFir.hpp"
#include "RTC/RTCP/FeedbackPsPli.hpp"
#include "RTC/RTCP/FeedbackRtpNack.hpp"
#include "RTC/RTP/Codecs/AV1.hpp"
#include "RTC/RTP/Codecs/DependencyDescriptor.hpp"
#include "RTC/RTP/Codecs/H264.hpp"
#include "RTC/RTP/Codecs/Opus.hpp"
#include "RTC/RTP/Codecs/VP8.hpp"
#include "RTC/RTP/Codecs/VP9.hpp"
#include "RTC/RTP/Packet.hpp"
#include "RTC/RTP/RtxStream.hpp"
#include "Utils.hpp"
#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <limits>
#include <string>

namespace RTC::RTP
{
	namespace
	{
		// Number of fraction units in one second of NTP 32.32 fixed point. Dividing a raw value by
		// it gives seconds.
		constexpr double TwoPow32{ 4294967296.0 };
	} // namespace

	/* TransmissionCounter. */

	RtpStreamRecv::TransmissionCounter::TransmissionCounter(
	  SharedInterface* shared, uint8_t spatialLayers, uint8_t temporalLayers, uint64_t windowSizeMs)
	{
		// A stream that declares 0 layers still gets one counter, so the "size() - 1u" in Update()
		// cannot wrap around.
		const size_t spatialCount  = std::max<size_t>(spatialLayers, 1u);
		const size_t temporalCount = std::max<size_t>(temporalLayers, 1u);

		this->spatialLayerCounters.resize(spatialCount);

		for (auto& temporalLayerCounters : this->spatialLayerCounters)
		{
			temporalLayerCounters.reserve(temporalCount);

			for (size_t temporalLayer{ 0u }; temporalLayer < temporalCount; ++temporalLayer)
			{
				temporalLayerCounters.emplace_back(shared, /*ignorePaddingOnlyPackets*/ true, windowSizeMs);
			}
		}
	}

	void RtpStreamRecv::TransmissionCounter::Update(const RTC::RTP::Packet* packet)
	{
		// Layers beyond the stream's are counted in its highest ones.
		const size_t spatialLayer =
		  std::min<size_t>(packet->GetSpatialLayer(), this->spatialLayerCounters.size() - 1u);
		// With two spatial layers configured, a packet marked as spatial layer 3 lands in index 1,
		// so its bytes still show up in the totals.
		auto& temporalLayerCounters = this->spatialLayerCounters[spatialLayer];
		const size_t temporalLayer =
		  std::min<size_t>(packet->GetTemporalLayer(), temporalLayerCounters.size() - 1u);

		temporalLayerCounters[temporalLayer].Update(packet);
	}

	// Sums in 64 bits and caps the result, so a total above the 32-bit range reads as the maximum
	// instead of wrapping to a small number.
	uint32_t RtpStreamRecv::TransmissionCounter::GetBitrate(uint64_t nowMs)
	{
		uint64_t bitrate{ 0u };

		for (auto& temporalLayerCounters : this->spatialLayerCounters)
		{
			for (auto& counter : temporalLayerCounters)
			{
				bitrate += counter.GetBitrate(nowMs);
			}
		}

		return static_cast<uint32_t>(std::min<uint64_t>(bitrate, std::numeric_limits<uint32_t>::max()));
	}

	// Gives what a receiver of this layer would be sent: the lower spatial layers with their full
	// temporal range, plus the requested spatial layer up to the requested temporal one. For layer
	// 1.1 of a stream with 2 spatial and 3 temporal layers that is 0.0 + 0.1 + 0.2 + 1.0 + 1.1.
	uint32_t RtpStreamRecv::TransmissionCounter::GetBitrate(
	  uint64_t nowMs, uint8_t spatialLayer, uint8_t temporalLayer)
	{
		SV_ASSERT(spatialLayer < this->spatialLayerCounters.size(), "spatialLayer too high");
		SV_ASSERT(
		  temporalLayer < this->spatialLayerCounters[spatialLayer].size(), "temporalLayer too high");

		// The layer itself is not arriving: a receiver cannot be given it.
		if (this->spatialLayerCounters[spatialLayer][temporalLayer].GetBitrate(nowMs) == 0u)
		{
			return 0u;
		}

		uint64_t bitrate{ 0u };

		for (size_t sIdx{ 0u }; sIdx < spatialLayer; ++sIdx)
		{
			for (auto& counter : this->spatialLayerCounters[sIdx])
			{
				bitrate += counter.GetBitrate(nowMs);
			}
		}

		for (size_t tIdx{ 0u }; tIdx <= temporalLayer; ++tIdx)
		{
			bitrate += this->spatialLayerCounters[spatialLayer][tIdx].GetBitrate(nowMs);
		}

		return static_cast<uint32_t>(std::min<uint64_t>(bitrate, std::numeric_limits<uint32_t>::max()));
	}

	// Unlike the cumulative GetBitrate(), this leaves out the lower spatial layers and adds up the
	// temporal layers of the given one.
	uint32_t RtpStreamRecv::TransmissionCounter::GetSpatialLayerBitrate(uint64_t nowMs, uint8_t spatialLayer)
	{
		SV_ASSERT(spatialLayer < this->spatialLayerCounters.size(), "spatialLayer too high");

		uint64_t bitrate{ 0u };

		for (auto& counter : this->spatialLayerCounters[spatialLayer])
		{
			bitrate += counter.GetBitrate(nowMs);
		}

		return static_cast<uint32_t>(std::min<uint64_t>(bitrate, std::numeric_limits<uint32_t>::max()));
	}

	// Bitrate of a single counter, without the layers it depends on.
	uint32_t RtpStreamRecv::TransmissionCounter::GetLayerBitrate(
	  uint64_t nowMs, uint8_t spatialLayer, uint8_t temporalLayer)
	{
		SV_ASSERT(spatialLayer < this->spatialLayerCounters.size(), "spatialLayer too high");
		SV_ASSERT(
		  temporalLayer < this->spatialLayerCounters[spatialLayer].size(), "temporalLayer too high");

		return this->spatialLayerCounters[spatialLayer][temporalLayer].GetBitrate(nowMs);
	}

	// Includes packets repaired through RTX, as ReceiveRtxPacket() updates these counters too.
	// Loss is therefore not computed from this number but from mediaPacketCounter.
	uint64_t RtpStreamRecv::TransmissionCounter::GetPacketCount() const
	{
		uint64_t packetCount{ 0u };

		for (const auto& temporalLayerCounters : this->spatialLayerCounters)
		{
			for (const auto& counter : temporalLayerCounters)
			{
				packetCount += counter.GetPacketCount();
			}
		}

		return packetCount;
	}

	uint64_t RtpStreamRecv::TransmissionCounter::GetBytes() const
	{
		uint64_t bytes{ 0u };

		for (const auto& temporalLayerCounters : this->spatialLayerCounters)
		{
			for (const auto& counter : temporalLayerCounters)
			{
				bytes += counter.GetBytes();
			}
		}

		return bytes;
	}

	/* RtpStreamRecv. */

	RtpStreamRecv::RtpStreamRecv(
	  RTC::RTP::RtpStreamRecv::Listener* listener,
	  SharedInterface* shared,
	  const RTC::RTP::RtpStream::Params& params,
	  uint32_t sendNackDelayMs,
	  bool useRtpInactivityCheck)
	  : RTC::RTP::RtpStream::RtpStream(listener, shared, params, InitialScore),
	    sendNackDelayMs(sendNackDelayMs),
	    useRtpInactivityCheck(useRtpInactivityCheck),
	    transmissionCounter(
	      shared,
	      params.spatialLayers,
	      params.temporalLayers,
	      params.useDtx ? LayerWindowSizeDtxMs : LayerWindowSizeMs),
	    mediaPacketCounter(shared, /*ignorePaddingOnlyPackets*/ true, LayerWindowSizeMs)
	{
		// The generator exists only with NACK enabled. Code that uses it must test either
		// params.useNack or the pointer first.
		if (this->params.useNack)
		{
			this->nackGenerator = std::make_unique<RTC::NackGenerator>(this, this->shared, sendNackDelayMs);
		}

		// Arms the timer at once, so a stream that gets no media from the start is also found
		// inactive. With DTX the sender may stay quiet on purpose, hence the separate interval.
		if (this->useRtpInactivityCheck)
		{
			this->inactivityTimer = this->shared->CreateTimer(this);
			this->inactivityTimer->Start(
			  this->params.useDtx ? InactivityCheckIntervalDtxMs : InactivityCheckIntervalMs, 0u);
		}
	}

	RtpStreamRecv::~RtpStreamRecv()
	{
		// The stream owns the timer that CreateTimer() returned and has to delete it.
		delete this->inactivityTimer;
		this->inactivityTimer = nullptr;
	}

	flatbuffers::Offset<FBS::RtpStream::Stats> RtpStreamRecv::FillBufferStats(
	  flatbuffers::FlatBufferBuilder& builder)
	{
		const uint64_t nowMs = this->shared->GetTimeMs();
		// The base table is finished before the tables that refer to it are begun, since
		// FlatBuffers does not allow nested table construction.
		auto base            = RTC::RTP::RtpStream::FillBufferStats(builder);

		std::vector<flatbuffers::Offset<FBS::RtpStream::BitrateByLayer>> bitrateByLayer;

		const uint8_t spatialLayers  = GetSpatialLayers();
		const uint8_t temporalLayers = GetTemporalLayers();

		// A stream with a single layer leaves the list empty, because the total bitrate already
		// says it. One spatial and three temporal layers give the entries "0.0", "0.1" and "0.2".
		if (spatialLayers > 1u || (temporalLayers > 1u && spatialLayers > 0u))
		{
			bitrateByLayer.reserve(static_cast<size_t>(spatialLayers) * temporalLayers);

			for (uint8_t sIdx{ 0u }; sIdx < spatialLayers; ++sIdx)
			{
				for (uint8_t tIdx{ 0u }; tIdx < temporalLayers; ++tIdx)
				{
					const std::string layer = std::to_string(sIdx) + "." + std::to_string(tIdx);

					bitrateByLayer.emplace_back(FBS::RtpStream::CreateBitrateByLayerDirect(
					  builder, layer.c_str(), GetBitrate(nowMs, sIdx, tIdx)));
				}
			}
		}

		auto recvStats = FBS::RtpStream::CreateRecvStatsDirect(
		  builder,
		  base,
		  this->transmissionCounter.GetPacketCount(),
		  this->transmissionCounter.GetBytes(),
		  this->transmissionCounter.GetBitrate(nowMs),
		  &bitrateByLayer);

		return FBS::RtpStream::CreateStats(
		  builder, FBS::RtpStream::StatsData::RecvStats, recvStats.Union());
	}

	// The base class check comes first, so a discarded packet reaches neither the NACK generator
	// nor the jitter estimate nor the counters below.
	bool RtpStreamRecv::ReceivePacket(RTC::RTP::Packet* packet)
	{
		if (!RTC::RTP::RtpStream::ReceiveStreamPacket(packet))
		{
			SV_WARN_TAG(rtp, "packet discarded");

			return false;
		}

		// A packet with another payload type skips codec parsing but still takes part in NACK,
		// jitter and counting.
		if (packet->GetPayloadType() == this->params.payloadType)
		{
			ProcessPayload(packet);
		}

		if (this->params.useNack)
		{
			// Without RTX a missing packet that shows up on the media SSRC was
			// retransmitted there. With RTX, repairs are counted on the RTX side.
			if (this->nackGenerator->ReceivePacket(packet, /*repairedViaRtx*/ false) && !HasRtx())
			{
				// Both calls belong together: UpdateScore() asserts that there are at least as
				// many retransmitted packets as repaired ones.
				PacketRetransmitted(packet);
				PacketRepaired(packet);
			}
		}

		// Without a clock rate the arrival time cannot be expressed in RTP timestamp units.
		if (this->params.clockRate != 0u)
		{
			CalculateJitter(packet->GetTimestamp());
		}

		UpdateAbsCaptureTime(packet);

		this->transmissionCounter.Update(packet);
		// Kept apart from transmissionCounter because loss is the expected count minus this one.
		// RTX repairs counted here would hide the loss from reports and score.
		this->mediaPacketCounter.Update(packet);

		// Packets without payload do not prove that media is flowing, so they neither end
		// inactivity nor push the timer back.
		if (packet->GetPayloadLength() != 0u)
		{
			MediaArrived();
		}

		return true;
	}

	// Returns true only when the packet fills a gap the NACK generator knew about. A duplicate
	// repair yields false, although it has already been counted as retransmitted.
	bool RtpStreamRecv::ReceiveRtxPacket(RTC::RTP::Packet* packet)
	{
		if (!this->params.useNack)
		{
			SV_WARN_TAG(rtx, "NACK not supported");

			return false;
		}

		// The caller must have matched the packet to this stream by its RTX SSRC.
		SV_ASSERT(packet->GetSsrc() == this->params.rtxSsrc, "invalid ssrc on RTX packet");

		if (packet->GetPayloadType() != this->params.rtxPayloadType)
		{
			SV_WARN_TAG(
			  rtx,
			  "ignoring RTX packet with invalid payload type [ssrc:%u, seq:%u, pt:%u]",
			  packet->GetSsrc(),
			  packet->GetSequenceNumber(),
			  packet->GetPayloadType());

			return false;
		}

		// Has to happen before RtxDecode(): the RTX stream tracks the packet under its own SSRC
		// and sequence numbers, which decoding replaces with those of the media stream.
		if (HasRtx() && !this->rtxStream->ReceivePacket(packet))
		{
			SV_WARN_TAG(rtx, "RTX packet discarded");

			return false;
		}

		if (!packet->RtxDecode(this->params.payloadType, this->params.ssrc))
		{
			return false;
		}

		// The sequence number is now that of the original packet, so it is checked against the
		// media stream's range.
		if (!UpdateSeq(packet))
		{
			SV_WARN_TAG(
			  rtx,
			  "invalid RTX packet [ssrc:%u, seq:%u]",
			  packet->GetSsrc(),
			  packet->GetSequenceNumber());

			return false;
		}

		if (packet->GetPayloadType() == this->params.payloadType)
		{
			ProcessPayload(packet);
		}

		// Counted before it is known whether the packet was still needed. Useless retransmissions
		// thus widen the gap between retransmitted and repaired, which lowers the weight of
		// repairs in UpdateScore().
		PacketRetransmitted(packet);

		// Not missing, or already repaired through RTX.
		if (!this->nackGenerator->ReceivePacket(packet, /*repairedViaRtx*/ true))
		{
			return false;
		}

		PacketRepaired(packet);

		// Repairs count in the layer bitrates but not as received media, and
		// tell nothing about jitter or capture time.
		this->transmissionCounter.Update(packet);

		if (packet->GetPayloadLength() != 0u)
		{
			MediaArrived();
		}

		return true;
	}

	// Each call closes one report interval and starts the next, so an extra call would shorten the
	// interval of the following report. The report is allocated here and not kept, so it passes to
	// the caller.
	RTC::RTCP::ReceiverReport* RtpStreamRecv::GetRtcpReceiverReport()
	{
		uint8_t worstRemoteFractionLost{ 0u };

		// With in-band FEC the listener may supply a higher loss than the one measured here, and
		// that one is then reported in its place.
		if (this->params.useInBandFec)
		{
			worstRemoteFractionLost =
			  static_cast<RtpStreamRecv::Listener*>(this->listener)->OnRtpStreamNeedWorstRemoteFractionLost(this);

			if (worstRemoteFractionLost != 0u)
			{
				SV_DEBUG_TAG(rtcp, "using worst remote fraction lost:%u", worstRemoteFractionLost);
			}
		}

		auto* report = new RTC::RTCP::ReceiverReport();

		report->SetSsrc(GetSsrc());

		// Counts taken modulo 2^32 as the report fields are; intervals between
		// two reports are then exact.
		const uint32_t expected = GetExpectedPackets();
		const auto received     = static_cast<uint32_t>(this->mediaPacketCounter.GetPacketCount());
		// Duplicates can push the received count above the expected one; the loss then stays at 0
		// instead of wrapping.
		const uint32_t lost     = expected > received ? expected - received : 0u;
		const int32_t prevLost  = this->packetsLost;

		this->packetsLost = static_cast<int32_t>(
		  std::min<uint32_t>(lost, static_cast<uint32_t>(std::numeric_limits<int32_t>::max())));

		// Unsigned subtraction survives a wrap of the counts: expected 5 after a prior value of
		// 4294967290 gives 11.
		const uint32_t expectedInterval = expected - this->expectedPrior;
		const uint32_t receivedInterval = received - this->receivedPrior;

		this->expectedPrior = expected;
		this->receivedPrior = received;

		// Wide and signed: duplicates can make it negative, and neither
		// interval may wrap the other around.
		const int64_t lostInterval =
		  static_cast<int64_t>(expectedInterval) - static_cast<int64_t>(receivedInterval);

		const uint8_t fractionLost = ComputeFractionLost(expectedInterval, lostInterval);

		this->fractionLost = fractionLost;

		if (worstRemoteFractionLost > fractionLost)
		{
			// The fraction is in units of 1/256, so 64 with 200 expected packets adds 200 * 64 /
			// 256 = 50 lost packets. The running total then agrees with the fraction that is
			// reported.
			this->reportedPacketLost += static_cast<int64_t>(
			  (static_cast<uint64_t>(worstRemoteFractionLost) * expectedInterval) >> 8);

			report->SetFractionLost(worstRemoteFractionLost);
		}
		else
		{
			// Adds just the change in measured loss, which is negative when late packets have
			// filled earlier gaps. Assigning packetsLost instead would drop what the other branch
			// has added.
			this->reportedPacketLost +=
			  static_cast<int64_t>(this->packetsLost) - static_cast<int64_t>(prevLost);

			report->SetFractionLost(fractionLost);
		}

		// The cast restores the sign hidden in the unsigned return value.
		report->SetTotalLost(static_cast<int32_t>(GetReportedPacketLost()));
		report->SetLastSeq(GetExtendedHighestSeq());
		report->SetJitter(static_cast<double>(this->jitter));

		// Both fields refer to the last sender report. RFC 3550 wants them at zero until one has
		// been received.
		if (this->lastSrReceived.has_value())
		{
			const uint64_t nowMs = this->shared->GetTimeMs();
			const uint64_t delayMs =
			  nowMs > *this->lastSrReceived ? nowMs - *this->lastSrReceived : 0u;

			report->SetLastSenderReport(this->lastSrTimestamp);
			report->SetDelaySinceLastSenderReport(DelayMsToCompactNtp(delayMs));
		}
		else
		{
			report->SetLastSenderReport(0u);
			report->SetDelaySinceLastSenderReport(0u);
		}

		return report;
	}

	RTC::RTCP::ReceiverReport* RtpStreamRecv::GetRtxRtcpReceiverReport()
	{
		if (!HasRtx())
		{
			return nullptr;
		}

		return this->rtxStream->GetRtcpReceiverReport();
	}

	// Besides storing the clock reference, each sender report closes a scoring interval, so the
	// rate of these reports sets how often the score is computed.
	void RtpStreamRecv::ReceiveRtcpSenderReport(const RTC::RTCP::SenderReport* report)
	{
		const uint32_t ntpSec  = report->GetNtpSec();
		const uint32_t ntpFrac = report->GetNtpFrac();

		// A sender without a wall clock may send an NTP time of zero. The previous reference is
		// then kept rather than replaced by a useless one.
		if (ntpSec != 0u || ntpFrac != 0u)
		{
			this->lastSrTimestamp = NtpToCompactNtp(ntpSec, ntpFrac);
			this->lastSrReceived  = this->shared->GetTimeMs();

			const uint64_t ntpMs = Utils::Time::Ntp2TimeMs({ ntpSec, ntpFrac });

			// Ties an RTP timestamp to a sender time; GetRemoteCaptureMsFromSenderReport()
			// interpolates from this pair.
			this->lastSenderReport = RTC::RTP::RtpStream::SenderReportInfo{ ntpMs, report->GetRtpTs() };
		}

		UpdateScore();
	}

	void RtpStreamRecv::ReceiveRtxRtcpSenderReport(const RTC::RTCP::SenderReport* report)
	{
		if (HasRtx())
		{
			this->rtxStream->ReceiveRtcpSenderReport(report);
		}
	}

	void RtpStreamRecv::ReceiveRtcpXrDelaySinceLastRr(const RTC::RTCP::DelaySinceLastRr::SsrcInfo* ssrcInfo)
	{
		// NTP ms; the offset is signed and the sum wraps back into range.
		const uint64_t ntpMs =
		  this->shared->GetTimeMs() + static_cast<uint64_t>(this->shared->GetNtpOffsetMs());

		// The local time is converted to compact NTP, in units of 1/65536 s, to match the two
		// fields it is combined with.
		this->rtt = ComputeRttMs(
		  TimeMsToCompactNtp(ntpMs),
		  ssrcInfo->GetLastReceiverReport(),
		  ssrcInfo->GetDelaySinceLastReceiverReport());

		if (this->params.useNack)
		{
			this->nackGenerator->UpdateRtt(static_cast<uint32_t>(this->rtt));
		}
	}

	// Prefers PLI, falls back to FIR and does nothing if the stream supports neither. The packet
	// lives on the stack and its bytes in a shared buffer, so the listener has to finish with both
	// before it returns.
	void RtpStreamRecv::RequestKeyFrame()
	{
		auto* listener = static_cast<RtpStreamRecv::Listener*>(this->listener);

		if (this->params.usePli)
		{
			SV_DEBUG_2TAGS(rtcp, rtx, "sending PLI [ssrc:%u]", GetSsrc());

			RTC::RTCP::FeedbackPsPliPacket packet(GetSsrc(), GetSsrc());

			packet.Serialize(RTC::RTCP::SerializationBuffer);

			this->pliCount++;

			listener->OnRtpStreamSendRtcpPacket(this, std::addressof(packet));
		}
		else if (this->params.useFir)
		{
			SV_DEBUG_2TAGS(rtcp, rtx, "sending FIR [ssrc:%u]", GetSsrc());

			RTC::RTCP::FeedbackPsFirPacket packet(GetSsrc(), GetSsrc());

			// A new number marks a new request, while a repeated one would be taken for a
			// retransmission of the previous FIR. It wraps from 255 to 0.
			this->firSeqNumber = static_cast<uint8_t>(this->firSeqNumber + 1u);

			packet.AddItem(new RTC::RTCP::FeedbackPsFirItem(GetSsrc(), this->firSeqNumber));
			packet.Serialize(RTC::RTCP::SerializationBuffer);

			this->firCount++;

			listener->OnRtpStreamSendRtcpPacket(this, std::addressof(packet));
		}
	}

	void RtpStreamRecv::Pause()
	{
		// While paused, silence is expected and must not bring the score down to 0.
		if (this->inactivityTimer)
		{
			this->inactivityTimer->Stop();
		}

		if (this->nackGenerator)
		{
			this->nackGenerator->Reset();
		}

		// After a pause the first packet starts the jitter measurement again.
		this->transit = 0u;
		this->jitter  = 0.0f;
	}

	void RtpStreamRecv::Resume()
	{
		// A stream already found inactive keeps its timer stopped; MediaArrived() starts it again
		// with the next media packet.
		if (this->inactivityTimer && !this->inactive)
		{
			this->inactivityTimer->Restart();
		}
	}

	// Estimates when the media with this RTP timestamp was captured, based on the last usable
	// absolute capture time. There is no result before one has arrived or when the timestamp is
	// too far from it.
	std::optional<uint64_t> RtpStreamRecv::GetRemoteCaptureMsFromAbsCaptureTime(uint32_t rtpTimestamp) const
	{
		if (!this->lastAbsCaptureTime.has_value())
		{
			return std::nullopt;
		}

		return InterpolateRemoteCaptureMs(
		  this->lastAbsCaptureTime->captureMs,
		  this->lastAbsCaptureTime->rtpTimestamp,
		  rtpTimestamp,
		  AbsCaptureTimeInterpolationLimitMs);
	}

	std::optional<uint64_t> RtpStreamRecv::GetRemoteCaptureMsFromSenderReport(uint32_t rtpTimestamp) const
	{
		if (!this->lastSenderReport.has_value())
		{
			return std::nullopt;
		}

		return InterpolateRemoteCaptureMs(
		  this->lastSenderReport->timeMs,
		  this->lastSenderReport->rtpTs,
		  rtpTimestamp,
		  SenderReportInterpolationLimitMs);
	}

	uint32_t RtpStreamRecv::GetReportedPacketLost() const
	{
		// Two's complement, as the 24-bit field carries it.
		return static_cast<uint32_t>(ClampTotalLost(this->reportedPacketLost));
	}

	void RtpStreamRecv::UserOnSequenceNumberReset()
	{
		// The generator compares numbers with the newest of the old run: more
		// than half the range away, every new number would read as older and
		// no loss would be asked for until the new run caught up.
		if (this->nackGenerator)
		{
			this->nackGenerator->Reset();
		}
	}

	// Lets the codec parser that fits the MIME type process the packet. Other codecs pass through
	// untouched.
	void RtpStreamRecv::ProcessPayload(RTC::RTP::Packet* packet)
	{
		using Subtype = RTC::RtpCodecMimeType::Subtype;

		const auto& mimeType = this->params.mimeType;

		switch (mimeType.type)
		{
			case RTC::RtpCodecMimeType::Type::AUDIO:
			{
				if (mimeType.subtype == Subtype::OPUS || mimeType.subtype == Subtype::MULTIOPUS)
				{
					RTC::RTP::Codecs::Opus::ProcessRtpPacket(packet);
				}

				break;
			}

			case RTC::RtpCodecMimeType::Type::VIDEO:
			{
				switch (mimeType.subtype)
				{
					case Subtype::VP8:
					{
						RTC::RTP::Codecs::VP8::ProcessRtpPacket(packet);

						break;
					}

					case Subtype::VP9:
					{
						RTC::RTP::Codecs::VP9::ProcessRtpPacket(packet);

						break;
					}

					case Subtype::H264:
					{
						// The structure is kept in the stream, not in the packet, because the
						// dependency descriptor carries it only now and then and later packets
						// rely on it. AV1 below uses the same member.
						RTC::RTP::Codecs::H264::ProcessRtpPacket(packet, this->templateDependencyStructure);

						break;
					}

					case Subtype::AV1:
					{
						RTC::RTP::Codecs::AV1::ProcessRtpPacket(packet, this->templateDependencyStructure);

						break;
					}

					default:;
				}

				break;
			}

			default:;
		}
	}

	// Interarrival jitter as in RFC 3550, in timestamp units: the change in transit time between
	// successive packets, smoothed with a gain of 1/16.
	void RtpStreamRecv::CalculateJitter(uint32_t rtpTimestamp)
	{
		const uint64_t nowMs     = this->shared->GetTimeMs();
		const uint64_t clockRate = this->params.clockRate;

		// nowMs * clockRate / 1000 without forming the product, which a large
		// clock rate would overflow.
		const auto arrival =
		  static_cast<uint32_t>((nowMs / 1000u) * clockRate + ((nowMs % 1000u) * clockRate) / 1000u);
		// At 48000 Hz and nowMs 2500, arrival is 96000 + 24000 = 120000. It wraps at 32 bits just
		// as RTP timestamps do, so the difference stays meaningful; the unknown offset between
		// both clocks cancels out below.
		const uint32_t transit = arrival - rtpTimestamp;

		// Zero means there is no previous packet to compare with, either at the start or after
		// Pause().
		if (this->transit == 0u)
		{
			this->transit = transit;

			return;
		}

		// Read as signed, a step from 4294967290 to 5 is +11 and not a huge drop. The absolute
		// value is taken in 64 bits because the lowest 32-bit number has no positive counterpart.
		const auto diff  = static_cast<int32_t>(transit - this->transit);
		const int64_t d  = diff < 0 ? -static_cast<int64_t>(diff) : static_cast<int64_t>(diff);
		this->transit    = transit;

		const float step = static_cast<float>(d) - this->jitter;

		// From a jitter of 0, a deviation of 160 gives 10, and a second one gives 10 + 150 / 16 =
		// 19.375.
		this->jitter = static_cast<float>(static_cast<double>(this->jitter) + static_cast<double>(step) * 0.0625);
	}

	void RtpStreamRecv::UpdateAbsCaptureTime(const RTC::RTP::Packet* packet)
	{
		uint64_t absCaptureTimestamp{ 0u };
		int64_t estimatedCaptureClockOffset{ 0 };

		if (!packet->ReadAbsCaptureTime(absCaptureTimestamp, estimatedCaptureClockOffset))
		{
			return;
		}

		// A zero timestamp carries no capture time, so the earlier reference stays in place.
		if (absCaptureTimestamp == 0u)
		{
			return;
		}

		// NTP 32.32 to ms, minus the sender's signed estimate of the offset
		// between its capture clock and NTP. Signed throughout: the result may
		// be negative, which is no usable instant.
		const auto seconds = static_cast<int64_t>(absCaptureTimestamp >> 32);
		const auto fractionMs =
		  static_cast<int64_t>(std::round(static_cast<double>(absCaptureTimestamp & 0xFFFFFFFFu) * 1000.0 / TwoPow32));
		const auto offsetMs =
		  static_cast<int64_t>(std::round(static_cast<double>(estimatedCaptureClockOffset) * 1000.0 / TwoPow32));
		// For 10 seconds, a fraction of 0x80000000 and an offset of 0x40000000 this is 10000 + 500
		// - 250 = 10250.
		const int64_t captureMs = seconds * 1000 + fractionMs - offsetMs;

		if (captureMs > 0)
		{
			this->lastAbsCaptureTime =
			  AbsCaptureTime{ packet->GetTimestamp(), static_cast<uint64_t>(captureMs) };
		}
	}

	// Scores the interval since the previous call from 0 to 10. Example: 100 expected, 90
	// received, 10 lost and 10 repaired by 10 retransmissions. The repair weight is 0.9^4 =
	// 0.6561, effective loss is 3, and 10 * (87/90)^4 rounds to 9. Without any repair it would be
	// 6.
	void RtpStreamRecv::UpdateScore()
	{
		const uint32_t expected = GetExpectedPackets();
		const auto received     = static_cast<uint32_t>(this->mediaPacketCounter.GetPacketCount());

		const uint32_t expectedInterval = expected - this->expectedPriorScore;
		uint32_t receivedInterval       = received - this->receivedPriorScore;
		uint32_t lostInterval =
		  receivedInterval > expectedInterval ? 0u : expectedInterval - receivedInterval;

		uint32_t repairedInterval = static_cast<uint32_t>(this->packetsRepaired - this->repairedPriorScore);
		const auto retransmittedInterval =
		  static_cast<uint32_t>(this->packetsRetransmitted - this->retransmittedPriorScore);

		// Moved forward before the early returns below, so that an interval which is not scored
		// does not leak into the next one.
		this->expectedPriorScore      = expected;
		this->receivedPriorScore      = received;
		this->repairedPriorScore      = this->packetsRepaired;
		this->retransmittedPriorScore = this->packetsRetransmitted;

		// A silent stream keeps the score the inactivity check gave it.
		if (this->inactive)
		{
			return;
		}

		// Nothing was due, so nothing can have been lost.
		if (expectedInterval == 0u)
		{
			RTC::RTP::RtpStream::UpdateScore(10u);

			return;
		}

		// Packets were due but none came. Leaving here also keeps the divisions by
		// receivedInterval below valid.
		if (receivedInterval == 0u)
		{
			RTC::RTP::RtpStream::UpdateScore(0u);

			return;
		}

		// Loss above the received count is capped there, which already leads to a score of 0 when
		// nothing is repaired.
		lostInterval = std::min(lostInterval, receivedInterval);

		// With RTX the surplus repairs belong to losses of earlier intervals and are cut. Without
		// RTX a repaired packet arrives on the media SSRC and counts as received, which hides its
		// loss: 5 lost and 5 resent show 0 lost, so the loss is raised back to 5.
		if (repairedInterval > lostInterval)
		{
			if (HasRtx())
			{
				repairedInterval = lostInterval;
			}
			else
			{
				lostInterval = repairedInterval;
			}
		}

		const float repairedRatio =
		  static_cast<float>(repairedInterval) / static_cast<float>(receivedInterval);
		// The more repairs per received packet, the less each one makes up for a loss, since a
		// repaired packet comes late.
		double repairedWeight = std::pow(static_cast<double>(1.0f / (repairedRatio + 1.0f)), 4);

		SV_ASSERT(
		  retransmittedInterval >= repairedInterval, "repaired packets cannot be more than retransmitted ones");

		// Wasted retransmissions lower the weight further: 10 repairs out of 20 retransmissions
		// halve it. The check avoids dividing by zero.
		if (retransmittedInterval != 0u)
		{
			repairedWeight *= static_cast<double>(
			  static_cast<float>(repairedInterval) / static_cast<float>(retransmittedInterval));
		}

		const double effectiveLost = std::trunc(
		  static_cast<double>(lostInterval) - static_cast<double>(repairedInterval) * repairedWeight);
		const float deliveredRatio =
		  static_cast<float>(static_cast<double>(receivedInterval) - effectiveLost) /
		  static_cast<float>(receivedInterval);
		const double sample = std::round(10.0 * std::pow(static_cast<double>(deliveredRatio), 4));

		// Clamped before the cast, as converting a double outside the range of uint8_t is
		// undefined.
		RTC::RTP::RtpStream::UpdateScore(static_cast<uint8_t>(std::clamp(sample, 0.0, 10.0)));
	}

	// Counterpart of OnTimer(): the first media after a silence brings the score from 0 back to
	// 10, and each further packet pushes the deadline back.
	void RtpStreamRecv::MediaArrived()
	{
		if (this->inactive)
		{
			this->inactive = false;

			ResetScore(10u, /*notify*/ true);
		}

		if (this->inactivityTimer)
		{
			this->inactivityTimer->Restart();
		}
	}

	// Moves from a known pair of sender time and RTP timestamp to another timestamp. At 90000 Hz,
	// with timestamp 1000 at 5000 ms, timestamp 10000 is 9000 units or 100 ms later and gives
	// 5100.
	std::optional<uint64_t> RtpStreamRecv::InterpolateRemoteCaptureMs(
	  uint64_t referenceMs, uint32_t referenceTs, uint32_t rtpTimestamp, uint64_t limitMs) const
	{
		const uint32_t clockRate = this->params.clockRate;

		if (clockRate == 0u)
		{
			return std::nullopt;
		}

		// The signed difference handles both wraparound and timestamps older than the reference,
		// which give a negative distance.
		const auto tsDistance  = static_cast<int32_t>(rtpTimestamp - referenceTs);
		const int64_t distanceMs = (static_cast<int64_t>(tsDistance) * 1000) / static_cast<int64_t>(clockRate);
		const uint64_t absDistanceMs =
		  distanceMs < 0 ? static_cast<uint64_t>(-distanceMs) : static_cast<uint64_t>(distanceMs);

		// The farther the reference, the more drift between the wall clock and the media clock
		// would distort the result.
		if (absDistanceMs > limitMs)
		{
			return std::nullopt;
		}

		// The reference comes from remote input: keep the sum signed so that a
		// result before 0 is refused instead of wrapping to a huge instant.
		if (referenceMs > static_cast<uint64_t>(std::numeric_limits<int64_t>::max() - static_cast<int64_t>(limitMs)))
		{
			return std::nullopt;
		}

		// Cannot overflow: the reference was checked to leave room for limitMs, and the distance
		// is no larger than that.
		const int64_t result = static_cast<int64_t>(referenceMs) + distanceMs;

		if (result < 0)
		{
			SV_WARN_2TAGS(
			  rtp, rtcp, "invalid interpolated capture instant [distanceMs:%" PRIi64 "]", distanceMs);

			return std::nullopt;
		}

		return static_cast<uint64_t>(result);
	}

	void RtpStreamRecv::OnTimer(TimerHandleInterface* timer)
	{
		if (timer != this->inactivityTimer)
		{
			return;
		}

		// Makes UpdateScore() skip its calculation, so a sender report that arrives during the
		// silence cannot lift the score again.
		this->inactive = true;

		if (GetScore() != 0u)
		{
			// The first silence is logged at debug level and later ones as warnings.
			if (!this->inactivityNoticed)
			{
				this->inactivityNoticed = true;

				SV_DEBUG_2TAGS(rtp, score, "RTP inactivity detected, resetting score to 0 [ssrc:%u]", GetSsrc());
			}
			else
			{
				SV_WARN_2TAGS(rtp, score, "RTP inactivity detected, resetting score to 0 [ssrc:%u]", GetSsrc());
			}
		}

		ResetScore(0u, /*notify*/ true);
	}

	void RtpStreamRecv::OnNackGeneratorNackRequired(const std::vector<uint16_t>& seqNumbers)
	{
		SV_ASSERT(this->params.useNack, "NACK required but not supported");

		SV_DEBUG_TAG(
		  rtx,
		  "triggering NACK [ssrc:%u, first seq:%u, num packets:%zu]",
		  GetSsrc(),
		  seqNumbers.empty() ? 0u : seqNumbers.front(),
		  seqNumbers.size());

		// Created on the first request and reused afterwards, which is why the items of the
		// previous request are removed below.
		if (!this->nackPacket)
		{
			this->nackPacket = std::make_unique<RTC::RTCP::FeedbackRtpNackPacket>(0u, GetSsrc());
		}

		auto& packet = *this->nackPacket;

		packet.RemoveItems();

		size_t requestedPackets{ 0u };
		auto it = seqNumbers.begin();

		while (it != seqNumbers.end())
		{
			const uint16_t packetId = *it;
			uint16_t bitmask{ 0u };

			++it;

			// Following numbers within 16 of the packet id go into its bitmask.
			while (it != seqNumbers.end())
			{
				// For packet id 100, number 101 gives shift 0 and 116 gives 15, while 117 gives 16
				// and starts a new item. The 16-bit cast keeps this right across the wrap, so 0
				// after 65535 gives shift 0. A number that is equal or slightly lower becomes a
				// large shift and also starts a new item.
				const auto shift = static_cast<uint16_t>(*it - packetId - 1u);

				if (shift > 15u)
				{
					break;
				}

				bitmask |= static_cast<uint16_t>(1u << shift);
				++it;
			}

			packet.AddItem(new RTC::RTCP::FeedbackRtpNackItem(packetId, bitmask));

			// One for the packet id plus one per bit. The list 100, 101, 103, 120 becomes an item
			// for 100 with bits 0 and 2 set and one for 120, which makes 4 packets.
			requestedPackets += 1u + Utils::Bits::CountSetBits(bitmask);
		}

		// Tested before anything is written, since the serialization buffer has a fixed size. A
		// request that is too big is dropped whole and left out of the counts.
		if (packet.GetSize() > RTC::RTCP::SerializationBufferSize)
		{
			SV_WARN_TAG(rtx, "cannot send RTCP NACK packet, size too big (%zu bytes)", packet.GetSize());

			return;
		}

		// Counts messages, while nackPacketCount counts the packets asked for in them.
		this->nackCount++;
		this->nackPacketCount += requestedPackets;

		packet.Serialize(RTC::RTCP::SerializationBuffer);

		static_cast<RtpStreamRecv::Listener*>(this->listener)
		  ->OnRtpStreamSendRtcpPacket(this, std::addressof(packet));
	}

	void RtpStreamRecv::OnNackGeneratorKeyFrameRequired()
	{
		SV_DEBUG_TAG(rtx, "requesting key frame [ssrc:%u]", GetSsrc());

		RequestKeyFrame();
	}
} // namespace RTC::RTP
