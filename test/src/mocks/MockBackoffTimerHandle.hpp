#ifndef SV_MOCKS_MOCK_BACKOFF_TIMER_HANDLE_HPP
#define SV_MOCKS_MOCK_BACKOFF_TIMER_HANDLE_HPP

#include "handles/BackoffTimerHandleInterface.hpp"
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>

namespace mocks
{
	// A backoff timer on the check's clock: instead of arming a loop timer it
	// records when it would expire. The check advances its clock and asks
	// (EvaluateHasExpired), or forces an expiry (TriggerExpire).
	class MockBackoffTimerHandle : public BackoffTimerHandleInterface
	{
	public:
		using GetTimeMsFn = std::function<uint64_t()>;
		using OnDestroyFn = std::function<void()>;

	public:
		// Means "never".
		static constexpr uint64_t NeverMs{ std::numeric_limits<uint64_t>::max() };

	public:
		MockBackoffTimerHandle(
		  BackoffTimerHandleInterface::BackoffTimerHandleOptions options,
		  GetTimeMsFn getTimeMs,
		  OnDestroyFn onDestroy);
		~MockBackoffTimerHandle() override;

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
		uint64_t GetRemainingMs() const override
		{
			const uint64_t nowMs = this->getTimeMs();

			return this->running && this->nextExpirationMs > nowMs ? this->nextExpirationMs - nowMs : 0u;
		}

	public:
		// Runs one expiry, whatever the clock says.
		void TriggerExpire();
		// Runs one expiry if the clock reached the expiry time.
		bool EvaluateHasExpired();
		uint64_t GetBaseTimeoutMs() const
		{
			return this->baseTimeoutMs;
		}
		uint64_t GetNextExpirationMs() const
		{
			return this->nextExpirationMs;
		}
		void Dump(int indentation = 0) const;

	private:
		uint64_t ComputeNextTimeoutMs() const;

	private:
		BackoffTimerHandleInterface::Listener* listener{ nullptr };
		std::string label;
		uint64_t baseTimeoutMs{ 0u };
		bool useExponentialBackoff{ false };
		std::optional<uint64_t> maxBackoffTimeoutMs;
		std::optional<uint64_t> maxRestarts;
		GetTimeMsFn getTimeMs;
		OnDestroyFn onDestroy;
		bool running{ false };
		uint64_t expirationCount{ 0u };
		uint64_t nextExpirationMs{ NeverMs };
	};
} // namespace mocks

#endif
