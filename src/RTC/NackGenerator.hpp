#ifndef SV_RTC_NACK_GENERATOR_HPP
#define SV_RTC_NACK_GENERATOR_HPP

#include "RTC/SeqManager.hpp"
#include "SharedInterface.hpp"
#include "handles/TimerHandleInterface.hpp"
#include <cstdint>
#include <vector>

namespace RTC::RTP
{
	class Packet;
} // namespace RTC::RTP

namespace RTC
{
	// Keeps the missing sequence numbers of one received stream and decides
	// when to ask for them (generic NACK, RFC 4585): as soon as a gap shows
	// (or once an entry is sendNackDelayMs old), then once per round-trip time,
	// at most MaxNackRetries times. When the list cannot be kept small enough
	// it is given up for a key frame. Builds no RTCP itself.
	//
	// The lists are ordered by wrap-around comparison of 16-bit numbers, which
	// is an order only while all keys lie less than half the number range
	// apart. Every list is therefore trimmed to the MaxPacketAge numbers behind
	// a newer packet before that packet's number is added, so no key can be
	// left behind on the wrong side of the range.
	class NackGenerator : public TimerHandleInterface::Listener
	{
	public:
		class Listener
		{
		public:
			virtual ~Listener() = default;

		public:
			// Oldest first, never empty.
			virtual void OnNackGeneratorNackRequired(const std::vector<uint16_t>& seqNumbers) = 0;
			// The list was given up.
			virtual void OnNackGeneratorKeyFrameRequired() = 0;
		};

	public:
		struct NackInfo
		{
			uint64_t createdAtMs{ 0u };
			uint16_t seq{ 0u };
			uint16_t requestFromSeq{ 0u };
			// 0 means never requested.
			uint64_t sentAtMs{ 0u };
			uint8_t retries{ 0u };
		};

		enum class NackFilter : uint8_t
		{
			// Batch built when a packet arrives.
			SEQ = 0,
			// Batch built by the timer.
			TIME = 1
		};

	public:
		static constexpr uint16_t MaxPacketAge{ 10000u };
		static constexpr size_t MaxNackPackets{ 1000u };
		static constexpr uint32_t DefaultRtt{ 100u };
		static constexpr uint8_t MaxNackRetries{ 10u };
		static constexpr uint64_t TimerIntervalMs{ 40u };

	private:
		using SeqLowerThan = RTC::SeqManager<uint16_t>::SeqLowerThan;

	public:
		NackGenerator(Listener* listener, SharedInterface* shared, uint32_t sendNackDelayMs);
		~NackGenerator() override;

		NackGenerator(const NackGenerator&)            = delete;
		NackGenerator& operator=(const NackGenerator&) = delete;

	public:
		// repairedViaRtx: the packet came through RTX and was decoded back.
		// True when the packet filled a gap or, for a repaired packet newer
		// than any seen, when it had not been repaired before.
		bool ReceivePacket(const RTC::RTP::Packet* packet, bool repairedViaRtx);
		void UpdateRtt(uint32_t rtt)
		{
			this->rtt = rtt;
		}
		// Back to the state before the first packet. The timer finds the list
		// empty at its next expiry and stops.
		void Reset();
		size_t GetNackListLength() const
		{
			return this->nackList.size();
		}
		size_t GetKeyFrameListLength() const
		{
			return this->keyFrameSeqs.size();
		}
		size_t GetRtxRepairedListLength() const
		{
			return this->rtxRepairedSeqs.size();
		}

		/* TimerHandleInterface::Listener. */
	public:
		void OnTimer(TimerHandleInterface* timer) override;

	private:
		void AddPacketsToNackList(uint16_t seqStart, uint16_t seqEnd);
		bool RemoveNackItemsUntilKeyFrame();
		// Fills this->batch.
		void FillNackBatch(NackFilter filter);
		void UpdateTimer();

	private:
		Listener* listener{ nullptr };
		SharedInterface* shared{ nullptr };
		uint32_t sendNackDelayMs{ 0u };
		TimerHandleInterface* timer{ nullptr };
		// Sorted by sequence number (wrap-around order: every entry lies within
		// MaxPacketAge of the newest packet). Vectors, not node-based
		// containers: once grown, losses cost no heap allocation.
		std::vector<NackInfo> nackList;
		std::vector<uint16_t> keyFrameSeqs;
		std::vector<uint16_t> rtxRepairedSeqs;
		// The numbers of the last batch, handed to the listener.
		std::vector<uint16_t> batch;
		bool started{ false };
		uint16_t lastSeq{ 0u };
		uint32_t rtt{ DefaultRtt };
	};
} // namespace RTC

#endif
