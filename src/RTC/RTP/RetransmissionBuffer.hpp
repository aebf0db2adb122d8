#ifndef SV_RTC_RTP_RETRANSMISSION_BUFFER_HPP
#define SV_RTC_RTP_RETRANSMISSION_BUFFER_HPP

#include "RTC/RTP/BlockPool.hpp"
#include "RTC/RTP/Codecs/PayloadDescriptorHandler.hpp"
#include "RTC/RTP/Packet.hpp"
#include "RTC/RTP/SharedPacket.hpp"
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>

namespace RTC::RTP
{
	// The packets a send stream sent recently, indexed by sequence number, so
	// that a generic NACK (RFC 4585) is answered with the exact packet sent.
	// Slot i holds sequence number (oldest + i) modulo 65536; a null slot is a
	// number not stored. Bounded by a number of slots and by an age in RTP
	// time; sequence numbers and timestamps are kept in the same order.
	class RetransmissionBuffer
	{
	public:
		struct Item
		{
			// One per stored packet and send stream.
			SV_BLOCK_POOL_ALLOCATED

			explicit Item(const RTC::RTP::SharedPacket& sharedPacket) : sharedPacket(sharedPacket)
			{
			}

			// Shares the stored copy with every other holder; a holder that is
			// still empty when stored and filled later serves the entry too.
			RTC::RTP::SharedPacket sharedPacket;
			// The rewrite this stream applied to the payload when it sent it.
			std::unique_ptr<Codecs::PayloadDescriptor::Encoder> encoder;
			// Header values as sent.
			uint32_t ssrc{ 0u };
			uint16_t sequenceNumber{ 0u };
			uint32_t timestamp{ 0u };
			bool marker{ false };
			// The per-transport extension values the packet carried when this
			// stream first sent it (the transport stamps them in place, after
			// the copy is shared). A retransmission on the media SSRC reuses
			// the SRTP nonce, so it must repeat them byte for byte.
			std::optional<uint32_t> absSendTime;
			std::optional<uint16_t> wideSeqNumber;
			// Last retransmission (ms), 0 = never.
			uint64_t resentAtMs{ 0u };
			uint8_t sentTimes{ 0u };
		};

	public:
		// Largest slot count: keeps every stored sequence number within half
		// the 16-bit range of every other, where wrap-around order holds.
		static constexpr uint16_t MaxItemsLimit{ 32768u };

	public:
		// A clock rate of 0 (unknown) disables the age limit: only the slot
		// limit bounds the buffer then.
		RetransmissionBuffer(uint16_t maxItems, uint32_t maxRetransmissionDelayMs, uint32_t clockRate);
		virtual ~RetransmissionBuffer();

		RetransmissionBuffer(const RetransmissionBuffer&)            = delete;
		RetransmissionBuffer& operator=(const RetransmissionBuffer&) = delete;

	public:
		// The entry for that sequence number, or null (not stored, hole, or
		// outside the stored window).
		Item* Get(uint16_t seq) const;
		// True when the packet was stored.
		bool Insert(const RTC::RTP::Packet* packet, const RTC::RTP::SharedPacket& sharedPacket);
		void Clear();
		void Dump(int indentation = 0) const;
		size_t GetSize() const
		{
			return this->buffer.size();
		}
		uint16_t GetMaxItems() const
		{
			return this->maxItems;
		}
		Item* GetOldest() const
		{
			return this->buffer.empty() ? nullptr : this->buffer.front();
		}
		Item* GetNewest() const
		{
			return this->buffer.empty() ? nullptr : this->buffer.back();
		}
		// Frees the first entry and the holes behind it.
		void RemoveOldest();
		// Removes entries from the front until at least numItems slots are gone.
		void RemoveOldest(uint16_t numItems);
		bool ClearTooOldByTimestamp(uint32_t newestTimestamp);
		bool IsTooOldTimestamp(uint32_t timestamp, uint32_t newestTimestamp) const;

	private:
		static Item* CreateItem(const RTC::RTP::Packet* packet, const RTC::RTP::SharedPacket& sharedPacket);
		// Steps of Insert(), by where the packet's sequence number falls:
		// after the newest entry, before the oldest, or in between.
		bool InsertNewest(
		  const RTC::RTP::Packet* packet,
		  const RTC::RTP::SharedPacket& sharedPacket,
		  uint16_t seq,
		  uint32_t timestamp);
		bool InsertOldest(
		  const RTC::RTP::Packet* packet,
		  const RTC::RTP::SharedPacket& sharedPacket,
		  uint16_t seq,
		  uint32_t timestamp);
		bool FillHole(
		  const RTC::RTP::Packet* packet,
		  const RTC::RTP::SharedPacket& sharedPacket,
		  uint16_t seq,
		  uint32_t timestamp);
		bool FitsBetweenNeighbours(const RTC::RTP::Packet* packet, size_t idx, uint32_t timestamp) const;
		void PushBack(Item* item);
		void PushFront(Item* item);

	private:
		// The first and last entries' sequence numbers and timestamps, kept
		// here: a sender forwarding many streams finds each stream's oldest
		// entry long out of the cache, and every lookup and insertion would
		// otherwise read it. Meaningful only while the buffer is not empty.
		uint16_t oldestSeq{ 0u };
		uint16_t newestSeq{ 0u };
		uint32_t oldestTimestamp{ 0u };
		uint32_t newestTimestamp{ 0u };

	protected:
		// Its chunks, allocated and freed as the window moves, come from the
		// block pool.
		std::deque<Item*, RTC::RTP::BlockPool::Allocator<Item*>> buffer;
		uint16_t maxItems{ 0u };
		uint32_t maxRetransmissionDelayMs{ 0u };
		uint32_t clockRate{ 0u };
		// (maxRetransmissionDelayMs + 1) * clockRate: a timestamp distance that
		// times 1000 reaches it is too old.
		uint64_t tooOldScaledDiffTs{ 0u };
	};
} // namespace RTC::RTP

#endif
