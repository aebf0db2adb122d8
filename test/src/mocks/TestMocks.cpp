/*
 * Checks the shared-services double and the backoff timer double without waiting for real time.
 * Time is a local variable that the doubles read through a callback, so a check moves the clock by
 * assigning to it and then asks the timer whether it has expired. Expiries reach the Listener
 * below, which records what it saw and can change the base timeout or stop the expiry through its
 * reference arguments. Its settings stay in force until changed, so checks that reuse it have to
 * set or clear them between steps.
 */
#include "SolvarienError.hpp"
#include "mocks/MockBackoffTimerHandle.hpp"
#include "mocks/MockShared.hpp"
#include "mocks/MockTimerHandle.hpp"
#include "testHelpers.hpp"
#include <catch2/catch_test_macros.hpp>
#include <catch2/matchers/catch_matchers_string.hpp>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{
	// Records the expiries it sees and does what the check asks of it.
	class Listener : public BackoffTimerHandleInterface::Listener
	{
	public:
		void OnBackoffTimer(
		  BackoffTimerHandleInterface* backoffTimer, uint64_t& baseTimeoutMs, bool& stop) override
		{
			// Both are read during the callback, which shows what state the timer is in before the
			// listener's answer is applied.
			this->runningSeen.push_back(backoffTimer->IsRunning());
			this->countSeen.push_back(backoffTimer->GetExpirationCount());

			// When unset, baseTimeoutMs keeps the value the timer passed in, so the timer goes on
			// as before.
			if (this->newBaseTimeoutMs)
			{
				baseTimeoutMs = *this->newBaseTimeoutMs;
			}

			stop = this->stop;
		}

	public:
		std::optional<uint64_t> newBaseTimeoutMs;
		bool stop{ false };
		std::vector<bool> runningSeen;
		std::vector<uint64_t> countSeen;
	};

	// The defaults describe a plain timer: constant delay, no cap and no restart limit. Checks
	// pass a null listener or an empty label to get options that are refused.
	BackoffTimerHandleInterface::BackoffTimerHandleOptions options(
	  Listener* listener,
	  uint64_t baseTimeoutMs,
	  bool exponential                        = false,
	  std::optional<uint64_t> maxBackoffMs    = std::nullopt,
	  std::optional<uint64_t> maxRestarts     = std::nullopt,
	  std::string label                       = "T1")
	{
		BackoffTimerHandleInterface::BackoffTimerHandleOptions opts;

		opts.listener              = listener;
		opts.label                 = std::move(label);
		opts.baseTimeoutMs         = baseTimeoutMs;
		opts.useExponentialBackoff = exponential;
		opts.maxBackoffTimeoutMs   = maxBackoffMs;
		opts.maxRestarts           = maxRestarts;

		return opts;
	}
} // namespace

TEST_CASE("mocks::MockShared clock, timers and channel parts", "[mocks]")
{
	// The clock captures nowMs by reference, so assigning to nowMs moves the time of the double.
	// The finer units are derived from it: 5 ms reads as 5000 us and 5000000 ns.
	uint64_t nowMs{ 5u };
	mocks::MockShared shared([&nowMs]() { return nowMs; });

	REQUIRE(shared.GetTimeMs() == 5u);
	REQUIRE(shared.GetTimeUs() == 5000u);
	REQUIRE(shared.GetTimeNs() == 5000000u);
	REQUIRE(shared.GetTimeMsInt64() == 5);
	REQUIRE(shared.GetTimeUsInt64() == 5000);
	REQUIRE(shared.GetNtpOffsetMs() == 0);

	nowMs = 1234u;
	REQUIRE(shared.GetTimeMs() == 1234u);
	REQUIRE(shared.GetTimeNs() == 1234000000u);

	REQUIRE(shared.GetChannelMessageRegistrator() != nullptr);
	REQUIRE(shared.GetChannelMessageRegistrator() == shared.GetChannelMessageRegistrator());
	REQUIRE(shared.GetChannelNotifier() == shared.GetChannelNotifier());

	// Notifications vanish into the unconnected channel.
	shared.GetChannelNotifier()->Emit("id", FBS::Notification::Event::WORKER_RUNNING);

	// Plain timers never fire; they only remember what was asked.
	std::unique_ptr<TimerHandleInterface> timer(shared.CreateTimer(nullptr));

	REQUIRE_FALSE(timer->IsActive());
	REQUIRE(timer->GetTimeout() == 0u);
	REQUIRE(timer->GetRepeat() == 0u);

	// Restart with arguments also works on a timer that was never started.
	timer->Restart(40, 40);
	REQUIRE(timer->IsActive());
	REQUIRE(timer->GetRepeat() == 40u);

	// The repeat of 0 replaces the 40 set before. Stop() ends the activity but keeps both values,
	// which is what lets the Restart() without arguments below bring back 100 and 0.
	timer->Start(100, 0);
	timer->Stop();
	REQUIRE_FALSE(timer->IsActive());
	REQUIRE(timer->GetTimeout() == 100u);

	timer->Restart();
	REQUIRE(timer->IsActive());
	REQUIRE(timer->GetTimeout() == 100u);
	REQUIRE(timer->GetRepeat() == 0u);
}

TEST_CASE("mocks::MockShared keeps backoff timers by label", "[mocks]")
{
	uint64_t nowMs{ 1000u };
	mocks::MockShared shared([&nowMs]() { return nowMs; });
	// Has a clock fixed at 50000, far from the other's 1000, so that a mix-up would show in the
	// expiry time.
	mocks::MockShared other([]() { return uint64_t{ 50000u }; });
	Listener listener;

	REQUIRE(shared.GetBackoffTimer("T1") == nullptr);

	std::unique_ptr<BackoffTimerHandleInterface> first(
	  shared.CreateBackoffTimer(options(&listener, 100)));

	REQUIRE(shared.GetBackoffTimer("T1") == first.get());

	// The newer timer of a label is the one found; destroying either removes
	// the label.
	std::unique_ptr<BackoffTimerHandleInterface> second(
	  shared.CreateBackoffTimer(options(&listener, 100)));

	REQUIRE(shared.GetBackoffTimer("T1") == second.get());

	// The second timer is still alive at this point, but it can no longer be found by its label.
	first.reset();
	REQUIRE(shared.GetBackoffTimer("T1") == nullptr);

	// Refused options record nothing.
	REQUIRE_THROWS_WITH(
	  shared.CreateBackoffTimer(options(nullptr, 100, false, std::nullopt, std::nullopt, "T2")),
	  "options.listener must be given");
	REQUIRE(shared.GetBackoffTimer("T2") == nullptr);

	// Each double's timers read their own double's clock.
	std::unique_ptr<BackoffTimerHandleInterface> otherTimer(
	  other.CreateBackoffTimer(options(&listener, 10)));

	otherTimer->Start();
	// 50000 + 10; the clock of the other double would have given 1010.
	REQUIRE(other.GetBackoffTimer("T1")->GetNextExpirationMs() == 50010u);
}

TEST_CASE("mocks::MockBackoffTimerHandle expiries", "[mocks]")
{
	uint64_t nowMs{ 1000u };
	Listener listener;
	size_t destroyed{ 0u };

	// The last callback runs when a timer is destroyed, which makes it possible to tell timers
	// that existed from options that were refused.
	auto make = [&](BackoffTimerHandleInterface::BackoffTimerHandleOptions opts)
	{
		return std::make_unique<mocks::MockBackoffTimerHandle>(
		  std::move(opts), [&nowMs]() { return nowMs; }, [&destroyed]() { ++destroyed; });
	};

	// Time from one arming to the next expiry, for each expiry in turn.
	auto rearmDelays = [&](mocks::MockBackoffTimerHandle& timer, size_t expiries)
	{
		// Returns one entry more than the number of expiries, because the delay set by Start()
		// comes first. The clock is left at the last expiry, so the caller has to reset it before
		// the next use.
		std::vector<uint64_t> delays;

		timer.Start();
		delays.push_back(timer.GetNextExpirationMs() - nowMs);

		for (size_t i{ 0u }; i < expiries; ++i)
		{
			// Jumps exactly to the expiry time, so no lateness gets into the next delay.
			nowMs = timer.GetNextExpirationMs();
			REQUIRE(timer.EvaluateHasExpired());
			// Unsigned subtraction gives the right delay even when the expiry time has wrapped
			// past the uint64_t range, as in the last step of the saturating case.
			delays.push_back(timer.GetNextExpirationMs() - nowMs);
		}

		return delays;
	};

	SECTION("refused options, in order of precedence")
	{
		REQUIRE_THROWS_AS(make(options(nullptr, 100, false, std::nullopt, std::nullopt, "")), SolvarienTypeError);
		// Listener and label are both missing here, and the listener is the one reported.
		REQUIRE_THROWS_WITH(
		  make(options(nullptr, 100, false, std::nullopt, std::nullopt, "")), "options.listener must be given");
		REQUIRE_THROWS_WITH(
		  make(options(&listener, 100, false, std::nullopt, std::nullopt, "")), "options.label must be given");
		// This is 2^63, one more than the largest base timeout accepted.
		REQUIRE_THROWS_WITH(
		  make(options(&listener, 9223372036854775808u)),
		  "[T1] base timeout (9223372036854775808 ms) cannot be greater than 9223372036854775807 ms");
		// The accepted timer is a temporary and is destroyed at the end of this statement, so the
		// count is already 1 in the next one.
		REQUIRE_NOTHROW(make(options(&listener, 9223372036854775807u)));
		// Refused timers never existed: only the accepted one was destroyed.
		REQUIRE(destroyed == 1u);
	}

	SECTION("expires exactly at its time")
	{
		auto timer = make(options(&listener, 100));

		// Before Start() there is nothing to wait for: no expiry, and 0 ms remaining rather than
		// an error.
		REQUIRE_FALSE(timer->EvaluateHasExpired());
		REQUIRE(timer->GetRemainingMs() == 0u);

		timer->Start();
		// One millisecond before 1000 + 100: asking too early changes nothing, not even the
		// expiration count.
		nowMs = 1099u;
		REQUIRE(timer->GetRemainingMs() == 1u);
		REQUIRE_FALSE(timer->EvaluateHasExpired());
		REQUIRE(timer->GetExpirationCount() == 0u);

		nowMs = 1100u;
		// The expiry time itself counts as expired. The timer then arms itself again from now,
		// 1100 + 100 = 1200.
		REQUIRE(timer->EvaluateHasExpired());
		REQUIRE(timer->GetExpirationCount() == 1u);
		REQUIRE(listener.countSeen == std::vector<uint64_t>{ 1 });
		REQUIRE(timer->GetNextExpirationMs() == 1200u);
		REQUIRE(timer->GetRemainingMs() == 100u);

		timer->Stop();
		REQUIRE(timer->GetRemainingMs() == 0u);
	}

	SECTION("re-arming delays")
	{
		// The first delay comes from Start() and is the plain base, even when the cap is lower:
		// 500, then 300. Later ones double per expiry up to the cap. In the saturating case the
		// base is 2^62; doubling gives 2^63, which is held at the largest allowed value, 2^63 - 1.
		struct Case
		{
			const char* what;
			uint64_t base;
			bool exponential;
			std::optional<uint64_t> cap;
			std::vector<uint64_t> delays;
		};

		// clang-format off
		const Case cases[] =
		{
			{ "constant",                  100, false, std::nullopt, { 100, 100, 100, 100 } },
			{ "exponential",               100, true,  std::nullopt, { 100, 200, 400, 800 } },
			{ "exponential with cap",      100, true,  300,          { 100, 200, 300, 300 } },
			{ "cap below the base",        500, true,  300,          { 500, 300, 300, 300 } },
			{ "saturating",                4611686018427387904u, true, std::nullopt,
			  { 4611686018427387904u, 9223372036854775807u, 9223372036854775807u } },
		};
		// clang-format on

		for (const auto& c : cases)
		{
			CAPTURE(c.what);

			// The previous case moved the clock forward, and each case needs a new timer so that
			// doubling starts from the base again.
			nowMs      = 1000u;
			auto timer = make(options(&listener, c.base, c.exponential, c.cap));

			// One expiry fewer than delays, since the first delay needs none.
			REQUIRE(rearmDelays(*timer, c.delays.size() - 1u) == c.delays);
		}
	}

	SECTION("restart limits")
	{
		// A limit of 0 allows no re-arming, so the timer ends with its first expiry.
		auto none = make(options(&listener, 100, false, std::nullopt, 0u));

		none->Start();
		// Forces the expiry although the clock still reads 1000 and the timer is due at 1100.
		none->TriggerExpire();

		// The listener already saw the timer stopped.
		REQUIRE(listener.runningSeen == std::vector<bool>{ false });
		REQUIRE_FALSE(none->IsRunning());
		// Running out of restarts keeps the count, whereas Stop() sets it back to 0.
		REQUIRE(none->GetExpirationCount() == 1u);

		// The last millisecond before the uint64_t maximum: a timer that has ended does not expire
		// however late it gets.
		nowMs = 18446744073709551614u;
		REQUIRE_FALSE(none->EvaluateHasExpired());

		// The clock and the listener are shared with the first timer, so both have to be reset
		// before the second one.
		nowMs = 1000u;
		listener.runningSeen.clear();

		// Two restarts make three expiries: the first two re-arm the timer and the third leaves it
		// stopped, giving true, true, false.
		auto two = make(options(&listener, 100, false, std::nullopt, 2u, "T2"));

		two->Start();
		two->TriggerExpire();
		two->TriggerExpire();
		REQUIRE(two->IsRunning());
		two->TriggerExpire();
		REQUIRE_FALSE(two->IsRunning());
		REQUIRE(listener.runningSeen == std::vector<bool>{ true, true, false });
		REQUIRE(two->GetNextExpirationMs() == mocks::MockBackoffTimerHandle::NeverMs);
	}

	SECTION("the listener changes the base timeout or stops the expiry")
	{
		auto timer = make(options(&listener, 100));

		timer->Start();
		// The new base applies to the re-arming of this very expiry: 1100 + 50 = 1150.
		listener.newBaseTimeoutMs = 50u;
		nowMs                     = 1100u;
		REQUIRE(timer->EvaluateHasExpired());
		REQUIRE(timer->GetNextExpirationMs() == 1150u);
		REQUIRE(timer->GetBaseTimeoutMs() == 50u);

		// When the listener stops the expiry, its new base of 70 is dropped and the timer is not
		// armed again, so the base stays 50 and the expiry time 1150. The expiry is still counted.
		listener.newBaseTimeoutMs = 70u;
		listener.stop             = true;
		nowMs                     = 1150u;
		REQUIRE(timer->EvaluateHasExpired());
		REQUIRE(timer->GetExpirationCount() == 2u);
		REQUIRE(timer->GetBaseTimeoutMs() == 50u);
		REQUIRE(timer->GetNextExpirationMs() == 1150u);

		// A base timeout out of range left by the listener is refused.
		listener.stop             = false;
		// Stop must be false here, since a stopped expiry ignores the new base. The count goes up
		// before the value is checked, so it reads 3 after the throw, while the old base is kept.
		listener.newBaseTimeoutMs = 9223372036854775808u;
		REQUIRE_THROWS_AS(timer->TriggerExpire(), SolvarienError);
		REQUIRE(timer->GetBaseTimeoutMs() == 50u);
		REQUIRE(timer->GetExpirationCount() == 3u);
	}

	SECTION("Stop and Dump")
	{
		auto timer = make(options(&listener, 100));

		timer->Start();
		timer->TriggerExpire();
		timer->TriggerExpire();
		timer->TriggerExpire();
		// Takes the count from 3 back to 0, unlike a timer that ends by its restart limit.
		timer->Stop();

		REQUIRE_FALSE(timer->IsRunning());
		REQUIRE(timer->GetExpirationCount() == 0u);

		// Standard output is redirected from here until capture.Stop(), which has to come before
		// the comparison because it returns the text.
		helpers::OutputCapture capture(STDOUT_FILENO);
		timer->Dump(1);
		const std::string out = capture.Stop();

		// A stopped timer prints the uint64_t maximum as its expiry time, and the time left is the
		// plain difference to the clock, 18446744073709551615 - 1000. GetRemainingMs() gives 0 in
		// that state instead.
		REQUIRE(
		  out == "  <mocks::MockBackoffTimerHandle>\n"
		         "    label: T1\n"
		         "    base timeout (ms): 100\n"
		         "    max backoff timeout (ms): (unset)\n"
		         "    max restarts (ms): (unset)\n"
		         "    running: no\n"
		         "    expiration count: 0\n"
		         "    now (ms): 1000\n"
		         "    expires at (ms): 18446744073709551615\n"
		         "    expires in (ms): 18446744073709550615\n"
		         "  </mocks::MockBackoffTimerHandle>\n");
	}
}
