// Turns the text of a field trial group into an AlrExperimentSettings, or into nothing when the
// text does not yield seven numbers. The overloads without a config build a temporary
// FieldTrialBasedConfig and forward to the ones that take it. A group goes through suffix removal,
// then the built-in default for the screenshare trial, then a single scan.
#define SV_CLASS "webrtc::AlrExperiment"

#include "libwebrtc/rtc_base/experiments/alr_experiment.hpp"
#include "Logger.hpp"
#include "libwebrtc/system_wrappers/field_trial_based_config.hpp"
#include <cinttypes>
#include <cstdio>
#include <string>

namespace webrtc
{
	// Same order as the scan below: pacing factor 1.0, queue length 2875, usage 80%, budget levels
	// 40% and -60%, group id 3, timeout 3000.
	const char kDefaultProbingScreenshareBweSettings[] = "1.0,2875,80,40,-60,3,3000";

	std::optional<AlrExperimentSettings> AlrExperimentSettings::CreateFromFieldTrial(
	  std::string_view experimentName)
	{
		return CreateFromFieldTrial(FieldTrialBasedConfig(), experimentName);
	}

	std::optional<AlrExperimentSettings> AlrExperimentSettings::CreateFromFieldTrial(
	  const WebRtcKeyValueConfig& keyValueConfig, std::string_view experimentName)
	{
		std::string groupName = keyValueConfig.Lookup(experimentName);

		static constexpr std::string_view DogfoodSuffix{ "_Dogfood" };

		if (groupName.size() >= 8)
		{
			const size_t pos = groupName.rfind(DogfoodSuffix);

			// Only a suffix at the very end is cut. A group made of the suffix alone becomes empty
			// and is handled below as if it were unset.
			if (pos != std::string::npos && pos + DogfoodSuffix.size() == groupName.size())
			{
				groupName.resize(pos);
			}
		}

		if (groupName.empty())
		{
			if (experimentName != kScreenshareProbingBweExperimentName)
			{
				return std::nullopt;
			}

			groupName = kDefaultProbingScreenshareBweSettings;
		}

		AlrExperimentSettings settings;
		// Scanned into fixed-width locals: "%ld" into a 64-bit long and "%d"
		// into ints.
		long maxPacerQueueLength{ 0 };

		// sscanf() returns how many fields it converted, so a list that is too short fails as a
		// whole; text after the seventh number is ignored.
		if (
		  std::sscanf(
		    groupName.c_str(),
		    "%f,%ld,%d,%d,%d,%d,%d",
		    &settings.pacing_factor,
		    &maxPacerQueueLength,
		    &settings.alr_bandwidth_usage_percent,
		    &settings.alr_start_budget_level_percent,
		    &settings.alr_end_budget_level_percent,
		    &settings.alr_experiment_group_id,
		    &settings.alr_timeout) == 7)
		{
			settings.max_pacer_queue_length = static_cast<int64_t>(maxPacerQueueLength);

			SV_DEBUG_TAG(
			  bwe,
			  "Using ALR experiment settings: pacing factor: %f, max pacer queue length:%" PRIi64
			  ", ALR bandwidth usage percent: %d, ALR start budget level percent: %d, ALR end budget level percent: %d, ALR experiment group ID: %d, ALR timeout: %d",
			  settings.pacing_factor,
			  settings.max_pacer_queue_length,
			  settings.alr_bandwidth_usage_percent,
			  settings.alr_start_budget_level_percent,
			  settings.alr_end_budget_level_percent,
			  settings.alr_experiment_group_id,
			  settings.alr_timeout);

			return settings;
		}

		SV_DEBUG_TAG(bwe, "Failed to parse ALR experiment: %s", std::string(experimentName).c_str());

		return std::nullopt;
	}

	bool AlrExperimentSettings::MaxOneFieldTrialEnabled()
	{
		return MaxOneFieldTrialEnabled(FieldTrialBasedConfig());
	}

	// Looks at the raw groups, so the screenshare default above does not count as enabled; the
	// result is false only when both trials have a group.
	bool AlrExperimentSettings::MaxOneFieldTrialEnabled(const WebRtcKeyValueConfig& keyValueConfig)
	{
		return keyValueConfig.Lookup(kStrictPacingAndProbingExperimentName).empty() ||
		       keyValueConfig.Lookup(kScreenshareProbingBweExperimentName).empty();
	}
} // namespace webrtc
