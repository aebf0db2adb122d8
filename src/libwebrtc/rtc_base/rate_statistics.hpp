#ifndef SV_LIBWEBRTC_RTC_BASE_RATE_STATISTICS_HPP
#define SV_LIBWEBRTC_RTC_BASE_RATE_STATISTICS_HPP

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

namespace webrtc
{
	// Rate of counts over a sliding window of 1 ms buckets.
	class RateStatistics
	{
	public:
		// `scale`: 8000 turns bytes per ms into bits per second.
		RateStatistics(int64_t windowSizeMs, float scale);
		RateStatistics(const RateStatistics& other);
		RateStatistics(RateStatistics&& other) noexcept;
		~RateStatistics() = default;

	public:
		void Reset();
		void Update(size_t count, int64_t nowMs);
		// Erases what left the window first.
		std::optional<uint32_t> Rate(int64_t nowMs);
		bool SetWindowSize(int64_t windowSizeMs, int64_t nowMs);
		bool IsInitialized() const;

	private:
		struct Bucket
		{
			uint64_t sum{ 0u };
			uint64_t samples{ 0u };
		};

	private:
		void EraseOld(int64_t nowMs);

	private:
		std::unique_ptr<Bucket[]> buckets_;
		size_t accumulated_count_{ 0u };
		size_t num_samples_{ 0u };
		int64_t oldest_time_;
		uint32_t oldest_index_{ 0u };
		float scale_;
		int64_t max_window_size_ms_;
		int64_t current_window_size_ms_;
	};
} // namespace webrtc

#endif
