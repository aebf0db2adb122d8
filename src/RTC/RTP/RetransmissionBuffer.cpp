// Keeps recently sent packets in a deque of owned pointers with one slot per sequence number, so
// that a lookup is a plain index computed from the oldest number. Insertion first evicts by age,
// then takes one of three paths depending on where the packet's number falls, and each path
// refuses a timestamp that would contradict the order of the sequence numbers. The code relies on
// the first and last slots holding entries, with holes just between them, and on the cached
// numbers and timestamps of both ends, which must be refreshed whenever either end changes.
#define SV_CLASS "RTC::RTP::RetransmissionBuffer"

#include "RTC/RTP/RetransmissionBuffer.hpp"
#include "Logger.hpp"
#include "RTC/SeqManager.hpp"
#include "Utils.hpp"
#include <algorithm>

namespace RTC::RTP
{
	namespace
	{
		using Seq = RTC::SeqManager<uint16_t>;

		bool IsTsHigherThan(uint32_t lhs, uint32_t rhs)
		{
			return Utils::Number::IsHigherThan<uint32_t>(lhs, rhs);
		}

		bool IsTsLowerThan(uint32_t lhs, uint32_t rhs)
		{
			return Utils::Number::IsLowerThan<uint32_t>(lhs, rhs);
		}
	} // namespace

	/* Instance methods. */

	RetransmissionBuffer::RetransmissionBuffer(
	  uint16_t maxItems, uint32_t maxRetransmissionDelayMs, uint32_t clockRate)
	  : maxItems(std::min(maxItems, MaxItemsLimit)), maxRetransmissionDelayMs(maxRetransmissionDelayMs),
	    clockRate(clockRate),
	    tooOldScaledDiffTs((uint64_t{ maxRetransmissionDelayMs } + 1u) * clockRate)
	{
		// Checks the argument, which a nonzero cap cannot turn into 0. With at least one slot, a
		// new newest packet can be stored whatever has to be evicted for it.
		SV_ASSERT(maxItems > 0u, "maxItems must be greater than 0");
	}

	RetransmissionBuffer::~RetransmissionBuffer()
	{
		// The deque holds raw pointers, so its own destruction would free the slots but not the
		// entries.
		Clear();
	}

	// The entry stays owned by the buffer, so the pointer dangles once a later insertion or
	// removal evicts it. A hole inside the window comes back as null from the last line, just like
	// a number outside it.
	RetransmissionBuffer::Item* RetransmissionBuffer::Get(uint16_t seq) const
	{
		if (this->buffer.empty())
		{
			return nullptr;
		}

		// The packet just stored, which a sender asks for right after.
		if (seq == this->newestSeq)
		{
			return this->buffer.back();
		}

		if (Seq::IsSeqLowerThan(seq, this->oldestSeq))
		{
			return nullptr;
		}

		// The 16-bit subtraction carries the index across the wrap: with oldest 65534, number 1
		// gives slot 3 (65534, 65535, 0, 1).
		const uint16_t idx = seq - this->oldestSeq;

		if (static_cast<size_t>(idx) >= this->buffer.size())
		{
			return nullptr;
		}

		return this->buffer[idx];
	}

	// A false return means the packet was a duplicate, out of order in time, too old or too far
	// behind; entries evicted by age before that decision stay evicted.
	bool RetransmissionBuffer::Insert(
	  const RTC::RTP::Packet* packet, const RTC::RTP::SharedPacket& sharedPacket)
	{
		const uint16_t seq       = packet->GetSequenceNumber();
		const uint32_t timestamp = packet->GetTimestamp();

		if (this->buffer.empty())
		{
			PushBack(CreateItem(packet, sharedPacket));

			return true;
		}

		// Sequence numbers and timestamps must keep the same order; a packet
		// that contradicts the newest one means the numbering restarted.
		if (Seq::IsSeqLowerThan(seq, this->newestSeq) && IsTsHigherThan(timestamp, this->newestTimestamp))
		{
			SV_WARN_TAG(
			  rtp,
			  "packet has lower seq but higher timestamp than newest packet in the buffer, emptying the buffer [ssrc:%u, seq:%u, timestamp:%u]",
			  packet->GetSsrc(),
			  seq,
			  timestamp);

			// Leaves the cached ends stale, which is harmless here because PushBack() on an empty
			// buffer sets both of them again.
			Clear();

			PushBack(CreateItem(packet, sharedPacket));

			return true;
		}

		// Drop what is too old against the newest timestamp the buffer will
		// hold (an older packet, as checked above, has no higher timestamp).
		const uint32_t newestTimestamp =
		  IsTsHigherThan(timestamp, this->newestTimestamp) ? timestamp : this->newestTimestamp;

		// The three paths below compare against the cached ends, which mean nothing in an empty
		// buffer, so a packet that aged out everything is stored here as the first entry. If
		// entries remain, insertion goes on normally.
		if (ClearTooOldByTimestamp(newestTimestamp) && this->buffer.empty())
		{
			SV_WARN_TAG(
			  rtp, "buffer empty after clearing too old packets [seq:%u, timestamp:%u]", seq, timestamp);

			PushBack(CreateItem(packet, sharedPacket));

			return true;
		}

		bool inserted;

		// The common case first: a packet sent in order.
		if (Seq::IsSeqHigherThan(seq, this->newestSeq))
		{
			inserted = InsertNewest(packet, sharedPacket, seq, timestamp);
		}
		else if (Seq::IsSeqLowerThan(seq, this->oldestSeq))
		{
			inserted = InsertOldest(packet, sharedPacket, seq, timestamp);
		}
		else
		{
			inserted = FillHole(packet, sharedPacket, seq, timestamp);
		}

		if (!inserted)
		{
			return false;
		}

		SV_ASSERT(
		  this->buffer.size() <= this->maxItems,
		  "buffer contains %zu items (more than %u max items)",
		  this->buffer.size(),
		  this->maxItems);

		return true;
	}

	// Requires a non-empty buffer and a number above the newest. Equal timestamps pass, since the
	// packets of one video frame share theirs.
	bool RetransmissionBuffer::InsertNewest(
	  const RTC::RTP::Packet* packet,
	  const RTC::RTP::SharedPacket& sharedPacket,
	  uint16_t seq,
	  uint32_t timestamp)
	{
		if (IsTsLowerThan(timestamp, this->newestTimestamp))
		{
			SV_WARN_TAG(
			  rtp,
			  "packet has higher seq but lower timestamp than newest packet in the buffer, discarding it [ssrc:%u, seq:%u, timestamp:%u]",
			  packet->GetSsrc(),
			  seq,
			  timestamp);

			return false;
		}

		// Numbers skipped between the newest entry and this one become null slots, which keeps
		// slot position and sequence number in step. Newest 10 and seq 14 give 3 blanks; newest
		// 65535 and seq 1 give 1, thanks to the 16-bit result.
		const uint16_t numBlankSlots = seq - this->newestSeq - 1u;
		const size_t numSlots        = this->buffer.size() + numBlankSlots + 1u;

		if (numSlots > this->maxItems)
		{
			// With a limit of 5, entries 7 to 10 and seq 12, the slots needed are 4 + 1 + 1 = 6,
			// so one must go and 7 is removed.
			const size_t numItemsToRemove = numSlots - this->maxItems;

			// The bound of size - 1 guarantees that the newest entry survives, so the blanks added
			// next still follow a stored entry and the first slot is not a hole.
			if (numItemsToRemove <= this->buffer.size() - 1u)
			{
				RemoveOldest(static_cast<uint16_t>(numItemsToRemove));

				if (numBlankSlots != 0u)
				{
					this->buffer.insert(this->buffer.end(), numBlankSlots, nullptr);
				}
			}
			else
			{
				// Even keeping a single entry the gap would not fit.
				SV_WARN_TAG(
				  rtp,
				  "packet has too high seq and forces buffer emptying [ssrc:%u, seq:%u, timestamp:%u]",
				  packet->GetSsrc(),
				  seq,
				  timestamp);

				// The gap is not recreated: the packet becomes the sole entry and defines both
				// ends.
				Clear();
			}
		}
		// In order, the usual case, there is no gap: skip the insertion of
		// nothing, which still walks through the deque's internals.
		else if (numBlankSlots != 0u)
		{
			this->buffer.insert(this->buffer.end(), numBlankSlots, nullptr);
		}

		PushBack(CreateItem(packet, sharedPacket));

		return true;
	}

	// Requires a non-empty buffer and a number below the oldest. Unlike a new newest packet, a
	// late one does not evict anything: if it is too old or does not fit, it is refused.
	bool RetransmissionBuffer::InsertOldest(
	  const RTC::RTP::Packet* packet,
	  const RTC::RTP::SharedPacket& sharedPacket,
	  uint16_t seq,
	  uint32_t timestamp)
	{
		// A late packet older than everything stored.
		if (IsTooOldTimestamp(timestamp, this->newestTimestamp))
		{
			return false;
		}

		if (IsTsHigherThan(timestamp, this->oldestTimestamp))
		{
			SV_WARN_TAG(
			  rtp,
			  "packet has lower seq but higher timestamp than oldest packet in the buffer, discarding it [ssrc:%u, seq:%u, timestamp:%u]",
			  packet->GetSsrc(),
			  seq,
			  timestamp);

			return false;
		}

		// Oldest 100 and seq 97 leave 98 and 99 as 2 blank slots.
		const uint16_t numBlankSlots = this->oldestSeq - seq - 1u;

		if (this->buffer.size() + numBlankSlots + 1u > this->maxItems)
		{
			SV_WARN_TAG(
			  rtp,
			  "discarding received old packet to not exceed max buffer size [ssrc:%u, seq:%u, timestamp:%u]",
			  packet->GetSsrc(),
			  seq,
			  timestamp);

			return false;
		}

		// Blanks go in before the packet so that they end up behind it. Between these two steps
		// the first slot may be a hole, so nothing that reads the front can run here.
		this->buffer.insert(this->buffer.begin(), numBlankSlots, nullptr);
		PushFront(CreateItem(packet, sharedPacket));

		return true;
	}

	bool RetransmissionBuffer::FillHole(
	  const RTC::RTP::Packet* packet,
	  const RTC::RTP::SharedPacket& sharedPacket,
	  uint16_t seq,
	  uint32_t timestamp)
	{
		// Between the oldest and the newest: fills a hole, if any.
		if (Get(seq))
		{
			// The slot is taken, so this is a duplicate: the first copy and its resend state are
			// kept.
			return false;
		}

		// Integer promotion makes the difference negative across the wrap, and the cast brings it
		// back: seq 2 with oldest 65530 is -65528, which becomes slot 8.
		const size_t idx = static_cast<uint16_t>(seq - this->oldestSeq);

		if (!FitsBetweenNeighbours(packet, idx, timestamp))
		{
			return false;
		}

		// Overwrites a null, so nothing leaks, and since neither end moves the cached values stay
		// valid.
		this->buffer[idx] = CreateItem(packet, sharedPacket);

		return true;
	}

	// Scans outwards from the hole, older side first, and stops at the nearest entry on each side.
	// That is enough because stored entries are already in timestamp order, and both scans find
	// one because the end slots are filled. Equal timestamps are accepted.
	bool RetransmissionBuffer::FitsBetweenNeighbours(
	  const RTC::RTP::Packet* packet, size_t idx, uint32_t timestamp) const
	{
		// The nearest stored older and newer entries bound the timestamp.
		for (size_t i{ idx }; i-- > 0u;)
		{
			const auto* olderItem = this->buffer[i];

			if (!olderItem)
			{
				continue;
			}

			if (IsTsHigherThan(olderItem->timestamp, timestamp))
			{
				SV_WARN_TAG(
				  rtp,
				  "packet timestamp is lower than timestamp of immediate older packet in the buffer, discarding it [ssrc:%u, seq:%u, timestamp:%u]",
				  packet->GetSsrc(),
				  packet->GetSequenceNumber(),
				  timestamp);

				return false;
			}

			break;
		}

		for (size_t i{ idx + 1u }; i < this->buffer.size(); ++i)
		{
			const auto* newerItem = this->buffer[i];

			if (!newerItem)
			{
				continue;
			}

			if (IsTsLowerThan(newerItem->timestamp, timestamp))
			{
				SV_WARN_TAG(
				  rtp,
				  "packet timestamp is higher than timestamp of immediate newer packet in the buffer, discarding it [ssrc:%u, seq:%u, timestamp:%u]",
				  packet->GetSsrc(),
				  packet->GetSequenceNumber(),
				  timestamp);

				return false;
			}

			break;
		}

		return true;
	}

	void RetransmissionBuffer::Clear()
	{
		// Holes need no test, as deleting null does nothing.
		for (auto* item : this->buffer)
		{
			delete item;
		}

		this->buffer.clear();
	}

	void RetransmissionBuffer::Dump(int indentation) const
	{
		SV_DUMP("%*s<RetransmissionBuffer>", indentation * 2, "");
		SV_DUMP(
		  "%*s  buffer [size:%zu, maxSize:%u]", indentation * 2, "", this->buffer.size(), this->maxItems);

		if (!this->buffer.empty())
		{
			const auto* oldestItem = GetOldest();
			const auto* newestItem = GetNewest();
			// Unsigned subtraction gives the right distance across a timestamp wrap: from
			// 4294967000 to 704 it is 1000. The product below is computed in 64 bits so that it
			// cannot overflow.
			const uint32_t diffTs  = newestItem->timestamp - oldestItem->timestamp;
			const uint64_t windowMs =
			  this->clockRate != 0u ? uint64_t{ diffTs } * 1000u / this->clockRate : 0u;

			SV_DUMP(
			  "%*s  oldest item [seq:%u, timestamp:%u]",
			  indentation * 2,
			  "",
			  oldestItem->sequenceNumber,
			  oldestItem->timestamp);
			SV_DUMP(
			  "%*s  newest item [seq:%u, timestamp:%u]",
			  indentation * 2,
			  "",
			  newestItem->sequenceNumber,
			  newestItem->timestamp);
			SV_DUMP("%*s  buffer window: %ums", indentation * 2, "", static_cast<uint32_t>(windowMs));
		}

		SV_DUMP("%*s</RetransmissionBuffer>", indentation * 2, "");
	}

	// With slots 10, hole, hole, 13, one call drops three slots and leaves 13 as the oldest.
	void RetransmissionBuffer::RemoveOldest()
	{
		if (this->buffer.empty())
		{
			return;
		}

		delete this->buffer.front();
		this->buffer.pop_front();

		// The first slot must hold an entry again.
		while (!this->buffer.empty() && this->buffer.front() == nullptr)
		{
			this->buffer.pop_front();
		}

		if (!this->buffer.empty())
		{
			// Lookup, insertion and the age loop read these copies instead of the entry, so they
			// must follow the new front.
			this->oldestSeq       = this->buffer.front()->sequenceNumber;
			this->oldestTimestamp = this->buffer.front()->timestamp;
		}
	}

	// Each step may drop holes as well, so more than numItems slots can go. The loop therefore
	// compares sizes instead of counting calls.
	void RetransmissionBuffer::RemoveOldest(uint16_t numItems)
	{
		SV_ASSERT(
		  numItems <= this->buffer.size(),
		  "attempting to remove more items than current buffer size [numItems:%u, bufferSize:%zu]",
		  numItems,
		  this->buffer.size());

		const size_t intendedBufferSize = this->buffer.size() - numItems;

		while (this->buffer.size() > intendedBufferSize)
		{
			RemoveOldest();
		}
	}

	// Stops at the first entry young enough, which is sufficient because timestamps do not
	// decrease from front to back. The given timestamp may be newer than any stored one, so even
	// the newest entry can go.
	bool RetransmissionBuffer::ClearTooOldByTimestamp(uint32_t newestTimestamp)
	{
		bool itemsRemoved{ false };

		while (!this->buffer.empty() && IsTooOldTimestamp(this->oldestTimestamp, newestTimestamp))
		{
			RemoveOldest();

			itemsRemoved = true;
		}

		return itemsRemoved;
	}

	bool RetransmissionBuffer::IsTooOldTimestamp(uint32_t timestamp, uint32_t newestTimestamp) const
	{
		// A timestamp ahead of the reference has no age; the subtraction below would wrap to a
		// huge distance and report it as too old.
		if (IsTsHigherThan(timestamp, newestTimestamp))
		{
			return false;
		}

		// Without a clock rate the age cannot be told.
		if (this->clockRate == 0u)
		{
			return false;
		}

		// With 2000 ms at 90000 Hz the threshold is 2001 * 90000 = 180090000, so a distance of
		// 180089 is kept and 180090 is too old.
		const uint32_t diffTs = newestTimestamp - timestamp;

		// The age in whole ms, diffTs * 1000 / clockRate rounded down, exceeds
		// the maximum delay exactly when diffTs * 1000 reaches (maximum delay
		// + 1) * clockRate: no division, as this runs on every insertion.
		return uint64_t{ diffTs } * 1000u >= this->tooOldScaledDiffTs;
	}

	// Takes ownership of the entry. Any blank slots for skipped numbers must already be in place,
	// since this adds just one slot. In an empty buffer the entry is both ends, so the oldest
	// values are set too.
	void RetransmissionBuffer::PushBack(Item* item)
	{
		if (this->buffer.empty())
		{
			this->oldestSeq       = item->sequenceNumber;
			this->oldestTimestamp = item->timestamp;
		}

		this->buffer.push_back(item);

		this->newestSeq       = item->sequenceNumber;
		this->newestTimestamp = item->timestamp;
	}

	// Mirror of PushBack(): blanks must be in place first, and the oldest values change on every
	// call.
	void RetransmissionBuffer::PushFront(Item* item)
	{
		if (this->buffer.empty())
		{
			this->newestSeq       = item->sequenceNumber;
			this->newestTimestamp = item->timestamp;
		}

		this->buffer.push_front(item);

		this->oldestSeq       = item->sequenceNumber;
		this->oldestTimestamp = item->timestamp;
	}

	// Returns an owning raw pointer that the caller must put in a slot at once. Resend state and
	// the extension values keep their defaults here.
	RetransmissionBuffer::Item* RetransmissionBuffer::CreateItem(
	  const RTC::RTP::Packet* packet, const RTC::RTP::SharedPacket& sharedPacket)
	{
		auto* item = new Item(sharedPacket);

		item->encoder        = packet->GetPayloadEncoder();
		item->ssrc           = packet->GetSsrc();
		item->sequenceNumber = packet->GetSequenceNumber();
		item->timestamp      = packet->GetTimestamp();
		item->marker         = packet->HasMarker();

		return item;
	}
} // namespace RTC::RTP
