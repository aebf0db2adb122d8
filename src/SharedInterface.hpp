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

// The clock read at most once, when first asked: the steps that handle one
// packet and each want the time share one reading instead of each paying
// for its own (a forwarded copy would otherwise read it several times).
class TimeMsOnce
{
public:
	explicit TimeMsOnce(const SharedInterface* shared) : shared(shared)
	{
	}

public:
	uint64_t Get()
	{
		if (!this->read)
		{
			this->ms   = this->shared->GetTimeMs();
			this->read = true;
		}

		return this->ms;
	}

private:
	const SharedInterface* shared{ nullptr };
	uint64_t ms{ 0u };
	bool read{ false };
};

#endif
