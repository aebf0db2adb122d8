// Checks how a byte budget grows with elapsed time at a target rate, shrinks with use and stays
// within plus or minus one window of 500 ms. Each section builds its own budget, so the order of
// the calls inside a section is what the numbers depend on.
#define SV_CLASS "TestIntervalBudget"

#include "libwebrtc/modules/pacing/interval_budget.hpp"
#include <catch2/catch_test_macros.hpp>
#include <limits>

using namespace webrtc;

SCENARIO("Interval budget", "[libwebrtc][intervalbudget]")
{
	SECTION("window, overuse and underuse")
	{
		IntervalBudget budget(800);

		// 800 kbps over 500 ms: 50000 bytes at most.
		budget.IncreaseBudget(1000);
		REQUIRE(budget.bytes_remaining() == 50000u);
		REQUIRE(budget.budget_ratio() == 1.0);

		budget.UseBudget(70000);
		REQUIRE(budget.bytes_remaining() == 0u);
		REQUIRE(budget.budget_ratio() == -0.4);

		// 10 ms at 800 kbps adds 1000 bytes to the debt of 20000, so debt carries over even
		// without build-up.
		budget.IncreaseBudget(10);
		REQUIRE(budget.budget_ratio() == -19000.0 / 50000.0);

		// Never below minus one window.
		budget.UseBudget(1000000);
		REQUIRE(budget.budget_ratio() == -1.0);
	}

	SECTION("an unused remainder carries over only with under-use build-up")
	{
		struct Case
		{
			bool buildUp;
			size_t expected;
		};

		for (const Case c : { Case{ false, 1000u }, Case{ true, 31000u } })
		{
			IntervalBudget budget(800, c.buildUp);

			budget.IncreaseBudget(300);
			REQUIRE(budget.bytes_remaining() == 30000u);
			// Another 10 ms is worth 1000 bytes: without build-up they replace the unused 30000,
			// with it they are added.
			budget.IncreaseBudget(10);
			REQUIRE(budget.bytes_remaining() == c.expected);
		}
	}

	SECTION("a lower target rate clamps the remainder; rate 0 has ratio 0")
	{
		IntervalBudget budget(800);

		budget.IncreaseBudget(500);
		// One window at 80 kbps is 80 x 500 / 8 = 5000 bytes.
		budget.set_target_rate_kbps(80);
		REQUIRE(budget.bytes_remaining() == 5000u);
		REQUIRE(budget.target_rate_kbps() == 80);

		IntervalBudget zero(0, true);

		zero.IncreaseBudget(1000);
		REQUIRE(zero.budget_ratio() == 0.0);
	}

	SECTION("a huge time step saturates")
	{
		IntervalBudget budget(std::numeric_limits<int>::max(), true);

		budget.IncreaseBudget(std::numeric_limits<int64_t>::max());
		REQUIRE(budget.budget_ratio() == 1.0);
		budget.IncreaseBudget(std::numeric_limits<int64_t>::min());
		REQUIRE(budget.budget_ratio() == -1.0);
	}
}
