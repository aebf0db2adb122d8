#ifndef SV_LIBWEBRTC_MODULES_PACING_BITRATE_PROBER_HPP
#define SV_LIBWEBRTC_MODULES_PACING_BITRATE_PROBER_HPP

#include "libwebrtc/api/transport/network_types.hpp"
#include "libwebrtc/rtc_base/experiments/field_trial_parser.hpp"
#include "libwebrtc/rtc_base/experiments/field_trial_units.hpp"
#include "libwebrtc/system_wrappers/webrtc_key_value_config.hpp"
#include <cstddef>
#include <cstdint>
#include <optional>
#include <queue>

namespace webrtc
{
	struct BitrateProberConfig
	{
		explicit BitrateProberConfig(const WebRtcKeyValueConfig* keyValueConfig);
		BitrateProberConfig(const BitrateProberConfig&) = default;

		// Probes per cluster.
		FieldTrialParameter<int> min_probe_packets_sent;
		// Basis of the recommended probe size.
		FieldTrialParameter<TimeDelta> min_probe_delta;
		// Basis of the minimum bytes per cluster.
		FieldTrialParameter<TimeDelta> min_probe_duration;
		// How late a probe may be before it is abandoned.
		FieldTrialParameter<TimeDelta> max_probe_delay;
	};

	// Paces the probe packets of the queued clusters so that the bytes sent
	// follow each cluster's target rate.
	class BitrateProber
	{
	public:
		explicit BitrateProber(const WebRtcKeyValueConfig& keyValueConfig);

	public:
		void SetEnabled(bool enable);
		// True while a cluster is being sent.
		bool IsProbing() const;
		// A packet large enough starts probing of a queued cluster.
		void OnIncomingPacket(size_t packetSize);
		void CreateProbeCluster(int bitrateBps, int64_t nowMs, int clusterId);
		// Milliseconds until the next probe is due, or -1 when none is pending.
		int TimeUntilNextProbe(int64_t nowMs);
		// Pacing information of the cluster being sent.
		std::optional<PacedPacketInfo> CurrentCluster() const;
		// Bytes worth sending at once (two probe deltas at the cluster rate).
		size_t RecommendedMinProbeSize() const;
		// Called for every probe packet sent.
		void ProbeSent(int64_t nowMs, size_t bytes);

	private:
		enum class ProbingState : int32_t
		{
			kDisabled  = 0,
			kInactive  = 1,
			kActive    = 2,
			kSuspended = 3,
		};

		struct ProbeCluster
		{
			PacedPacketInfo pace_info;
			int sent_probes{ 0 };
			int sent_bytes{ 0 };
			int64_t time_created_ms{ -1 };
			// Empty until the first probe is sent. Kept apart from the time
			// value itself: a caller's clock may legitimately read 0.
			std::optional<int64_t> time_started_ms;
		};

	private:
		int64_t GetNextProbeTime(const ProbeCluster& cluster) const;

	private:
		ProbingState probing_state_{ ProbingState::kDisabled };
		std::queue<ProbeCluster> clusters_;
		int64_t next_probe_time_ms_{ -1 };
		int total_probe_count_{ 0 };
		int total_failed_probe_count_{ 0 };
		BitrateProberConfig config_;
	};
} // namespace webrtc

#endif
