// Estimates the bitrate a remote sender can use and reports it to an observer.
// IncomingPacketInfo() takes each packet through two paths: large early packets are kept as
// probes, whose clusters can raise the estimate directly, while group deltas run through
// InterArrival, OveruseEstimator and OveruseDetector. The detector's verdict and the measured
// incoming rate then drive the rate controller, which both paths share. TimeoutStreams() creates
// the grouping and the filter, so it has to run before a packet's SSRC is recorded.
#define SV_CLASS "webrtc::RemoteBitrateEstimatorAbsSendTime"

#include "libwebrtc/modules/remote_bitrate_estimator/remote_bitrate_estimator_abs_send_time.hpp"
#include "DepLibUV.hpp"
#include "Logger.hpp"
#include "libwebrtc/rtc_base/numerics/safe_conversions.hpp"
#include <cmath>

namespace webrtc
{
	namespace
	{
		constexpr int TimestampGroupLengthMs{ 5 };
		constexpr int AbsSendTimeFraction{ 18 };
		// The 24-bit send time has 18 fractional bits. Shifted up by 8 it fills 32 bits, and one
		// second becomes 1 << 26 = 67108864 ticks.
		constexpr int AbsSendTimeInterArrivalUpshift{ 8 };
		constexpr int InterArrivalShift{ AbsSendTimeFraction + AbsSendTimeInterArrivalUpshift };
		constexpr double TimestampToMs{ 1000.0 / static_cast<double>(1 << InterArrivalShift) };
		constexpr int MinClusterSize{ 4 };
		constexpr int MaxProbePackets{ 15 };
		constexpr int ExpectedNumberOfProbes{ 3 };
		constexpr int64_t StreamTimeOutMs{ 2000 };
		constexpr int64_t InitialProbingIntervalMs{ 2000 };
		constexpr size_t MinProbePacketSize{ 200u };
	} // namespace

	std::vector<uint32_t> Keys(const std::map<uint32_t, int64_t>& map)
	{
		std::vector<uint32_t> keys;

		keys.reserve(map.size());

		for (const auto& [key, value] : map)
		{
			keys.push_back(key);
		}

		return keys;
	}

	// Valid only after AddCluster() has turned the sums into means, and only with a non-zero mean
	// gap. 1000 bytes every 10 ms give 800000 bps.
	int Cluster::GetSendBitrateBps() const
	{
		return SaturatedCast<int32_t>(
		  static_cast<double>(static_cast<float>(this->mean_size) * 8.0f * 1000.0f / this->send_mean_ms));
	}

	int Cluster::GetRecvBitrateBps() const
	{
		return SaturatedCast<int32_t>(
		  static_cast<double>(static_cast<float>(this->mean_size) * 8.0f * 1000.0f / this->recv_mean_ms));
	}

	RemoteBitrateEstimatorAbsSendTime::RemoteBitrateEstimatorAbsSendTime(RemoteBitrateObserver* observer)
	  : RemoteBitrateEstimatorAbsSendTime(observer, [] { return DepLibUV::GetTimeMsInt64(); })
	{
	}

	// The incoming rate uses a 1000 ms window, and the factor 8000 turns bytes per millisecond
	// into bits per second. The grouping and the filter stay null until the first packet.
	RemoteBitrateEstimatorAbsSendTime::RemoteBitrateEstimatorAbsSendTime(
	  RemoteBitrateObserver* observer, Clock clockMs)
	  : clock_ms_(std::move(clockMs)),
	    observer_(observer),
	    detector_(&trial_based_config_),
	    incoming_bitrate_(1000, 8000.0f),
	    remote_rate_(&trial_based_config_)
	{
		SV_DEBUG_TAG(bwe, "RemoteBitrateEstimatorAbsSendTime: Instantiating.");
	}

	void RemoteBitrateEstimatorAbsSendTime::IncomingPacket(
	  int64_t arrivalTimeMs, size_t payloadSize, const RTC::RTP::Packet& packet, uint32_t absSendTime)
	{
		IncomingPacketInfo(arrivalTimeMs, absSendTime, payloadSize, packet.GetSsrc());
	}

	// The aggregate still holds sums here. Gaps of 5, 5 and 6 ms have a mean of 5.33, so a gap of
	// 7 joins the cluster and a gap of 8 does not.
	bool RemoteBitrateEstimatorAbsSendTime::IsWithinClusterBounds(int sendDeltaMs, const Cluster& clusterAggregate)
	{
		if (clusterAggregate.count == 0)
		{
			return true;
		}

		const float clusterMean = clusterAggregate.send_mean_ms / static_cast<float>(clusterAggregate.count);

		return std::fabs(static_cast<float>(sendDeltaMs) - clusterMean) < 2.5f;
	}

	// Divides the sums in place, so it must run once per cluster, and the count must not be zero.
	void RemoteBitrateEstimatorAbsSendTime::AddCluster(std::list<Cluster>* clusters, Cluster* cluster)
	{
		cluster->send_mean_ms /= static_cast<float>(cluster->count);
		cluster->recv_mean_ms /= static_cast<float>(cluster->count);
		cluster->mean_size /= static_cast<size_t>(cluster->count);
		clusters->push_back(*cluster);
	}

	void RemoteBitrateEstimatorAbsSendTime::ComputeClusters(std::list<Cluster>* clusters) const
	{
		Cluster current;
		int64_t prevSendTime{ -1 };
		int64_t prevRecvTime{ -1 };

		for (const auto& probe : this->probes_)
		{
			if (prevSendTime >= 0)
			{
				// Clusters are built from gaps between neighbouring probes, so a cluster of four
				// gaps takes five probes. The size added below is that of the later probe.
				const auto sendDeltaMs = static_cast<int>(probe.send_time_ms - prevSendTime);
				const auto recvDeltaMs = static_cast<int>(probe.recv_time_ms - prevRecvTime);

				if (sendDeltaMs >= 1 && recvDeltaMs >= 1)
				{
					++current.num_above_min_delta;
				}

				if (!IsWithinClusterBounds(sendDeltaMs, current))
				{
					if (current.count >= MinClusterSize && current.send_mean_ms > 0.0f && current.recv_mean_ms > 0.0f)
					{
						AddCluster(clusters, &current);
					}

					// The gap that did not fit becomes the first one of the new cluster.
					current = Cluster();
				}

				current.send_mean_ms += static_cast<float>(sendDeltaMs);
				current.recv_mean_ms += static_cast<float>(recvDeltaMs);
				current.mean_size += probe.payload_size;
				++current.count;
			}

			prevSendTime = probe.send_time_ms;
			prevRecvTime = probe.recv_time_ms;
		}

		// The last cluster has no following gap to close it, so it is added here.
		if (current.count >= MinClusterSize && current.send_mean_ms > 0.0f && current.recv_mean_ms > 0.0f)
		{
			AddCluster(clusters, &current);
		}
	}

	std::list<Cluster>::const_iterator RemoteBitrateEstimatorAbsSendTime::FindBestProbe(
	  const std::list<Cluster>& clusters) const
	{
		int highestProbeBitrateBps{ 0 };
		auto bestIt = clusters.end();

		for (auto it = clusters.begin(); it != clusters.end(); ++it)
		{
			if (it->send_mean_ms == 0 || it->recv_mean_ms == 0)
			{
				continue;
			}

			// More than half of the gaps must reach 1 ms on both sides, and the mean arrival gap
			// may be at most 2 ms longer or 5 ms shorter than the mean send gap. Probes sent 5 ms
			// apart and received 8 ms apart fail.
			if (
			  it->num_above_min_delta > it->count / 2 && (it->recv_mean_ms - it->send_mean_ms <= 2.0f) &&
			  (it->send_mean_ms - it->recv_mean_ms <= 5.0f))
			{
				const int probeBitrateBps = std::min(it->GetSendBitrateBps(), it->GetRecvBitrateBps());

				if (probeBitrateBps > highestProbeBitrateBps)
				{
					highestProbeBitrateBps = probeBitrateBps;
					bestIt                 = it;
				}
			}
			else
			{
				// The first cluster that fails ends the search, so later ones are not considered.
				// The best one found before it still counts.
				break;
			}
		}

		return bestIt;
	}

	// Rebuilds the clusters from all stored probes on each call. After an update the probes are
	// kept, so the next probe is judged together with them.
	RemoteBitrateEstimatorAbsSendTime::ProbeResult RemoteBitrateEstimatorAbsSendTime::ProcessClusters(int64_t nowMs)
	{
		std::list<Cluster> clusters;

		ComputeClusters(&clusters);

		if (clusters.empty())
		{
			// Keep the most recent probes only, in case they start a cluster.
			if (this->probes_.size() >= static_cast<size_t>(MaxProbePackets))
			{
				this->probes_.pop_front();
			}

			return ProbeResult::kNoUpdate;
		}

		const auto bestIt = FindBestProbe(clusters);

		if (bestIt != clusters.end())
		{
			const int probeBitrateBps = std::min(bestIt->GetSendBitrateBps(), bestIt->GetRecvBitrateBps());

			// Only a higher estimate counts: a probe result may fall short of
			// the link for many reasons.
			if (IsBitrateImproving(probeBitrateBps))
			{
				this->remote_rate_.SetEstimate(DataRate::BitsPerSec(probeBitrateBps), Timestamp::Millis(nowMs));

				return ProbeResult::kBitrateUpdated;
			}
		}

		// Not probing any more: forget the probes.
		if (clusters.size() >= static_cast<size_t>(ExpectedNumberOfProbes))
		{
			this->probes_.clear();
		}

		return ProbeResult::kNoUpdate;
	}

	// An equal bitrate is no improvement, and without an estimate a probe must be above zero.
	bool RemoteBitrateEstimatorAbsSendTime::IsBitrateImproving(int probeBitrateBps) const
	{
		const bool initialProbe = !this->remote_rate_.ValidEstimate() && probeBitrateBps > 0;
		const bool bitrateAboveEstimate =
		  this->remote_rate_.ValidEstimate() && probeBitrateBps > this->remote_rate_.LatestEstimate().bps();

		return initialProbe || bitrateAboveEstimate;
	}

	// Two time sources run through this method. arrivalTimeMs drives the rate window, the probes
	// and the delay filter, while the clock's nowMs drives stream timeouts, the probing period and
	// the timing of reports.
	void RemoteBitrateEstimatorAbsSendTime::IncomingPacketInfo(
	  int64_t arrivalTimeMs, uint32_t sendTime24bits, size_t payloadSize, uint32_t ssrc)
	{
		if (sendTime24bits >= (1u << 24))
		{
			SV_ERROR("invalid sendTime24bits value");

			return;
		}

		// Shift up so that the 24-bit clock wraps where the 32-bit one does.
		const uint32_t timestamp = sendTime24bits << AbsSendTimeInterArrivalUpshift;
		// The product needs 64 bits, since a 32-bit timestamp times 1000 would overflow. A send
		// time of 262144 shifts to 1 << 26 and gives 1000 ms.
		const auto sendTimeMs =
		  static_cast<int64_t>(static_cast<uint64_t>(timestamp) * 1000u / (uint64_t{ 1 } << InterArrivalShift));
		const int64_t nowMs = this->clock_ms_();

		// Reset the incoming rate after a silence.
		const std::optional<uint32_t> incomingBitrate = this->incoming_bitrate_.Rate(arrivalTimeMs);

		if (incomingBitrate)
		{
			this->incoming_bitrate_initialized_ = true;
		}
		else if (this->incoming_bitrate_initialized_)
		{
			this->incoming_bitrate_.Reset();
			this->incoming_bitrate_initialized_ = false;
		}

		this->incoming_bitrate_.Update(payloadSize, arrivalTimeMs);

		if (this->first_packet_time_ms_ == -1)
		{
			this->first_packet_time_ms_ = nowMs;
		}

		uint32_t tsDelta{ 0u };
		int64_t tDelta{ 0 };
		int sizeDelta{ 0 };
		bool updateEstimate{ false };
		uint32_t targetBitrateBps{ 0u };

		// Must come before the SSRC is recorded: the grouping and the filter are created only
		// while the map is empty, and the first packet would otherwise reach them as null
		// pointers.
		TimeoutStreams(nowMs);

		this->ssrcs_[ssrc] = nowMs;

		// Probes are only looked for at start-up or without an estimate.
		if (
		  payloadSize > MinProbePacketSize &&
		  (!this->remote_rate_.ValidEstimate() || nowMs - this->first_packet_time_ms_ < InitialProbingIntervalMs))
		{
			this->probes_.push_back({ sendTimeMs, arrivalTimeMs, payloadSize });
			++this->total_probes_received_;

			// A probe that moved the estimate is reported at once.
			if (ProcessClusters(nowMs) == ProbeResult::kBitrateUpdated)
			{
				updateEstimate = true;
			}
		}

		if (this->inter_arrival_->ComputeDeltas(
		      timestamp, arrivalTimeMs, nowMs, payloadSize, &tsDelta, &tDelta, &sizeDelta))
		{
			const double tsDeltaMs = (1000.0 * tsDelta) / (1 << InterArrivalShift);

			// State() still holds the verdict from the previous deltas here; Detect() then updates
			// it from the new offset.
			this->estimator_->Update(tDelta, tsDeltaMs, sizeDelta, this->detector_.State(), arrivalTimeMs);
			this->detector_.Detect(
			  this->estimator_->offset(),
			  tsDeltaMs,
			  static_cast<int>(this->estimator_->num_of_deltas()),
			  arrivalTimeMs);
		}

		if (!updateEstimate)
		{
			// Periodically, and on overuse when it is time to reduce again.
			if (
			  this->last_update_ms_ == -1 ||
			  nowMs - this->last_update_ms_ > this->remote_rate_.GetFeedbackInterval().ms())
			{
				updateEstimate = true;
			}
			else if (this->detector_.State() == BandwidthUsage::kBwOverusing)
			{
				const std::optional<uint32_t> incomingRate = this->incoming_bitrate_.Rate(arrivalTimeMs);

				if (
				  incomingRate &&
				  this->remote_rate_.TimeToReduceFurther(Timestamp::Millis(nowMs), DataRate::BitsPerSec(*incomingRate)))
				{
					updateEstimate = true;
				}
			}
		}

		// Reads the rate again so that it includes this packet. Without a rate the controller is
		// still updated, but with an empty throughput.
		if (updateEstimate)
		{
			const std::optional<uint32_t> incomingRate = this->incoming_bitrate_.Rate(arrivalTimeMs);
			std::optional<DataRate> throughput;

			if (incomingRate)
			{
				throughput = DataRate::BitsPerSec(*incomingRate);
			}

			const RateControlInput input(this->detector_.State(), throughput);

			targetBitrateBps = static_cast<uint32_t>(
			  std::clamp<int64_t>(this->remote_rate_.Update(&input, Timestamp::Millis(nowMs)).bps(), 0, UINT32_MAX));
			// Without a valid estimate nothing is reported and the last update time stays put, so
			// a following packet can try again.
			updateEstimate = this->remote_rate_.ValidEstimate();
		}

		if (updateEstimate)
		{
			this->last_update_ms_ = nowMs;
			this->observer_->OnRembServerAvailableBitrate(this, Keys(this->ssrcs_), targetBitrateBps);
		}
	}

	// A stream silent for exactly 2000 ms is kept; it goes at 2001. The group length passed below
	// is (5 << 26) / 1000 = 335544 ticks, about 5 ms.
	void RemoteBitrateEstimatorAbsSendTime::TimeoutStreams(int64_t nowMs)
	{
		for (auto it = this->ssrcs_.begin(); it != this->ssrcs_.end();)
		{
			if (nowMs - it->second > StreamTimeOutMs)
			{
				it = this->ssrcs_.erase(it);
			}
			else
			{
				++it;
			}
		}

		if (this->ssrcs_.empty())
		{
			// All streams silent (or the first packet): start the grouping and
			// the filter afresh; the rate controller keeps its estimate.
			this->inter_arrival_ = std::make_unique<InterArrival>(
			  (TimestampGroupLengthMs << InterArrivalShift) / 1000, TimestampToMs, true);
			this->estimator_ = std::make_unique<OveruseEstimator>(OverUseDetectorOptions());
		}
	}

	// Removing the last stream makes the next accepted packet rebuild the grouping and the filter
	// in TimeoutStreams().
	void RemoteBitrateEstimatorAbsSendTime::RemoveStream(uint32_t ssrc)
	{
		this->ssrcs_.erase(ssrc);
	}

	// On false both outputs are untouched. With an estimate but no streams it returns true with an
	// empty list and a bitrate of 0.
	bool RemoteBitrateEstimatorAbsSendTime::LatestEstimate(std::vector<uint32_t>* ssrcs, uint32_t* bitrateBps) const
	{
		if (!this->remote_rate_.ValidEstimate())
		{
			return false;
		}

		*ssrcs = Keys(this->ssrcs_);

		if (this->ssrcs_.empty())
		{
			*bitrateBps = 0u;
		}
		else
		{
			*bitrateBps = static_cast<uint32_t>(
			  std::clamp<int64_t>(this->remote_rate_.LatestEstimate().bps(), 0, UINT32_MAX));
		}

		return true;
	}

	void RemoteBitrateEstimatorAbsSendTime::SetMinBitrate(int minBitrateBps)
	{
		this->remote_rate_.SetMinBitrate(DataRate::BitsPerSec(minBitrateBps));
	}
} // namespace webrtc
