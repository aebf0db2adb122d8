#define SV_CLASS "webrtc::ProbeBitrateEstimator"

#include "libwebrtc/modules/congestion_controller/goog_cc/probe_bitrate_estimator.hpp"
#include "Logger.hpp"
#include <algorithm>
#include <cmath>

namespace webrtc
{
	namespace
	{
		// Share of a cluster's minimum probes and bytes that must have arrived.
		constexpr double MinReceivedProbesRatio{ .80 };
		constexpr double MinReceivedBytesRatio{ .80 };
		// Longest send or receive interval of a cluster that is trusted.
		constexpr TimeDelta MaxProbeInterval{ TimeDelta::Seconds(1) };
		// A receive rate more than this many times the send rate is not
		// plausible.
		constexpr double MaxValidRatio{ 2.0f };
		// A receive rate below this share of the send rate means the link is
		// saturated: the result is then a bit below the receive rate.
		constexpr double MinRatioForUnsaturatedLink{ 0.9f };
		constexpr double TargetUtilizationFraction{ 0.95f };
		// Clusters are forgotten this long after their last receive.
		constexpr TimeDelta MaxClusterHistory{ TimeDelta::Seconds(1) };
	} // namespace

	std::optional<DataRate> ProbeBitrateEstimator::HandleProbeAndEstimateBitrate(
	  const PacketResult& packetFeedback)
	{
		const int clusterId = packetFeedback.sent_packet.pacing_info.probe_cluster_id;

		if (clusterId == PacedPacketInfo::kNotAProbe)
		{
			SV_ERROR("cluster_id == kNotAProbe");

			return std::nullopt;
		}

		EraseOldClusters(packetFeedback.receive_time);

		AggregatedCluster* cluster = &this->clusters_[clusterId];

		if (packetFeedback.sent_packet.send_time < cluster->first_send)
		{
			cluster->first_send = packetFeedback.sent_packet.send_time;
		}
		if (packetFeedback.sent_packet.send_time > cluster->last_send)
		{
			cluster->last_send      = packetFeedback.sent_packet.send_time;
			cluster->size_last_send = packetFeedback.sent_packet.size;
		}
		if (packetFeedback.receive_time < cluster->first_receive)
		{
			cluster->first_receive      = packetFeedback.receive_time;
			cluster->size_first_receive = packetFeedback.sent_packet.size;
		}
		if (packetFeedback.receive_time > cluster->last_receive)
		{
			cluster->last_receive = packetFeedback.receive_time;
		}

		cluster->size_total += packetFeedback.sent_packet.size;
		cluster->num_probes += 1;

		if (packetFeedback.sent_packet.pacing_info.probe_cluster_min_probes < 1)
		{
			SV_ERROR("probe_cluster_min_probes must be > 0");

			return std::nullopt;
		}
		if (packetFeedback.sent_packet.pacing_info.probe_cluster_min_bytes < 1)
		{
			SV_ERROR("probe_cluster_min_bytes must be > 0");

			return std::nullopt;
		}

		const auto minProbes = static_cast<int>(
		  packetFeedback.sent_packet.pacing_info.probe_cluster_min_probes * MinReceivedProbesRatio);
		const DataSize minSize = DataSize::Bytes(
		  static_cast<int64_t>(packetFeedback.sent_packet.pacing_info.probe_cluster_min_bytes)) *
		                         MinReceivedBytesRatio;

		if (cluster->num_probes < minProbes || cluster->size_total < minSize)
		{
			return std::nullopt;
		}

		const TimeDelta sendInterval    = cluster->last_send - cluster->first_send;
		const TimeDelta receiveInterval = cluster->last_receive - cluster->first_receive;

		if (
		  sendInterval.IsInfinite() || sendInterval <= TimeDelta::Zero() || sendInterval > MaxProbeInterval ||
		  receiveInterval.IsInfinite() || receiveInterval <= TimeDelta::Zero() ||
		  receiveInterval > MaxProbeInterval)
		{
			return std::nullopt;
		}

		// The last sent packet is not part of the send interval (it only ends
		// it), nor the first received packet part of the receive interval.
		const DataSize sendSize    = cluster->size_total - cluster->size_last_send;
		const DataRate sendRate    = sendSize / sendInterval;
		const DataSize receiveSize = cluster->size_total - cluster->size_first_receive;
		const DataRate receiveRate = receiveSize / receiveInterval;
		const double ratio         = receiveRate / sendRate;

		if (ratio > MaxValidRatio)
		{
			return std::nullopt;
		}

		DataRate res = std::min(sendRate, receiveRate);

		// A receive rate clearly below the send rate means the probe filled the
		// link: aim a bit below what got through.
		if (receiveRate < sendRate * MinRatioForUnsaturatedLink)
		{
			res = receiveRate * TargetUtilizationFraction;
		}

		this->last_estimate_       = res;
		this->estimated_data_rate_ = res;

		return res;
	}

	std::optional<DataRate> ProbeBitrateEstimator::FetchAndResetLastEstimatedBitrate()
	{
		std::optional<DataRate> estimatedDataRate = this->estimated_data_rate_;

		this->estimated_data_rate_.reset();

		return estimatedDataRate;
	}

	void ProbeBitrateEstimator::EraseOldClusters(Timestamp timestamp)
	{
		for (auto it = this->clusters_.begin(); it != this->clusters_.end();)
		{
			if (it->second.last_receive + MaxClusterHistory < timestamp)
			{
				it = this->clusters_.erase(it);
			}
			else
			{
				++it;
			}
		}
	}
} // namespace webrtc
