// Checks a rate controller that raises its estimate while the detector reports normal, holds it on
// underuse and backs off on overuse, together with the link capacity estimate used for such
// decisions. Most cases feed one detector verdict and one measured throughput through Step() and
// compare the returned rate exactly. The controller carries its estimate and the times of its last
// changes from step to step, so cases that must not affect each other use a new controller, and
// the steps inside a sequence must stay in time order. All times are offsets from T0.
#define SV_CLASS "TestAimdRateControl"

#include "SolvarienError.hpp"
#include "libwebrtc/TrialsForTest.hpp"
#include "libwebrtc/modules/congestion_controller/goog_cc/link_capacity_estimator.hpp"
#include "libwebrtc/modules/remote_bitrate_estimator/aimd_rate_control.hpp"
#include <catch2/catch_test_macros.hpp>
#include <cmath>

using namespace webrtc;

namespace
{
	constexpr Timestamp T0{ Timestamp::Seconds(100) };

	DataRate Kbps(int64_t kbps)
	{
		return DataRate::KilobitsPerSec(kbps);
	}

	// The input is a local passed by address, so it is valid only during the Update() call. An
	// empty throughput stands for no measurement.
	DataRate Step(AimdRateControl& aimd, BandwidthUsage state, std::optional<DataRate> throughput, Timestamp at)
	{
		const RateControlInput input(state, throughput);

		return aimd.Update(&input, at);
	}
} // namespace

SCENARIO("AIMD rate control: before initialisation", "[libwebrtc][aimd]")
{
	const testTrials::MapConfig config;

	struct Case
	{
		BandwidthUsage state;
		std::optional<DataRate> throughput;
		DataRate expected;
		bool valid;
	};

	// clang-format off
	const Case cases[] =
	{
		{ BandwidthUsage::kBwNormal,     Kbps(1000),   Kbps(30000), false },
		{ BandwidthUsage::kBwUnderusing, Kbps(1000),   Kbps(30000), false },
		{ BandwidthUsage::kBwOverusing,  Kbps(1000),   Kbps(850),   true },
		// Without a throughput the initial 30000 kbps is the reference.
		{ BandwidthUsage::kBwOverusing,  std::nullopt, Kbps(25500), true },
	};
	// clang-format on

	for (const auto& c : cases)
	{
		AimdRateControl aimd(&config, true);

		INFO("state " << static_cast<int>(c.state));
		// A normal or underusing verdict leaves the initial 30000 kbps and the estimate stays
		// invalid. An overuse backs off at once to 0.85 x 1000 = 850 kbps and makes it valid.
		REQUIRE(Step(aimd, c.state, c.throughput, T0) == c.expected);
		REQUIRE(aimd.ValidEstimate() == c.valid);
	}

	SECTION("five seconds of throughput initialise the estimate")
	{
		AimdRateControl aimd(&config, true);

		Step(aimd, BandwidthUsage::kBwNormal, Kbps(700), T0);
		// Exactly five seconds are not enough; the next step, one millisecond later, passes the
		// limit.
		Step(aimd, BandwidthUsage::kBwNormal, Kbps(700), T0 + TimeDelta::Seconds(5));
		REQUIRE_FALSE(aimd.ValidEstimate());
		// Initialised at 700 kbps, then one multiplicative step (1000 bps).
		REQUIRE(Step(aimd, BandwidthUsage::kBwNormal, Kbps(700), T0 + TimeDelta::Millis(5001)) == Kbps(701));
		REQUIRE(aimd.ValidEstimate());
	}
}

SCENARIO("AIMD rate control: increase and decrease", "[libwebrtc][aimd]")
{
	const testTrials::MapConfig config;

	struct Case
	{
		const char* name;
		DataRate start;
		BandwidthUsage state;
		DataRate throughput;
		DataRate expected;
	};

	// clang-format off
	const Case cases[] =
	{
		// First increase step: 1.08^0, so the 1000 bps minimum.
		{ "increase, minimum step",              Kbps(300),  BandwidthUsage::kBwNormal,     Kbps(300),  Kbps(301) },
		// 1.5 x 100 kbps + 10 kbps is below the current rate: held there.
		{ "increase limited by throughput",      Kbps(1000), BandwidthUsage::kBwNormal,     Kbps(100),  Kbps(1000) },
		{ "decrease from the throughput",        Kbps(1000), BandwidthUsage::kBwOverusing,  Kbps(900),  Kbps(765) },
		// 0.85 x 1000 is above the current 500: a back-off never raises.
		{ "decrease never raises",               Kbps(500),  BandwidthUsage::kBwOverusing,  Kbps(1000), Kbps(500) },
		{ "underuse holds",                      Kbps(500),  BandwidthUsage::kBwUnderusing, Kbps(100),  Kbps(500) },
		{ "decrease floored at the minimum",     Kbps(10),   BandwidthUsage::kBwOverusing,  Kbps(2),    Kbps(5) },
	};
	// clang-format on

	for (const auto& c : cases)
	{
		AimdRateControl aimd(&config, true);

		// A start bitrate initialises the controller, so the first step acts on it without the
		// five-second wait.
		aimd.SetStartBitrate(c.start);

		INFO(c.name);
		// For the overuse rows the result is 0.85 x throughput: 900 gives 765, while 0.85 x 2 =
		// 1.7 kbps is lifted to the minimum of 5.
		REQUIRE(Step(aimd, c.state, c.throughput, T0) == c.expected);
	}

	SECTION("multiplicative increase is at most 8 % per second")
	{
		AimdRateControl aimd(&config, true);

		aimd.SetStartBitrate(Kbps(300));
		// This step sets the time of the last change, from which the next increase is measured.
		// The cap on the elapsed time shows in the last step: 325080 x 0.08 = 26006, giving 351086
		// although three seconds have passed.
		REQUIRE(Step(aimd, BandwidthUsage::kBwNormal, Kbps(300), T0) == Kbps(301));
		// One second later: 301000 x 0.08 = 24080.
		REQUIRE(
		  Step(aimd, BandwidthUsage::kBwNormal, Kbps(300), T0 + TimeDelta::Seconds(1)) ==
		  DataRate::BitsPerSec(325080));
		// Three seconds later: still one second's worth.
		REQUIRE(
		  Step(aimd, BandwidthUsage::kBwNormal, Kbps(300), T0 + TimeDelta::Seconds(4)) ==
		  DataRate::BitsPerSec(351086));
	}

	SECTION("after an overuse the capacity is known and the increase is additive")
	{
		AimdRateControl aimd(&config, true);

		aimd.SetStartBitrate(Kbps(1000));
		REQUIRE(Step(aimd, BandwidthUsage::kBwOverusing, Kbps(1000), T0) == Kbps(850));
		// The first normal step after the back-off adds nothing: the final result below is 850
		// kbps plus a single second of increase.
		Step(aimd, BandwidthUsage::kBwNormal, Kbps(900), T0 + TimeDelta::Seconds(1));

		// Read before the next step, because the increase rate depends on the current estimate.
		// Multiplicative growth would have added 0.08 x 850 = 68 kbps instead.
		const double nearMax = aimd.GetNearMaxIncreaseRateBpsPerSecond();
		const DataRate after =
		  Step(aimd, BandwidthUsage::kBwNormal, Kbps(900), T0 + TimeDelta::Seconds(2));

		// One second of additive increase (about 15 kbps), not 8 %.
		REQUIRE(after == Kbps(850) + DataRate::BitsPerSec(static_cast<int64_t>(nearMax)));
	}

	SECTION("no increase in ALR on the send side with the trial")
	{
		const testTrials::MapConfig alrConfig{ { "WebRTC-DontIncreaseDelayBasedBweInAlr", "Enabled" } };
		AimdRateControl aimd(&alrConfig, true);

		aimd.SetStartBitrate(Kbps(300));
		// In this state neither the 1000 bps minimum step nor a full second of growth is applied,
		// so both results stay at 300 kbps.
		aimd.SetInApplicationLimitedRegion(true);
		REQUIRE(Step(aimd, BandwidthUsage::kBwNormal, Kbps(300), T0) == Kbps(300));
		REQUIRE(Step(aimd, BandwidthUsage::kBwNormal, Kbps(300), T0 + TimeDelta::Seconds(1)) == Kbps(300));

		// The next step gives 300 x 1.08 = 324 kbps. The usual limit of 1.5 x 10 + 10 = 25 kbps
		// would have held the rate at 300.
		aimd.SetInApplicationLimitedRegion(false);
		// Out of ALR the increase resumes and is not limited by 1.5 x throughput.
		REQUIRE(Step(aimd, BandwidthUsage::kBwNormal, Kbps(10), T0 + TimeDelta::Seconds(2)) == Kbps(324));
	}

	SECTION("an unknown detector state throws")
	{
		AimdRateControl aimd(&config, true);

		aimd.SetStartBitrate(Kbps(300));
		// The value 7 is no enumerator, so the controller must reject it instead of treating it as
		// one of the known verdicts.
		REQUIRE_THROWS_AS(Step(aimd, static_cast<BandwidthUsage>(7), Kbps(300), T0), SolvarienError);
	}
}

SCENARIO("AIMD rate control: back-off factor trial", "[libwebrtc][aimd]")
{
	struct Case
	{
		const char* group;
		DataRate expected;
	};

	// clang-format off
	const Case cases[] =
	{
		{ "Enabled-0.5",  Kbps(500) },
		{ "Enabled-1.5",  Kbps(850) },
		{ "Enabled-0",    Kbps(850) },
		{ "Enabled-nan",  Kbps(850) },
		{ "Enabled-x",    Kbps(850) },
		{ "Disabled-0.5", Kbps(850) },
	};
	// clang-format on

	for (const auto& c : cases)
	{
		const testTrials::MapConfig config{ { "WebRTC-BweBackOffFactor", c.group } };
		AimdRateControl aimd(&config, true);

		INFO(c.group);
		// Only the first row changes the factor: 0.5 x 1000 = 500 kbps. A factor of 1.5 or 0, a
		// NaN, text that is no number and a group without the Enabled prefix all fall back to
		// 0.85.
		REQUIRE(Step(aimd, BandwidthUsage::kBwOverusing, Kbps(1000), T0) == c.expected);
	}
}

SCENARIO("AIMD rate control: derived intervals", "[libwebrtc][aimd]")
{
	const testTrials::MapConfig config;

	SECTION("near-max increase rate")
	{
		struct Case
		{
			DataRate start;
			double expected;
		};

		// 1 Mbps: frames of 4167 bytes in 4 packets of 1042 bytes per 600 ms.
		for (const Case c : { Case{ Kbps(1000), 13893.0 }, Case{ Kbps(5), 4000.0 }, Case{ DataRate::Zero(), 4000.0 } })
		{
			AimdRateControl aimd(&config, true);

			// Removes the 5 kbps minimum so that it cannot lift the zero start rate.
			aimd.SetMinBitrate(DataRate::Zero());
			aimd.SetStartBitrate(c.start);
			// At 1 Mbps this is 1042 x 8 bits / 0.6 s = 13893 bps per second. The two low rates
			// end at the floor of 4000.
			REQUIRE(aimd.GetNearMaxIncreaseRateBpsPerSecond() == c.expected);
		}
	}

	SECTION("expected bandwidth period")
	{
		AimdRateControl aimd(&config, true);

		aimd.SetStartBitrate(Kbps(1000));
		// Without a recorded decrease there is nothing to divide by the increase rate, so a
		// default of 3 s is returned.
		REQUIRE(aimd.GetExpectedBandwidthPeriod() == TimeDelta::Seconds(3));

		// 235 kbps decrease at 14160 bps per second: about 16.6 s.
		Step(aimd, BandwidthUsage::kBwOverusing, Kbps(900), T0);

		const auto period = aimd.GetExpectedBandwidthPeriod();

		REQUIRE(period > TimeDelta::Millis(16500));
		REQUIRE(period < TimeDelta::Millis(16700));

		// A 9150 kbps drop takes far longer than 50 s to recover.
		AimdRateControl large(&config, true);

		large.SetStartBitrate(Kbps(10000));
		Step(large, BandwidthUsage::kBwOverusing, Kbps(1000), T0);
		// Long periods are cut to 50 s; the short one below is raised to 2 s.
		REQUIRE(large.GetExpectedBandwidthPeriod() == TimeDelta::Seconds(50));

		// A drop of about 11 kbps (back-off factor 0.99) takes under 2 s.
		const testTrials::MapConfig gentle{ { "WebRTC-BweBackOffFactor", "Enabled-0.99" } };
		AimdRateControl small(&gentle, true);

		small.SetStartBitrate(Kbps(1000));
		// 0.99 x 999 = 989 kbps, which is 11 kbps below the start rate.
		Step(small, BandwidthUsage::kBwOverusing, Kbps(999), T0);
		REQUIRE(small.GetExpectedBandwidthPeriod() == TimeDelta::Seconds(2));

		// A throughput above the estimate records no decrease.
		AimdRateControl above(&config, true);

		above.SetStartBitrate(Kbps(100));
		// 0.85 x 200 = 170 kbps lies above the current 100, so the rate is not lowered and the
		// default period stays.
		Step(above, BandwidthUsage::kBwOverusing, Kbps(200), T0);
		REQUIRE(above.GetExpectedBandwidthPeriod() == TimeDelta::Seconds(3));
	}

	SECTION("feedback interval")
	{
		struct Case
		{
			DataRate start;
			TimeDelta expected;
		};

		// clang-format off
		const Case cases[] =
		{
			{ Kbps(30000),              TimeDelta::Millis(200) },
			{ Kbps(64),                 TimeDelta::Millis(200) },
			{ Kbps(32),                 TimeDelta::Millis(400) },
			{ Kbps(5),                  TimeDelta::Millis(1000) },
			{ DataRate::PlusInfinity(), TimeDelta::Millis(200) },
		};
		// clang-format on

		for (const auto& c : cases)
		{
			AimdRateControl aimd(&config, true);

			aimd.SetStartBitrate(c.start);
			// The interval is inversely proportional to the rate and kept within 200 to 1000 ms:
			// 64 kbps gives 200 ms and half of that gives 400. At 5 kbps the same rule would give
			// 2560 ms, so the upper limit applies; an infinite rate ends at the lower one.
			REQUIRE(aimd.GetFeedbackInterval() == c.expected);
		}
	}

	SECTION("time to reduce further")
	{
		AimdRateControl aimd(&config, true);

		aimd.SetRtt(TimeDelta::Millis(50));
		// Never changed: the last change is minus infinity.
		REQUIRE(aimd.TimeToReduceFurther(T0, Kbps(100)));
		aimd.SetEstimate(Kbps(1000), T0);
		// Within one RTT of the last change, another reduction is due only when the throughput is
		// below half the estimate. 500 kbps is exactly half of 1000, so it is not enough, while
		// one bit per second less is.
		REQUIRE_FALSE(aimd.TimeToReduceFurther(T0 + TimeDelta::Millis(49), Kbps(500)));
		REQUIRE(aimd.TimeToReduceFurther(T0 + TimeDelta::Millis(49), DataRate::BitsPerSec(499999)));
		// Once the 50 ms have passed the throughput no longer matters, even when it equals the
		// estimate.
		REQUIRE(aimd.TimeToReduceFurther(T0 + TimeDelta::Millis(50), Kbps(1000)));
		// The interval is at least 10 ms even with a tiny RTT.
		aimd.SetRtt(TimeDelta::Millis(1));
		REQUIRE_FALSE(aimd.TimeToReduceFurther(T0 + TimeDelta::Millis(9), Kbps(1000)));
	}

	SECTION("initial back-off interval")
	{
		const testTrials::MapConfig intervalConfig{
			{ "WebRTC-BweAimdRateControlConfig", "initial_backoff_interval:1s" }
		};
		AimdRateControl aimd(&intervalConfig, true);

		// No decrease has happened yet, so a reduction is allowed immediately.
		REQUIRE(aimd.InitialTimeToReduceFurther(T0));
		aimd.SetStartBitrate(Kbps(1000));
		// 500 kbps is below the start rate of 1000, so this counts as a decrease at T0, and the
		// configured second runs from there.
		aimd.SetEstimate(Kbps(500), T0);
		REQUIRE_FALSE(aimd.InitialTimeToReduceFurther(T0 + TimeDelta::Millis(999)));
		REQUIRE(aimd.InitialTimeToReduceFurther(T0 + TimeDelta::Seconds(1)));
	}
}

SCENARIO("Link capacity estimator", "[libwebrtc][aimd]")
{
	LinkCapacityEstimator capacity;

	REQUIRE_FALSE(capacity.has_estimate());
	REQUIRE(capacity.LowerBound() == DataRate::Zero());
	REQUIRE(capacity.UpperBound().IsPlusInfinity());
	// The deviation has no default without a sample; callers must check has_estimate() first.
	REQUIRE_THROWS_AS(capacity.deviation_estimate_kbps(), std::bad_optional_access);

	capacity.OnOveruseDetected(DataRate::BitsPerSec(999600));

	// The sample is rounded to whole kbps; the deviation floor is 0.4.
	REQUIRE(capacity.estimate() == Kbps(1000));
	// The deviation in kbps is the square root of the normalised deviation times the estimate:
	// sqrt(0.4 x 1000) = 20. The bounds lie three deviations, 60 kbps, to either side.
	REQUIRE(std::abs(capacity.deviation_estimate_kbps() - std::sqrt(0.4f * 1000.0)) < 1e-9);
	// 3 x sqrt(0.4f x 1000) is a hair above 60 kbps (0.4f > 0.4).
	REQUIRE(capacity.UpperBound() == DataRate::BitsPerSec(1060000));
	// The same tiny excess puts the lower bound just under 940000 bps, and truncation to whole
	// bits per second makes it 939999.
	REQUIRE(capacity.LowerBound() == DataRate::BitsPerSec(939999));

	// Wild samples: the deviation is capped at 2.5.
	for (int i = 0; i < 200; ++i)
	{
		capacity.OnOveruseDetected(i % 2 == 0 ? Kbps(10) : Kbps(100000));
	}

	// Undoes the square root and the scaling to get the normalised deviation back: 20 x 20 / 1000
	// would give 0.4.
	const double deviation =
	  capacity.deviation_estimate_kbps() * capacity.deviation_estimate_kbps() / capacity.estimate().kbps_double();

	REQUIRE(deviation <= 2.5 + 1e-6);
	REQUIRE(deviation >= 2.5 - 1e-3);

	capacity.Reset();
	REQUIRE_FALSE(capacity.has_estimate());
	// After a reset the first sample becomes the estimate unchanged; it is not smoothed with the
	// earlier values.
	capacity.OnProbeRate(Kbps(2000));
	REQUIRE(capacity.estimate() == Kbps(2000));
}
