#define SV_CLASS "mocks::MockShared"

#include "mocks/MockShared.hpp"
#include "mocks/MockTimerHandle.hpp"
#include <utility>
#include <vector>

namespace mocks
{
	MockShared::MockShared(GetTimeMsFn getTimeMs)
	  : getTimeMs(std::move(getTimeMs)),
	    channelSocket(std::make_unique<::Channel::ChannelSocket>()),
	    channelMessageRegistrator(std::make_unique<mocks::Channel::MockChannelMessageRegistrator>()),
	    channelNotifier(std::make_unique<::Channel::ChannelNotifier>(this->channelSocket.get()))
	{
	}

	MockShared::~MockShared()
	{
		// A timer that outlives this double must not reach back into it.
		for (const auto& [id, timer] : this->timers)
		{
			timer->ForgetOnDestroy();
		}
	}

	::Channel::ChannelMessageRegistratorInterface* MockShared::GetChannelMessageRegistrator()
	{
		return this->channelMessageRegistrator.get();
	}

	::Channel::ChannelNotifier* MockShared::GetChannelNotifier()
	{
		return this->channelNotifier.get();
	}

	TimerHandleInterface* MockShared::CreateTimer(TimerHandleInterface::Listener* listener)
	{
		const uint64_t id = this->nextTimerId++;

		auto onDestroy = [this, id]()
		{
			this->timers.erase(id);
		};

		auto* timer = new MockTimerHandle(listener, std::move(onDestroy), this->getTimeMs);

		this->timers[id] = timer;

		return timer;
	}

	BackoffTimerHandleInterface* MockShared::CreateBackoffTimer(
	  const BackoffTimerHandleInterface::BackoffTimerHandleOptions& options)
	{
		std::string label = options.label;

		// Removes the label's entry, whatever timer it points to by then.
		auto onDestroy = [this, label]()
		{
			this->backoffTimers.erase(label);
		};

		// A refused option throws here and nothing is recorded.
		auto* timer = new MockBackoffTimerHandle(options, this->getTimeMs, std::move(onDestroy));

		this->backoffTimers[label] = timer;

		return timer;
	}

	uint64_t MockShared::GetTimeMs() const
	{
		return this->getTimeMs();
	}

	uint64_t MockShared::GetTimeUs() const
	{
		return GetTimeMs() * 1000u;
	}

	uint64_t MockShared::GetTimeNs() const
	{
		return GetTimeMs() * 1000000u;
	}

	int64_t MockShared::GetTimeMsInt64() const
	{
		return static_cast<int64_t>(GetTimeMs());
	}

	int64_t MockShared::GetTimeUsInt64() const
	{
		return static_cast<int64_t>(GetTimeUs());
	}

	int64_t MockShared::GetNtpOffsetMs() const
	{
		return 0;
	}

	MockBackoffTimerHandle* MockShared::GetBackoffTimer(const std::string& label) const
	{
		auto it = this->backoffTimers.find(label);

		return it != this->backoffTimers.end() ? it->second : nullptr;
	}

	size_t MockShared::FireTimers(uint64_t timeoutMs)
	{
		return FireMatchingTimers(
		  [timeoutMs](const MockTimerHandle* timer) { return timer->GetTimeout() == timeoutMs; });
	}

	size_t MockShared::FireDueTimers()
	{
		const uint64_t nowMs = GetTimeMs();

		return FireMatchingTimers([nowMs](const MockTimerHandle* timer) { return timer->GetDueMs() <= nowMs; });
	}

	template<typename Matches>
	size_t MockShared::FireMatchingTimers(const Matches& matches)
	{
		// The list of a previous call, emptied: firing timers allocates nothing
		// once it has grown, so that checks counting the heap allocations of the
		// code under test see none of the mock's.
		std::vector<uint64_t> ids;

		ids.swap(this->spareTimerIds);
		ids.clear();

		for (const auto& [id, timer] : this->timers)
		{
			if (timer->IsActive() && matches(timer))
			{
				ids.push_back(id);
			}
		}

		size_t fired{ 0u };

		for (const uint64_t id : ids)
		{
			auto it = this->timers.find(id);

			// Deleted, stopped or re-armed differently by an earlier expiry.
			if (it == this->timers.end() || !it->second->IsActive() || !matches(it->second))
			{
				continue;
			}

			it->second->Fire();
			++fired;
		}

		this->spareTimerIds.swap(ids);

		return fired;
	}

	size_t MockShared::CountActiveTimers(uint64_t timeoutMs) const
	{
		size_t count{ 0u };

		for (const auto& [id, timer] : this->timers)
		{
			if (timer->IsActive() && timer->GetTimeout() == timeoutMs)
			{
				++count;
			}
		}

		return count;
	}
} // namespace mocks
