#ifndef SV_MOCKS_RTC_SCTP_IDLE_BACKOFF_TIMER_LISTENER_HPP
#define SV_MOCKS_RTC_SCTP_IDLE_BACKOFF_TIMER_LISTENER_HPP

#include "handles/BackoffTimerHandleInterface.hpp"

namespace mocks
{
	namespace RTC
	{
		namespace SCTP
		{
			// Owner of timers that a check drives by hand: an expiry changes
			// nothing.
			class IdleBackoffTimerListener : public BackoffTimerHandleInterface::Listener
			{
			public:
				void OnBackoffTimer(
				  BackoffTimerHandleInterface* /*backoffTimer*/, uint64_t& /*baseTimeoutMs*/, bool& /*stop*/) override
				{
				}
			};
		} // namespace SCTP
	} // namespace RTC
} // namespace mocks

#endif
