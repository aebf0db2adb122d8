/*
 * Declares the interface of a receive-side bitrate estimator, its observer, and an implementation
 * based on absolute send times. Packets enter through IncomingPacket() or IncomingPacketInfo(),
 * and a new bitrate leaves through the observer within that same call; LatestEstimate() reads the
 * current one on demand. The implementation holds per-stream times, stored probes, the delay
 * filter chain and one rate controller for all streams. It takes no locks, so calls must be
 * serialized.
 */
#ifndef SV_LIBWEBRTC_MODULES_REMOTE_BITRATE_ESTIMATOR_REMOTE_BITRATE_ESTIMATOR_ABS_SEND_TIME_HPP
#define SV_LIBWEBRTC_MODULES_REMOTE_BITRATE_ESTIMATOR_REMOTE_BITRATE_ESTIMATOR_ABS_SEND_TIME_HPP

#include "RTC/RTP/Packet.hpp"
#include "libwebrtc/modules/remote_bitrate_estimator/aimd_rate_control.hpp"
#include "libwebrtc/modules/remote_bitrate_estimator/inter_arrival.hpp"
#include "libwebrtc/modules/remote_bitrate_estimator/overuse_estimator.hpp"
#include "libwebrtc/rtc_base/rate_statistics.hpp"
#include "libwebrtc/system_wrappers/field_trial_based_config.hpp"
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <vector>

namespace webrtc
{
	class RemoteBitrateEstimator;

	class RemoteBitrateObserver
	{
	public:
		// Runs inside the processing of a packet, so the estimator must not be destroyed from
		// here. The bitrate is one total for all listed SSRCs.
		virtual void OnRembServerAvailableBitrate(
		  const RemoteBitrateEstimator* remoteBitrateEstimator, const std::vector<uint32_t>& ssrcs, uint32_t bitrate) = 0;
		virtual ~RemoteBitrateObserver() = default;
	};

	struct ReceiveBandwidthEstimatorStats
	{
	};

	class RemoteBitrateEstimator
	{
	public:
		virtual ~RemoteBitrateEstimator() = default;

		virtual void IncomingPacket(
		  int64_t arrivalTimeMs, size_t payloadSize, const RTC::RTP::Packet& packet, uint32_t absSendTime) = 0;
		virtual void RemoveStream(uint32_t ssrc)                                                 = 0;
		virtual bool LatestEstimate(std::vector<uint32_t>* ssrcs, uint32_t* bitrateBps) const   = 0;
		virtual bool GetStats(ReceiveBandwidthEstimatorStats* /*output*/) const
		{
			return false;
		}
		virtual void SetMinBitrate(int minBitrateBps) = 0;
	};

	std::vector<uint32_t> Keys(const std::map<uint32_t, int64_t>& map);

	struct Probe
	{
		int64_t send_time_ms;
		int64_t recv_time_ms;
		size_t payload_size;
	};

	// While ComputeClusters() fills a cluster, the mean fields hold sums; AddCluster() divides
	// them by the count. The count is the number of gaps between probes, not of probes.
	struct Cluster
	{
		int GetSendBitrateBps() const;
		int GetRecvBitrateBps() const;

		float send_mean_ms{ 0.0f };
		float recv_mean_ms{ 0.0f };
		size_t mean_size{ 0u };
		int count{ 0 };
		// Gaps of at least 1 ms both when sent and on arrival.
		int num_above_min_delta{ 0 };
	};

	// Receive-side estimate of what the path from a remote sender carries,
	// from the abs-send-time of the packets it sends (for REMB).
	class RemoteBitrateEstimatorAbsSendTime : public RemoteBitrateEstimator
	{
	public:
		// Milliseconds on the loop's monotonic clock.
		using Clock = std::function<int64_t()>;

	public:
		explicit RemoteBitrateEstimatorAbsSendTime(RemoteBitrateObserver* observer);
		RemoteBitrateEstimatorAbsSendTime(RemoteBitrateObserver* observer, Clock clockMs);

	public:
		void IncomingPacket(
		  int64_t arrivalTimeMs, size_t payloadSize, const RTC::RTP::Packet& packet, uint32_t absSendTime) override;
		void RemoveStream(uint32_t ssrc) override;
		bool LatestEstimate(std::vector<uint32_t>* ssrcs, uint32_t* bitrateBps) const override;
		void SetMinBitrate(int minBitrateBps) override;

		// The same as IncomingPacket() without a packet.
		void IncomingPacketInfo(int64_t arrivalTimeMs, uint32_t sendTime24bits, size_t payloadSize, uint32_t ssrc);

	private:
		enum class ProbeResult
		{
			kBitrateUpdated,
			kNoUpdate
		};

	private:
		static bool IsWithinClusterBounds(int sendDeltaMs, const Cluster& clusterAggregate);
		static void AddCluster(std::list<Cluster>* clusters, Cluster* cluster);
		void ComputeClusters(std::list<Cluster>* clusters) const;
		// The iterator points into the given list and must not outlive it; it equals end() when no
		// cluster qualifies.
		std::list<Cluster>::const_iterator FindBestProbe(const std::list<Cluster>& clusters) const;
		ProbeResult ProcessClusters(int64_t nowMs);
		bool IsBitrateImproving(int probeBitrateBps) const;
		void TimeoutStreams(int64_t nowMs);

	private:
		const Clock clock_ms_;
		// Must stay declared before the detector and the rate controller, which receive its
		// address while being constructed; the detector reads it right then.
		const FieldTrialBasedConfig trial_based_config_;
		// Not owned, and called without a null check, so it must outlive the estimator.
		RemoteBitrateObserver* const observer_;
		std::unique_ptr<InterArrival> inter_arrival_;
		std::unique_ptr<OveruseEstimator> estimator_;
		// Not recreated with the grouping and the filter, so its verdict and threshold carry over
		// a silence.
		OveruseDetector detector_;
		RateStatistics incoming_bitrate_;
		// Tells a rate that was lost after a silence from one that has not formed yet; only the
		// former resets the statistics.
		bool incoming_bitrate_initialized_{ false };
		std::list<Probe> probes_;
		size_t total_probes_received_{ 0u };
		// Set once and kept through silences, so the initial probing period does not start again.
		int64_t first_packet_time_ms_{ -1 };
		int64_t last_update_ms_{ -1 };
		// Maps an SSRC to the time its last packet was processed.
		std::map<uint32_t, int64_t> ssrcs_;
		AimdRateControl remote_rate_;
	};
} // namespace webrtc

#endif
