#ifndef SV_RTC_RATE_CALCULATOR_HPP
#define SV_RTC_RATE_CALCULATOR_HPP

#include "SharedInterface.hpp"
#include <cstdint>
#include <optional>
#include <vector>

namespace RTC::RTP
{
	class Packet;
} // namespace RTC::RTP

namespace RTC
{
	// Sliding-window counter over a fixed ring of time buckets: how many units
	// (bytes, scaled) per second passed during the last window. Instants are
	// compared wrap-around over the whole 64-bit range, so a run of instants
	// crossing 2^64 - 1 behaves like any other. Nothing is allocated after
	// construction.
	class RateCalculator
	{
	public:
		static constexpr uint64_t DefaultWindowSizeMs{ 1000u };
		// Bytes to bits per second.
		static constexpr float DefaultBpsScale{ 8000.0f };
		static constexpr uint16_t DefaultWindowItems{ 100u };

	public:
		struct BufferItem
		{
			uint64_t count{ 0u };
			uint64_t time{ 0u };
		};

	public:
		// windowSizeMs and windowItems must not be 0.
		explicit RateCalculator(
		  uint64_t windowSizeMs = DefaultWindowSizeMs,
		  float scale           = DefaultBpsScale,
		  uint16_t windowItems  = DefaultWindowItems);

	public:
		void Update(uint64_t size, uint64_t nowMs);
		uint32_t GetRate(uint64_t nowMs);
		// Forgets the window; GetBytes() is kept.
		void Reset();
		// Every byte ever given to Update(), windowed or not.
		uint64_t GetBytes() const
		{
			return this->bytes;
		}

	private:
		void RemoveOldData(uint64_t nowMs);
		int32_t NextIndex(int32_t index) const
		{
			return (index + 1) % static_cast<int32_t>(this->windowItems);
		}

	private:
		uint64_t windowSizeMs{ DefaultWindowSizeMs };
		float scale{ DefaultBpsScale };
		uint16_t windowItems{ DefaultWindowItems };
		uint64_t itemSizeMs{ 0u };
		std::vector<BufferItem> buffer;
		std::optional<uint64_t> newestItemStartTime;
		int32_t newestItemIndex{ -1 };
		std::optional<uint64_t> oldestItemStartTime;
		int32_t oldestItemIndex{ -1 };
		uint64_t totalCount{ 0u };
		uint64_t bytes{ 0u };
		uint32_t lastRate{ 0u };
		std::optional<uint64_t> lastTime;
	};

	// A bits-per-second rate and a packet counter fed with whole RTP packets.
	class RtpDataCounter
	{
	public:
		RtpDataCounter(
		  SharedInterface* shared,
		  bool ignorePaddingOnlyPackets,
		  uint64_t windowSizeMs = RateCalculator::DefaultWindowSizeMs);

	public:
		void Update(const RTC::RTP::Packet* packet);
		// The same, taking the time from the caller's reading, if any.
		void Update(const RTC::RTP::Packet* packet, TimeMsOnce& now);
		uint32_t GetBitrate(uint64_t nowMs)
		{
			return this->rate.GetRate(nowMs);
		}
		uint64_t GetPacketCount() const
		{
			return this->packets;
		}
		uint64_t GetBytes() const
		{
			return this->rate.GetBytes();
		}

	private:
		SharedInterface* shared{ nullptr };
		bool ignorePaddingOnlyPackets{ false };
		RateCalculator rate;
		uint64_t packets{ 0u };
	};
} // namespace RTC

#endif
