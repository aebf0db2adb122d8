#ifndef SV_SHARED_INTERFACE_HPP
#define SV_SHARED_INTERFACE_HPP

#include "Channel/ChannelMessageRegistratorInterface.hpp"
#include "Channel/ChannelNotifier.hpp"
#include "handles/BackoffTimerHandleInterface.hpp"
#include "handles/TimerHandleInterface.hpp"
#include <cstdint>

// The one door of the media core to the control channel, the timers and the
// clock. The checks hand core objects a double of it, so that they run
// without a loop or a host.
class SharedInterface
{
public:
	virtual ~SharedInterface() = default;

public:
	virtual Channel::ChannelMessageRegistratorInterface* GetChannelMessageRegistrator() = 0;
	virtual Channel::ChannelNotifier* GetChannelNotifier()                             = 0;
	// The caller owns the returned timers.
	virtual TimerHandleInterface* CreateTimer(TimerHandleInterface::Listener* listener) = 0;
	virtual BackoffTimerHandleInterface* CreateBackoffTimer(
	  const BackoffTimerHandleInterface::BackoffTimerHandleOptions& options) = 0;
	// Monotonic clock, read afresh at every call.
	virtual uint64_t GetTimeMs() const     = 0;
	virtual uint64_t GetTimeUs() const     = 0;
	virtual uint64_t GetTimeNs() const     = 0;
	virtual int64_t GetTimeMsInt64() const = 0;
	virtual int64_t GetTimeUsInt64() const = 0;
	// What to add to GetTimeMs() to get NTP time in milliseconds.
	virtual int64_t GetNtpOffsetMs() const = 0;
};

#endif
