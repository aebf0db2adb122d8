#ifndef SV_BACKOFF_TIMER_HANDLE_HPP
#define SV_BACKOFF_TIMER_HANDLE_HPP

#include "handles/BackoffTimerHandleInterface.hpp"
#include "handles/TimerHandleInterface.hpp"
#include <cstdint>
#include <optional>
#include <string>

class TimerHandle;

// Backoff timer on the calling thread's event loop, driven by a one-shot
// inner TimerHandle that it re-arms after each expiration.
class BackoffTimerHandle : public BackoffTimerHandleInterface, public TimerHandleInterface::Listener
{
public:
	explicit BackoffTimerHandle(BackoffTimerHandleInterface::BackoffTimerHandleOptions options);
	~BackoffTimerHandle() override;

public:
	void Start() override;
	void Stop() override;
	void SetBaseTimeoutMs(uint64_t baseTimeoutMs) override;
	bool IsRunning() const override
	{
		return this->running;
	}
	std::string GetLabel() const override
	{
		return this->label;
	}
	std::optional<uint64_t> GetMaxRestarts() const override
	{
		return this->maxRestarts;
	}
	uint64_t GetExpirationCount() const override
	{
		return this->expirationCount;
	}
	uint64_t GetRemainingMs() const override;

	// Timeout of the next arming for the given base timeout and expiration
	// count: the base timeout doubled once per expiration when exponential,
	// limited by the cap from the first doubling on, saturating at
	// MaxTimeoutMs.
	static uint64_t ComputeNextTimeoutMs(
	  uint64_t baseTimeoutMs,
	  uint64_t expirationCount,
	  bool useExponentialBackoff,
	  std::optional<uint64_t> maxBackoffTimeoutMs);

	/* Pure virtual methods inherited from TimerHandleInterface::Listener. */
public:
	void OnTimer(TimerHandleInterface* timer) override;

private:
	// Passed by argument.
	BackoffTimerHandleInterface::Listener* listener{ nullptr };
	std::string label;
	uint64_t baseTimeoutMs{ 0u };
	bool useExponentialBackoff{ false };
	std::optional<uint64_t> maxBackoffTimeoutMs;
	std::optional<uint64_t> maxRestarts;
	// Allocated by this.
	TimerHandle* timer{ nullptr };
	// Others.
	bool running{ false };
	uint64_t expirationCount{ 0u };
};

#endif
