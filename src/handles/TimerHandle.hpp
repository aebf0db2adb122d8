#ifndef SV_TIMER_HANDLE_HPP
#define SV_TIMER_HANDLE_HPP

#include "handles/TimerHandleInterface.hpp"
#include <uv.h>

// Timer on the calling thread's event loop.
class TimerHandle : public TimerHandleInterface
{
public:
	explicit TimerHandle(TimerHandleInterface::Listener* listener);
	~TimerHandle() override;

public:
	void Start(uint64_t timeout, uint64_t repeat) override;
	void Stop() override;
	void Restart() override;
	void Restart(uint64_t timeout, uint64_t repeat) override;
	uint64_t GetTimeout() const override
	{
		return this->timeout;
	}
	uint64_t GetRepeat() const override
	{
		return this->repeat;
	}
	bool IsActive() const override
	{
		return uv_is_active(reinterpret_cast<const uv_handle_t*>(this->uvHandle)) != 0;
	}
	// Time until the next expiry on the core's clock (DepLibUV::GetTimeMs());
	// 0 once due (also while its callback runs) or when never started.
	uint64_t GetDueInMs() const;

	/* Callbacks fired by libuv events. */
public:
	void OnUvTimer();

private:
	void InternalClose();

private:
	// Passed by argument.
	TimerHandleInterface::Listener* listener{ nullptr };
	// Allocated by this.
	uv_timer_t* uvHandle{ nullptr };
	// Others.
	bool closed{ false };
	uint64_t timeout{ 0u };
	uint64_t repeat{ 0u };
};

#endif
