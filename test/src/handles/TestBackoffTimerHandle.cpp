#include "DepLibUV.hpp"
#include "LoopHelpers.hpp"
#include "SolvarienError.hpp"
#include "handles/BackoffTimerHandle.hpp"
#include <catch2/catch_test_macros.hpp>
#include <catch2/matchers/catch_matchers_exception.hpp>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace
{
	constexpr uint64_t MaxMs{ 9223372036854775807u };

	struct Expiration
	{
		uint64_t atMs;
		uint64_t count;
		bool running;
		uint64_t baseTimeoutMs;
	};

	class BackoffListener : public BackoffTimerHandleInterface::Listener
	{
	public:
		void OnBackoffTimer(
		  BackoffTimerHandleInterface* backoffTimer, uint64_t& baseTimeoutMs, bool& stop) override
		{
			// The core's clock, which core code compares with what it noted
			// when it armed the timer: armed at t, it never expires before
			// t + timeout on it.
			this->expirations.push_back(
			  { DepLibUV::GetTimeMs(),
			    backoffTimer->GetExpirationCount(),
			    backoffTimer->IsRunning(),
			    baseTimeoutMs });

			if (this->onExpiration)
			{
				this->onExpiration(backoffTimer, baseTimeoutMs, stop);
			}
		}

	public:
		std::vector<Expiration> expirations;
		std::function<void(BackoffTimerHandleInterface*, uint64_t&, bool&)> onExpiration;
	};

	BackoffTimerHandleInterface::BackoffTimerHandleOptions makeOptions(
	  BackoffTimerHandleInterface::Listener* listener,
	  uint64_t baseTimeoutMs,
	  bool exponential,
	  std::optional<uint64_t> maxBackoffTimeoutMs,
	  std::optional<uint64_t> maxRestarts)
	{
		BackoffTimerHandleInterface::BackoffTimerHandleOptions options;

		options.listener              = listener;
		options.label                 = "test-timer";
		options.baseTimeoutMs         = baseTimeoutMs;
		options.useExponentialBackoff = exponential;
		options.maxBackoffTimeoutMs   = maxBackoffTimeoutMs;
		options.maxRestarts           = maxRestarts;

		return options;
	}
} // namespace

TEST_CASE("BackoffTimerHandle refuses invalid options", "[handles][backofftimer]")
{
	BackoffListener listener;

	SECTION("errors in order of precedence")
	{
		// No listener wins over an empty label and a too large timeout.
		auto options = makeOptions(nullptr, MaxMs + 1, false, std::nullopt, std::nullopt);

		options.label = "";
		REQUIRE_THROWS_MATCHES(
		  BackoffTimerHandle(options),
		  SolvarienTypeError,
		  Catch::Matchers::Message("options.listener must be given"));

		options.listener = &listener;
		REQUIRE_THROWS_MATCHES(
		  BackoffTimerHandle(options),
		  SolvarienTypeError,
		  Catch::Matchers::Message("options.label must be given"));

		options.label = "T3-rtx";
		REQUIRE_THROWS_MATCHES(
		  BackoffTimerHandle(options),
		  SolvarienError,
		  Catch::Matchers::Message(
		    "[T3-rtx] base timeout (9223372036854775808 ms) cannot be greater than 9223372036854775807 ms"));
	}

	SECTION("the largest base timeout is accepted, a larger one refused later too")
	{
		BackoffTimerHandle timer(makeOptions(&listener, MaxMs, true, std::nullopt, std::nullopt));

		REQUIRE(timer.GetLabel() == "test-timer");
		REQUIRE(!timer.IsRunning());
		REQUIRE(timer.GetExpirationCount() == 0);
		REQUIRE(!timer.GetMaxRestarts().has_value());

		REQUIRE_THROWS_MATCHES(
		  timer.SetBaseTimeoutMs(MaxMs + 1),
		  SolvarienError,
		  Catch::Matchers::Message(
		    "[test-timer] base timeout (9223372036854775808 ms) cannot be greater than 9223372036854775807 ms"));
	}
}

TEST_CASE("BackoffTimerHandle computes growing and capped timeouts", "[handles][backofftimer]")
{
	struct Case
	{
		uint64_t base;
		bool exponential;
		std::optional<uint64_t> cap;
		std::vector<uint64_t> expected; // for expiration counts 0, 1, 2...
	};

	const std::vector<Case> cases = {
		{ 100, false, std::nullopt, { 100, 100, 100, 100 } },
		{ 100, true, std::nullopt, { 100, 200, 400, 800 } },
		{ 100, true, 300, { 100, 200, 300, 300, 300 } },
		// The first arming uses the base even above the cap.
		{ 100, true, 50, { 100, 50, 50 } },
		{ 500, true, 300, { 500, 300, 300 } },
		// Saturation at 2^63 - 1, also for absurd expiration counts below.
		{ uint64_t{ 1 } << 62, true, std::nullopt, { uint64_t{ 1 } << 62, MaxMs, MaxMs, MaxMs } },
		{ MaxMs, true, std::nullopt, { MaxMs, MaxMs } },
		{ 0, true, std::nullopt, { 0, 0, 0 } },
	};

	for (const auto& c : cases)
	{
		for (uint64_t count{ 0 }; count < c.expected.size(); ++count)
		{
			INFO("base " << c.base << ", count " << count);
			REQUIRE(
			  BackoffTimerHandle::ComputeNextTimeoutMs(c.base, count, c.exponential, c.cap) ==
			  c.expected[count]);
		}
	}

	// A huge expiration count neither wraps nor takes long.
	REQUIRE(BackoffTimerHandle::ComputeNextTimeoutMs(1, UINT64_MAX, true, std::nullopt) == MaxMs);
	REQUIRE(BackoffTimerHandle::ComputeNextTimeoutMs(3, UINT64_MAX, true, 1000) == 1000);
}

TEST_CASE("BackoffTimerHandle expires on the loop", "[handles][backofftimer]")
{
	BackoffListener listener;

	SECTION("exponential growth, cap and restart limit")
	{
		// Armings after 10, 20, 40 (capped), 40, 40 ms; four expirations re-arm,
		// the fifth is the last.
		BackoffTimerHandle timer(makeOptions(&listener, 10, true, 40, 4));

		const uint64_t startMs = DepLibUV::GetTimeMs();

		timer.Start();
		REQUIRE(timer.IsRunning());

		REQUIRE(loopHelpers::RunUntil([&]() { return listener.expirations.size() == 5; }));
		// Nothing more once the restarts are used up.
		loopHelpers::RunFor(100);
		REQUIRE(listener.expirations.size() == 5);

		const std::vector<uint64_t> timeouts = { 10, 20, 40, 40, 40 };
		uint64_t previousMs                  = startMs;

		for (size_t i{ 0 }; i < 5; ++i)
		{
			INFO("expiration " << i + 1);
			REQUIRE(listener.expirations[i].count == i + 1);
			REQUIRE(listener.expirations[i].running == (i + 1 <= 4));
			REQUIRE(listener.expirations[i].baseTimeoutMs == 10);
			// No upper bound, since a sanitizer build may be slow.
			REQUIRE(listener.expirations[i].atMs - previousMs >= timeouts[i]);

			previousMs = listener.expirations[i].atMs;
		}

		REQUIRE(!timer.IsRunning());
		REQUIRE(timer.GetExpirationCount() == 5);

		// Start() after running out begins afresh.
		listener.expirations.clear();
		timer.Start();
		REQUIRE(timer.IsRunning());
		REQUIRE(timer.GetExpirationCount() == 0);
		REQUIRE(loopHelpers::RunUntil([&]() { return listener.expirations.size() == 1; }));
		REQUIRE(listener.expirations[0].count == 1);
		REQUIRE(listener.expirations[0].running);

		timer.Stop();
		REQUIRE(!timer.IsRunning());
		REQUIRE(timer.GetExpirationCount() == 0);
		loopHelpers::RunFor(60);
		REQUIRE(listener.expirations.size() == 1);
	}

	SECTION("the time left to the next expiry, from Start() and from a re-arming")
	{
		BackoffTimerHandle timer(makeOptions(&listener, 60000, true, std::nullopt, std::nullopt));

		REQUIRE(timer.GetRemainingMs() == 0);

		const uint64_t beforeStartMs = DepLibUV::GetTimeMs();

		timer.Start();

		const uint64_t remainingMs = timer.GetRemainingMs();
		const uint64_t elapsedMs   = DepLibUV::GetTimeMs() - beforeStartMs;

		// Counted on the core's clock from Start().
		REQUIRE(remainingMs <= 60000);
		REQUIRE(remainingMs >= 60000 - elapsedMs);

		loopHelpers::RunFor(30);

		REQUIRE(timer.GetRemainingMs() <= 60000 - 30);
		REQUIRE(timer.GetRemainingMs() > 0);

		// Re-armed after an expiry: the new base, doubled once.
		timer.SetBaseTimeoutMs(1);
		timer.Start();
		listener.onExpiration = [](BackoffTimerHandleInterface* fired, uint64_t& baseTimeoutMs, bool&)
		{
			// Due now, not re-armed yet.
			REQUIRE(fired->GetRemainingMs() == 0);

			baseTimeoutMs = 30000;
		};

		REQUIRE(loopHelpers::RunUntil([&]() { return listener.expirations.size() == 1; }));
		REQUIRE(timer.GetRemainingMs() <= 60000);
		REQUIRE(timer.GetRemainingMs() > 30000);

		timer.Stop();
		REQUIRE(timer.GetRemainingMs() == 0);
	}

	SECTION("no restarts: one expiration reporting not running")
	{
		BackoffTimerHandle timer(makeOptions(&listener, 1, false, std::nullopt, 0));

		timer.Start();

		REQUIRE(loopHelpers::RunUntil([&]() { return listener.expirations.size() == 1; }));
		loopHelpers::RunFor(30);
		REQUIRE(listener.expirations.size() == 1);
		REQUIRE(!listener.expirations[0].running);
		REQUIRE(timer.GetExpirationCount() == 1);
		REQUIRE(!timer.IsRunning());
	}

	SECTION("stop flag: no re-arming and a changed base timeout is dropped")
	{
		BackoffTimerHandle timer(makeOptions(&listener, 1, false, std::nullopt, std::nullopt));

		listener.onExpiration = [](BackoffTimerHandleInterface*, uint64_t& baseTimeoutMs, bool& stop)
		{
			baseTimeoutMs = 1000;
			stop          = true;
		};

		timer.Start();

		REQUIRE(loopHelpers::RunUntil([&]() { return listener.expirations.size() == 1; }));
		loopHelpers::RunFor(30);
		REQUIRE(listener.expirations.size() == 1);
		// Running keeps the value given before the listener call.
		REQUIRE(timer.IsRunning());
		REQUIRE(timer.GetExpirationCount() == 1);

		// The base timeout was not changed: a new start expires after 1 ms.
		listener.onExpiration = nullptr;
		timer.Start();
		REQUIRE(loopHelpers::RunUntil([&]() { return listener.expirations.size() >= 2; }));
		REQUIRE(listener.expirations[1].baseTimeoutMs == 1);
		timer.Stop();
	}

	SECTION("a listener changing the base timeout, stopping or restarting inside the callback")
	{
		BackoffTimerHandle timer(makeOptions(&listener, 5, true, std::nullopt, std::nullopt));

		listener.onExpiration = [&](BackoffTimerHandleInterface* fired, uint64_t& baseTimeoutMs, bool&)
		{
			switch (listener.expirations.size())
			{
				case 1:
				{
					// Applies to this re-arming already: 20 * 2 ms.
					baseTimeoutMs = 20;

					break;
				}

				case 2:
				{
					// Count back to 0, re-armed with the base timeout.
					fired->Start();

					break;
				}

				case 3:
				{
					fired->Stop();

					break;
				}
			}
		};

		timer.Start();

		REQUIRE(loopHelpers::RunUntil([&]() { return listener.expirations.size() == 3; }));
		loopHelpers::RunFor(100);
		REQUIRE(listener.expirations.size() == 3);

		REQUIRE(listener.expirations[0].baseTimeoutMs == 5);
		REQUIRE(listener.expirations[1].baseTimeoutMs == 20);
		REQUIRE(listener.expirations[1].count == 2);
		REQUIRE(listener.expirations[1].atMs - listener.expirations[0].atMs >= 40);
		// Restarted inside the callback: count 1 again, after the base timeout.
		REQUIRE(listener.expirations[2].count == 1);
		REQUIRE(listener.expirations[2].atMs - listener.expirations[1].atMs >= 20);

		REQUIRE(!timer.IsRunning());
		REQUIRE(timer.GetExpirationCount() == 0);
	}

	REQUIRE(loopHelpers::Drain());
}

TEST_CASE("BackoffTimerHandle waits its whole timeout on the core's clock, also late in a long loop iteration", "[handles][backofftimer]")
{
	// The loop's cached time (uv_now) stands still while callbacks run (a
	// burst of packets handled in one iteration, say), while the core's clock
	// (DepLibUV::GetTimeMs()) goes on.
	BackoffListener listener;

	SECTION("started after a long stretch of work, idle or while running")
	{
		for (const bool runningBefore : { false, true })
		{
			INFO("running before: " << runningBefore);

			BackoffTimerHandle timer(makeOptions(&listener, 60000, true, std::nullopt, std::nullopt));
			uint64_t startMs{ 0 };

			listener.expirations.clear();

			if (runningBefore)
			{
				timer.Start();
			}

			loopHelpers::Post(
			  [&]()
			  {
				  loopHelpers::BurnMs(30);

				  // As a request leaving re-arms its timer with the RTO.
				  startMs = DepLibUV::GetTimeMs();
				  timer.SetBaseTimeoutMs(10);
				  timer.Start();
			  });

			REQUIRE(loopHelpers::RunUntil([&]() { return listener.expirations.size() == 1; }));

			REQUIRE(listener.expirations[0].atMs - startMs >= 10);
			REQUIRE(listener.expirations[0].count == 1);
			timer.Stop();
		}
	}

	SECTION("re-armed after an expiration whose listener worked long")
	{
		BackoffTimerHandle timer(makeOptions(&listener, 10, false, std::nullopt, std::nullopt));
		uint64_t workDoneMs{ 0 };

		listener.onExpiration = [&](BackoffTimerHandleInterface* fired, uint64_t&, bool&)
		{
			if (fired->GetExpirationCount() == 1)
			{
				// As a retransmission sending what is due.
				loopHelpers::BurnMs(30);
				workDoneMs = DepLibUV::GetTimeMs();
			}
			else
			{
				fired->Stop();
			}
		};

		timer.Start();

		REQUIRE(loopHelpers::RunUntil([&]() { return listener.expirations.size() == 2; }));

		// Re-armed when the listener returned: the next timeout counts from
		// there.
		REQUIRE(listener.expirations[1].atMs - workDoneMs >= 10);
		REQUIRE(!timer.IsRunning());
	}

	SECTION("re-armed after an expiration whose listener worked, on an idle loop")
	{
		// The re-arming happens inside the timer callback: the loop's next
		// wait must count what is left of the timeout, not the timeout plus
		// the listener's work (a T3-rtx burst, say), on a loop that nothing
		// else wakes.
		constexpr uint64_t WorkMs{ 16 };

		const int64_t bestLateMs = loopHelpers::BestOf(
		  5,
		  0,
		  [&]()
		  {
			  BackoffTimerHandle timer(makeOptions(&listener, 10, false, std::nullopt, std::nullopt));
			  uint64_t workDoneMs{ 0 };

			  listener.expirations.clear();
			  listener.onExpiration = [&](BackoffTimerHandleInterface* fired, uint64_t&, bool&)
			  {
				  if (fired->GetExpirationCount() == 1)
				  {
					  loopHelpers::BurnMs(WorkMs);
					  workDoneMs = DepLibUV::GetTimeMs();
				  }
				  else
				  {
					  fired->Stop();
				  }
			  };

			  timer.Start();

			  REQUIRE(loopHelpers::RunIdleUntil([&]() { return listener.expirations.size() == 2; }));
			  REQUIRE(listener.expirations[1].atMs - workDoneMs >= 10);

			  return static_cast<int64_t>(listener.expirations[1].atMs - workDoneMs - 10);
		  });

		// About a millisecond of rounding; late by the work would be 16.
		REQUIRE(bestLateMs <= static_cast<int64_t>(WorkMs / 2));
	}

	SECTION("the time left goes down with the core's clock within one iteration")
	{
		BackoffTimerHandle timer(makeOptions(&listener, 60000, false, std::nullopt, std::nullopt));
		uint64_t startMs{ 0 };
		uint64_t remainingAfterStartMs{ 0 };
		uint64_t remainingAfterWorkMs{ 0 };
		uint64_t workMs{ 0 };
		bool ran{ false };

		loopHelpers::Post(
		  [&]()
		  {
			  loopHelpers::BurnMs(20);

			  startMs = DepLibUV::GetTimeMs();
			  timer.Start();
			  remainingAfterStartMs = timer.GetRemainingMs();

			  loopHelpers::BurnMs(20);
			  remainingAfterWorkMs = timer.GetRemainingMs();
			  workMs               = DepLibUV::GetTimeMs() - startMs;
			  ran                  = true;
		  });

		REQUIRE(loopHelpers::RunUntil([&]() { return ran; }));

		REQUIRE(remainingAfterStartMs <= 60000);
		REQUIRE(remainingAfterStartMs >= 60000 - workMs);
		REQUIRE(remainingAfterWorkMs <= 60000 - 20);
		REQUIRE(remainingAfterWorkMs >= 60000 - workMs);
		timer.Stop();
	}

	REQUIRE(loopHelpers::Drain());
}
