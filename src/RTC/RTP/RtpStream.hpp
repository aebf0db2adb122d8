#ifndef SV_RTC_RTP_RTP_STREAM_HPP
#define SV_RTC_RTP_RTP_STREAM_HPP

#include "RTC/RtpDictionaries.hpp"
#include "SharedInterface.hpp"
#include "FBS/rtpStream_generated.h"
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace RTC::RTP
{
	class Packet;
	class RtxStream;

	// State shared by the receive stream (one per SSRC a producer receives)
	// and the send stream (one per SSRC a consumer sends): parameters,
	// sequence validation (RFC 3550 appendix A.1 without probation), the
	// counters both directions report, the 0..10 score and the RTX side
	// stream.
	class RtpStream
	{
	public:
		class Listener
		{
		public:
			virtual ~Listener() = default;

		public:
			virtual void OnRtpStreamScore(RtpStream* rtpStream, uint8_t score, uint8_t previousScore) = 0;
		};

	public:
		struct Params
		{
			flatbuffers::Offset<FBS::RtpStream::Params> FillBuffer(
			  flatbuffers::FlatBufferBuilder& builder) const;

			size_t encodingIdx{ 0u };
			uint32_t ssrc{ 0u };
			uint8_t payloadType{ 0u };
			RTC::RtpCodecMimeType mimeType;
			uint32_t clockRate{ 0u };
			std::string rid;
			std::string cname;
			// 0 means no RTX.
			uint32_t rtxSsrc{ 0u };
			uint8_t rtxPayloadType{ 0u };
			bool useNack{ false };
			bool usePli{ false };
			bool useFir{ false };
			bool useInBandFec{ false };
			bool useDtx{ false };
			uint8_t spatialLayers{ 1u };
			uint8_t temporalLayers{ 1u };
		};

		// The last Sender Report: received (receive side, time in NTP ms) or
		// built (send side, time in local ms).
		struct SenderReportInfo
		{
			uint64_t timeMs{ 0u };
			uint32_t rtpTs{ 0u };
		};

	public:
		static constexpr uint16_t MaxDropout{ 3000u };
		static constexpr uint16_t MaxMisorder{ 1500u };
		static constexpr uint32_t RtpSeqMod{ 1u << 16 };
		static constexpr size_t ScoreHistoryMaxSize{ 24u };

	public:
		// Middle 32 bits of an NTP time (the LSR/LRR form of RTCP reports).
		static uint32_t NtpToCompactNtp(uint32_t ntpSec, uint32_t ntpFrac);
		// The same, of the NTP time of the given NTP milliseconds.
		static uint32_t TimeMsToCompactNtp(uint64_t ntpMs);
		// A delay in 1/65536 s (the DLSR/DLRR form of RTCP reports). A delay
		// beyond what 16.16 fixed point holds saturates instead of wrapping,
		// so a very old report never looks recent to the peer.
		static uint32_t DelayMsToCompactNtp(uint64_t delayMs);
		// The round-trip time in ms that a peer's report gives (RFC 3550
		// section 6.4.1): compact NTP now minus the instant the peer answered,
		// the last-report timestamp it echoes plus the delay it held it. 0 when
		// either is 0 (nothing to refer to) or that instant is not before now.
		static float ComputeRttMs(uint32_t compactNtpNow, uint32_t lastReport, uint32_t delaySinceLastReport);
		// The fraction lost of a report block (RFC 3550 section 6.4.1), in
		// 1/256: 0 when nothing was expected or nothing was lost in the
		// interval. Losing the whole interval (256/256) does not fit the 8-bit
		// field: it is reported as 255 instead of wrapping to 0 (no loss).
		static uint8_t ComputeFractionLost(uint32_t expectedInterval, int64_t lostInterval);
		// A cumulative lost count held within the signed 24-bit field of a
		// report block.
		static int32_t ClampTotalLost(int64_t totalLost);

	public:
		RtpStream(
		  RTC::RTP::RtpStream::Listener* listener,
		  SharedInterface* shared,
		  const RTC::RTP::RtpStream::Params& params,
		  uint8_t initialScore);
		virtual ~RtpStream();

		RtpStream(const RtpStream&)            = delete;
		RtpStream& operator=(const RtpStream&) = delete;

	public:
		flatbuffers::Offset<FBS::RtpStream::Dump> FillBuffer(flatbuffers::FlatBufferBuilder& builder) const;
		// Base statistics (a Stats table with a BaseStats body); subclasses wrap
		// it in their own body.
		virtual flatbuffers::Offset<FBS::RtpStream::Stats> FillBufferStats(
		  flatbuffers::FlatBufferBuilder& builder);
		// Stores the RTX payload type and SSRC and (re)creates the RTX stream.
		virtual void SetRtx(uint8_t payloadType, uint32_t ssrc);
		// Sequence validation and highest-timestamp tracking of one media
		// packet; false means the packet must be dropped.
		virtual bool ReceiveStreamPacket(const RTC::RTP::Packet* packet);
		virtual void Pause()                                                   = 0;
		virtual void Resume()                                                  = 0;
		virtual uint32_t GetBitrate(uint64_t nowMs)                            = 0;
		virtual uint32_t GetBitrate(uint64_t nowMs, uint8_t spatialLayer, uint8_t temporalLayer) = 0;
		virtual uint32_t GetSpatialLayerBitrate(uint64_t nowMs, uint8_t spatialLayer)            = 0;
		virtual uint32_t GetLayerBitrate(uint64_t nowMs, uint8_t spatialLayer, uint8_t temporalLayer) = 0;
		// Empties the score history and sets the score (telling the listener
		// when notify is set and the score changed).
		void ResetScore(uint8_t score, bool notify);

		/* Parameters. */

		const RTC::RTP::RtpStream::Params& GetParams() const
		{
			return this->params;
		}
		size_t GetEncodingIdx() const
		{
			return this->params.encodingIdx;
		}
		uint32_t GetSsrc() const
		{
			return this->params.ssrc;
		}
		uint8_t GetPayloadType() const
		{
			return this->params.payloadType;
		}
		const RTC::RtpCodecMimeType& GetMimeType() const
		{
			return this->params.mimeType;
		}
		uint32_t GetClockRate() const
		{
			return this->params.clockRate;
		}
		const std::string& GetRid() const
		{
			return this->params.rid;
		}
		const std::string& GetCname() const
		{
			return this->params.cname;
		}
		bool HasRtx() const
		{
			return this->rtxStream != nullptr;
		}
		uint32_t GetRtxSsrc() const
		{
			return this->params.rtxSsrc;
		}
		uint8_t GetRtxPayloadType() const
		{
			return this->params.rtxPayloadType;
		}
		const RtxStream* GetRtxStream() const
		{
			return this->rtxStream;
		}
		bool UseNack() const
		{
			return this->params.useNack;
		}
		bool UsePli() const
		{
			return this->params.usePli;
		}
		bool UseFir() const
		{
			return this->params.useFir;
		}
		bool UseInBandFec() const
		{
			return this->params.useInBandFec;
		}
		bool UseDtx() const
		{
			return this->params.useDtx;
		}
		uint8_t GetSpatialLayers() const
		{
			return this->params.spatialLayers;
		}
		uint8_t GetTemporalLayers() const
		{
			return this->params.temporalLayers;
		}

		/* Sequence and timestamp state. */

		bool IsStarted() const
		{
			return this->started;
		}
		uint16_t GetMaxSeq() const
		{
			return this->maxSeq;
		}
		uint32_t GetCycles() const
		{
			return this->cycles;
		}
		uint32_t GetBaseSeq() const
		{
			return this->baseSeq;
		}
		uint32_t GetExtendedHighestSeq() const
		{
			return this->cycles + this->maxSeq;
		}
		// Packets expected in the current run (RFC 3550 appendix A.3).
		uint32_t GetExpectedPackets() const
		{
			return this->cycles + this->maxSeq - this->baseSeq + 1u;
		}
		uint32_t GetMaxPacketTs() const
		{
			return this->maxPacketTs;
		}
		uint64_t GetMaxPacketMs() const
		{
			return this->maxPacketMs;
		}
		std::optional<uint64_t> GetMaxPacketCaptureMs() const
		{
			return this->maxPacketCaptureMs;
		}

		/* Counters. */

		int32_t GetPacketsLost() const
		{
			return this->packetsLost;
		}
		uint8_t GetFractionLost() const
		{
			return this->fractionLost;
		}
		float GetJitter() const
		{
			return this->jitter;
		}
		uint64_t GetPacketsDiscarded() const
		{
			return this->packetsDiscarded;
		}
		uint64_t GetPacketsRetransmitted() const
		{
			return this->packetsRetransmitted;
		}
		uint64_t GetPacketsRepaired() const
		{
			return this->packetsRepaired;
		}
		uint64_t GetNackCount() const
		{
			return this->nackCount;
		}
		uint64_t GetNackPacketCount() const
		{
			return this->nackPacketCount;
		}
		uint64_t GetPliCount() const
		{
			return this->pliCount;
		}
		uint64_t GetFirCount() const
		{
			return this->firCount;
		}
		float GetRtt() const
		{
			return this->rtt;
		}
		const std::optional<SenderReportInfo>& GetLastSenderReport() const
		{
			return this->lastSenderReport;
		}

		/* Score. */

		uint8_t GetScore() const
		{
			return this->score;
		}
		// Time since construction or since the score last rose from 0.
		uint64_t GetActiveMs() const
		{
			return this->shared->GetTimeMs() - this->activeSinceMs;
		}

	protected:
		// Sequence validation alone (the receive side also runs it for packets
		// restored from RTX).
		bool UpdateSeq(const RTC::RTP::Packet* packet);
		// The same two, taking the time from the caller's reading, if any.
		bool ReceiveStreamPacketAt(const RTC::RTP::Packet* packet, TimeMsOnce& now);
		bool UpdateSeq(const RTC::RTP::Packet* packet, TimeMsOnce& now);
		// Adds a score sample and recomputes the score.
		void UpdateScore(uint8_t sample);
		void PacketRetransmitted(const RTC::RTP::Packet* packet);
		void PacketRepaired(const RTC::RTP::Packet* packet);
		// Called when sequence validation re-syncs to a new run.
		virtual void UserOnSequenceNumberReset() = 0;

	private:
		void SetMaxPacket(const RTC::RTP::Packet* packet, TimeMsOnce& now);

	protected:
		// Passed by argument.
		RTC::RTP::RtpStream::Listener* listener{ nullptr };
		SharedInterface* shared{ nullptr };
		RTC::RTP::RtpStream::Params params;
		// Sequence state.
		uint16_t maxSeq{ 0u };
		// Wraps, shifted left by 16.
		uint32_t cycles{ 0u };
		uint32_t baseSeq{ 0u };
		// RtpSeqMod + 1 means no re-sync pending.
		uint32_t badSeq{ 0u };
		// A very large jump re-syncs at once, without waiting for a second
		// packet to confirm it: set when this process numbers the packets
		// itself, so that a jump is never noise but a re-sync made upstream.
		bool resyncOnFirstJump{ false };
		uint32_t maxPacketTs{ 0u };
		uint64_t maxPacketMs{ 0u };
		std::optional<uint64_t> maxPacketCaptureMs;
		// Counters.
		int32_t packetsLost{ 0 };
		uint8_t fractionLost{ 0u };
		float jitter{ 0.0f };
		uint64_t packetsDiscarded{ 0u };
		uint64_t packetsRetransmitted{ 0u };
		uint64_t packetsRepaired{ 0u };
		uint64_t nackCount{ 0u };
		uint64_t nackPacketCount{ 0u };
		uint64_t pliCount{ 0u };
		uint64_t firCount{ 0u };
		uint64_t repairedPriorScore{ 0u };
		uint64_t retransmittedPriorScore{ 0u };
		std::optional<SenderReportInfo> lastSenderReport;
		// Round-trip time in ms, 0 when unknown.
		float rtt{ 0.0f };
		// Owned; null without RTX.
		RtxStream* rtxStream{ nullptr };

	private:
		uint8_t score{ 0u };
		// Oldest first.
		std::vector<uint8_t> scores;
		bool started{ false };
		uint64_t activeSinceMs{ 0u };
	};
} // namespace RTC::RTP

#endif
