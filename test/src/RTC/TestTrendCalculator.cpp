/*
 * Checks a value that jumps up at once but falls by a set share of its last peak per second,
 * stopping at the latest input. Times are passed in as milliseconds, so the expected figures
 * depend on no real clock.
 */
#include "RTC/TrendCalculator.hpp"
#include <catch2/catch_test_macros.hpp>
#include <cstdint>

SCENARIO("TrendCalculator")
{
	SECTION("trend values after same elapsed time match")
	{
		RTC::TrendCalculator trendA(0.05f);
		RTC::TrendCalculator trendB(0.05f);

		trendA.Update(1000u, 0u);
		trendB.Update(1000u, 0u);

		REQUIRE(trendA.GetValue() == 1000u);
		REQUIRE(trendB.GetValue() == 1000u);

		trendA.Update(200u, 500u);
		// 1000 - 0.5 s * 50 per second.
		REQUIRE(trendA.GetValue() == 975u);
		trendA.Update(200u, 1000u);
		trendB.Update(200u, 1000u);

		REQUIRE(trendA.GetValue() == trendB.GetValue());
		REQUIRE(trendA.GetValue() == 950u);

		// A is updated on the way and B is not, yet both must reach 1000 - 4 * 50 = 800. The fall
		// is measured from the peak; compounding it at each step would give about 812.
		trendA.Update(200u, 2000u);
		trendA.Update(200u, 4000u);
		trendB.Update(200u, 4000u);

		REQUIRE(trendA.GetValue() == trendB.GetValue());
		REQUIRE(trendA.GetValue() == 800u);

		trendA.Update(2000u, 5000u);
		trendB.Update(2000u, 5000u);

		REQUIRE(trendA.GetValue() == 2000u);
		REQUIRE(trendB.GetValue() == 2000u);

		// A forced value skips the decay: a plain update at 5500 would still give 2000 - 0.5 * 100
		// = 1950.
		trendA.ForceUpdate(0u, 5500u);
		trendB.ForceUpdate(100u, 5000u);

		REQUIRE(trendA.GetValue() == 0u);
		REQUIRE(trendB.GetValue() == 100u);
	}

	SECTION("the value falls linearly from the peak down to the input")
	{
		RTC::TrendCalculator trend(0.5f);

		trend.Update(1000u, 0u);
		trend.Update(100u, 1000u);

		REQUIRE(trend.GetValue() == 500u);

		trend.Update(100u, 1500u);

		REQUIRE(trend.GetValue() == 250u);

		// The decay would pass below the input: the input is taken.
		trend.Update(100u, 3000u);

		REQUIRE(trend.GetValue() == 100u);

		// A rise is followed at once and becomes the new peak.
		trend.Update(400u, 3000u);
		trend.Update(0u, 4000u);

		REQUIRE(trend.GetValue() == 200u);
	}

	SECTION("a fall long after the peak takes the new value without overflowing")
	{
		RTC::TrendCalculator trend(0.05f);

		trend.Update(4000000000u, 0u);
		// The fall over this time is far larger than the peak, so the subtraction must end at the
		// input, not wrap around.
		trend.Update(1u, UINT64_C(18000000000000000000));

		REQUIRE(trend.GetValue() == 1u);
	}
}
