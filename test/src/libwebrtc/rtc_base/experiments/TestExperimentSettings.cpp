// Checks how trial strings become rate-control and ALR settings, including the defaults used when
// a trial or a key is absent. Most sections pass an in-memory configuration, so they do not depend
// on the global trial registry; one passes null to cover the registry itself. The last section
// also captures the log line written for a trial that cannot be parsed.
#define SV_CLASS "TestExperimentSettings"

#include "libwebrtc/TrialsForTest.hpp"
#include "libwebrtc/rtc_base/experiments/alr_experiment.hpp"
#include "libwebrtc/rtc_base/experiments/rate_control_settings.hpp"
#include "testHelpers.hpp"
#include <catch2/catch_test_macros.hpp>
#include <unistd.h>

using namespace webrtc;

SCENARIO("Rate-control settings", "[libwebrtc][experiments]")
{
	SECTION("no trials")
	{
		const testTrials::MapConfig config;
		const auto settings = RateControlSettings::ParseFromKeyValueConfig(&config);

		REQUIRE_FALSE(settings.UseCongestionWindow());
		// The additional time has a default even while the congestion window is off, so callers
		// must ask UseCongestionWindow() before they apply it.
		REQUIRE(settings.GetCongestionWindowAdditionalTimeMs() == 250);
		REQUIRE_FALSE(settings.UseCongestionWindowPushback());
		REQUIRE(settings.CongestionWindowMinPushbackTargetBitrateBps() == 30000);
		REQUIRE(settings.TriggerProbeOnMaxAllocatedBitrateChange());
		REQUIRE_FALSE(settings.GetPacingFactor());
		REQUIRE_FALSE(settings.UseAlrProbing());
		REQUIRE_FALSE(settings.UseEncoderBitrateAdjuster());
	}

	SECTION("queue size alone switches the window on but not pushback")
	{
		const testTrials::MapConfig config{ { "WebRTC-CongestionWindow", "QueueSize:100" } };
		const auto settings = RateControlSettings::ParseFromKeyValueConfig(&config);

		REQUIRE(settings.UseCongestionWindow());
		REQUIRE(settings.GetCongestionWindowAdditionalTimeMs() == 100);
		// Pushback needs MinBitrate as well; QueueSize only sets the window's additional time.
		REQUIRE_FALSE(settings.UseCongestionWindowPushback());
	}

	SECTION("both keys, and the video rate-control trial")
	{
		const testTrials::MapConfig config{
			{ "WebRTC-CongestionWindow", "QueueSize:350,MinBitrate:40000" },
			{ "WebRTC-VideoRateControl", "pacing_factor:1.5,alr_probing:1,probe_max_allocation:false" }
		};
		const auto settings = RateControlSettings::ParseFromKeyValueConfig(&config);

		REQUIRE(settings.UseCongestionWindowPushback());
		REQUIRE(settings.GetCongestionWindowAdditionalTimeMs() == 350);
		REQUIRE(settings.CongestionWindowMinPushbackTargetBitrateBps() == 40000);
		REQUIRE(settings.GetPacingFactor() == 1.5);
		REQUIRE(settings.UseAlrProbing());
		// This setting is on by default, so the trial has to switch it off explicitly.
		REQUIRE_FALSE(settings.TriggerProbeOnMaxAllocatedBitrateChange());
	}

	SECTION("a null configuration reads the registry")
	{
		// Must stay alive while the settings are parsed, because the null configuration makes the
		// parser read these registered trials.
		const testTrials::ScopedFieldTrials trials("WebRTC-CongestionWindow/QueueSize:42/");
		const auto settings = RateControlSettings::ParseFromKeyValueConfig(nullptr);

		REQUIRE(settings.GetCongestionWindowAdditionalTimeMs() == 42);
	}
}

SCENARIO("ALR experiment settings", "[libwebrtc][experiments]")
{
	SECTION("the screenshare trial has defaults, the strict one does not")
	{
		const testTrials::MapConfig config;
		const auto settings =
		  AlrExperimentSettings::CreateFromFieldTrial(config, "WebRTC-ProbingScreenshareBwe");

		REQUIRE(settings);
		REQUIRE(settings->pacing_factor == 1.0f);
		REQUIRE(settings->max_pacer_queue_length == 2875);
		REQUIRE(settings->alr_bandwidth_usage_percent == 80);
		REQUIRE(settings->alr_start_budget_level_percent == 40);
		REQUIRE(settings->alr_end_budget_level_percent == -60);
		REQUIRE(settings->alr_experiment_group_id == 3);
		REQUIRE(settings->alr_timeout == 3000);
		// The same empty configuration gives no settings here, so callers have to test the result
		// before using it.
		REQUIRE_FALSE(AlrExperimentSettings::CreateFromFieldTrial(config, "WebRTC-StrictPacingAndProbing"));
		// No trial at all also satisfies "at most one".
		REQUIRE(AlrExperimentSettings::MaxOneFieldTrialEnabled(config));
	}

	SECTION("the _Dogfood suffix is removed; six numbers are refused with a debug line")
	{
		const testTrials::MapConfig config{
			{ "WebRTC-StrictPacingAndProbing", "1.1,2000,70,30,-50,2,1000_Dogfood" },
			{ "WebRTC-ProbingScreenshareBwe", "1.1,2000,70,30,-50,2" },
		};
		const auto strict =
		  AlrExperimentSettings::CreateFromFieldTrial(config, "WebRTC-StrictPacingAndProbing");

		REQUIRE(strict);
		// Compared with a float literal, because 1.1 as a double differs from the stored float and
		// the check would fail.
		REQUIRE(strict->pacing_factor == 1.1f);
		REQUIRE(strict->max_pacer_queue_length == 2000);
		REQUIRE(strict->alr_end_budget_level_percent == -50);
		REQUIRE(strict->alr_experiment_group_id == 2);
		REQUIRE(strict->alr_timeout == 1000);
		// Both trials have a value, so both count as enabled, even though the six numbers of the
		// second cannot be turned into settings.
		REQUIRE_FALSE(AlrExperimentSettings::MaxOneFieldTrialEnabled(config));

		const testTrials::ScopedBweLogging logging(LogLevel::LOG_DEBUG);
		// Started only after the first parse, so the text can hold nothing but the output of the
		// second one.
		helpers::OutputCapture out(STDOUT_FILENO);
		const auto screenshare =
		  AlrExperimentSettings::CreateFromFieldTrial(config, "WebRTC-ProbingScreenshareBwe");
		// The capture ends before the checks, which keeps Catch2's own reports on standard output
		// out of the compared text.
		const auto text = out.Stop();

		REQUIRE_FALSE(screenshare);
		REQUIRE(
		  text ==
		  "webrtc::AlrExperiment::CreateFromFieldTrial() | Failed to parse ALR experiment: WebRTC-ProbingScreenshareBwe\n");
	}
}
