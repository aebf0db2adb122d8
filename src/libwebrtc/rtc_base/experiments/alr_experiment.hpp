#ifndef SV_LIBWEBRTC_RTC_BASE_EXPERIMENTS_ALR_EXPERIMENT_HPP
#define SV_LIBWEBRTC_RTC_BASE_EXPERIMENTS_ALR_EXPERIMENT_HPP

#include "libwebrtc/system_wrappers/webrtc_key_value_config.hpp"
#include <cstdint>
#include <optional>
#include <string_view>

namespace webrtc
{
	// Application-limited-region settings read from a trial whose group is a
	// fixed list of seven numbers.
	struct AlrExperimentSettings
	{
	public:
		static constexpr const char* kScreenshareProbingBweExperimentName{
			"WebRTC-ProbingScreenshareBwe"
		};
		static constexpr const char* kStrictPacingAndProbingExperimentName{
			"WebRTC-StrictPacingAndProbing"
		};

	public:
		static std::optional<AlrExperimentSettings> CreateFromFieldTrial(std::string_view experimentName);
		static std::optional<AlrExperimentSettings> CreateFromFieldTrial(
		  const WebRtcKeyValueConfig& keyValueConfig, std::string_view experimentName);
		static bool MaxOneFieldTrialEnabled();
		static bool MaxOneFieldTrialEnabled(const WebRtcKeyValueConfig& keyValueConfig);

	public:
		float pacing_factor{ 0.0f };
		int64_t max_pacer_queue_length{ 0 };
		int alr_bandwidth_usage_percent{ 0 };
		int alr_start_budget_level_percent{ 0 };
		int alr_end_budget_level_percent{ 0 };
		// Timeout (ms) is the seventh number of the text, the group id the sixth.
		int alr_timeout{ 0 };
		int alr_experiment_group_id{ 0 };
	};

	extern const char kDefaultProbingScreenshareBweSettings[];
} // namespace webrtc

#endif
