#define SV_CLASS "TimerHandle"

#include "handles/TimerHandle.hpp"
#include "DepLibUV.hpp"
#include "Logger.hpp"
#include "SolvarienError.hpp"
#include <cstdlib>

namespace
{
	void onTimer(uv_timer_t* handle)
	{
		auto* timer = static_cast<TimerHandle*>(handle->data);

		if (timer)
		{
			timer->OnUvTimer();
		}
	}

	// Stops the libuv timer when it runs and arms it again. Returns 0 or the
	// libuv error, and in `failedCall` the name of the call that failed, so
	// that each public operation throws under its own name.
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

		err = uv_timer_start(handle, onTimer, timeout, repeat);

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

void TimerHandle::OnUvTimer()
{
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
