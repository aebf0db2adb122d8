#ifndef SV_TIMER_HANDLE_INTERFACE_HPP
#define SV_TIMER_HANDLE_INTERFACE_HPP

#include <cstdint>

// A one-shot or repeating timer. Core objects obtain timers through
// SharedInterface and depend only on this interface, so that the checks can
// hand them doubles that never touch the event loop.
class TimerHandleInterface
{
public:
	class Listener
	{
	public:
		virtual ~Listener() = default;

	public:
		// The fired timer is given so that one listener can own several timers
		// and tell them apart by pointer.
		virtual void OnTimer(TimerHandleInterface* timer) = 0;
	};

public:
	virtual ~TimerHandleInterface() = default;

public:
	virtual void Start(uint64_t timeout, uint64_t repeat) = 0;
	virtual void Stop() = 0;
	// Re-arms with the stored timeout and repeat.
	virtual void Restart() = 0;
	virtual void Restart(uint64_t timeout, uint64_t repeat) = 0;
	virtual uint64_t GetTimeout() const = 0;
	virtual uint64_t GetRepeat() const = 0;
	virtual bool IsActive() const = 0;
};

#endif
