// Tracks one RTX SSRC on the receiving side: which packets are acceptable, how many arrived and
// what its Receiver Reports say. ReceivePacket() seeds the sequence state from the first packet,
// then passes every packet through UpdateSeq() and counts those it accepts.
// GetRtcpReceiverReport() compares the sequence span with that count and stores both as the base
// of the next interval, so each call closes an interval. ReceiveRtcpSenderReport() keeps the time
// data that later reports echo.
#define SV_CLASS "RTC::RTP::RtxStream"

#include "RTC/RTP/RtxStream.hpp"
#include "Logger.hpp"
#include "RTC/RTP/Packet.hpp"
#include "RTC/RTP/RtpStream.hpp"
#include "Utils.hpp"

namespace RTC::RTP
{
	namespace
	{
		constexpr uint32_t RtpSeqMod{ 1u << 16 };
		constexpr uint16_t MaxDropout{ 3000u };
		constexpr uint16_t MaxMisorder{ 1500u };
	} // namespace

	/* Instance methods. */

	flatbuffers::Offset<FBS::RtxStream::Params> RtxStream::Params::FillBuffer(
	  flatbuffers::FlatBufferBuilder& builder) const
	{
		return FBS::RtxStream::CreateParamsDirect(
		  builder,
		  this->ssrc,
		  this->payloadType,
		  this->mimeType.ToString().c_str(),
		  this->clockRate,
		  this->rrid.c_str(),
		  this->cname.c_str());
	}

	RtxStream::RtxStream(SharedInterface* shared, const RTC::RTP::RtxStream::Params& params)
	  : shared(shared), params(params)
	{
		SV_ASSERT(
		  params.mimeType.subtype == RTC::RtpCodecMimeType::Subtype::RTX, "mimeType.subtype is not RTX");
	}

	RtxStream::~RtxStream() = default;

	flatbuffers::Offset<FBS::RtxStream::RtxDump> RtxStream::FillBuffer(
	  flatbuffers::FlatBufferBuilder& builder) const
	{
		auto params = this->params.FillBuffer(builder);

		return FBS::RtxStream::CreateRtxDump(builder, params);
	}

	bool RtxStream::ReceivePacket(const RTC::RTP::Packet* packet)
	{
		const uint16_t seq = packet->GetSequenceNumber();

		if (!this->started)
		{
			// Seeding gives UpdateSeq() a distance of 0 for the first packet. Against the initial
			// maxSeq of 0, a stream starting at 40000 would count as a large jump and be refused.
			this->started     = true;
			this->baseSeq     = seq;
			this->maxSeq      = seq;
			this->badSeq      = RtpSeqMod + 1u;
			this->maxPacketTs = packet->GetTimestamp();
			this->maxPacketMs = this->shared->GetTimeMs();
		}

		if (!UpdateSeq(packet))
		{
			return false;
		}

		if (Utils::Number::IsHigherThan<uint32_t>(packet->GetTimestamp(), this->maxPacketTs))
		{
			this->maxPacketTs = packet->GetTimestamp();
			this->maxPacketMs = this->shared->GetTimeMs();
		}

		// Duplicates and late packets pass UpdateSeq() too, so this count can exceed the number of
		// expected packets; the lost count then stays at 0 instead of wrapping.
		this->packetsCount++;

		return true;
	}

	RTC::RTCP::ReceiverReport* RtxStream::GetRtcpReceiverReport()
	{
		auto* report = new RTC::RTCP::ReceiverReport();

		report->SetSsrc(this->params.ssrc);

		const uint32_t extendedHighest = this->cycles + this->maxSeq;
		// Both ends count, hence the 1: with baseSeq 65530, maxSeq 5 and one wrap, 65541 - 65530 +
		// 1 gives 12.
		const uint32_t expected        = extendedHighest - this->baseSeq + 1u;
		const uint64_t received        = this->packetsCount;
		const uint32_t lost =
		  uint64_t{ expected } > received ? static_cast<uint32_t>(uint64_t{ expected } - received) : 0u;

		// Interval since the previous report (RFC 3550 appendix A.3). The
		// intervals wrap like the counters they come from; the lost interval is
		// read as a signed 32-bit value.
		const uint32_t expectedInterval = expected - this->expectedPrior;
		const uint32_t receivedInterval = static_cast<uint32_t>(received) - this->receivedPrior;
		const auto lostInterval         = static_cast<int32_t>(expectedInterval - receivedInterval);

		this->expectedPrior = expected;
		this->receivedPrior = static_cast<uint32_t>(received);

		const uint8_t fractionLost = RtpStream::ComputeFractionLost(expectedInterval, lostInterval);

		// The cumulative value the report carries follows the lost count, kept
		// within the signed 24-bit field.
		this->reportedPacketLost = RtpStream::ClampTotalLost(
		  int64_t{ this->reportedPacketLost } + int64_t{ lost } - int64_t{ this->packetsLost });
		this->packetsLost        = lost;
		this->fractionLost       = fractionLost;

		report->SetFractionLost(this->fractionLost);
		report->SetTotalLost(this->reportedPacketLost);
		report->SetLastSeq(extendedHighest);
		report->SetJitter(0);

		if (this->hasLastSr)
		{
			const uint64_t nowMs   = this->shared->GetTimeMs();
			const uint64_t delayMs = nowMs > this->lastSrReceived ? nowMs - this->lastSrReceived : 0u;

			report->SetLastSenderReport(this->lastSrTimestamp);
			report->SetDelaySinceLastSenderReport(RtpStream::DelayMsToCompactNtp(delayMs));
		}
		else
		{
			report->SetLastSenderReport(0u);
			report->SetDelaySinceLastSenderReport(0u);
		}

		return report;
	}

	void RtxStream::ReceiveRtcpSenderReport(const RTC::RTCP::SenderReport* report)
	{
		this->lastSrReceived  = this->shared->GetTimeMs();
		this->lastSrTimestamp = RtpStream::NtpToCompactNtp(report->GetNtpSec(), report->GetNtpFrac());
		this->hasLastSr       = true;
	}

	bool RtxStream::UpdateSeq(const RTC::RTP::Packet* packet)
	{
		const uint16_t seq    = packet->GetSequenceNumber();
		// Forward distance modulo 65536: from maxSeq 65530 to seq 5 it is 11, and seq being the
		// lower number then reveals the wrap. A packet slightly behind maxSeq gives a value close
		// to 65536 instead.
		const uint16_t udelta = seq - this->maxSeq;

		if (udelta < MaxDropout)
		{
			// In order, with a permissible gap.
			if (seq < this->maxSeq)
			{
				this->cycles += RtpSeqMod;
			}

			this->maxSeq = seq;
		}
		else if (udelta <= RtpSeqMod - MaxMisorder)
		{
			// A very large jump: two sequential packets after it re-sync.
			if (seq == this->badSeq)
			{
				SV_WARN_TAG(rtx, "too bad sequence number, re-syncing RTP [ssrc:%u, seq:%u]", packet->GetSsrc(), seq);

				this->baseSeq     = seq;
				this->maxSeq      = seq;
				this->badSeq      = RtpSeqMod + 1u;
				// The new run may carry timestamps behind the old maximum, which the comparison in
				// ReceivePacket() would not take over.
				this->maxPacketTs = packet->GetTimestamp();
				this->maxPacketMs = this->shared->GetTimeMs();
			}
			else
			{
				SV_WARN_TAG(
				  rtx, "bad sequence number, ignoring packet [ssrc:%u, seq:%u]", packet->GetSsrc(), seq);

				// Successor of the refused number, with 0 following 65535. The stream re-syncs
				// only if the next out-of-range packet carries it.
				this->badSeq = (uint32_t{ seq } + 1u) & (RtpSeqMod - 1u);
				this->packetsDiscarded++;

				SV_WARN_TAG(rtx, "invalid packet [ssrc:%u, seq:%u]", packet->GetSsrc(), seq);

				return false;
			}
		}
		else
		{
			// Duplicate or reordered packet: nothing changes.
		}

		return true;
	}
} // namespace RTC::RTP
