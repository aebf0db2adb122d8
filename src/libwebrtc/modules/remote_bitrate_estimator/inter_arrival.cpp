// Turns packets with send timestamps and arrival times into deltas between consecutive packet
// groups. ComputeDeltas() drops packets older than the current group, asks NewTimestampGroup()
// whether the packet extends that group, and if not compares the finished group with the one
// before it. Two groups are held, the one being filled and the last finished one, and Reset()
// empties both. Timestamps are compared by unsigned 32-bit subtraction, so the results survive the
// wrap.
#define SV_CLASS "webrtc::InterArrival"

#include "libwebrtc/modules/remote_bitrate_estimator/inter_arrival.hpp"
#include "Logger.hpp"
#include <cinttypes>

namespace webrtc
{
	namespace
	{
		constexpr int BurstDeltaThresholdMs{ 5 };
		constexpr int MaxBurstDurationMs{ 100 };

		// True when `a` is later than `b` on the wrapping 32-bit clock; when the
		// two are exactly half the range apart, the numerically larger is later.
		bool IsNewerTimestamp(uint32_t a, uint32_t b)
		{
			// The subtraction wraps with the clock: a = 5 and b = 0xFFFFFFFB give 10, so a counts
			// as newer although it is numerically smaller.
			const uint32_t diff = a - b;

			if (diff == 0x80000000u)
			{
				return a > b;
			}

			return diff != 0 && diff < 0x80000000u;
		}
	} // namespace

	InterArrival::InterArrival(
	  uint32_t timestampGroupLengthTicks, double timestampToMsCoeff, bool enableBurstGrouping)
	  : kTimestampGroupLengthTicks(timestampGroupLengthTicks),
	    timestamp_to_ms_coeff_(timestampToMsCoeff),
	    burst_grouping_(enableBurstGrouping)
	{
	}

	// The first deltas come out when the first packet of a third group arrives, since two finished
	// groups are needed. The outputs may already have been written when false is returned, so
	// callers must read them only after true.
	bool InterArrival::ComputeDeltas(
	  uint32_t timestamp,
	  int64_t arrivalTimeMs,
	  int64_t systemTimeMs,
	  size_t packetSize,
	  uint32_t* timestampDelta,
	  int64_t* arrivalTimeDeltaMs,
	  int* packetSizeDelta)
	{
		if (!timestampDelta)
		{
			SV_ERROR("timestamp_delta is null");

			return false;
		}
		if (!arrivalTimeDeltaMs)
		{
			SV_ERROR("arrival_time_delta_ms is null");

			return false;
		}
		if (!packetSizeDelta)
		{
			SV_ERROR("packet_size_delta is null");

			return false;
		}
		// A completion time of -1 marks an empty group, so negative arrival times must not be
		// stored.
		if (arrivalTimeMs < 0)
		{
			SV_WARN_TAG(bwe, "invalid arrival time %" PRIi64, arrivalTimeMs);

			return false;
		}

		bool calculatedDeltas{ false };

		if (this->current_timestamp_group_.IsFirstPacket())
		{
			// Nothing to compare with yet.
			this->current_timestamp_group_.timestamp        = timestamp;
			this->current_timestamp_group_.first_timestamp  = timestamp;
			this->current_timestamp_group_.first_arrival_ms = arrivalTimeMs;
		}
		else if (!PacketInOrder(timestamp))
		{
			return false;
		}
		else if (NewTimestampGroup(arrivalTimeMs, timestamp))
		{
			// The first packet of a later group: the current group is complete.
			if (this->prev_timestamp_group_.complete_time_ms >= 0)
			{
				*timestampDelta =
				  this->current_timestamp_group_.timestamp - this->prev_timestamp_group_.timestamp;
				*arrivalTimeDeltaMs = this->current_timestamp_group_.complete_time_ms -
				                      this->prev_timestamp_group_.complete_time_ms;

				const int64_t systemTimeDeltaMs = this->current_timestamp_group_.last_system_time_ms -
				                                  this->prev_timestamp_group_.last_system_time_ms;

				// This catches an arrival clock that runs ahead: arrivals 4000 ms apart against
				// 500 ms of system time differ by 3500 and reset both groups. This packet is not
				// stored, so the next one starts the first group.
				if (*arrivalTimeDeltaMs - systemTimeDeltaMs >= kArrivalTimeOffsetThresholdMs)
				{
					SV_WARN_TAG(
					  bwe,
					  "the arrival time clock offset has changed (diff = %" PRIi64 "ms, resetting",
					  *arrivalTimeDeltaMs - systemTimeDeltaMs);

					Reset();

					return false;
				}

				if (*arrivalTimeDeltaMs < 0)
				{
					// The group arrived before the previous one: ignore it, and
					// start over when that keeps happening.
					++this->num_consecutive_reordered_packets_;

					if (this->num_consecutive_reordered_packets_ >= kReorderedResetThreshold)
					{
						SV_WARN_TAG(
						  bwe,
						  "packets are being reordered on the path from the socket to the bandwidth estimator. Ignoring this packet for bandwidth estimation, resetting");

						Reset();
					}

					// Without a reset both groups stay as they were and this packet is dropped, so
					// the next packet that opens a group may compare the same pair again.
					return false;
				}

				this->num_consecutive_reordered_packets_ = 0;
				*packetSizeDelta = static_cast<int>(this->current_timestamp_group_.size) -
				                   static_cast<int>(this->prev_timestamp_group_.size);
				calculatedDeltas = true;
			}

			// The finished group must be saved before its fields are overwritten. The size
			// restarts at zero because this packet is added below.
			this->prev_timestamp_group_                     = this->current_timestamp_group_;
			this->current_timestamp_group_.first_timestamp  = timestamp;
			this->current_timestamp_group_.timestamp        = timestamp;
			this->current_timestamp_group_.first_arrival_ms = arrivalTimeMs;
			this->current_timestamp_group_.size             = 0u;
		}
		else if (IsNewerTimestamp(timestamp, this->current_timestamp_group_.timestamp))
		{
			this->current_timestamp_group_.timestamp = timestamp;
		}

		this->current_timestamp_group_.size += packetSize;
		this->current_timestamp_group_.complete_time_ms    = arrivalTimeMs;
		this->current_timestamp_group_.last_system_time_ms = systemTimeMs;

		return calculatedDeltas;
	}

	void InterArrival::Reset()
	{
		this->num_consecutive_reordered_packets_ = 0;
		this->current_timestamp_group_           = TimestampGroup();
		this->prev_timestamp_group_              = TimestampGroup();
	}

	// Measures from the group's first timestamp, not its newest, so packets reordered inside a
	// group are still accepted.
	bool InterArrival::PacketInOrder(uint32_t timestamp)
	{
		if (this->current_timestamp_group_.IsFirstPacket())
		{
			return true;
		}

		const uint32_t diff = timestamp - this->current_timestamp_group_.first_timestamp;

		if (diff == 0x80000000u)
		{
			return timestamp > this->current_timestamp_group_.first_timestamp;
		}

		return diff < 0x80000000u;
	}

	bool InterArrival::NewTimestampGroup(int64_t arrivalTimeMs, uint32_t timestamp) const
	{
		if (this->current_timestamp_group_.IsFirstPacket())
		{
			return false;
		}
		// The burst test goes first, so a burst can stretch a group beyond its length in send
		// time.
		if (BelongsToBurst(arrivalTimeMs, timestamp))
		{
			return false;
		}

		const uint32_t timestampDiff = timestamp - this->current_timestamp_group_.first_timestamp;

		return timestampDiff > this->kTimestampGroupLengthTicks;
	}

	// Detects packets that queued up and then arrived together. If the last packet came at 100 ms
	// and this one, sent 10 ms later, comes at 102 ms, the propagation delta is 2 - 10 = -8 and it
	// joins, provided the group's first arrival is less than 100 ms back.
	bool InterArrival::BelongsToBurst(int64_t arrivalTimeMs, uint32_t timestamp) const
	{
		if (!this->burst_grouping_)
		{
			return false;
		}
		if (this->current_timestamp_group_.complete_time_ms < 0)
		{
			SV_ERROR(
			  "current_timestamp_group_.complete_time_ms < 0 [current_timestamp_group_.complete_time_ms:%" PRIi64
			  "]",
			  this->current_timestamp_group_.complete_time_ms);

			return false;
		}

		const int64_t arrivalTimeDeltaMs = arrivalTimeMs - this->current_timestamp_group_.complete_time_ms;
		const uint32_t timestampDiff     = timestamp - this->current_timestamp_group_.timestamp;
		const auto tsDeltaMs =
		  static_cast<int64_t>(this->timestamp_to_ms_coeff_ * timestampDiff + 0.5);

		// Sent within half a millisecond of the newest packet: it joins however late it arrives.
		if (tsDeltaMs == 0)
		{
			return true;
		}

		const auto propagationDeltaMs = static_cast<int32_t>(arrivalTimeDeltaMs - tsDeltaMs);

		return propagationDeltaMs < 0 && arrivalTimeDeltaMs <= BurstDeltaThresholdMs &&
		       arrivalTimeMs - this->current_timestamp_group_.first_arrival_ms < MaxBurstDurationMs;
	}
} // namespace webrtc
