#ifndef SV_LIBWEBRTC_MODULES_CONGESTION_CONTROLLER_GOOG_CC_PROBE_CONTROLLER_HPP
#define SV_LIBWEBRTC_MODULES_CONGESTION_CONTROLLER_GOOG_CC_PROBE_CONTROLLER_HPP

#include "libwebrtc/api/transport/network_types.hpp"
#include "libwebrtc/rtc_base/experiments/field_trial_parser.hpp"
#include "libwebrtc/rtc_base/experiments/field_trial_units.hpp"
#include "libwebrtc/system_wrappers/webrtc_key_value_config.hpp"
#include <cstdint>
#include <optional>
#include <vector>

namespace webrtc
{
	struct ProbeControllerConfig
	{
		explicit ProbeControllerConfig(const WebRtcKeyValueConfig* keyValueConfig);
		ProbeControllerConfig(const ProbeControllerConfig&) = default;

		// Exponential probing at start-up, x the start bitrate.
		FieldTrialParameter<double> first_exponential_probe_scale;
		FieldTrialOptional<double> second_exponential_probe_scale;
		FieldTrialParameter<double> further_exponential_probe_scale;
		FieldTrialParameter<double> further_probe_threshold;
		// ALR probing.
		FieldTrialParameter<TimeDelta> alr_probing_interval;
		FieldTrialParameter<double> alr_probe_scale;
		// Probing when the allocation rises, x the max total allocated bitrate.
		FieldTrialOptional<double> first_allocation_probe_scale;
		FieldTrialOptional<double> second_allocation_probe_scale;
		FieldTrialFlag allocation_allow_further_probing;
	};

	// Plans probe clusters: exponential probing at start-up, further probing
	// while results keep rising, probing toward a raised maximum or
	// allocation, periodic probing in ALR, and one probe after a large drop.
	class ProbeController
	{
	public:
		explicit ProbeController(const WebRtcKeyValueConfig* keyValueConfig);

	public:
		std::vector<ProbeClusterConfig> SetBitrates(
		  int64_t minBitrateBps, int64_t startBitrateBps, int64_t maxBitrateBps, int64_t atTimeMs);
		// The total bitrate the streams may use, as opposed to the maximum.
		std::vector<ProbeClusterConfig> OnMaxTotalAllocatedBitrate(
		  int64_t maxTotalAllocatedBitrate, int64_t atTimeMs);
		std::vector<ProbeClusterConfig> OnNetworkAvailability(NetworkAvailability msg);
		std::vector<ProbeClusterConfig> SetEstimatedBitrate(int64_t bitrateBps, int64_t atTimeMs);
		void EnablePeriodicAlrProbing(bool enable);
		void SetAlrStartTimeMs(std::optional<int64_t> alrStartTime);
		void SetAlrEndedTimeMs(int64_t alrEndTime);
		std::vector<ProbeClusterConfig> RequestProbe(int64_t atTimeMs);
		// Sets a new maximum probing bitrate, without generating a probe.
		void SetMaxBitrate(int64_t maxBitrateBps);
		// Resets the controller to its initial state; keeps the cluster ids
		// increasing.
		void Reset(int64_t atTimeMs);
		std::vector<ProbeClusterConfig> Process(int64_t atTimeMs);

	public:
		enum class State : int32_t
		{
			// Initial state where no probing has been triggered yet.
			kInit = 0,
			// Waiting for the result of the last probing.
			kWaitingForProbingResult = 1,
			// Probing is complete.
			kProbingComplete = 2,
		};

		State state() const
		{
			return this->state_;
		}
		int64_t min_bitrate_to_probe_further_bps() const
		{
			return this->min_bitrate_to_probe_further_bps_;
		}

	private:
		std::vector<ProbeClusterConfig> InitiateExponentialProbing(int64_t atTimeMs);
		std::vector<ProbeClusterConfig> InitiateProbing(
		  int64_t nowMs, std::vector<int64_t> bitratesToProbe, bool probeFurther);

	private:
		bool network_available_{ true };
		State state_{ State::kInit };
		int64_t min_bitrate_to_probe_further_bps_{ 0 };
		int64_t time_last_probing_initiated_ms_{ 0 };
		int64_t estimated_bitrate_bps_{ 0 };
		int64_t start_bitrate_bps_{ 0 };
		int64_t max_bitrate_bps_{ 0 };
		int64_t last_bwe_drop_probing_time_ms_{ 0 };
		std::optional<int64_t> alr_start_time_ms_;
		std::optional<int64_t> alr_end_time_ms_;
		bool enable_periodic_alr_probing_{ false };
		int64_t time_of_last_large_drop_ms_{ 0 };
		int64_t bitrate_before_last_large_drop_bps_{ 0 };
		int64_t max_total_allocated_bitrate_{ 0 };
		const bool in_rapid_recovery_experiment_;
		const bool limit_probes_with_allocateable_rate_;
		const bool allocation_probing_only_in_alr_;
		int32_t next_probe_cluster_id_{ 1 };
		ProbeControllerConfig config_;
	};
} // namespace webrtc

#endif
