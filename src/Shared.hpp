/*
 * Declares the concrete context behind SharedInterface, so that core code can reach the channel,
 * timers and clock without depending on this class. The constructor takes over two raw pointers
 * that stay the same until the destructor deletes them.
 */
#ifndef SV_SHARED_HPP
#define SV_SHARED_HPP

#include "Channel/ChannelMessageRegistrator.hpp"
#include "Channel/ChannelNotifier.hpp"
#include "SharedInterface.hpp"

// The shared context of a running worker. It owns the registrator and the
// notifier (not the channel, nor the timers it creates).
class Shared : public SharedInterface
{
public:
	Shared(
	  Channel::ChannelMessageRegistrator* channelMessageRegistrator,
	  Channel::ChannelNotifier* channelNotifier);
	~Shared() override;

	// Copying is ruled out because two instances would delete the same registrator and notifier.
	Shared(const Shared&)            = delete;
	Shared& operator=(const Shared&) = delete;

public:
	Channel::ChannelMessageRegistratorInterface* GetChannelMessageRegistrator() override;
	Channel::ChannelNotifier* GetChannelNotifier() override;
	TimerHandleInterface* CreateTimer(TimerHandleInterface::Listener* listener) override;
	BackoffTimerHandleInterface* CreateBackoffTimer(
	  const BackoffTimerHandleInterface::BackoffTimerHandleOptions& options) override;
	uint64_t GetTimeMs() const override;
	uint64_t GetTimeUs() const override;
	uint64_t GetTimeNs() const override;
	int64_t GetTimeMsInt64() const override;
	int64_t GetTimeUsInt64() const override;
	int64_t GetNtpOffsetMs() const override;

private:
	// Held by its concrete type, though the getter exposes just the interface.
	Channel::ChannelMessageRegistrator* channelMessageRegistrator{ nullptr };
	Channel::ChannelNotifier* channelNotifier{ nullptr };
};

#endif
