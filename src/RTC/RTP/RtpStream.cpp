// Holds the per-SSRC bookkeeping that sending and receiving streams have in common, plus the
// fixed-point conversions RTCP reports need. A media packet goes through sequence validation,
// which may accept it, refuse it or adopt a new numbering, and then may become the reference for
// the highest timestamp. Score samples feed a weighted history whose rounded average is reported
// to the listener when it changes. The remaining code serializes this state with FlatBuffers and
// manages the owned RTX stream, which exists once SetRtx() has been called.
#define SV_CLASS "RTC::RTP::RtpStream"

#include "RTC/RTP/RtpStream.hpp"
#include "Logger.hpp"
#include "RTC/RTP/Packet.hpp"
#include "RTC/RTP/RtxStream.hpp"
#include "Utils.hpp"
#include <algorithm>
#include <cmath>
#include <limits>

namespace RTC::RTP
{
	namespace
	{
		// Range of the signed 24-bit cumulative-lost field of a report block.
		constexpr int64_t MaxTotalLost{ 0x7FFFFF };
		constexpr int64_t MinTotalLost{ -0x800000 };
	} // namespace

	/* Static. */

	uint32_t RtpStream::NtpToCompactNtp(uint32_t ntpSec, uint32_t ntpFrac)
	{
		// Keeps the low 16 bits of the seconds and the high 16 bits of the fraction: 0x00012345 s
		// with fraction 0x80000000 gives 0x23458000.
		return (ntpSec << 16) | (ntpFrac >> 16);
	}

	uint32_t RtpStream::TimeMsToCompactNtp(uint64_t ntpMs)
	{
		const auto ntp = Utils::Time::TimeMs2Ntp(ntpMs);

		return NtpToCompactNtp(ntp.seconds, ntp.fractions);
	}

	uint32_t RtpStream::DelayMsToCompactNtp(uint64_t delayMs)
	{
		// 16 bits of seconds: anything from 65536 s on does not fit.
		if (delayMs >= uint64_t{ 65536u } * 1000u)
		{
			return std::numeric_limits<uint32_t>::max();
		}

		// Below 65536000 ms the value fits in 32 bits, so this narrowing loses nothing.
		const auto delay = static_cast<uint32_t>(delayMs);

		// Whole seconds go in the upper half and the remainder, scaled to 1/65536 s, in the lower:
		// 1500 ms gives 1 and 500 * 65536 / 1000 = 32768, that is 0x00018000. The remainder is at
		// most 999, so the shift cannot overflow.
		return ((delay / 1000u) << 16) | (((delay % 1000u) << 16) / 1000u);
	}

	float RtpStream::ComputeRttMs(uint32_t compactNtpNow, uint32_t lastReport, uint32_t delaySinceLastReport)
	{
		const uint32_t answeredAt = lastReport + delaySinceLastReport;

		if (lastReport == 0u || delaySinceLastReport == 0u || compactNtpNow <= answeredAt)
		{
			return 0.0f;
		}

		// 16.16 fixed-point seconds.
		const uint32_t rtt = compactNtpNow - answeredAt;

		// Now 0x00030000, last report 0x00010000 and delay 0x00018000 leave 0x00008000, half a
		// second, so the result is 500 ms.
		return static_cast<float>(rtt & 0x0000FFFF) / 65536.0f * 1000.0f +
		       static_cast<float>(rtt >> 16) * 1000.0f;
	}

	uint8_t RtpStream::ComputeFractionLost(uint32_t expectedInterval, int64_t lostInterval)
	{
		// Besides avoiding a division by zero, this covers a negative interval, which would not
		// convert to an unsigned field.
		if (expectedInterval == 0u || lostInterval <= 0)
		{
			return 0u;
		}

		// In double precision, so that no interval overflows.
		const double fraction =
		  std::round((static_cast<double>(lostInterval) * 256.0) / static_cast<double>(expectedInterval));

		// Limited before the cast because converting a double outside the target range is
		// undefined. 5 lost of 100 is 12.8, reported as 13; 1 of 1000 is 0.256 and rounds to 0.
		return static_cast<uint8_t>(std::min(fraction, 255.0));
	}

	int32_t RtpStream::ClampTotalLost(int64_t totalLost)
	{
		// Clamping happens in 64 bits, before narrowing, so a huge count saturates instead of
		// changing sign: 9000000 becomes 8388607.
		return static_cast<int32_t>(std::clamp<int64_t>(totalLost, MinTotalLost, MaxTotalLost));
	}

	/* Instance methods. */

	flatbuffers::Offset<FBS::RtpStream::Params> RtpStream::Params::FillBuffer(
	  flatbuffers::FlatBufferBuilder& builder) const
	{
		// Without RTX the two optional fields are left absent, so a reader can tell "no RTX" from
		// a real value.
		const bool hasRtx = this->rtxSsrc != 0u;

		return FBS::RtpStream::CreateParamsDirect(
		  builder,
		  static_cast<uint32_t>(this->encodingIdx),
		  this->ssrc,
		  this->payloadType,
		  this->mimeType.ToString().c_str(),
		  this->clockRate,
		  this->rid.c_str(),
		  this->cname.c_str(),
		  hasRtx ? flatbuffers::Optional<uint32_t>(this->rtxSsrc) : flatbuffers::nullopt,
		  hasRtx ? flatbuffers::Optional<uint8_t>(this->rtxPayloadType) : flatbuffers::nullopt,
		  this->useNack,
		  this->usePli,
		  this->useFir,
		  this->useInBandFec,
		  this->useDtx,
		  this->spatialLayers,
		  this->temporalLayers);
	}

	// The parameters are copied, while listener and shared are kept as plain pointers and must
	// outlive the stream. The shared pointer is used right here, so it cannot be null. The initial
	// score is not announced to the listener.
	RtpStream::RtpStream(
	  RTC::RTP::RtpStream::Listener* listener,
	  SharedInterface* shared,
	  const RTC::RTP::RtpStream::Params& params,
	  uint8_t initialScore)
	  : listener(listener), shared(shared), params(params), score(initialScore),
	    activeSinceMs(shared->GetTimeMs())
	{
		// Filled by every report; its full size at once, so that it never
		// grows in a running stream.
		this->scores.reserve(ScoreHistoryMaxSize);
	}

	RtpStream::~RtpStream()
	{
		// RtxStream is just forward-declared in the header; the deletion belongs here, where the
		// full type is known.
		delete this->rtxStream;
		this->rtxStream = nullptr;
	}

	flatbuffers::Offset<FBS::RtpStream::Dump> RtpStream::FillBuffer(
	  flatbuffers::FlatBufferBuilder& builder) const
	{
		// FlatBuffers does not allow building one table inside another, so the nested ones are
		// finished before the enclosing table starts. Without RTX the offset stays null and the
		// field is omitted.
		auto params = this->params.FillBuffer(builder);
		flatbuffers::Offset<FBS::RtxStream::RtxDump> rtxStream;

		if (this->rtxStream)
		{
			rtxStream = this->rtxStream->FillBuffer(builder);
		}

		return FBS::RtpStream::CreateDump(builder, params, this->score, rtxStream);
	}

	flatbuffers::Offset<FBS::RtpStream::Stats> RtpStream::FillBufferStats(
	  flatbuffers::FlatBufferBuilder& builder)
	{
		const uint64_t nowMs = this->shared->GetTimeMs();
		const bool hasRtx    = this->params.rtxSsrc != 0u;

		// Converting a float outside the target range is undefined.
		uint32_t jitter{ 0u };

		// As a float the 32-bit maximum rounds up to 4294967296, and the next float below it,
		// 4294967040, still fits, so values past this test convert correctly. A NaN fails both
		// comparisons and is reported as 0.
		if (this->jitter >= static_cast<float>(std::numeric_limits<uint32_t>::max()))
		{
			jitter = std::numeric_limits<uint32_t>::max();
		}
		else if (this->jitter > 0.0f)
		{
			jitter = static_cast<uint32_t>(this->jitter);
		}

		const float rtt = (std::isnan(this->rtt) || this->rtt < 0.0f) ? 0.0f : this->rtt;

		auto baseStats = FBS::RtpStream::CreateBaseStatsDirect(
		  builder,
		  nowMs,
		  this->params.ssrc,
		  this->params.mimeType.type == RTC::RtpCodecMimeType::Type::VIDEO ? 1u : 0u,
		  this->params.mimeType.ToString().c_str(),
		  this->packetsLost,
		  this->fractionLost,
		  jitter,
		  this->packetsDiscarded,
		  this->packetsRetransmitted,
		  this->packetsRepaired,
		  this->nackCount,
		  this->nackPacketCount,
		  this->pliCount,
		  this->firCount,
		  this->params.rid.empty() ? nullptr : this->params.rid.c_str(),
		  hasRtx ? flatbuffers::Optional<uint32_t>(this->params.rtxSsrc) : flatbuffers::nullopt,
		  this->rtxStream ? this->rtxStream->GetPacketsDiscarded() : 0u,
		  rtt,
		  this->score);

		// The type tag tells readers how to interpret the untyped union offset, so it must match
		// the table built above.
		return FBS::RtpStream::CreateStats(
		  builder, FBS::RtpStream::StatsData::BaseStats, baseStats.Union());
	}

	// Calling this again replaces the RTX stream, so its previous counters are lost and pointers
	// obtained from GetRtxStream() dangle.
	void RtpStream::SetRtx(uint8_t payloadType, uint32_t ssrc)
	{
		this->params.rtxPayloadType = payloadType;
		this->params.rtxSsrc        = ssrc;

		delete this->rtxStream;
		// Nulled before the replacement is built, so that an exception on the way does not lead
		// the destructor to delete the old stream twice.
		this->rtxStream = nullptr;

		RTC::RTP::RtxStream::Params rtxParams;

		rtxParams.ssrc             = ssrc;
		rtxParams.payloadType      = payloadType;
		rtxParams.mimeType.type    = this->params.mimeType.type;
		rtxParams.mimeType.subtype = RTC::RtpCodecMimeType::Subtype::RTX;
		rtxParams.clockRate        = this->params.clockRate;
		rtxParams.rrid             = this->params.rid;
		rtxParams.cname            = this->params.cname;

		// The canonical string exists only for a known media type.
		if (
		  rtxParams.mimeType.type == RTC::RtpCodecMimeType::Type::AUDIO ||
		  rtxParams.mimeType.type == RTC::RtpCodecMimeType::Type::VIDEO)
		{
			rtxParams.mimeType.UpdateMimeType();
		}

		this->rtxStream = new RTC::RTP::RtxStream(this->shared, rtxParams);
	}

	bool RtpStream::ReceiveStreamPacket(const RTC::RTP::Packet* packet)
	{
		TimeMsOnce now(this->shared);

		return ReceiveStreamPacketAt(packet, now);
	}

	bool RtpStream::ReceiveStreamPacketAt(const RTC::RTP::Packet* packet, TimeMsOnce& now)
	{
		const uint16_t seq = packet->GetSequenceNumber();

		// The first packet starts the run (and never counts a wrap).
		if (!this->started)
		{
			this->started = true;
			// Setting the highest number to the packet's own makes the distance in UpdateSeq() 0.
			// Otherwise a first packet numbered 40000 would be measured against 0 and refused as a
			// very large jump.
			this->baseSeq = seq;
			this->maxSeq  = seq;
			this->badSeq  = RtpSeqMod + 1u;

			SetMaxPacket(packet, now);
		}

		if (!UpdateSeq(packet, now))
		{
			SV_WARN_TAG(rtp, "invalid packet [ssrc:%u, seq:%u]", packet->GetSsrc(), seq);

			return false;
		}

		// A reordered packet with an older timestamp is still accepted but leaves the reference
		// alone. Backward moves are followed in UpdateSeq(), for in-order packets.
		if (Utils::Number::IsHigherThan<uint32_t>(packet->GetTimestamp(), this->maxPacketTs))
		{
			SetMaxPacket(packet, now);
		}

		return true;
	}

	void RtpStream::ResetScore(uint8_t score, bool notify)
	{
		// Cleared even when the score stays the same, so the next sample alone decides the score.
		this->scores.clear();

		if (this->score == score)
		{
			return;
		}

		const uint8_t previousScore = this->score;

		this->score = score;

		if (previousScore == 0u)
		{
			this->activeSinceMs = this->shared->GetTimeMs();
		}

		if (notify)
		{
			this->listener->OnRtpStreamScore(this, score, previousScore);
		}
	}

	bool RtpStream::UpdateSeq(const RTC::RTP::Packet* packet)
	{
		TimeMsOnce now(this->shared);

		return UpdateSeq(packet, now);
	}

	bool RtpStream::UpdateSeq(const RTC::RTP::Packet* packet, TimeMsOnce& now)
	{
		const uint16_t seq    = packet->GetSequenceNumber();
		// Distance ahead of the highest number, modulo 65536. From 0 to 2999 the packet is in
		// order, 3000 to 64036 is a jump, and 64037 to 65535 means 1499 down to 1 behind. A repeat
		// of the highest number gives 0 and takes the first branch.
		const uint16_t udelta = seq - this->maxSeq;

		if (udelta < MaxDropout)
		{
			// In order, with a permissible gap.
			if (seq < this->maxSeq)
			{
				// A small step forward to a lower number means the counter wrapped: from 65535 to
				// 2 the distance is 3, and the extended number becomes 65536 + 2.
				this->cycles += RtpSeqMod;
			}

			this->maxSeq = seq;

			// A source restart may move timestamps back; follow it.
			if (Utils::Number::IsLowerThan<uint32_t>(packet->GetTimestamp(), this->maxPacketTs))
			{
				SV_DEBUG_TAG(
				  rtp,
				  "timestamp moved backwards, updating [ssrc:%u, seq:%u, old maxPacketTs:%u, new maxPacketTs:%u]",
				  packet->GetSsrc(),
				  seq,
				  this->maxPacketTs,
				  packet->GetTimestamp());

				SetMaxPacket(packet, now);
			}
		}
		else if (udelta <= RtpSeqMod - MaxMisorder)
		{
			// A very large jump. Two sequential packets after it mean the
			// source restarted its numbering: follow it.
			if (seq == this->badSeq || this->resyncOnFirstJump)
			{
				SV_WARN_TAG(rtp, "too bad sequence number, re-syncing RTP [ssrc:%u, seq:%u]", packet->GetSsrc(), seq);

				this->baseSeq = seq;
				this->maxSeq  = seq;
				this->badSeq  = RtpSeqMod + 1u;

				SetMaxPacket(packet, now);
				// Runs after the new highest number and timestamp are in place, so a subclass can
				// read them from the hook.
				UserOnSequenceNumberReset();
			}
			else
			{
				SV_WARN_TAG(
				  rtp, "bad sequence number, ignoring packet [ssrc:%u, seq:%u]", packet->GetSsrc(), seq);

				// Remembers the number that would confirm the jump: with the highest at 100,
				// packet 20000 is dropped and 20001 is then accepted. The mask turns the successor
				// of 65535 into 0, which a 16-bit number can match.
				this->badSeq = (uint32_t{ seq } + 1u) & (RtpSeqMod - 1u);
				this->packetsDiscarded++;

				return false;
			}
		}
		else
		{
			// Duplicate or reordered packet: nothing changes.
		}

		return true;
	}

	void RtpStream::UpdateScore(uint8_t sample)
	{
		if (this->scores.size() == ScoreHistoryMaxSize)
		{
			// Dropping the oldest sample before adding one keeps the vector within its reserved
			// capacity.
			this->scores.erase(this->scores.begin());
		}

		this->scores.push_back(sample);

		// Newer samples weigh more: weight i + 1 for the sample at position i.
		double weightedSum{ 0 };
		double weightSum{ 0 };

		for (size_t i{ 0u }; i < this->scores.size(); ++i)
		{
			const auto weight = static_cast<double>(i + 1u);

			weightedSum += static_cast<double>(this->scores[i]) * weight;
			weightSum += weight;
		}

		// Samples 10 then 4 give (10 * 1 + 4 * 2) / 3 = 6. The divisor is at least 1 because a
		// sample was just added.
		const auto newScore     = static_cast<uint8_t>(std::round(weightedSum / weightSum));
		const uint8_t prevScore = this->score;

		if (newScore == prevScore)
		{
			return;
		}

		SV_DEBUG_TAG(
		  score,
		  "[added score:%u, previous computed score:%u, new computed score:%u] (calling listener)",
		  sample,
		  prevScore,
		  newScore);

		this->score = newScore;

		// The score differs from the previous one here, so leaving 0 means becoming active, and
		// the active time restarts.
		if (prevScore == 0u)
		{
			this->activeSinceMs = this->shared->GetTimeMs();
		}

		// Called last, so a listener that reads the score or active time during the callback sees
		// the updated values.
		this->listener->OnRtpStreamScore(this, newScore, prevScore);
	}

	void RtpStream::PacketRetransmitted(const RTC::RTP::Packet* /*packet*/)
	{
		this->packetsRetransmitted++;
	}

	void RtpStream::PacketRepaired(const RTC::RTP::Packet* /*packet*/)
	{
		this->packetsRepaired++;
	}

	// The three values change together so that they describe the same packet; updating one alone
	// would pair an RTP timestamp with another packet's clock time.
	void RtpStream::SetMaxPacket(const RTC::RTP::Packet* packet, TimeMsOnce& now)
	{
		this->maxPacketTs        = packet->GetTimestamp();
		this->maxPacketMs        = now.Get();
		this->maxPacketCaptureMs = packet->GetCaptureMs();
	}
} // namespace RTC::RTP
