#ifndef SV_MOCKS_MOCK_TIMER_HANDLE_HPP
#define SV_MOCKS_MOCK_TIMER_HANDLE_HPP

#include "handles/TimerHandleInterface.hpp"
#include <cstdint>

namespace mocks
{
	// A timer that never fires: a check sees only what the core object asked
	// of it (armed or not, with which timeout and repeat).
	class MockTimerHandle : public TimerHandleInterface
	{
	public:
		MockTimerHandle()           = default;
		~MockTimerHandle() override = default;

	public:
		void Start(uint64_t timeout, uint64_t repeat) override
		{
			this->active    = true;
			this->timeoutMs = timeout;
			this->repeatMs  = repeat;
		}
		void Stop() override
		{
			this->active = false;
		}
		void Restart() override
		{
			this->active = true;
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

	private:
		bool active{ false };
		uint64_t timeoutMs{ 0u };
		uint64_t repeatMs{ 0u };
	};
} // namespace mocks

#endif
