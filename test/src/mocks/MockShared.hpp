#ifndef SV_MOCKS_MOCK_SHARED_HPP
#define SV_MOCKS_MOCK_SHARED_HPP

#include "Channel/ChannelNotifier.hpp"
#include "Channel/ChannelSocket.hpp"
#include "SharedInterface.hpp"
#include "mocks/MockBackoffTimerHandle.hpp"
#include "mocks/MockChannelMessageRegistrator.hpp"
#include "mocks/MockTimerHandle.hpp"
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace mocks
{
	// Shared context for the checks: the clock is a function the check
	// controls (milliseconds), plain timers never fire, backoff timers expire
	// when the check says so and are reachable by label, and notifications go
	// to an unconnected channel. Needs no loop and no library, so it may be
	// built at file scope.
	class MockShared : public SharedInterface
	{
	public:
		using GetTimeMsFn = std::function<uint64_t()>;

	public:
		explicit MockShared(GetTimeMsFn getTimeMs);
		~MockShared() override;

		MockShared(const MockShared&)            = delete;
		MockShared& operator=(const MockShared&) = delete;

	public:
		::Channel::ChannelMessageRegistratorInterface* GetChannelMessageRegistrator() override;
		::Channel::ChannelNotifier* GetChannelNotifier() override;
		TimerHandleInterface* CreateTimer(TimerHandleInterface::Listener* listener) override;
		BackoffTimerHandleInterface* CreateBackoffTimer(
		  const BackoffTimerHandleInterface::BackoffTimerHandleOptions& options) override;
		uint64_t GetTimeMs() const override;
		uint64_t GetTimeUs() const override;
		uint64_t GetTimeNs() const override;
		int64_t GetTimeMsInt64() const override;
		int64_t GetTimeUsInt64() const override;
		int64_t GetNtpOffsetMs() const override;

	public:
		// The backoff timer last created with this label and still alive, or
		// null.
		MockBackoffTimerHandle* GetBackoffTimer(const std::string& label) const;
		// Runs one expiry of every plain timer that is armed with this timeout
		// when the call starts, oldest first. A timer deleted by an earlier
		// expiry of the same call is skipped, and timers created during the
		// call wait for the next one. Returns how many fired.
		size_t FireTimers(uint64_t timeoutMs);
		// Runs one expiry of every plain timer armed when the call starts and
		// due by now (clock time), oldest first, with the same rules as
		// FireTimers(). Returns how many fired.
		size_t FireDueTimers();
		// Plain timers alive and armed with this timeout.
		size_t CountActiveTimers(uint64_t timeoutMs) const;

	private:
		template<typename Matches>
		size_t FireMatchingTimers(const Matches& matches);

	private:
		GetTimeMsFn getTimeMs;
		std::unique_ptr<::Channel::ChannelSocket> channelSocket;
		std::unique_ptr<mocks::Channel::MockChannelMessageRegistrator> channelMessageRegistrator;
		std::unique_ptr<::Channel::ChannelNotifier> channelNotifier;
		// Not owned: the timers belong to the core objects that asked for them.
		std::map<std::string, MockBackoffTimerHandle*> backoffTimers;
		// Not owned either: live plain timers by creation number.
		std::map<uint64_t, MockTimerHandle*> timers;
		uint64_t nextTimerId{ 0u };
		// Reused by FireTimers() and FireDueTimers().
		std::vector<uint64_t> spareTimerIds;
	};
} // namespace mocks

#endif
