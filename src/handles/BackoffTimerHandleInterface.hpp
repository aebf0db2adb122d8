#ifndef SV_BACKOFF_TIMER_HANDLE_INTERFACE_HPP
#define SV_BACKOFF_TIMER_HANDLE_INTERFACE_HPP

#include <cstdint>
#include <optional>
#include <string>

// A labelled one-shot timer that re-arms itself after each expiration,
// optionally doubling its timeout up to a cap, until an optional number of
// restarts is used up. Core objects obtain it through SharedInterface.
class BackoffTimerHandleInterface
{
public:
	class Listener
	{
	public:
		virtual ~Listener() = default;

	public:
		// baseTimeoutMs enters holding the timer's current base timeout and
		// stop enters false. The listener may change the base timeout (it then
		// applies to this and every later arming) or set stop so that this
		// expiration does not touch the timer again.
		virtual void OnBackoffTimer(
		  BackoffTimerHandleInterface* backoffTimer, uint64_t& baseTimeoutMs, bool& stop) = 0;
	};

	struct BackoffTimerHandleOptions
	{
		Listener* listener{ nullptr };
		std::string label;
		uint64_t baseTimeoutMs{ 0 };
		bool useExponentialBackoff{ false };
		std::optional<uint64_t> maxBackoffTimeoutMs;
		// Expirations that may re-arm the timer (the arming by Start() is not
		// counted). Unset means unlimited.
		std::optional<uint64_t> maxRestarts;
	};

public:
	// Largest accepted base timeout (2^63 - 1 ms); also where the exponential
	// growth saturates.
	static constexpr uint64_t MaxTimeoutMs{ 9223372036854775807u };

public:
	virtual ~BackoffTimerHandleInterface() = default;

public:
	virtual void Start() = 0;
	virtual void Stop() = 0;
	virtual void SetBaseTimeoutMs(uint64_t baseTimeoutMs) = 0;
	virtual bool IsRunning() const = 0;
	virtual std::string GetLabel() const = 0;
	virtual std::optional<uint64_t> GetMaxRestarts() const = 0;
	virtual uint64_t GetExpirationCount() const = 0;
	// Time until the next expiry of a running timer; 0 when it is due or not
	// running.
	virtual uint64_t GetRemainingMs() const = 0;
};

#endif
