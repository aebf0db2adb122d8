// Paces groups of probe packets, called clusters, so that the bytes sent follow the target bitrate
// of the cluster at the front of the queue. CreateProbeCluster queues a cluster and activates
// probing; the caller then asks TimeUntilNextProbe when to send and reports each probe through
// ProbeSent. That call schedules the next probe and removes the cluster once its minimums are met.
// An empty queue suspends probing until another cluster is created.
#define SV_CLASS "webrtc::BitrateProber"

#include "libwebrtc/modules/pacing/bitrate_prober.hpp"
#include "Logger.hpp"
#include <algorithm>
#include <cinttypes>

namespace webrtc
{
	namespace
	{
		// A cluster not sent within this time is dropped when the next one is
		// created.
		constexpr int64_t ProbeClusterTimeoutMs{ 5000 };
		// Smallest packet that may start probing.
		constexpr size_t MinProbePacketSize{ 200u };
	} // namespace

	BitrateProberConfig::BitrateProberConfig(const WebRtcKeyValueConfig* keyValueConfig)
	  : min_probe_packets_sent("min_probe_packets_sent", 5),
	    min_probe_delta("min_probe_delta", TimeDelta::Millis(1)),
	    min_probe_duration("min_probe_duration", TimeDelta::Millis(15)),
	    max_probe_delay("max_probe_delay", TimeDelta::Millis(3))
	{
		ParseFieldTrial(
		  { &this->min_probe_packets_sent,
		    &this->min_probe_delta,
		    &this->min_probe_duration,
		    &this->max_probe_delay },
		  keyValueConfig->Lookup("WebRTC-Bwe-ProbingConfiguration"));
		// Parsed second into the same parameters, so a value given here replaces one from the
		// first trial.
		ParseFieldTrial(
		  { &this->min_probe_packets_sent,
		    &this->min_probe_delta,
		    &this->min_probe_duration,
		    &this->max_probe_delay },
		  keyValueConfig->Lookup("WebRTC-Bwe-ProbingBehavior"));
	}

	BitrateProber::BitrateProber(const WebRtcKeyValueConfig& keyValueConfig) : config_(&keyValueConfig)
	{
		// The state starts as disabled, in which CreateProbeCluster refuses to queue anything.
		SetEnabled(true);
	}

	void BitrateProber::SetEnabled(bool enable)
	{
		if (enable)
		{
			// Enabling twice must not reset a prober that is already active or suspended.
			if (this->probing_state_ == ProbingState::kDisabled)
			{
				this->probing_state_ = ProbingState::kInactive;

				SV_DEBUG_TAG(bwe, "Bandwidth probing enabled, set to inactive");
			}
		}
		else
		{
			// The queue is kept, so after enabling again the remaining clusters wait for a large
			// enough packet or a new cluster.
			this->probing_state_ = ProbingState::kDisabled;

			SV_DEBUG_TAG(bwe, "Bandwidth probing disabled");
		}
	}

	bool BitrateProber::IsProbing() const
	{
		return this->probing_state_ == ProbingState::kActive;
	}

	void BitrateProber::OnIncomingPacket(size_t packetSize)
	{
		// Probing starts only with a packet large enough to be a probe.
		if (
		  this->probing_state_ == ProbingState::kInactive && !this->clusters_.empty() &&
		  packetSize >= std::min<size_t>(RecommendedMinProbeSize(), MinProbePacketSize))
		{
			// Send the next probe right away.
			this->next_probe_time_ms_ = -1;
			this->probing_state_      = ProbingState::kActive;
		}
	}

	void BitrateProber::CreateProbeCluster(int bitrateBps, int64_t nowMs, int clusterId)
	{
		if (this->probing_state_ == ProbingState::kDisabled)
		{
			SV_ERROR("probing disabled");

			return;
		}
		if (bitrateBps <= 0)
		{
			SV_ERROR("bitrate must be > 0");

			return;
		}

		this->total_probe_count_++;

		// Looking at the front is enough because clusters are queued in order of creation. One
		// that is exactly 5000 ms old is still kept.
		while (!this->clusters_.empty() && nowMs - this->clusters_.front().time_created_ms > ProbeClusterTimeoutMs)
		{
			this->clusters_.pop();
			this->total_failed_probe_count_++;
		}

		ProbeCluster cluster;

		cluster.time_created_ms                    = nowMs;
		cluster.pace_info.probe_cluster_min_probes = this->config_.min_probe_packets_sent.Get();
		// Bits per second times milliseconds, divided by 8000, gives bytes: 1000000 bps over the
		// default 15 ms is 1875 bytes. The product is 64-bit because at 15 ms it would exceed 32
		// bits from about 143 Mbps.
		cluster.pace_info.probe_cluster_min_bytes  = static_cast<int32_t>(
      static_cast<int64_t>(bitrateBps) * this->config_.min_probe_duration->ms() / 8000);
		cluster.pace_info.send_bitrate_bps = bitrateBps;
		cluster.pace_info.probe_cluster_id = clusterId;

		// A negative configured duration ends up here; returning before the push keeps such a
		// cluster out of the queue.
		if (cluster.pace_info.probe_cluster_min_bytes < 0)
		{
			SV_ERROR("cluster min bytes must be >= 0");

			return;
		}

		this->clusters_.push(cluster);

		// A new cluster starts probing at once, without waiting for a packet.
		if (this->probing_state_ != ProbingState::kActive)
		{
			// When probing is already active, the schedule of the running cluster is left alone.
			this->probing_state_      = ProbingState::kActive;
			this->next_probe_time_ms_ = -1;
		}
	}

	int BitrateProber::TimeUntilNextProbe(int64_t nowMs)
	{
		// Probing is not active or probing is already complete.
		if (this->probing_state_ != ProbingState::kActive || this->clusters_.empty())
		{
			return -1;
		}

		int timeUntilProbeMs{ 0 };

		if (this->next_probe_time_ms_ >= 0)
		{
			timeUntilProbeMs = static_cast<int>(this->next_probe_time_ms_ - nowMs);

			// With the default delay of 3 ms, a probe due at 100 is still sent at 103 but refused
			// at 104. Neither the state nor the queue changes, so IsProbing stays true.
			if (timeUntilProbeMs < -this->config_.max_probe_delay->ms())
			{
				SV_WARN_TAG(
				  bwe,
				  "probe delay too high [next_ms:%" PRIi64 ", now_ms:%" PRIi64 "]",
				  this->next_probe_time_ms_,
				  nowMs);

				return -1;
			}
		}

		return std::max(timeUntilProbeMs, 0);
	}

	std::optional<PacedPacketInfo> BitrateProber::CurrentCluster() const
	{
		if (this->clusters_.empty() || this->probing_state_ != ProbingState::kActive)
		{
			return std::nullopt;
		}

		return this->clusters_.front().pace_info;
	}

	size_t BitrateProber::RecommendedMinProbeSize() const
	{
		if (this->clusters_.empty())
		{
			return 0u;
		}

		// At 900000 bps and the default delta of 1 ms this is 900000 * 2 * 1 / 8000 = 225 bytes,
		// so OnIncomingPacket asks for 200; at 300000 bps it is 75 and that lower value applies.
		const int64_t size = static_cast<int64_t>(this->clusters_.front().pace_info.send_bitrate_bps) * 2 *
		                     this->config_.min_probe_delta->ms() / 8000;

		return static_cast<size_t>(std::max<int64_t>(size, 0));
	}

	void BitrateProber::ProbeSent(int64_t nowMs, size_t bytes)
	{
		if (this->probing_state_ != ProbingState::kActive)
		{
			SV_ERROR("probing not active");

			return;
		}
		if (bytes == 0u)
		{
			SV_ERROR("bytes must be > 0");

			return;
		}

		if (!this->clusters_.empty())
		{
			ProbeCluster* cluster = &this->clusters_.front();

			if (cluster->sent_probes == 0)
			{
				if (cluster->time_started_ms.has_value())
				{
					SV_ERROR("cluster started time must be -1");

					return;
				}

				// All later probes of the cluster are timed from this moment.
				cluster->time_started_ms = nowMs;
			}

			cluster->sent_bytes += static_cast<int>(bytes);
			cluster->sent_probes += 1;
			// This time also holds for the first probe of the next cluster, which therefore waits
			// until the bytes of this one have had their share of time.
			this->next_probe_time_ms_ = GetNextProbeTime(*cluster);

			// Both minimums must be met: at 1000000 bps two probes of 1200 bytes pass the 1875
			// bytes, but with the defaults five probes are still needed.
			if (
			  cluster->sent_bytes >= cluster->pace_info.probe_cluster_min_bytes &&
			  cluster->sent_probes >= cluster->pace_info.probe_cluster_min_probes)
			{
				// The cluster pointer refers to the front element and must not be used after this.
				this->clusters_.pop();
			}

			if (this->clusters_.empty())
			{
				this->probing_state_ = ProbingState::kSuspended;
			}
		}
	}

	int64_t BitrateProber::GetNextProbeTime(const ProbeCluster& cluster) const
	{
		SV_ASSERT(
		  cluster.pace_info.send_bitrate_bps > 0, "cluster.pace_info.send_bitrate_bps must be > 0");
		SV_ASSERT(cluster.time_started_ms.has_value(), "cluster must have been started");

		// Next probe time: when the bytes sent so far take, at the cluster's
		// rate, from the cluster's start (rounded to nearest millisecond).
		const int64_t bitrate = cluster.pace_info.send_bitrate_bps;
		// Adding half the bitrate rounds to nearest: 1200 bytes at 900000 bps take 10.67 ms, which
		// becomes 11.
		const int64_t delta   = (8000 * static_cast<int64_t>(cluster.sent_bytes) + bitrate / 2) / bitrate;

		// Counting from the start rather than from the previous probe keeps rounding and late
		// sends from adding up.
		return *cluster.time_started_ms + delta;
	}
} // namespace webrtc
