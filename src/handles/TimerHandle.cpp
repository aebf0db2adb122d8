#define SV_CLASS "TimerHandle"

#include "handles/TimerHandle.hpp"
#include "DepLibUV.hpp"
#include "Logger.hpp"
#include "SolvarienError.hpp"
#include <cstdint>
#include <cstdlib>

namespace
{
	// Timer callbacks of this thread's loop now running (one, or more when a
	// callback runs the loop itself).
	thread_local unsigned int timerCallbacksRunning{ 0u };

	void onTimer(uv_timer_t* handle)
	{
		auto* timer = static_cast<TimerHandle*>(handle->data);

		if (timer)
		{
			++timerCallbacksRunning;

			timer->OnUvTimer();

			--timerCallbacksRunning;
		}
	}

	// How far the loop's cached time (uv_now) is behind `nowMs`, read from the
	// core's clock (DepLibUV::GetTimeMs()), in ms.
	uint64_t loopLagMs(const uv_loop_t* loop, uint64_t nowMs = DepLibUV::GetTimeMs())
	{
		const uint64_t loopMs = uv_now(loop);

		return nowMs > loopMs ? nowMs - loopMs : 0u;
	}

	// libuv counts a timer's due time from the loop's cached time, taken once
	// per iteration, while the core's clock is read fresh: a timer armed late
	// in a long iteration (a burst of packets handled, a callback that sent a
	// lot) would be due early by the time the iteration had taken so far, at
	// once on the next pass when that exceeds its timeout. So the cached time
	// is brought up to date first, which also keeps the loop's next poll
	// timeout right, and the timeout is lengthened by what it still lags:
	// libuv may read a coarse clock, up to a tick behind uv_hrtime(). The
	// timer is then due `timeout` ms from now on the core's clock.
	//
	// Not from inside a timer callback, though: this libuv runs, in one pass,
	// every timer due by the cached time, so moving that time on from there
	// would let timers re-armed in the pass come due in the same pass again,
	// and a loop whose timers take longer than their periods would never get
	// back to its sockets. There the lag is only added to the timeout: the
	// timer is never early. The loop's poll then computes its wait from the
	// cached time brought up to date right before it (DepLibUV's prepare
	// handle), so it waits what is left and the lag does not count twice.
	uint64_t timeoutFromNow(uv_loop_t* loop, uint64_t timeout)
	{
		// One reading of the clock when the loop is up to date, as it mostly
		// is: timers are re-armed per packet.
		const uint64_t nowMs = DepLibUV::GetTimeMs();

		if (loopLagMs(loop, nowMs) == 0u)
		{
			return timeout;
		}

		if (timerCallbacksRunning == 0u)
		{
			uv_update_time(loop);
		}

		const uint64_t lagMs = loopLagMs(loop, nowMs);

		return timeout > UINT64_MAX - lagMs ? UINT64_MAX : timeout + lagMs;
	}

	// Stops the libuv timer when it runs and arms it again, due `timeout` ms
	// from now on the core's clock. Returns 0 or the libuv error, and in
	// `failedCall` the name of the call that failed, so that each public
	// operation throws under its own name.
	int arm(uv_timer_t* handle, uint64_t timeout, uint64_t repeat, const char*& failedCall)
	{
		int err;

		if (uv_is_active(reinterpret_cast<uv_handle_t*>(handle)))
		{
			err = uv_timer_stop(handle);

			if (err != 0)
			{
				failedCall = "uv_timer_stop";

				return err;
			}
		}

		err = uv_timer_start(handle, onTimer, timeoutFromNow(handle->loop, timeout), repeat);

		if (err != 0)
		{
			failedCall = "uv_timer_start";
		}

		return err;
	}
} // namespace

TimerHandle::TimerHandle(TimerHandleInterface::Listener* listener) : listener(listener)
{
	this->uvHandle       = DepLibUV::AllocHandle<uv_timer_t>();
	this->uvHandle->data = static_cast<void*>(this);

	const int err = uv_timer_init(DepLibUV::loop, this->uvHandle);

	if (err != 0)
	{
		// Never initialised, so the loop does not know it: free it right here.
		std::free(this->uvHandle);
		this->uvHandle = nullptr;

		SV_THROW_ERROR("uv_timer_init() failed: %s", uv_strerror(err));
	}
}

TimerHandle::~TimerHandle()
{
	if (!this->closed)
	{
		InternalClose();
	}
}

void TimerHandle::Start(uint64_t timeout, uint64_t repeat)
{
	if (this->closed)
	{
		SV_THROW_ERROR("closed");
	}

	this->timeout = timeout;
	this->repeat  = repeat;

	const char* failedCall{ nullptr };
	const int err = arm(this->uvHandle, timeout, repeat, failedCall);

	if (err != 0)
	{
		SV_THROW_ERROR("%s() failed: %s", failedCall, uv_strerror(err));
	}
}

void TimerHandle::Stop()
{
	if (this->closed)
	{
		SV_THROW_ERROR("closed");
	}

	const int err = uv_timer_stop(this->uvHandle);

	if (err != 0)
	{
		SV_THROW_ERROR("uv_timer_stop() failed: %s", uv_strerror(err));
	}
}

void TimerHandle::Restart()
{
	if (this->closed)
	{
		SV_THROW_ERROR("closed");
	}

	const char* failedCall{ nullptr };
	const int err = arm(this->uvHandle, this->timeout, this->repeat, failedCall);

	if (err != 0)
	{
		SV_THROW_ERROR("%s() failed: %s", failedCall, uv_strerror(err));
	}
}

void TimerHandle::Restart(uint64_t timeout, uint64_t repeat)
{
	if (this->closed)
	{
		SV_THROW_ERROR("closed");
	}

	this->timeout = timeout;
	this->repeat  = repeat;

	const char* failedCall{ nullptr };
	const int err = arm(this->uvHandle, timeout, repeat, failedCall);

	if (err != 0)
	{
		SV_THROW_ERROR("%s() failed: %s", failedCall, uv_strerror(err));
	}
}

uint64_t TimerHandle::GetDueInMs() const
{
	// libuv counts what is left from the loop's cached time, which may be
	// behind the core's clock.
	const uint64_t dueInMs = uv_timer_get_due_in(this->uvHandle);
	const uint64_t lagMs   = loopLagMs(this->uvHandle->loop);

	return dueInMs > lagMs ? dueInMs - lagMs : 0u;
}

void TimerHandle::OnUvTimer()
{
	// libuv has re-armed a repeating timer from the cached time of this pass,
	// which callbacks run before this one in the same pass may have left
	// behind: the next period must count from this expiry on the core's
	// clock, as an arming from Start() does.
	if (this->repeat != 0u && IsActive() && loopLagMs(this->uvHandle->loop) != 0u)
	{
		const char* failedCall{ nullptr };
		const int err = arm(this->uvHandle, this->repeat, this->repeat, failedCall);

		// Not thrown from inside the loop's callback: libuv's own arming then
		// stays, only counted from the earlier time.
		if (err != 0)
		{
			SV_ERROR("%s() failed: %s", failedCall, uv_strerror(err));
		}
	}

	// The listener may delete this timer inside the call: nothing may touch
	// it afterwards.
	this->listener->OnTimer(this);
}

void TimerHandle::InternalClose()
{
	this->closed = true;

	// uv_close() also stops an active timer, so the listener is never called
	// again. The handle memory is released by the close callback on a later
	// turn of the loop, which needs nothing from this object.
	this->uvHandle->data = nullptr;
	uv_close(reinterpret_cast<uv_handle_t*>(this->uvHandle), DepLibUV::OnHandleClosed);
}
