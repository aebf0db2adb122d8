// Drives a repeating timer whose delay can double with each expiration, up to a cap and for a
// limited number of restarts. The inner timer is armed for one shot at a time: OnTimer() counts
// the expiration, lets the listener adjust the base timeout or take over, and then arms the next
// shot. The listener may call Start() or Stop() from inside that callback, so the running flag and
// the count are read again after it.
#define SV_CLASS "BackoffTimerHandle"

#include "handles/BackoffTimerHandle.hpp"
#include "Logger.hpp"
#include "SolvarienError.hpp"
#include "handles/TimerHandle.hpp"
#include <utility>

BackoffTimerHandle::BackoffTimerHandle(BackoffTimerHandleInterface::BackoffTimerHandleOptions options)
  : listener(options.listener),
    label(std::move(options.label)),
    baseTimeoutMs(options.baseTimeoutMs),
    useExponentialBackoff(options.useExponentialBackoff),
    maxBackoffTimeoutMs(options.maxBackoffTimeoutMs),
    maxRestarts(options.maxRestarts)
{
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
		  "[%s] base timeout (%lu ms) cannot be greater than %lu ms",
		  this->label.c_str(),
		  this->baseTimeoutMs,
		  BackoffTimerHandleInterface::MaxTimeoutMs);
	}

	// Allocated after the checks: the destructor does not run when a constructor throws, so an
	// earlier allocation would leak.
	this->timer = new TimerHandle(this);
}

BackoffTimerHandle::~BackoffTimerHandle()
{
	delete this->timer;
}

// Also restarts a running timer: the count returns to 0 and the first shot uses the base timeout
// without doubling.
void BackoffTimerHandle::Start()
{
	this->timer->Start(this->baseTimeoutMs, 0);

	this->running         = true;
	this->expirationCount = 0;
}

void BackoffTimerHandle::Stop()
{
	this->timer->Stop();

	this->running         = false;
	this->expirationCount = 0;
}

void BackoffTimerHandle::SetBaseTimeoutMs(uint64_t baseTimeoutMs)
{
	if (baseTimeoutMs > BackoffTimerHandleInterface::MaxTimeoutMs)
	{
		SV_THROW_ERROR(
		  "[%s] base timeout (%lu ms) cannot be greater than %lu ms",
		  this->label.c_str(),
		  baseTimeoutMs,
		  BackoffTimerHandleInterface::MaxTimeoutMs);
	}

	// Used from the next arming on; a shot already pending keeps its delay.
	this->baseTimeoutMs = baseTimeoutMs;
}

uint64_t BackoffTimerHandle::ComputeNextTimeoutMs(
  uint64_t baseTimeoutMs,
  uint64_t expirationCount,
  bool useExponentialBackoff,
  std::optional<uint64_t> maxBackoffTimeoutMs)
{
	if (!useExponentialBackoff)
	{
		return baseTimeoutMs;
	}

	uint64_t timeoutMs = baseTimeoutMs;

	// At most 64 doublings can matter before the value saturates (and none
	// for 0), so a huge expiration count does not make this loop long.
	for (uint64_t i{ 0 }; i < expirationCount; ++i)
	{
		if (timeoutMs == 0 || timeoutMs >= BackoffTimerHandleInterface::MaxTimeoutMs)
		{
			break;
		}

		timeoutMs *= 2;

		// With a base of 1000, a cap of 5000 and MaxTimeoutMs well above both, the counts 0 to 3
		// give 1000, 2000, 4000 and 5000.
		if (maxBackoffTimeoutMs.has_value() && timeoutMs > maxBackoffTimeoutMs.value())
		{
			return maxBackoffTimeoutMs.value();
		}
	}

	return timeoutMs > BackoffTimerHandleInterface::MaxTimeoutMs ? BackoffTimerHandleInterface::MaxTimeoutMs
	                                                             : timeoutMs;
}

void BackoffTimerHandle::OnTimer(TimerHandleInterface* /*timer*/)
{
	++this->expirationCount;

	// Settled before the callback, so the listener sees IsRunning() as false on the last
	// expiration. A limit of 2 allows three expirations: the first shot and two restarts.
	this->running =
	  !this->maxRestarts.has_value() || this->expirationCount <= this->maxRestarts.value();

	uint64_t baseTimeoutMs = this->baseTimeoutMs;
	bool stop{ false };

	this->listener->OnBackoffTimer(this, baseTimeoutMs, stop);

	// The listener asked to leave the timer alone (it may have restarted or
	// stopped it, or is about to destroy it).
	if (stop)
	{
		return;
	}

	SetBaseTimeoutMs(baseTimeoutMs);

	// Out of restarts, or stopped by the listener inside the callback.
	if (!this->running)
	{
		return;
	}

	// If the listener called Start() in the callback, the count is 0 again and this shot gets the
	// plain base timeout.
	const uint64_t nextTimeoutMs = BackoffTimerHandle::ComputeNextTimeoutMs(
	  this->baseTimeoutMs, this->expirationCount, this->useExponentialBackoff, this->maxBackoffTimeoutMs);

	this->timer->Start(nextTimeoutMs, 0);
}

uint64_t BackoffTimerHandle::GetRemainingMs() const
{
	return this->running ? this->timer->GetDueInMs() : 0u;
}
