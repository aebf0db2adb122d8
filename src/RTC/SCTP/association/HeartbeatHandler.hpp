#ifndef SV_RTC_SCTP_HEARTBEAT_HANDLER_HPP
#define SV_RTC_SCTP_HEARTBEAT_HANDLER_HPP

#include "RTC/SCTP/AssociationListenerDeferrer.hpp"
#include "RTC/SCTP/SctpOptions.hpp"
#include "RTC/SCTP/TransmissionControlBlockContextInterface.hpp"
#include "SharedInterface.hpp"
#include "handles/BackoffTimerHandleInterface.hpp"

namespace RTC
{
	namespace SCTP
	{
		class HeartbeatRequestChunk;
		class HeartbeatAckChunk;

		// Watches an idle established association with heartbeats, turns their
		// answers into RTT samples and counts missing answers as errors; also
		// answers the peer's heartbeats.
		class HeartbeatHandler : public BackoffTimerHandleInterface::Listener
		{
		public:
			HeartbeatHandler(
			  AssociationListenerDeferrer& deferrer,
			  const SctpOptions& options,
			  SharedInterface* shared,
			  TransmissionControlBlockContextInterface* context);
			~HeartbeatHandler() override;

		public:
			void RestartTimer();
			void HandleReceivedHeartbeatRequestChunk(const HeartbeatRequestChunk* chunk);
			void HandleReceivedHeartbeatAckChunk(const HeartbeatAckChunk* chunk);

			/* Pure virtual methods inherited from BackoffTimerHandleInterface::Listener. */
		public:
			void OnBackoffTimer(BackoffTimerHandleInterface* backoffTimer, uint64_t& baseTimeoutMs, bool& stop) override;

		private:
			void OnIntervalTimer();
			void OnTimeoutTimer(bool& stop);

		private:
			AssociationListenerDeferrer& deferrer;
			SctpOptions options;
			SharedInterface* shared;
			TransmissionControlBlockContextInterface* context;
			uint64_t intervalMs;
			bool intervalIncludesRtt;
			BackoffTimerHandleInterface* intervalTimer{ nullptr };
			BackoffTimerHandleInterface* timeoutTimer{ nullptr };
		};
	} // namespace SCTP
} // namespace RTC

#endif
