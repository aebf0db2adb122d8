#define SV_CLASS "DepLibUV"

#include "DepLibUV.hpp"
#include "Logger.hpp"
#include <cstdlib>

thread_local uv_loop_t* DepLibUV::loop{ nullptr };
thread_local int64_t DepLibUV::ntpOffsetMs{ 0 };

namespace
{
	// Milliseconds from 1900-01-01 (NTP epoch) to 1970-01-01 (Unix epoch).
	constexpr int64_t NtpEpochOffsetMs{ 2208988800000 };

	// libuv computes how long its poll may wait from the loop's cached time,
	// taken at the start of the pass, and the due time of a timer armed
	// during the pass counts from the core's clock (see TimerHandle): on a
	// loop with nothing else to wake it, the poll would sleep the timeout plus
	// whatever the pass had taken before the arming, and a timer restarted in
	// its own callback, or started from another's, would fire late by that
	// much, every period. Prepare handles run right before that computation,
	// so this one brings the cached time up to date there and the poll waits
	// only what is left. It does not keep the loop alive.
	thread_local uv_prepare_t* pollClock{ nullptr };

	void onPollClock(uv_prepare_t* handle)
	{
		uv_update_time(handle->loop);
	}

	void onWalk(uv_handle_t* handle, void* /*arg*/)
	{
		// The loop's own, closed by the teardown itself.
		if (handle == reinterpret_cast<uv_handle_t*>(pollClock))
		{
			return;
		}

		SV_ERROR(
		  "alive UV handle found (this shouldn't happen) [type:%s, active:%d, closing:%d, has_ref:%d]",
		  uv_handle_type_name(handle->type),
		  uv_is_active(handle),
		  uv_is_closing(handle),
		  uv_has_ref(handle));

		if (!uv_is_closing(handle))
		{
			// The owner wrapper, if any, must not touch it again.
			handle->data = nullptr;
			uv_close(handle, DepLibUV::OnHandleClosed);
		}
	}
} // namespace

void DepLibUV::ClassInit()
{
	DepLibUV::loop = new uv_loop_t;

	if (uv_loop_init(DepLibUV::loop) != 0)
	{
		delete DepLibUV::loop;
		DepLibUV::loop = nullptr;

		SV_ABORT("libuv loop initialization failed");
	}

	pollClock = DepLibUV::AllocHandle<uv_prepare_t>();

	// Started before any handle of the core exists: this libuv runs the
	// prepare handle started last first, so this one runs last, right before
	// the poll's wait is computed.
	if (uv_prepare_init(DepLibUV::loop, pollClock) != 0 || uv_prepare_start(pollClock, onPollClock) != 0)
	{
		SV_ABORT("libuv prepare handle initialization failed");
	}

	uv_unref(reinterpret_cast<uv_handle_t*>(pollClock));

	uv_timeval64_t tv;

	if (uv_gettimeofday(&tv) != 0)
	{
		SV_ABORT("uv_gettimeofday() failed");
	}

	DepLibUV::ntpOffsetMs = static_cast<int64_t>(tv.tv_sec) * 1000 +
	                        static_cast<int64_t>(tv.tv_usec) / 1000 -
	                        static_cast<int64_t>(uv_hrtime() / 1000000u) + NtpEpochOffsetMs;
}

void DepLibUV::ClassDestroy()
{
	if (!DepLibUV::loop)
	{
		return;
	}

	uv_stop(DepLibUV::loop);
	uv_close(reinterpret_cast<uv_handle_t*>(pollClock), DepLibUV::OnHandleClosed);
	uv_walk(DepLibUV::loop, onWalk, nullptr);

	int err;

	while ((err = uv_loop_close(DepLibUV::loop)) == UV_EBUSY)
	{
		uv_run(DepLibUV::loop, UV_RUN_NOWAIT);
	}

	if (err != 0)
	{
		SV_ERROR("failed to close libuv loop: %s", uv_err_name(err));
	}

	delete DepLibUV::loop;
	DepLibUV::loop = nullptr;
	pollClock      = nullptr;
}

void DepLibUV::PrintVersion()
{
	SV_DEBUG_TAG(info, "libuv version: \"%s\"", uv_version_string());
}

void DepLibUV::RunLoop()
{
	SV_ASSERT(DepLibUV::loop != nullptr, "loop unset");

	const int ret = uv_run(DepLibUV::loop, UV_RUN_DEFAULT);

	SV_ASSERT(ret == 0, "uv_run() returned %s", uv_err_name(ret));
}
