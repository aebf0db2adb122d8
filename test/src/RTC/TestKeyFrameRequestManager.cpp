/*
 * Drives a key frame request manager through a listener that counts the requests and records their
 * SSRCs, over a mock shared object whose timers run only when a section fires them. Timers are
 * picked by their duration, which tells the two kinds apart: the expiry of a pending request
 * (PendingTimeoutMs) and the delay window, whose length goes to the constructor. Each section
 * builds its own manager, feeds it needs, forced needs and received key frames, fires timers in
 * the order under test, and checks the listener's count together with the pending and delayed
 * state.
 */
#include "RTC/KeyFrameRequestManager.hpp"
#include "mocks/MockShared.hpp"
#include <catch2/catch_test_macros.hpp>
#include <cstdint>
#include <vector>

SCENARIO("KeyFrameRequestManager", "[rtp][keyframe]")
{
	class TestKeyFrameRequestManagerListener : public RTC::KeyFrameRequestManager::Listener
	{
	public:
		void OnKeyFrameNeeded(RTC::KeyFrameRequestManager* /*keyFrameRequestManager*/, uint32_t ssrc) override
		{
			this->onKeyFrameNeededTimesCalled++;
			// Kept in call order, so a section can tell which SSRC was asked for and not just how
			// often.
			this->ssrcs.push_back(ssrc);
		}

	public:
		uint64_t onKeyFrameNeededTimesCalled{ 0u };
		std::vector<uint32_t> ssrcs;
	};

	// Timers fire only when a section says so.
	mocks::MockShared shared([]() { return uint64_t{ 1000u }; });
	// Catch2 runs the whole body again for each section, so no count or timer carries over. The
	// listener and shared are declared before any manager, so both outlive the managers that are
	// given their addresses.
	TestKeyFrameRequestManagerListener listener;

	// A section that fires or counts timers needs a delay window of another length than this, or
	// the two kinds would be mixed up; those sections use 0 or 500.
	const uint64_t PendingTimeoutMs{ RTC::PendingKeyFrameInfo::KeyFrameRetransmissionWaitTimeMs };

	SECTION("key frame requested once, not received on time")
	{
		RTC::KeyFrameRequestManager keyFrameRequestManager(&listener, &shared, 1000);

		keyFrameRequestManager.KeyFrameNeeded(1111);

		REQUIRE(listener.onKeyFrameNeededTimesCalled == 1);
	}

	SECTION("key frame requested many times, not received on time")
	{
		RTC::KeyFrameRequestManager keyFrameRequestManager(&listener, &shared, 500);

		keyFrameRequestManager.KeyFrameNeeded(1111);
		// The three repeats fall while the first request is pending and its 500 ms window is open,
		// so none of them reaches the listener.
		keyFrameRequestManager.KeyFrameNeeded(1111);
		keyFrameRequestManager.KeyFrameNeeded(1111);
		keyFrameRequestManager.KeyFrameNeeded(1111);

		REQUIRE(listener.onKeyFrameNeededTimesCalled == 1);
	}

	SECTION("key frame is received on time")
	{
		RTC::KeyFrameRequestManager keyFrameRequestManager(&listener, &shared, 500);

		keyFrameRequestManager.KeyFrameNeeded(1111);
		keyFrameRequestManager.KeyFrameReceived(1111);

		REQUIRE(listener.onKeyFrameNeededTimesCalled == 1);
		REQUIRE_FALSE(keyFrameRequestManager.IsKeyFrameRequestPending(1111));
		// The delay window is not touched by the key frame.
		REQUIRE(keyFrameRequestManager.IsKeyFrameRequestDelayed(1111));
		// Nothing left to retry.
		REQUIRE(shared.CountActiveTimers(PendingTimeoutMs) == 0u);
	}

	SECTION("key frame is forced, no received on time")
	{
		RTC::KeyFrameRequestManager keyFrameRequestManager(&listener, &shared, 500);

		keyFrameRequestManager.KeyFrameNeeded(1111);
		// A forced need goes out at once, even with a request pending and the window open, where a
		// plain need would be held back: 1 + 1 = 2 calls.
		keyFrameRequestManager.ForceKeyFrameNeeded(1111);

		REQUIRE(listener.onKeyFrameNeededTimesCalled == 2);
	}

	SECTION("key frame is forced, received on time")
	{
		RTC::KeyFrameRequestManager keyFrameRequestManager(&listener, &shared, 500);

		keyFrameRequestManager.KeyFrameNeeded(1111);
		keyFrameRequestManager.ForceKeyFrameNeeded(1111);
		keyFrameRequestManager.KeyFrameReceived(1111);

		REQUIRE(listener.onKeyFrameNeededTimesCalled == 2);
	}

	SECTION("a late key frame is asked for once more, then the request is forgotten")
	{
		// With a delay of 0 no window holds needs back, so what follows depends on the pending
		// request alone.
		RTC::KeyFrameRequestManager keyFrameRequestManager(&listener, &shared, 0);

		keyFrameRequestManager.KeyFrameNeeded(1111);
		keyFrameRequestManager.KeyFrameNeeded(1111);

		REQUIRE(listener.onKeyFrameNeededTimesCalled == 1);

		// 1000 ms without key frame: the retry.
		REQUIRE(shared.FireTimers(PendingTimeoutMs) == 1u);
		REQUIRE(listener.onKeyFrameNeededTimesCalled == 2);
		REQUIRE(keyFrameRequestManager.IsKeyFrameRequestPending(1111));

		// Another 1000 ms with no need in between: forgotten, not retried.
		REQUIRE(shared.FireTimers(PendingTimeoutMs) == 1u);
		REQUIRE(listener.onKeyFrameNeededTimesCalled == 2);
		REQUIRE_FALSE(keyFrameRequestManager.IsKeyFrameRequestPending(1111));
		REQUIRE(shared.CountActiveTimers(PendingTimeoutMs) == 0u);

		// So the next need goes out at once.
		keyFrameRequestManager.KeyFrameNeeded(1111);

		REQUIRE(listener.onKeyFrameNeededTimesCalled == 3);
	}

	SECTION("needs between two expiries earn one retry each time")
	{
		RTC::KeyFrameRequestManager keyFrameRequestManager(&listener, &shared, 0);

		keyFrameRequestManager.KeyFrameNeeded(1111);
		shared.FireTimers(PendingTimeoutMs);

		REQUIRE(listener.onKeyFrameNeededTimesCalled == 2);

		// Two needs within one interval earn a single retry, so the count goes from 2 to 3 and not
		// to 4.
		keyFrameRequestManager.KeyFrameNeeded(1111);
		keyFrameRequestManager.KeyFrameNeeded(1111);
		shared.FireTimers(PendingTimeoutMs);

		REQUIRE(listener.onKeyFrameNeededTimesCalled == 3);

		// No need came since the previous expiry, so this one forgets the request instead of
		// asking again.
		shared.FireTimers(PendingTimeoutMs);

		REQUIRE(listener.onKeyFrameNeededTimesCalled == 3);
		REQUIRE_FALSE(keyFrameRequestManager.IsKeyFrameRequestPending(1111));
	}

	SECTION("a key frame in time stops the retry")
	{
		RTC::KeyFrameRequestManager keyFrameRequestManager(&listener, &shared, 0);

		keyFrameRequestManager.KeyFrameNeeded(1111);
		keyFrameRequestManager.KeyFrameReceived(1111);

		// The received key frame took the expiry timer with it, so there is nothing to fire.
		REQUIRE(shared.FireTimers(PendingTimeoutMs) == 0u);
		REQUIRE(listener.onKeyFrameNeededTimesCalled == 1);
	}

	SECTION("a need during the delay window makes a new request when the window closes")
	{
		RTC::KeyFrameRequestManager keyFrameRequestManager(&listener, &shared, 500);

		keyFrameRequestManager.KeyFrameNeeded(1111);
		keyFrameRequestManager.KeyFrameReceived(1111);
		// The request is no longer pending, so it is only the open window that holds this need
		// back and remembers it.
		keyFrameRequestManager.KeyFrameNeeded(1111);

		REQUIRE(listener.onKeyFrameNeededTimesCalled == 1);

		// The closing window turns the remembered need into a real request, which takes the count
		// from 1 to 2.
		REQUIRE(shared.FireTimers(500) == 1u);
		REQUIRE(listener.onKeyFrameNeededTimesCalled == 2);
		// ... and opens the next window.
		REQUIRE(keyFrameRequestManager.IsKeyFrameRequestDelayed(1111));
		REQUIRE(keyFrameRequestManager.IsKeyFrameRequestPending(1111));

		// A window closing with no need remembered does nothing.
		REQUIRE(shared.FireTimers(500) == 1u);
		REQUIRE(listener.onKeyFrameNeededTimesCalled == 2);
		REQUIRE_FALSE(keyFrameRequestManager.IsKeyFrameRequestDelayed(1111));
	}

	SECTION("a need during the delay window only earns a retry while a request is pending")
	{
		RTC::KeyFrameRequestManager keyFrameRequestManager(&listener, &shared, 500);

		keyFrameRequestManager.KeyFrameNeeded(1111);
		// Retry owed from creation; this one is remembered by the window.
		keyFrameRequestManager.KeyFrameNeeded(1111);
		// The window closes with a need remembered, but the first request is still pending, so the
		// need is not sent; it can only earn the retry that is already owed.
		shared.FireTimers(500);

		REQUIRE(listener.onKeyFrameNeededTimesCalled == 1);

		// The one owed retry is spent here, however many needs were behind it: the count goes from
		// 1 to 2.
		shared.FireTimers(PendingTimeoutMs);

		REQUIRE(listener.onKeyFrameNeededTimesCalled == 2);

		// The retry was spent, and the window of the last need is closed
		// without a new one.
		shared.FireTimers(500);
		// No need arrived after the retry, so this expiry drops the request without calling the
		// listener.
		shared.FireTimers(PendingTimeoutMs);

		REQUIRE(listener.onKeyFrameNeededTimesCalled == 2);
		REQUIRE_FALSE(keyFrameRequestManager.IsKeyFrameRequestPending(1111));
	}

	SECTION("a forced request replaces the window and restarts the pending request")
	{
		RTC::KeyFrameRequestManager keyFrameRequestManager(&listener, &shared, 500);

		keyFrameRequestManager.KeyFrameNeeded(1111);
		// Remembered by the window; then dropped with it by the force.
		keyFrameRequestManager.KeyFrameNeeded(1111);
		keyFrameRequestManager.ForceKeyFrameNeeded(1111);

		REQUIRE(listener.onKeyFrameNeededTimesCalled == 2);
		// One timer and not two: the forced need replaced the first window instead of adding a
		// second one beside it.
		REQUIRE(shared.CountActiveTimers(500) == 1u);

		// The fresh window remembers nothing.
		shared.FireTimers(500);

		REQUIRE(listener.onKeyFrameNeededTimesCalled == 2);

		// The forced request owes a retry.
		shared.FireTimers(PendingTimeoutMs);

		REQUIRE(listener.onKeyFrameNeededTimesCalled == 3);
	}

	SECTION("different SSRCs never influence each other")
	{
		RTC::KeyFrameRequestManager keyFrameRequestManager(&listener, &shared, 500);

		keyFrameRequestManager.KeyFrameNeeded(1111);
		// The window of 1111 does not hold back 2222, as each SSRC has its own request and its own
		// window.
		keyFrameRequestManager.KeyFrameNeeded(2222);
		keyFrameRequestManager.KeyFrameReceived(1111);

		REQUIRE(listener.ssrcs == std::vector<uint32_t>{ 1111, 2222 });

		// Only 2222 is still pending, so the retry names it alone.
		shared.FireTimers(PendingTimeoutMs);

		REQUIRE(listener.ssrcs == std::vector<uint32_t>{ 1111, 2222, 2222 });
		// No 500 ms timer was fired, so both windows are still open, whether or not the key frame
		// came.
		REQUIRE(keyFrameRequestManager.IsKeyFrameRequestDelayed(1111));
		REQUIRE(keyFrameRequestManager.IsKeyFrameRequestDelayed(2222));
	}

	SECTION("destroying the manager drops every request and window with their timers")
	{
		{
			// The inner scope ends the manager while shared still lives, so that its timers can be
			// counted afterwards.
			RTC::KeyFrameRequestManager keyFrameRequestManager(&listener, &shared, 500);

			keyFrameRequestManager.KeyFrameNeeded(1111);
			keyFrameRequestManager.KeyFrameNeeded(2222);

			REQUIRE(shared.CountActiveTimers(500) == 2u);
			REQUIRE(shared.CountActiveTimers(PendingTimeoutMs) == 2u);
		}

		REQUIRE(shared.CountActiveTimers(500) == 0u);
		REQUIRE(shared.CountActiveTimers(PendingTimeoutMs) == 0u);
		// Destruction asks for nothing: the count is still the two first requests.
		REQUIRE(listener.onKeyFrameNeededTimesCalled == 2);
	}
}
