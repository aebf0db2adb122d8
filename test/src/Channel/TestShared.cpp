/*
 * Tests Shared as the holder of the channel helpers, the source of clock readings and the factory
 * of timers. Each section runs on a new Shared that has been handed a registrator and a notifier,
 * which the test itself does not delete. The timer section also drains the event loop after
 * destroying its timers.
 */
#include "Channel/ChannelMessageRegistrator.hpp"
#include "Channel/ChannelNotifier.hpp"
#include "Channel/ChannelSocket.hpp"
#include "DepLibUV.hpp"
#include "Shared.hpp"
#include "SolvarienError.hpp"
#include "handles/LoopHelpers.hpp"
#include <catch2/catch_test_macros.hpp>
#include <memory>

namespace
{
	class BackoffListener : public BackoffTimerHandleInterface::Listener
	{
	public:
		void OnBackoffTimer(
		  BackoffTimerHandleInterface* /*backoffTimer*/, uint64_t& /*baseTimeoutMs*/, bool& /*stop*/) override
		{
		}
	};

	class TimerListener : public TimerHandleInterface::Listener
	{
	public:
		void OnTimer(TimerHandleInterface* /*timer*/) override
		{
			++this->fired;
		}

	public:
		size_t fired{ 0u };
	};
} // namespace

TEST_CASE("Shared", "[channel][shared]")
{
	// Declared before shared so that it is destroyed after it: the notifier was built with the
	// channel's address.
	Channel::ChannelSocket channel;
	auto* registrator = new Channel::ChannelMessageRegistrator();
	auto* notifier    = new Channel::ChannelNotifier(&channel);
	auto shared       = std::make_unique<Shared>(registrator, notifier);

	SECTION("hands out what it owns")
	{
		REQUIRE(shared->GetChannelMessageRegistrator() == registrator);
		REQUIRE(shared->GetChannelNotifier() == notifier);
	}

	SECTION("the clock getters read the loop clock afresh")
	{
		const uint64_t before = DepLibUV::GetTimeNs();
		const uint64_t ns     = shared->GetTimeNs();
		const uint64_t us     = shared->GetTimeUs();
		const uint64_t ms     = shared->GetTimeMs();
		const uint64_t after  = DepLibUV::GetTimeNs();

		REQUIRE(before <= ns);
		// Integer division rounds down, so the earlier reading stays the lower bound: 5999999 ns
		// gives 5999, and a later reading of 6000 us passes.
		REQUIRE(ns / 1000u <= us);
		REQUIRE(us / 1000u <= ms);
		REQUIRE(ms <= after / 1000000u);
		REQUIRE(shared->GetTimeMsInt64() >= static_cast<int64_t>(ms));
		REQUIRE(shared->GetTimeUsInt64() >= static_cast<int64_t>(us));
		REQUIRE(shared->GetNtpOffsetMs() == DepLibUV::ntpOffsetMs);
	}

	SECTION("timers run on the loop; backoff timers keep their own options")
	{
		TimerListener timerListener;
		std::unique_ptr<TimerHandleInterface> timer(shared->CreateTimer(&timerListener));

		// A loop timer: armed on the loop, not yet fired.
		timer->Start(60000, 0);
		// The loop is not run between Start() and these checks, so the callback has no chance to
		// fire.
		REQUIRE(timer->IsActive());
		REQUIRE(timerListener.fired == 0u);

		BackoffListener backoffListener;
		BackoffTimerHandleInterface::BackoffTimerHandleOptions options;

		options.listener      = &backoffListener;
		options.label         = "label";
		options.baseTimeoutMs = 10u;

		std::unique_ptr<BackoffTimerHandleInterface> backoffTimer(shared->CreateBackoffTimer(options));

		options.label = "changed";
		// A timer that only referred to the caller's options would report "changed" here.
		REQUIRE(backoffTimer->GetLabel() == "label");

		options.label.clear();
		REQUIRE_THROWS_AS(shared->CreateBackoffTimer(options), SolvarienTypeError);

		// Libuv completes the closing of a handle in a loop iteration, so the timers are destroyed
		// first and the loop is run afterwards.
		timer.reset();
		backoffTimer.reset();
		loopHelpers::Drain();
	}

	SECTION("destroys only what it was given")
	{
		shared.reset();

		// Null parts must be accepted, and destroying this object at the end of the section must
		// cope with them.
		Shared withoutParts(nullptr, nullptr);

		REQUIRE(withoutParts.GetChannelNotifier() == nullptr);
	}
}
