#ifndef SV_MOCKS_MOCK_TIMER_HANDLE_HPP
#define SV_MOCKS_MOCK_TIMER_HANDLE_HPP

#include "handles/TimerHandleInterface.hpp"
#include <cstdint>
#include <functional>
#include <utility>

namespace mocks
{
	// A timer that never fires on its own: a check sees what the core object
	// asked of it (armed or not, with which timeout and repeat) and may run an
	// expiry itself with Fire().
	class MockTimerHandle : public TimerHandleInterface
	{
	public:
		using OnDestroyFn = std::function<void()>;
		using GetTimeMsFn = std::function<uint64_t()>;

	public:
		MockTimerHandle() = default;
		MockTimerHandle(TimerHandleInterface::Listener* listener, OnDestroyFn onDestroy)
		  : listener(listener), onDestroy(std::move(onDestroy))
		{
		}
		// With a clock, the timer knows when it is due (see GetDueMs()).
		MockTimerHandle(TimerHandleInterface::Listener* listener, OnDestroyFn onDestroy, GetTimeMsFn getTimeMs)
		  : listener(listener), onDestroy(std::move(onDestroy)), getTimeMs(std::move(getTimeMs))
		{
		}
		~MockTimerHandle() override
		{
			if (this->onDestroy)
			{
				this->onDestroy();
			}
		}

	public:
		void Start(uint64_t timeout, uint64_t repeat) override
		{
			this->active    = true;
			this->timeoutMs = timeout;
			this->repeatMs  = repeat;

			SetDue(timeout);
		}
		void Stop() override
		{
			this->active = false;
		}
		void Restart() override
		{
			this->active = true;

			// As libuv does: again after the repeat, or the timeout when none.
			SetDue(this->repeatMs != 0u ? this->repeatMs : this->timeoutMs);
		}
		void Restart(uint64_t timeout, uint64_t repeat) override
		{
			Start(timeout, repeat);
		}
		uint64_t GetTimeout() const override
		{
			return this->timeoutMs;
		}
		uint64_t GetRepeat() const override
		{
			return this->repeatMs;
		}
		bool IsActive() const override
		{
			return this->active;
		}
		// When the timer expires next (clock time in ms); 0 without a clock.
		uint64_t GetDueMs() const
		{
			return this->dueMs;
		}

	public:
		// Runs one expiry as the loop would: a one-shot timer is disarmed
		// before its listener runs. Does nothing when the timer is not armed.
		// The listener may delete the timer, so nothing touches it afterwards.
		void Fire()
		{
			if (!this->active)
			{
				return;
			}

			if (this->repeatMs == 0u)
			{
				this->active = false;
			}
			else
			{
				SetDue(this->repeatMs);
			}

			if (this->listener)
			{
				this->listener->OnTimer(this);
			}
		}

		// The owner of the destroy callback goes away before this timer.
		void ForgetOnDestroy()
		{
			this->onDestroy = nullptr;
		}

	private:
		void SetDue(uint64_t inMs)
		{
			if (this->getTimeMs)
			{
				this->dueMs = this->getTimeMs() + inMs;
			}
		}

	private:
		TimerHandleInterface::Listener* listener{ nullptr };
		OnDestroyFn onDestroy;
		GetTimeMsFn getTimeMs;
		uint64_t dueMs{ 0u };
		bool active{ false };
		uint64_t timeoutMs{ 0u };
		uint64_t repeatMs{ 0u };
	};
} // namespace mocks

#endif
