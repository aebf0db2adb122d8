#ifndef SV_RTC_REMOTE_CLOCK_OFFSET_ESTIMATOR_HPP
#define SV_RTC_REMOTE_CLOCK_OFFSET_ESTIMATOR_HPP

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace RTC
{
	// Learns the offset between a remote sender's NTP clock and the local
	// clock from its Sender Reports: each report gives one sample (local
	// arrival minus remote NTP time minus half the RTT), and the offset is the
	// median of the last MaxSampleCount samples once MinSampleCount exist, so
	// a single late report does not move it. All offset arithmetic is signed:
	// the local clock may be far behind the remote one.
	class RemoteClockOffsetEstimator
	{
	public:
		static constexpr size_t MaxSampleCount{ 7u };
		static constexpr size_t MinSampleCount{ 3u };

	public:
		RemoteClockOffsetEstimator();

	public:
		void AddSenderReport(uint64_t remoteNtpMs, uint64_t localReceivedMs, uint32_t rttMs);
		// Remote NTP ms to local ms; none without an offset or when the result
		// would be negative or beyond the 64-bit range.
		std::optional<uint64_t> RemoteMsToLocalMs(uint64_t remoteMs) const;
		// Local ms minus remote NTP ms.
		std::optional<int64_t> GetOffsetMs() const
		{
			return this->offsetMs;
		}
		size_t GetSampleCount() const
		{
			return this->offsets.size();
		}
		void Reset();

	private:
		// Oldest first.
		std::vector<int64_t> offsets;
		uint64_t lastReceivedMs{ 0u };
		std::optional<int64_t> offsetMs;
	};
} // namespace RTC

#endif
