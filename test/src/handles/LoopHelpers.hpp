#ifndef SV_TEST_HANDLES_LOOP_HELPERS_HPP
#define SV_TEST_HANDLES_LOOP_HELPERS_HPP

#include "DepLibUV.hpp"
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <utility>
#include <uv.h>

namespace loopHelpers
{
	// Runs the thread's loop until `done` holds or `timeoutMs` passed, whichever
	// comes first, and returns whether `done` holds. A guard timer bounds every
	// wait, so a check that waits for something that never happens fails
	// instead of hanging (the bound is generous for slow sanitizer builds).
	// `done` is evaluated at least every millisecond or so, also when the loop
	// has nothing to do, so it may itself drive a peer outside the loop (e.g.
	// read from a plain socket).
	inline bool RunUntil(const std::function<bool()>& done, uint64_t timeoutMs = 10000)
	{
		bool expired{ false };
		auto* guard = DepLibUV::AllocHandle<uv_timer_t>();
		auto* tick  = DepLibUV::AllocHandle<uv_timer_t>();

		// The loop's clock stands still between runs: a check that spent a
		// while outside the loop would otherwise get a bound shortened by that
		// while, down to none at all.
		uv_update_time(DepLibUV::loop);
		uv_timer_init(DepLibUV::loop, guard);
		guard->data = &expired;
		uv_timer_start(
		  guard, [](uv_timer_t* handle) { *static_cast<bool*>(handle->data) = true; }, timeoutMs, 0);

		uv_timer_init(DepLibUV::loop, tick);
		uv_timer_start(tick, [](uv_timer_t*) {}, 1, 1);

		while (!done() && !expired)
		{
			uv_run(DepLibUV::loop, UV_RUN_ONCE);
		}

		uv_close(reinterpret_cast<uv_handle_t*>(guard), DepLibUV::OnHandleClosed);
		uv_close(reinterpret_cast<uv_handle_t*>(tick), DepLibUV::OnHandleClosed);

		// Let the close callbacks run (the guard's and those of handles closed
		// by the check), so that nothing pending is left for the next check.
		uv_run(DepLibUV::loop, UV_RUN_NOWAIT);

		return done();
	}

	// Keeps the thread busy for `ms` milliseconds of uv_hrtime(), as a long
	// stretch of work inside one loop iteration does: the loop's cached time
	// (uv_now) is left behind by that much.
	inline void BurnMs(uint64_t ms)
	{
		const uint64_t untilNs = uv_hrtime() + ms * 1000000u;

		while (uv_hrtime() < untilNs)
		{
		}
	}

	// Runs `fn` from a callback of the loop on its next run (RunUntil), that
	// is, inside a loop iteration as the core's code runs.
	inline void Post(std::function<void()> fn)
	{
		auto* handle = DepLibUV::AllocHandle<uv_timer_t>();

		uv_timer_init(DepLibUV::loop, handle);
		handle->data = new std::function<void()>(std::move(fn));
		uv_timer_start(
		  handle,
		  [](uv_timer_t* timer)
		  {
			  auto* posted = static_cast<std::function<void()>*>(timer->data);

			  (*posted)();
			  delete posted;
			  uv_close(reinterpret_cast<uv_handle_t*>(timer), DepLibUV::OnHandleClosed);
		  },
		  0,
		  0);
	}

	// Runs the thread's loop as the worker runs it (UV_RUN_DEFAULT, which
	// goes from one pass to the next without bringing the loop's time up to
	// date in between, as a run in UV_RUN_ONCE does), with nothing but the
	// check's own handles to wake it (no RunUntil tick), until `done` holds
	// after a pass; bounded by `timeoutMs`. Every wait of the loop's poll is
	// then the one its timers ask for.
	inline bool RunIdleUntil(const std::function<bool()>& done, uint64_t timeoutMs = 10000)
	{
		struct Run
		{
			const std::function<bool()>* done;
		} run{ &done };

		auto* guard = DepLibUV::AllocHandle<uv_timer_t>();
		auto* check = DepLibUV::AllocHandle<uv_check_t>();

		// Neither keeps the loop alive, nor wakes it before its bound.
		uv_update_time(DepLibUV::loop);
		uv_timer_init(DepLibUV::loop, guard);
		uv_timer_start(guard, [](uv_timer_t* handle) { uv_stop(handle->loop); }, timeoutMs, 0);
		uv_unref(reinterpret_cast<uv_handle_t*>(guard));

		uv_check_init(DepLibUV::loop, check);
		check->data = &run;
		uv_check_start(
		  check,
		  [](uv_check_t* handle)
		  {
			  if ((*static_cast<Run*>(handle->data)->done)())
			  {
				  uv_stop(handle->loop);
			  }
		  });
		uv_unref(reinterpret_cast<uv_handle_t*>(check));

		uv_run(DepLibUV::loop, UV_RUN_DEFAULT);

		uv_close(reinterpret_cast<uv_handle_t*>(guard), DepLibUV::OnHandleClosed);
		uv_close(reinterpret_cast<uv_handle_t*>(check), DepLibUV::OnHandleClosed);
		uv_run(DepLibUV::loop, UV_RUN_NOWAIT);

		return done();
	}

	// A loaded machine wakes a sleeping thread late, which only ever adds to
	// what a check measures: each timing check keeps the best of a few tries,
	// while a timer that is late by design is late in every one.
	template<typename Measure>
	inline int64_t BestOf(int tries, int64_t goodEnough, Measure measure)
	{
		int64_t best = measure();

		for (int i{ 1 }; i < tries && best > goodEnough; ++i)
		{
			best = std::min(best, measure());
		}

		return best;
	}

	// Runs the loop for about `ms` milliseconds, for checks that something
	// does NOT happen.
	inline void RunFor(uint64_t ms)
	{
		RunUntil([]() { return false; }, ms);
	}

	// Runs the loop until no handle is active or closing any more, bounded.
	// Used at the end of a check to release handles that are closing.
	inline bool Drain(uint64_t timeoutMs = 10000)
	{
		const uint64_t start = uv_hrtime() / 1000000u;

		while (uv_loop_alive(DepLibUV::loop))
		{
			if (uv_hrtime() / 1000000u - start > timeoutMs)
			{
				// Tell which handles keep the loop alive.
				uv_walk(
				  DepLibUV::loop,
				  [](uv_handle_t* handle, void*)
				  {
					  std::fprintf(
					    stderr,
					    "loop still alive: %s handle [active:%d, closing:%d]\n",
					    uv_handle_type_name(handle->type),
					    uv_is_active(handle),
					    uv_is_closing(handle));
				  },
				  nullptr);

				return false;
			}

			uv_run(DepLibUV::loop, UV_RUN_NOWAIT);
		}

		return true;
	}

	// Runs the loop until no handle is closing any more, bounded: the close
	// callbacks of what the caller closed run, while handles that others keep
	// open on the same loop (a second worker in the same check, say) are not
	// waited for, as `Drain` would until its bound.
	inline bool DrainClosing(uint64_t timeoutMs = 10000)
	{
		const uint64_t start = uv_hrtime() / 1000000u;

		const auto anyClosing = []()
		{
			bool closing{ false };

			uv_walk(
			  DepLibUV::loop,
			  [](uv_handle_t* handle, void* arg)
			  {
				  if (uv_is_closing(handle))
				  {
					  *static_cast<bool*>(arg) = true;
				  }
			  },
			  &closing);

			return closing;
		};

		while (anyClosing())
		{
			if (uv_hrtime() / 1000000u - start > timeoutMs)
			{
				return false;
			}

			uv_run(DepLibUV::loop, UV_RUN_NOWAIT);
		}

		return true;
	}
} // namespace loopHelpers

#endif
