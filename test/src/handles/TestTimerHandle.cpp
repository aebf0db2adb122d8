#include "DepLibUV.hpp"
#include "LoopHelpers.hpp"
#include "handles/TimerHandle.hpp"
#include <catch2/catch_test_macros.hpp>
#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace
{
	class TimerListener : public TimerHandleInterface::Listener
	{
	public:
		void OnTimer(TimerHandleInterface* timer) override
		{
			this->fired.push_back(timer);

			if (this->onTimer)
			{
				this->onTimer(timer);
			}
		}

	public:
		std::vector<TimerHandleInterface*> fired;
		std::function<void(TimerHandleInterface*)> onTimer;
	};
} // namespace

TEST_CASE("TimerHandle stores its arming and reports activity", "[handles][timer]")
{
	TimerListener listener;
	TimerHandle timer(&listener);

	REQUIRE(timer.GetTimeout() == 0);
	REQUIRE(timer.GetRepeat() == 0);
	REQUIRE(!timer.IsActive());

	// Stopping a timer that never ran is fine.
	REQUIRE_NOTHROW(timer.Stop());
	REQUIRE(!timer.IsActive());

	timer.Start(100000, 0);
	REQUIRE(timer.IsActive());

	// Starting an active timer re-arms it with the new values.
	timer.Start(200000, 50000);
	REQUIRE(timer.IsActive());
	REQUIRE(timer.GetTimeout() == 200000);
	REQUIRE(timer.GetRepeat() == 50000);

	timer.Stop();
	REQUIRE(!timer.IsActive());
	// Stopping keeps the stored values, and Restart() re-arms with them.
	REQUIRE(timer.GetTimeout() == 200000);
	timer.Restart();
	REQUIRE(timer.IsActive());
	REQUIRE(timer.GetTimeout() == 200000);
	REQUIRE(timer.GetRepeat() == 50000);

	timer.Restart(300000, 0);
	REQUIRE(timer.GetTimeout() == 300000);
	REQUIRE(timer.GetRepeat() == 0);

	REQUIRE(listener.fired.empty());
}

TEST_CASE("TimerHandle fires one-shot and repeating timers on the loop", "[handles][timer]")
{
	TimerListener listener;
	auto* oneShot   = new TimerHandle(&listener);
	auto* repeating = new TimerHandle(&listener);
	bool oneShotActiveInCallback{ true };
	bool repeatingActiveInCallback{ false };
	size_t repeatingFiresAtOneShot{ 0 };

	listener.onTimer = [&](TimerHandleInterface* timer)
	{
		if (timer == repeating)
		{
			repeatingActiveInCallback = repeating->IsActive();

			return;
		}

		// libuv deactivates a one-shot timer before calling back, and a
		// repeating one stays armed.
		oneShotActiveInCallback = oneShot->IsActive();
		repeatingFiresAtOneShot = listener.fired.size() - 1;

		repeating->Stop();
	};

	repeating->Start(5, 5);
	oneShot->Start(40, 0);

	REQUIRE(loopHelpers::RunUntil([&]() { return !oneShot->IsActive(); }));

	// Ordered by due time: the repeating timer fired before the one-shot one,
	// and never after it stopped the repeating one.
	REQUIRE(repeatingFiresAtOneShot >= 1);
	REQUIRE(listener.fired.size() == repeatingFiresAtOneShot + 1);
	REQUIRE(listener.fired.back() == oneShot);

	for (size_t i{ 0 }; i < repeatingFiresAtOneShot; ++i)
	{
		REQUIRE(listener.fired[i] == repeating);
	}

	REQUIRE(!oneShotActiveInCallback);
	REQUIRE(repeatingActiveInCallback);

	loopHelpers::RunFor(30);
	REQUIRE(listener.fired.size() == repeatingFiresAtOneShot + 1);

	delete oneShot;
	delete repeating;

	REQUIRE(loopHelpers::Drain());
}

TEST_CASE("TimerHandle may be restarted or deleted from its own callback", "[handles][timer]")
{
	TimerListener listener;
	auto* timer = new TimerHandle(&listener);

	SECTION("restarted from the callback, then deleted from it")
	{
		listener.onTimer = [&](TimerHandleInterface* fired)
		{
			if (listener.fired.size() < 3)
			{
				fired->Start(1, 0);
			}
			else
			{
				// Nothing may touch the timer after this (ASan watches).
				delete fired;
				timer = nullptr;
			}
		};

		timer->Start(1, 0);

		REQUIRE(loopHelpers::RunUntil([&]() { return timer == nullptr; }));
		REQUIRE(listener.fired.size() == 3);
	}

	SECTION("a repeating timer deleted from its callback fires no more")
	{
		listener.onTimer = [&](TimerHandleInterface* fired)
		{
			delete fired;
			timer = nullptr;
		};

		timer->Start(1, 1);

		REQUIRE(loopHelpers::RunUntil([&]() { return timer == nullptr; }));
		loopHelpers::RunFor(20);
		REQUIRE(listener.fired.size() == 1);
	}

	SECTION("a timer deleted while armed never calls its listener")
	{
		timer->Start(1, 1);
		delete timer;
		timer = nullptr;

		loopHelpers::RunFor(20);
		REQUIRE(listener.fired.empty());
	}

	REQUIRE(loopHelpers::Drain());
}

TEST_CASE("TimerHandle waits its whole timeout on the core's clock, also late in a long loop iteration", "[handles][timer]")
{
	// The loop's cached time (uv_now) stands still while callbacks run, and
	// the core's clock (DepLibUV::GetTimeMs(), fresh uv_hrtime()) does not.
	// Core code compares the latter with what it noted when it armed a
	// timer, so an expiry before the timeout has passed on it is early.
	TimerListener listener;

	SECTION("one-shot, started after a long stretch of work")
	{
		struct Case
		{
			uint64_t burnMs;
			uint64_t timeoutMs;
		};

		// A stretch longer than the timeout (the timer would be due at once on
		// the next pass), and a shorter one (it would expire partway).
		const std::vector<Case> cases = { { 30, 10 }, { 8, 20 } };

		for (const auto& c : cases)
		{
			INFO("work " << c.burnMs << " ms, timeout " << c.timeoutMs << " ms");

			TimerHandle timer(&listener);
			uint64_t startMs{ 0 };
			uint64_t firedMs{ 0 };
			uint64_t dueAfterStartMs{ 0 };
			uint64_t dueAfterMoreWorkMs{ 0 };
			uint64_t moreWorkMs{ 0 };

			listener.fired.clear();
			listener.onTimer = [&](TimerHandleInterface*) { firedMs = DepLibUV::GetTimeMs(); };

			loopHelpers::Post(
			  [&]()
			  {
				  loopHelpers::BurnMs(c.burnMs);

				  startMs = DepLibUV::GetTimeMs();
				  timer.Start(c.timeoutMs, 0);
				  dueAfterStartMs = timer.GetDueInMs();

				  // Still in the same iteration: the time left goes down with the
				  // core's clock.
				  loopHelpers::BurnMs(3);
				  dueAfterMoreWorkMs = timer.GetDueInMs();
				  moreWorkMs         = DepLibUV::GetTimeMs() - startMs;
			  });

			REQUIRE(loopHelpers::RunUntil([&]() { return !listener.fired.empty(); }));

			REQUIRE(listener.fired.size() == 1);
			REQUIRE(firedMs - startMs >= c.timeoutMs);
			REQUIRE(dueAfterStartMs <= c.timeoutMs);
			REQUIRE(dueAfterMoreWorkMs <= c.timeoutMs - 3);
			// (A check preempted for longer than the timeout finds it due.)
			REQUIRE(dueAfterMoreWorkMs >= (moreWorkMs < c.timeoutMs ? c.timeoutMs - moreWorkMs : 0));
		}
	}

	SECTION("the loop's next wait counts from the start too, so the timer is not late by the lag")
	{
		TimerHandle timer(&listener);
		uint64_t startMs{ 0 };
		uint64_t firedMs{ 0 };
		int waitMs{ -1 };

		listener.onTimer = [&](TimerHandleInterface*) { firedMs = DepLibUV::GetTimeMs(); };

		loopHelpers::Post(
		  [&]()
		  {
			  loopHelpers::BurnMs(30);

			  startMs = DepLibUV::GetTimeMs();
			  timer.Start(10, 0);
			  // What the loop would wait in its poll before running timers.
			  waitMs = uv_backend_timeout(DepLibUV::loop);
		  });

		// One pass without RunUntil's own timers: this one is the only timer
		// armed, so the wait is the one asked for it.
		uv_run(DepLibUV::loop, UV_RUN_NOWAIT);

		REQUIRE(waitMs >= 0);
		// Up to 2 ms more: the ms may tick over inside Start(), and libuv reads
		// a coarse clock on some systems (see TimerHandle).
		REQUIRE(waitMs <= 10 + 2);

		REQUIRE(loopHelpers::RunUntil([&]() { return !listener.fired.empty(); }));
		REQUIRE(firedMs - startMs >= 10);
	}

	SECTION("repeating, fired in the same pass behind a long callback")
	{
		TimerHandle longWork(&listener);
		TimerHandle repeating(&listener);
		uint64_t workDoneMs{ 0 };
		std::vector<uint64_t> repeatingFiredMs;

		listener.onTimer = [&](TimerHandleInterface* fired)
		{
			if (fired == &longWork)
			{
				loopHelpers::BurnMs(30);
				workDoneMs = DepLibUV::GetTimeMs();

				return;
			}

			repeatingFiredMs.push_back(DepLibUV::GetTimeMs());

			if (repeatingFiredMs.size() == 2)
			{
				repeating.Stop();
			}
		};

		loopHelpers::Post(
		  [&]()
		  {
			  // Both are due by the next pass, which runs them by due time and
			  // then by start order: the long work first.
			  longWork.Start(1, 0);
			  repeating.Start(1, 10);
			  loopHelpers::BurnMs(3);
		  });

		REQUIRE(loopHelpers::RunUntil([&]() { return repeatingFiredMs.size() == 2; }));

		REQUIRE(listener.fired.size() == 3);
		REQUIRE(listener.fired[0] == &longWork);
		// The period counts from the expiry, which came after the long work,
		// and not from the start of the pass it came in. (Not from the time
		// its listener reads: the next period is armed before the call.)
		REQUIRE(repeatingFiredMs[0] >= workDoneMs);
		REQUIRE(repeatingFiredMs[1] - workDoneMs >= 10);
		REQUIRE(!repeating.IsActive());
	}

	SECTION("timers whose callbacks take longer than their periods leave the loop to its other handles")
	{
		// Arming from a timer callback must not move the loop's time on: this
		// libuv runs every timer due by that time in one pass, and timers
		// re-armed there would come due again in the same pass, so that the
		// pass, and the wait for the sockets behind it, never ends.
		TimerHandle first(&listener);
		TimerHandle second(&listener);
		size_t firedSinceCheck{ 0u };
		size_t mostFiredBetweenChecks{ 0u };
		size_t fired{ 0u };
		auto* check = DepLibUV::AllocHandle<uv_check_t>();

		uv_check_init(DepLibUV::loop, check);
		check->data = &firedSinceCheck;
		uv_check_start(check, [](uv_check_t* handle) { *static_cast<size_t*>(handle->data) = 0u; });

		listener.onTimer = [&](TimerHandleInterface* timer)
		{
			loopHelpers::BurnMs(3);

			++fired;
			mostFiredBetweenChecks = std::max(mostFiredBetweenChecks, ++firedSinceCheck);

			// Enough passes to tell; also the end of a chain that never lets
			// the loop go.
			if (fired >= 20u)
			{
				first.Stop();
				second.Stop();
			}
			else
			{
				static_cast<TimerHandle*>(timer)->Start(2, 0);
			}
		};

		first.Start(2, 0);
		second.Start(2, 0);

		REQUIRE(loopHelpers::RunUntil([&]() { return fired >= 20u; }));

		uv_close(reinterpret_cast<uv_handle_t*>(check), DepLibUV::OnHandleClosed);

		// Each timer at most once a pass. A run of the loop in UV_RUN_ONCE
		// (as RunUntil runs it) runs due timers both before its poll and after
		// its check handles, so two passes come between two checks.
		REQUIRE(mostFiredBetweenChecks <= 4u);
	}

	REQUIRE(loopHelpers::Drain());
}

TEST_CASE("TimerHandle started from a timer callback fires on time on an idle loop", "[handles][timer]")
{
	// The due time of a timer armed inside a timer callback counts from the
	// core's clock, while the loop's cached time stays where the pass began.
	// The poll that follows must wait what is left of the timeout, not the
	// timeout plus what the callback had taken, or every timer restarted in
	// its own callback (or started from another's) is late by the work done
	// before it, on a loop that nothing else wakes.
	TimerListener listener;

	SECTION("one-shot, started after work in another timer's callback")
	{
		struct Case
		{
			uint64_t workMs;
			uint64_t timeoutMs;
		};

		const std::vector<Case> cases = { { 16, 10 }, { 40, 10 }, { 40, 50 }, { 16, 0 } };

		for (const auto& c : cases)
		{
			INFO("work " << c.workMs << " ms, then a timeout of " << c.timeoutMs << " ms");

			const int64_t bestLateMs = loopHelpers::BestOf(
			  5,
			  0,
			  [&]()
			  {
				  TimerHandle first(&listener);
				  TimerHandle second(&listener);
				  uint64_t startMs{ 0 };
				  uint64_t firedMs{ 0 };

				  listener.onTimer = [&](TimerHandleInterface* timer)
				  {
					  if (timer == &first)
					  {
						  loopHelpers::BurnMs(c.workMs);
						  startMs = DepLibUV::GetTimeMs();
						  second.Start(c.timeoutMs, 0);
					  }
					  else
					  {
						  firedMs = DepLibUV::GetTimeMs();
					  }
				  };

				  first.Start(1, 0);

				  REQUIRE(loopHelpers::RunIdleUntil([&]() { return firedMs != 0; }));
				  // Never early.
				  REQUIRE(firedMs - startMs >= c.timeoutMs);

				  return static_cast<int64_t>(firedMs - startMs - c.timeoutMs);
			  });

			// About a millisecond of rounding; late by the work would be 16 or 40.
			CHECK(bestLateMs <= static_cast<int64_t>(c.workMs / 2));
		}
	}

	SECTION("repeating, restarted by libuv behind another timer's work")
	{
		// The other's expiries fall halfway between this one's: the loop's
		// wait for each of them is computed in a pass that ran the work, and
		// must not be slept anew from after that work.
		constexpr uint64_t PeriodMs{ 20 };
		constexpr size_t Periods{ 25 };
		constexpr uint64_t WorkMs{ 8 };

		// The median of this timer's periods, behind `workMs` of the other's.
		const auto medianPeriodMs = [&](uint64_t workMs)
		{
			TimerHandle working(&listener);
			TimerHandle repeating(&listener);
			std::vector<uint64_t> firedMs;

			listener.onTimer = [&](TimerHandleInterface* timer)
			{
				if (timer == &working)
				{
					loopHelpers::BurnMs(workMs);

					return;
				}

				firedMs.push_back(DepLibUV::GetTimeMs());

				if (firedMs.size() == Periods + 1)
				{
					working.Stop();
					repeating.Stop();
				}
			};

			working.Start(PeriodMs, PeriodMs);
			repeating.Start(PeriodMs + PeriodMs / 2, PeriodMs);

			REQUIRE(loopHelpers::RunIdleUntil([&]() { return firedMs.size() == Periods + 1; }));

			std::vector<int64_t> periodsMs;

			for (size_t i{ 1u }; i < firedMs.size(); ++i)
			{
				INFO("work " << workMs << " ms, period " << i);
				// Never early either: a period counts from the expiry, and the
				// listener may read the clock a millisecond later.
				REQUIRE(firedMs[i] - firedMs[i - 1] >= PeriodMs - 1);

				periodsMs.push_back(static_cast<int64_t>(firedMs[i] - firedMs[i - 1]));
			}

			std::nth_element(periodsMs.begin(), periodsMs.begin() + Periods / 2, periodsMs.end());

			return periodsMs[Periods / 2];
		};

		// Against the same timers without the work, run right before: a loaded
		// machine wakes the loop late in both alike (by a tick of its
		// scheduler on every wake-up, at worst), while a period slept anew
		// from after the work is long by the work every time. Medians, as a
		// wake-up later still merges the two timers' passes now and then.
		const int64_t bestLongerMs = loopHelpers::BestOf(
		  3,
		  1,
		  [&]()
		  {
			  const int64_t withoutWorkMs = medianPeriodMs(0);
			  const int64_t withWorkMs    = medianPeriodMs(WorkMs);

			  INFO("median period " << withWorkMs << " ms, " << withoutWorkMs << " ms without the work");

			  return withWorkMs - withoutWorkMs;
		  });

		// A millisecond of rounding; slept anew, the work.
		REQUIRE(bestLongerMs <= static_cast<int64_t>(WorkMs / 2));
	}

	REQUIRE(loopHelpers::Drain());
}
