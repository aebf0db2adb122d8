// Simulates a backoff timer on a clock function supplied by the caller. Start() records an expiry
// time, and EvaluateHasExpired() compares it with the clock and hands over to TriggerExpire(),
// which calls the listener and records the next expiry. The expiration count links these steps: it
// decides both whether the timer keeps running and how often the base timeout is doubled.
#define SV_CLASS "mocks::MockBackoffTimerHandle"

#include "mocks/MockBackoffTimerHandle.hpp"
#include "Logger.hpp"
#include "SolvarienError.hpp"
#include <cinttypes>
#include <cstdio>
#include <string>
#include <utility>

namespace mocks
{
	MockBackoffTimerHandle::MockBackoffTimerHandle(
	  BackoffTimerHandleInterface::BackoffTimerHandleOptions options,
	  GetTimeMsFn getTimeMs,
	  OnDestroyFn onDestroy)
	  : listener(options.listener),
	    label(std::move(options.label)),
	    baseTimeoutMs(options.baseTimeoutMs),
	    useExponentialBackoff(options.useExponentialBackoff),
	    maxBackoffTimeoutMs(options.maxBackoffTimeoutMs),
	    maxRestarts(options.maxRestarts),
	    getTimeMs(std::move(getTimeMs)),
	    onDestroy(std::move(onDestroy))
	{
		// The checks read the members because the label has been moved out of the options. If one
		// of them throws, the destructor does not run, so onDestroy is not called for a timer that
		// was never built.
		if (!this->listener)
		{
			SV_THROW_TYPE_ERROR("options.listener must be given");
		}

		if (this->label.empty())
		{
			SV_THROW_TYPE_ERROR("options.label must be given");
		}

		if (this->baseTimeoutMs > BackoffTimerHandleInterface::MaxTimeoutMs)
		{
			SV_THROW_ERROR(
			  "[%s] base timeout (%" PRIu64 " ms) cannot be greater than %" PRIu64 " ms",
			  this->label.c_str(),
			  this->baseTimeoutMs,
			  BackoffTimerHandleInterface::MaxTimeoutMs);
		}
	}

	MockBackoffTimerHandle::~MockBackoffTimerHandle()
	{
		if (this->onDestroy)
		{
			this->onDestroy();
		}
	}

	// Also restarts a running timer: the count and the earlier expiry time are discarded.
	void MockBackoffTimerHandle::Start()
	{
		this->running         = true;
		this->expirationCount = 0u;
		// With the count at 0 this is the base timeout.
		this->nextExpirationMs = this->getTimeMs() + ComputeNextTimeoutMs();
	}

	void MockBackoffTimerHandle::Stop()
	{
		this->running          = false;
		this->expirationCount  = 0u;
		this->nextExpirationMs = NeverMs;
	}

	void MockBackoffTimerHandle::SetBaseTimeoutMs(uint64_t baseTimeoutMs)
	{
		if (baseTimeoutMs > BackoffTimerHandleInterface::MaxTimeoutMs)
		{
			SV_THROW_ERROR(
			  "[%s] base timeout (%" PRIu64 " ms) cannot be greater than %" PRIu64 " ms",
			  this->label.c_str(),
			  baseTimeoutMs,
			  BackoffTimerHandleInterface::MaxTimeoutMs);
		}

		// An expiry already recorded does not move. The new base counts from the next Start() or
		// expiry.
		this->baseTimeoutMs = baseTimeoutMs;
	}

	void MockBackoffTimerHandle::TriggerExpire()
	{
		++this->expirationCount;

		// The first run is not a restart, so a limit of 2 allows three expiries: counts 1 and 2
		// keep the timer running and count 3 ends it. Set before the callback, so that the
		// listener sees the final state and may still call Start() or Stop().
		this->running = !this->maxRestarts.has_value() || this->expirationCount <= *this->maxRestarts;

		// A local copy that the listener may change. It is written back below through
		// SetBaseTimeoutMs(), so the upper limit applies to it as well.
		uint64_t baseTimeoutMs = this->baseTimeoutMs;
		bool stop{ false };

		this->listener->OnBackoffTimer(this, baseTimeoutMs, stop);

		// The listener may have stopped, restarted or destroyed the timer.
		if (stop)
		{
			// No member may be touched from here on, since the object may be gone. A listener that
			// destroys the timer must therefore set stop.
			return;
		}

		SetBaseTimeoutMs(baseTimeoutMs);

		if (!this->running)
		{
			this->nextExpirationMs = NeverMs;

			return;
		}

		// Counted from the current clock, not from the missed expiry time, and with the count
		// already raised, so backoff grows from the first expiry on.
		this->nextExpirationMs = this->getTimeMs() + ComputeNextTimeoutMs();
	}

	bool MockBackoffTimerHandle::EvaluateHasExpired()
	{
		// Expires when the clock equals the recorded time. However far the clock has jumped, one
		// call runs one expiry.
		if (this->getTimeMs() < this->nextExpirationMs)
		{
			return false;
		}

		TriggerExpire();

		return true;
	}

	void MockBackoffTimerHandle::Dump(int indentation) const
	{
		const uint64_t nowMs = this->getTimeMs();
		const std::string maxBackoffTimeoutMs =
		  this->maxBackoffTimeoutMs ? std::to_string(*this->maxBackoffTimeoutMs) : "(unset)";
		const std::string maxRestarts =
		  this->maxRestarts ? std::to_string(*this->maxRestarts) : "(unset)";
		const int pad = indentation * 2;

		SV_DUMP("%*s<mocks::MockBackoffTimerHandle>", pad, "");
		SV_DUMP("%*s  label: %s", pad, "", this->label.c_str());
		SV_DUMP("%*s  base timeout (ms): %" PRIu64, pad, "", this->baseTimeoutMs);
		SV_DUMP("%*s  max backoff timeout (ms): %s", pad, "", maxBackoffTimeoutMs.c_str());
		SV_DUMP("%*s  max restarts (ms): %s", pad, "", maxRestarts.c_str());
		SV_DUMP("%*s  running: %s", pad, "", this->running ? "yes" : "no");
		SV_DUMP("%*s  expiration count: %" PRIu64, pad, "", this->expirationCount);
		SV_DUMP("%*s  now (ms): %" PRIu64, pad, "", nowMs);
		SV_DUMP("%*s  expires at (ms): %" PRIu64, pad, "", this->nextExpirationMs);
		SV_DUMP("%*s  expires in (ms): %" PRIu64, pad, "", this->nextExpirationMs - nowMs);
		SV_DUMP("%*s</mocks::MockBackoffTimerHandle>", pad, "");
	}

	// Doubles the base once per expiry. With base 100 and a cap of 300, counts 0, 1 and 2 give
	// 100, 200 and 300, as 400 exceeds the cap. The cap is tested only after a doubling, so count
	// 0 gives the plain base.
	uint64_t MockBackoffTimerHandle::ComputeNextTimeoutMs() const
	{
		if (!this->useExponentialBackoff)
		{
			return this->baseTimeoutMs;
		}

		uint64_t timeoutMs = this->baseTimeoutMs;

		for (uint64_t i{ 0u }; i < this->expirationCount; ++i)
		{
			// Saturated, or 0 (which doubling never changes).
			if (timeoutMs >= BackoffTimerHandleInterface::MaxTimeoutMs || timeoutMs == 0u)
			{
				break;
			}

			timeoutMs *= 2u;

			if (this->maxBackoffTimeoutMs && timeoutMs > *this->maxBackoffTimeoutMs)
			{
				return *this->maxBackoffTimeoutMs;
			}
		}

		return timeoutMs > BackoffTimerHandleInterface::MaxTimeoutMs
		         ? BackoffTimerHandleInterface::MaxTimeoutMs
		         : timeoutMs;
	}
} // namespace mocks
