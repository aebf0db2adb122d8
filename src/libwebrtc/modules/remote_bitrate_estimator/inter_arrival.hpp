#ifndef SV_LIBWEBRTC_MODULES_REMOTE_BITRATE_ESTIMATOR_INTER_ARRIVAL_HPP
#define SV_LIBWEBRTC_MODULES_REMOTE_BITRATE_ESTIMATOR_INTER_ARRIVAL_HPP

#include <cstddef>
#include <cstdint>

namespace webrtc
{
	// Groups packets whose send timestamps lie close together and, for each
	// completed group, yields the send-timestamp, arrival-time and size deltas
	// against the previous group. Timestamps are 32-bit wrapping ticks of a
	// length the owner chooses.
	class InterArrival
	{
	public:
		// After this many successive reordered groups both groups are reset.
		static constexpr int kReorderedResetThreshold{ 3 };
		static constexpr int64_t kArrivalTimeOffsetThresholdMs{ 3000 };

	public:
		InterArrival(uint32_t timestampGroupLengthTicks, double timestampToMsCoeff, bool enableBurstGrouping);

	public:
		// True when the three outputs hold the deltas between the previous
		// group and the group just completed.
		bool ComputeDeltas(
		  uint32_t timestamp,
		  int64_t arrivalTimeMs,
		  int64_t systemTimeMs,
		  size_t packetSize,
		  uint32_t* timestampDelta,
		  int64_t* arrivalTimeDeltaMs,
		  int* packetSizeDelta);
		void Reset();

	private:
		struct TimestampGroup
		{
			bool IsFirstPacket() const
			{
				return this->complete_time_ms == -1;
			}

			size_t size{ 0u };
			uint32_t first_timestamp{ 0u };
			uint32_t timestamp{ 0u };
			int64_t first_arrival_ms{ -1 };
			int64_t complete_time_ms{ -1 };
			int64_t last_system_time_ms{ 0 };
		};

	private:
		bool PacketInOrder(uint32_t timestamp);
		bool NewTimestampGroup(int64_t arrivalTimeMs, uint32_t timestamp) const;
		bool BelongsToBurst(int64_t arrivalTimeMs, uint32_t timestamp) const;

	private:
		const uint32_t kTimestampGroupLengthTicks;
		TimestampGroup current_timestamp_group_;
		TimestampGroup prev_timestamp_group_;
		const double timestamp_to_ms_coeff_;
		const bool burst_grouping_;
		int num_consecutive_reordered_packets_{ 0 };
	};
} // namespace webrtc

#endif
