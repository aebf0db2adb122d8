// Measures a rate over a sliding window by adding sizes into a ring of time buckets and keeping
// their running total. Update() and GetRate() both first call RemoveOldData(), which takes expired
// buckets out of the total, so reading a rate also changes state. Reset() empties the window, and
// RemoveOldData() uses it when even the newest bucket has expired. RtpDataCounter feeds such a
// window with packet lengths and counts the packets beside it.
#define SV_CLASS "RTC::RateCalculator"

#include "RTC/RateCalculator.hpp"
#include "Logger.hpp"
#include "RTC/RTP/Packet.hpp"
#include "Utils.hpp"
#include <algorithm>
#include <cmath>
#include <limits>

namespace RTC
{
	namespace
	{
		bool IsHigher(uint64_t a, uint64_t b)
		{
			return Utils::Number::IsHigherThan<uint64_t>(a, b);
		}

		bool IsHigherOrEqual(uint64_t a, uint64_t b)
		{
			return Utils::Number::IsHigherOrEqualThan<uint64_t>(a, b);
		}

		bool IsLowerOrEqual(uint64_t a, uint64_t b)
		{
			return Utils::Number::IsLowerOrEqualThan<uint64_t>(a, b);
		}
	} // namespace

	/* RateCalculator. */

	RateCalculator::RateCalculator(uint64_t windowSizeMs, float scale, uint16_t windowItems)
	  : windowSizeMs(windowSizeMs), scale(scale), windowItems(windowItems)
	{
		SV_ASSERT(windowSizeMs > 0u, "windowSizeMs must be greater than 0");
		SV_ASSERT(windowItems > 0u, "windowItems must be greater than 0");

		// The defaults give 1000 / 100 = 10 ms per bucket. A window with fewer milliseconds than
		// buckets would divide to 0, so it gets 1 ms.
		this->itemSizeMs = windowSizeMs >= windowItems ? windowSizeMs / windowItems : 1u;

		this->buffer.resize(windowItems);
	}

	void RateCalculator::Update(uint64_t size, uint64_t nowMs)
	{
		// Older than the oldest bucket still counted: nothing to do with it.
		if (this->oldestItemStartTime.has_value() && IsHigher(*this->oldestItemStartTime, nowMs))
		{
			return;
		}

		this->bytes += size;

		// Must run before a bucket is chosen and before totalCount grows: it may reset the whole
		// window, which makes the code below open a fresh bucket, and a later reset would wipe the
		// size just added.
		RemoveOldData(nowMs);

		// A bucket starts at the instant of its first data, not on a fixed grid. An instant
		// slightly before the newest start wraps to a huge difference, which compares as lower, so
		// its size joins the newest bucket.
		const bool openItem = this->newestItemIndex < 0 || !this->newestItemStartTime.has_value() ||
		                      IsHigherOrEqual(nowMs - *this->newestItemStartTime, this->itemSizeMs);

		if (openItem)
		{
			this->newestItemStartTime = nowMs;
			this->newestItemIndex     = NextIndex(this->newestItemIndex);

			// The ring is full: the oldest bucket is reused. Its bytes stay
			// counted until the window moves past the oldest start time.
			if (this->oldestItemIndex != -1 && this->oldestItemIndex == this->newestItemIndex)
			{
				this->oldestItemIndex = NextIndex(this->oldestItemIndex);
			}

			SV_ASSERT(
			  this->newestItemIndex != this->oldestItemIndex || this->oldestItemIndex == -1,
			  "newest index overlaps with the oldest one [newestItemIndex:%i, oldestItemIndex:%i]",
			  this->newestItemIndex,
			  this->oldestItemIndex);

			auto& item = this->buffer[this->newestItemIndex];

			item.count = size;
			item.time  = nowMs;
		}
		else
		{
			this->buffer[this->newestItemIndex].count += size;
		}

		if (this->oldestItemIndex < 0)
		{
			this->oldestItemIndex     = this->newestItemIndex;
			this->oldestItemStartTime = nowMs;
		}

		this->totalCount += size;

		// Drops the cached rate, otherwise a GetRate() at an instant already asked for would miss
		// this size.
		this->lastRate = 0u;
		this->lastTime.reset();
	}

	uint32_t RateCalculator::GetRate(uint64_t nowMs)
	{
		if (this->lastTime.has_value() && *this->lastTime == nowMs)
		{
			return this->lastRate;
		}

		RemoveOldData(nowMs);

		const float value = (this->scale / static_cast<float>(this->windowSizeMs)) *
		                      static_cast<float>(this->totalCount) +
		                    0.5f;

		uint32_t rate{ 0u };

		// Converting an out-of-range floating-point value is undefined.
		if (!(value >= 0.0f))
		{
			// The negated test also brings NaN here, which a plain check for negative values would
			// let through.
			rate = 0u;
		}
		else if (value >= 4294967296.0f)
		{
			rate = std::numeric_limits<uint32_t>::max();
		}
		else
		{
			rate = static_cast<uint32_t>(std::trunc(value));
		}

		this->lastRate = rate;
		this->lastTime = nowMs;

		return rate;
	}

	void RateCalculator::Reset()
	{
		for (auto& item : this->buffer)
		{
			item = BufferItem{};
		}

		this->newestItemStartTime.reset();
		this->newestItemIndex = -1;
		this->oldestItemStartTime.reset();
		this->oldestItemIndex = -1;
		this->totalCount      = 0u;
		this->lastRate        = 0u;
		this->lastTime.reset();
	}

	void RateCalculator::RemoveOldData(uint64_t nowMs)
	{
		if (!this->oldestItemStartTime.has_value() || this->oldestItemIndex < 0 || this->newestItemIndex < 0)
		{
			return;
		}

		// Buckets starting at or before this instant expire as a whole: at 2000 with a 1000 ms
		// window, one started at 1000 goes and one started at 1001 stays. While nowMs is smaller
		// than the window this wraps, which the wrap-around comparisons below allow for.
		const uint64_t newOldestTime = nowMs - this->windowSizeMs;

		// Nothing has expired yet.
		if (IsHigher(*this->oldestItemStartTime, newOldestTime))
		{
			return;
		}

		// The whole window has expired.
		if (this->newestItemStartTime.has_value() && IsHigherOrEqual(newOldestTime, *this->newestItemStartTime))
		{
			Reset();

			return;
		}

		// The newest bucket is inside the window, so this stops at it at the
		// latest; the bound only guards the ring walk.
		for (uint16_t step{ 0u };
		     step < this->windowItems && IsLowerOrEqual(*this->oldestItemStartTime, newOldestTime);
		     ++step)
		{
			auto& oldestItem = this->buffer[this->oldestItemIndex];

			this->totalCount -= std::min(oldestItem.count, this->totalCount);
			oldestItem = BufferItem{};

			this->oldestItemIndex     = NextIndex(this->oldestItemIndex);
			// Buckets are opened in ring order, so the next slot holds the next start time.
			this->oldestItemStartTime = this->buffer[this->oldestItemIndex].time;
		}
	}

	/* RtpDataCounter. */

	RtpDataCounter::RtpDataCounter(SharedInterface* shared, bool ignorePaddingOnlyPackets, uint64_t windowSizeMs)
	  : shared(shared),
	    ignorePaddingOnlyPackets(ignorePaddingOnlyPackets),
	    rate(windowSizeMs, RateCalculator::DefaultBpsScale, RateCalculator::DefaultWindowItems)
	{
	}

	void RtpDataCounter::Update(const RTC::RTP::Packet* packet)
	{
		TimeMsOnce now(this->shared);

		Update(packet, now);
	}

	void RtpDataCounter::Update(const RTC::RTP::Packet* packet, TimeMsOnce& now)
	{
		// Counted before the padding check, so ignored packets still show in the packet count but
		// not in the bytes or the rate.
		++this->packets;

		// Padding-only packets (probes) would inflate the media rate.
		if (this->ignorePaddingOnlyPackets && packet->GetPayloadLength() == 0u)
		{
			return;
		}

		this->rate.Update(packet->GetLength(), now.Get());
	}
} // namespace RTC
