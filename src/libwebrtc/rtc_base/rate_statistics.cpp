// Computes a rate over a sliding window from a ring of one-millisecond buckets. Update() adds a
// count to the bucket of its time, and EraseOld() takes expired buckets out of the running totals,
// so Rate() need not sum the ring. oldest_index_ is the bucket that stands for oldest_time_.
// Update(), Rate() and SetWindowSize() can each move the window forward, and samples older than
// its start are then ignored.
#define SV_CLASS "webrtc::RateStatistics"

#include "libwebrtc/rtc_base/rate_statistics.hpp"
#include <algorithm>

namespace webrtc
{
	// The window must be positive: it sizes the ring and is the modulus in Update(). A start time
	// of minus the window marks an object without samples, which IsInitialized() tests.
	RateStatistics::RateStatistics(int64_t windowSizeMs, float scale)
	  : buckets_(new Bucket[static_cast<size_t>(windowSizeMs)]()),
	    oldest_time_(-windowSizeMs),
	    scale_(scale),
	    max_window_size_ms_(windowSizeMs),
	    current_window_size_ms_(windowSizeMs)
	{
	}

	RateStatistics::RateStatistics(const RateStatistics& other)
	  : buckets_(new Bucket[static_cast<size_t>(other.max_window_size_ms_)]()),
	    accumulated_count_(other.accumulated_count_),
	    num_samples_(other.num_samples_),
	    oldest_time_(other.oldest_time_),
	    oldest_index_(other.oldest_index_),
	    scale_(other.scale_),
	    max_window_size_ms_(other.max_window_size_ms_),
	    current_window_size_ms_(other.current_window_size_ms_)
	{
		// The whole ring is copied, even when the current window is smaller, because the live
		// buckets can lie anywhere in it.
		std::copy(other.buckets_.get(), other.buckets_.get() + other.max_window_size_ms_, this->buckets_.get());
	}

	RateStatistics::RateStatistics(RateStatistics&& other) noexcept = default;

	void RateStatistics::Reset()
	{
		this->accumulated_count_      = 0u;
		this->num_samples_            = 0u;
		this->oldest_time_            = -this->max_window_size_ms_;
		this->oldest_index_           = 0u;
		// Also undoes an earlier SetWindowSize().
		this->current_window_size_ms_ = this->max_window_size_ms_;

		for (int64_t i = 0; i < this->max_window_size_ms_; ++i)
		{
			this->buckets_[i] = Bucket();
		}
	}

	void RateStatistics::Update(size_t count, int64_t nowMs)
	{
		if (nowMs < this->oldest_time_)
		{
			// Before the window: ignored.
			return;
		}

		EraseOld(nowMs);

		if (!IsInitialized())
		{
			this->oldest_time_ = nowMs;
		}

		const auto nowOffset = static_cast<uint32_t>(nowMs - this->oldest_time_);
		// With a 1000 ms ring starting at time 5201 and index 201, a sample at 6200 lands in (201
		// + 999) % 1000 = 200. EraseOld() has kept the offset below the ring size, so two live
		// times never share a bucket.
		const auto index =
		  static_cast<uint32_t>((this->oldest_index_ + nowOffset) % static_cast<uint64_t>(this->max_window_size_ms_));

		this->buckets_[index].sum += count;
		++this->buckets_[index].samples;
		this->accumulated_count_ += count;
		++this->num_samples_;
	}

	std::optional<uint32_t> RateStatistics::Rate(int64_t nowMs)
	{
		EraseOld(nowMs);

		const int64_t activeWindowSize = nowMs - this->oldest_time_ + 1;

		// Not enough data yet (a single sample needs the full window).
		if (
		  this->num_samples_ == 0u || activeWindowSize <= 1 ||
		  (this->num_samples_ <= 1u && activeWindowSize < this->current_window_size_ms_))
		{
			return std::nullopt;
		}

		// Two samples totalling 1250 over 100 ms with a scale of 8000 give 1250 * 80 = 100000;
		// adding 0.5 makes the final cast round to nearest.
		const float scale = this->scale_ / static_cast<float>(activeWindowSize);
		const float result = static_cast<float>(this->accumulated_count_) * scale + 0.5f;

		// Rates beyond 32 bits saturate.
		if (!(result < 4294967296.0f))
		{
			// The negated comparison brings NaN here too; casting either kind of value to uint32_t
			// would be undefined.
			return UINT32_MAX;
		}

		return static_cast<uint32_t>(result);
	}

	void RateStatistics::EraseOld(int64_t nowMs)
	{
		if (!IsInitialized())
		{
			return;
		}

		const int64_t newOldestTime = nowMs - this->current_window_size_ms_ + 1;

		if (newOldestTime <= this->oldest_time_)
		{
			return;
		}

		// Drop the buckets that left the window.
		while (this->num_samples_ > 0u && this->oldest_time_ < newOldestTime)
		{
			Bucket& oldestBucket = this->buckets_[this->oldest_index_];

			this->accumulated_count_ -= oldestBucket.sum;
			this->num_samples_ -= oldestBucket.samples;
			oldestBucket = Bucket();

			if (++this->oldest_index_ >= static_cast<uint32_t>(this->max_window_size_ms_))
			{
				this->oldest_index_ = 0u;
			}

			++this->oldest_time_;
		}

		// The loop stops early once no samples remain. All buckets are empty then, so the start
		// time can jump without the index following.
		this->oldest_time_ = newOldestTime;
	}

	bool RateStatistics::SetWindowSize(int64_t windowSizeMs, int64_t nowMs)
	{
		if (windowSizeMs <= 0 || windowSizeMs > this->max_window_size_ms_)
		{
			return false;
		}

		// Enlarging the window does not bring dropped samples back; the start stays put until
		// enough time has passed to fill the new size.
		this->current_window_size_ms_ = windowSizeMs;
		EraseOld(nowMs);

		return true;
	}

	bool RateStatistics::IsInitialized() const
	{
		return this->oldest_time_ != -this->max_window_size_ms_;
	}
} // namespace webrtc
