// Implements the shared context by handing out the two channel objects it holds, allocating timers
// and forwarding clock reads to DepLibUV. It keeps no record of the timers, so their lifetime is
// entirely up to the callers.
#define SV_CLASS "Shared"

#include "Shared.hpp"
#include "DepLibUV.hpp"
#include "Logger.hpp"
#include "handles/BackoffTimerHandle.hpp"
#include "handles/TimerHandle.hpp"

/* Instance methods. */

Shared::Shared(
  Channel::ChannelMessageRegistrator* channelMessageRegistrator,
  Channel::ChannelNotifier* channelNotifier)
  : channelMessageRegistrator(channelMessageRegistrator), channelNotifier(channelNotifier)
{
}

// Both objects must come from new and must not be deleted elsewhere; pointers obtained from the
// getters dangle from here on.
Shared::~Shared()
{
	delete this->channelNotifier;
	delete this->channelMessageRegistrator;
}

Channel::ChannelMessageRegistratorInterface* Shared::GetChannelMessageRegistrator()
{
	return this->channelMessageRegistrator;
}

Channel::ChannelNotifier* Shared::GetChannelNotifier()
{
	return this->channelNotifier;
}

TimerHandleInterface* Shared::CreateTimer(TimerHandleInterface::Listener* listener)
{
	return new TimerHandle(listener);
}

BackoffTimerHandleInterface* Shared::CreateBackoffTimer(
  const BackoffTimerHandleInterface::BackoffTimerHandleOptions& options)
{
	// The timer keeps its own copy of the options (label included).
	return new BackoffTimerHandle(options);
}

uint64_t Shared::GetTimeMs() const
{
	return DepLibUV::GetTimeMs();
}

uint64_t Shared::GetTimeUs() const
{
	return DepLibUV::GetTimeUs();
}

uint64_t Shared::GetTimeNs() const
{
	return DepLibUV::GetTimeNs();
}

int64_t Shared::GetTimeMsInt64() const
{
	return DepLibUV::GetTimeMsInt64();
}

int64_t Shared::GetTimeUsInt64() const
{
	return DepLibUV::GetTimeUsInt64();
}

// A stored offset rather than a clock reading: with an offset of 1000, a GetTimeMs() of 5000
// corresponds to NTP time 6000.
int64_t Shared::GetNtpOffsetMs() const
{
	return DepLibUV::ntpOffsetMs;
}
