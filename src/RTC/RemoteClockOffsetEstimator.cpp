#define SV_CLASS "RTC::RemoteClockOffsetEstimator"

#include "RTC/RemoteClockOffsetEstimator.hpp"
#include "Logger.hpp"
#include <algorithm>
#include <array>
#include <cinttypes>
#include <limits>

namespace RTC
{
	RemoteClockOffsetEstimator::RemoteClockOffsetEstimator()
	{
		this->offsets.reserve(MaxSampleCount);
	}

	void RemoteClockOffsetEstimator::AddSenderReport(
	  uint64_t remoteNtpMs, uint64_t localReceivedMs, uint32_t rttMs)
	{
		// No NTP time, or another report of the same compound packet.
		if (remoteNtpMs == 0u || localReceivedMs == this->lastReceivedMs)
		{
			return;
		}

		constexpr auto MaxInt64 = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());

		// Instants beyond the signed range cannot give a meaningful sample.
		if (remoteNtpMs > MaxInt64 || localReceivedMs > MaxInt64)
		{
			return;
		}

		this->lastReceivedMs = localReceivedMs;

		// Both terms are non-negative and below 2^63, so neither the
		// difference nor the RTT correction can overflow.
		const int64_t sample = (static_cast<int64_t>(localReceivedMs) - static_cast<int64_t>(remoteNtpMs)) -
		                       static_cast<int64_t>(rttMs / 2u);

		if (this->offsets.size() == MaxSampleCount)
		{
			this->offsets.erase(this->offsets.begin());
		}

		this->offsets.push_back(sample);

		if (this->offsets.size() < MinSampleCount)
		{
			return;
		}

		// At most MaxSampleCount samples: a plain insertion sort into a fixed
		// array (std::sort on a partly used array draws a false out-of-bounds
		// warning from GCC in optimised builds).
		std::array<int64_t, MaxSampleCount> sorted{};
		size_t count{ 0u };

		for (const int64_t offset : this->offsets)
		{
			if (count == sorted.size())
			{
				break;
			}

			size_t pos = count++;

			for (; pos > 0u && sorted[pos - 1u] > offset; --pos)
			{
				sorted[pos] = sorted[pos - 1u];
			}

			sorted[pos] = offset;
		}

		// The median, or the upper middle value for an even count.
		this->offsetMs = sorted[count / 2u];
	}

	std::optional<uint64_t> RemoteClockOffsetEstimator::RemoteMsToLocalMs(uint64_t remoteMs) const
	{
		if (!this->offsetMs.has_value())
		{
			return std::nullopt;
		}

		const int64_t offsetMs = *this->offsetMs;

		if (offsetMs >= 0)
		{
			const auto add = static_cast<uint64_t>(offsetMs);

			if (remoteMs > std::numeric_limits<uint64_t>::max() - add)
			{
				return std::nullopt;
			}

			return remoteMs + add;
		}

		// Magnitude of a negative value, safe for the most negative one.
		const uint64_t subtract = static_cast<uint64_t>(-(offsetMs + 1)) + 1u;

		if (remoteMs < subtract)
		{
			SV_WARN_2TAGS(rtp, rtcp, "remote time does not map into our clock [remoteMs:%" PRIu64 "]", remoteMs);

			return std::nullopt;
		}

		return remoteMs - subtract;
	}

	void RemoteClockOffsetEstimator::Reset()
	{
		this->offsets.clear();
		this->lastReceivedMs = 0u;
		this->offsetMs.reset();
	}
} // namespace RTC
