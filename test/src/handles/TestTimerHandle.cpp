#include "DepLibUV.hpp"
#include "LoopHelpers.hpp"
#include "handles/TimerHandle.hpp"
#include <catch2/catch_test_macros.hpp>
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
