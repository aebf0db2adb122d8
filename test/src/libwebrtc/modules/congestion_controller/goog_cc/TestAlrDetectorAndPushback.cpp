// Checks two goog_cc parts against hand-computed numbers: the detector of application-limited
// regions (ALR) and the controller that cuts the target rate when the congestion window fills up.
// The detector runs on a simulated clock that Send() advances, and its start time is then queried.
// The pushback controller is given window and outstanding bytes, after which each
// UpdateTargetBitrate() call moves a remembered ratio. Both keep state between calls, so the order
// and number of calls decide the expected values.
#define SV_CLASS "TestAlrDetectorAndPushback"

#include "DepLibUV.hpp"
#include "libwebrtc/TrialsForTest.hpp"
#include "libwebrtc/modules/congestion_controller/goog_cc/alr_detector.hpp"
#include "libwebrtc/modules/congestion_controller/goog_cc/congestion_window_pushback_controller.hpp"
#include <catch2/catch_test_macros.hpp>

using namespace webrtc;

namespace
{
	// Sends `bytesPerTick` every 10 ms for `durationMs`.
	void Send(AlrDetector& detector, int64_t& nowMs, int64_t durationMs, size_t bytesPerTick)
	{
		for (int64_t t = 0; t < durationMs; t += 10)
		{
			// Advances the caller's clock through the reference, so consecutive calls continue one
			// timeline.
			nowMs += 10;
			detector.OnBytesSent(bytesPerTick, nowMs);
		}
	}
} // namespace

SCENARIO("ALR detector: settings", "[libwebrtc][alr]")
{
	SECTION("without trials the screenshare defaults apply")
	{
		const testTrials::MapConfig config;
		const AlrDetector detector(&config);

		REQUIRE(detector.bandwidth_usage_ratio() == 0.80);
		REQUIRE(detector.start_budget_level_ratio() == 0.40);
		REQUIRE(detector.stop_budget_level_ratio() == -0.60);
		REQUIRE(detector.alr_timeout_ms() == 3000);
	}

	SECTION("without experiment settings the built-in ratios apply, overridden by the parameters trial")
	{
		const testTrials::MapConfig config{ { "WebRTC-AlrDetectorParameters", "bw_usage:0.5,stop:0.2" } };
		const AlrDetector detector(&config, std::nullopt);

		REQUIRE(detector.bandwidth_usage_ratio() == 0.5);
		// The trial string gives no start value, so the built-in 0.80 stays.
		REQUIRE(detector.start_budget_level_ratio() == 0.80);
		REQUIRE(detector.stop_budget_level_ratio() == 0.2);
		REQUIRE(detector.alr_timeout_ms() == 3000);
	}
}

SCENARIO("ALR detector: start and stop", "[libwebrtc][alr]")
{
	const testTrials::MapConfig config;
	AlrDetector detector(&config);
	int64_t nowMs{ 1000000 };

	// 1 Mbps estimate, 80 % refills the budget: 800 kbps, 50000 bytes.
	detector.SetEstimatedBitrate(1000000);

	SECTION("the first bytes only record the time; sending far below the estimate starts ALR")
	{
		nowMs += 1000;
		detector.OnBytesSent(100, nowMs);
		REQUIRE_FALSE(detector.GetApplicationLimitedRegionStartTime());

		const int64_t before = DepLibUV::GetTimeMsInt64();

		// 100 kbps sent against 800 kbps of budget.
		Send(detector, nowMs, 500, 125);

		// Each tick refills 1000 bytes and sends 125, so 50 ticks leave 43750 bytes, above the
		// start level of 0.40 x 50000 = 20000.
		const auto start = detector.GetApplicationLimitedRegionStartTime();

		REQUIRE(start);
		// A regular start is stamped with the monotonic clock, not the caller's.
		REQUIRE(*start >= before);
		REQUIRE(*start <= DepLibUV::GetTimeMsInt64());

		// Sending at 960 kbps overdraws the 800 kbps budget by 200 bytes per
		// 10 ms: from about 43750 bytes to below -30000 takes about 3.7 s.
		Send(detector, nowMs, 3500, 1200);
		// 350 ticks take off 70000 bytes: 43750 - 70000 = -26250, still above the stop level of
		// -0.60 x 50000 = -30000. The next 30 ticks take off 6000 more and reach -32250, which
		// ends the region.
		REQUIRE(detector.GetApplicationLimitedRegionStartTime());
		Send(detector, nowMs, 300, 1200);
		REQUIRE_FALSE(detector.GetApplicationLimitedRegionStartTime());
	}

	SECTION("sending near the estimate never starts ALR")
	{
		// 1000 bytes per 10 ms is 800 kbps, exactly the refill, so the budget does not build up.
		Send(detector, nowMs, 3000, 1000);
		REQUIRE_FALSE(detector.GetApplicationLimitedRegionStartTime());
	}

	SECTION("an idle sender is forced into ALR at the caller's time")
	{
		// Not before the first bytes.
		REQUIRE_FALSE(detector.GetApplicationLimitedRegionStartTime(nowMs + 100000));

		detector.OnBytesSent(1000, nowMs);
		Send(detector, nowMs, 100, 1000);

		// Send() left nowMs at the time of the last bytes, so the offsets are idle time: 3000 ms
		// does not exceed the timeout, 3001 ms does. The query itself starts the region, so the
		// order of these calls matters.
		REQUIRE_FALSE(detector.GetApplicationLimitedRegionStartTime(nowMs + 3000));
		REQUIRE(detector.GetApplicationLimitedRegionStartTime(nowMs + 3001) == nowMs + 3001);
		// Already in ALR: the start time stays.
		REQUIRE(detector.GetApplicationLimitedRegionStartTime(nowMs + 9000) == nowMs + 3001);
	}
}

SCENARIO("Congestion-window pushback", "[libwebrtc][pushback]")
{
	const testTrials::MapConfig config;

	SECTION("no window, or an empty one: unchanged")
	{
		CongestionWindowPushbackController pushback(&config, 30000);

		pushback.UpdateOutstandingData(1000000);
		REQUIRE(pushback.UpdateTargetBitrate(500000) == 500000);
		pushback.SetDataWindow(DataSize::Zero());
		REQUIRE(pushback.UpdateTargetBitrate(500000) == 500000);
	}

	SECTION("the ratio moves by one factor per call")
	{
		struct Step
		{
			int64_t outstanding;
			uint32_t expected;
		};

		// clang-format off
		const Step steps[] =
		{
			{ 16000, 900000 },   // fill 1.6: x 0.9
			{ 15000, 855000 },   // fill 1.5: x 0.95
			{ 10000, 897750 },   // fill 1.0: x 1.05
			{ 5000,  942637 },   // fill 0.5: x 1.05
			{ 5000,  989769 },
			{ 5000,  1000000 },  // capped at 1
			{ 16000, 900000 },
			{ 999,   1000000 },  // fill below 0.1: back to 1 at once
		};
		// clang-format on

		CongestionWindowPushbackController pushback(&config, 30000);

		pushback.SetDataWindow(DataSize::Bytes(10000));

		// The steps share one controller because the ratio carries over. It is kept unrounded:
		// 0.9426375 x 1.05 gives 989769, while the truncated 942637 x 1.05 would give 989768.
		for (const auto& step : steps)
		{
			pushback.UpdateOutstandingData(step.outstanding);
			INFO("outstanding " << step.outstanding);
			REQUIRE(pushback.UpdateTargetBitrate(1000000) == step.expected);
		}
	}

	SECTION("the minimum target")
	{
		CongestionWindowPushbackController pushback(&config, 30000);

		pushback.SetDataWindow(DataSize::Bytes(10000));
		pushback.UpdateOutstandingData(100000);

		for (int i = 0; i < 50; ++i)
		{
			// A fill of 10 multiplies the ratio by 0.9 per call. The 12th call would give about
			// 28240, so from there on the minimum holds.
			REQUIRE(pushback.UpdateTargetBitrate(100000) >= 30000);
		}

		REQUIRE(pushback.UpdateTargetBitrate(100000) == 30000);
		// A target already below the minimum is passed on, not raised to it.
		REQUIRE(pushback.UpdateTargetBitrate(20000) == 20000);
	}

	SECTION("the pacer queue counts only with its trial; the minimum comes from the settings")
	{
		const testTrials::MapConfig pacingConfig{
			{ "WebRTC-AddPacingToCongestionWindowPushback", "Enabled" },
			{ "WebRTC-CongestionWindow", "QueueSize:100,MinBitrate:50000" },
		};

		for (const bool withPacing : { false, true })
		{
			CongestionWindowPushbackController pushback(withPacing ? &pacingConfig : &config);

			pushback.SetDataWindow(DataSize::Bytes(10000));
			pushback.UpdateOutstandingData(5000);
			pushback.UpdatePacingQueue(20000);

			INFO("with pacing " << withPacing);
			// The fill is 5000 / 10000 = 0.5 without the queue and 25000 / 10000 = 2.5 with it, so
			// just the second is cut by 0.9.
			REQUIRE(pushback.UpdateTargetBitrate(1000000) == (withPacing ? 900000u : 1000000u));

			pushback.UpdateOutstandingData(1000000);

			// Enough calls to reach either minimum: 0.9 to the power of 34 is about 0.028, which
			// takes 1 Mbps below 30000.
			for (int i = 0; i < 60; ++i)
			{
				pushback.UpdateTargetBitrate(1000000);
			}

			REQUIRE(pushback.UpdateTargetBitrate(1000000) == (withPacing ? 50000u : 30000u));
		}
	}

	SECTION("the maximum outstanding data averages into the window")
	{
		CongestionWindowPushbackController pushback(&config, 30000);

		pushback.UpdateMaxOutstandingData(10000);
		pushback.UpdateMaxOutstandingData(20000);
		// Window (10000 + 20000) / 2: a fill of 16000 is above 1, below 1.5.
		pushback.UpdateOutstandingData(16000);
		// This value tells the average from either input alone: a window of 10000 would give
		// 900000 (fill 1.6) and one of 20000 would leave 1000000 (fill 0.8).
		REQUIRE(pushback.UpdateTargetBitrate(1000000) == 950000);
	}
}
