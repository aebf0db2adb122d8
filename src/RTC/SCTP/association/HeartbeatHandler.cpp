// Checks that an established peer is still reachable, and measures the round trip time on the way.
// An interval timer sends a HEARTBEAT carrying the current time and starts a timeout timer. The
// peer's HEARTBEAT-ACK stops that timeout, and the echoed time gives the RTT and clears the error
// counter. If the timeout expires first, an error is counted instead. The handler also answers the
// peer's own HEARTBEATs, independently of both timers.
#define SV_CLASS "RTC::SCTP::HeartbeatHandler"

#include "RTC/SCTP/association/HeartbeatHandler.hpp"
#include "Logger.hpp"
#include "RTC/SCTP/packet/Packet.hpp"
#include "RTC/SCTP/packet/chunks/HeartbeatAckChunk.hpp"
#include "RTC/SCTP/packet/chunks/HeartbeatRequestChunk.hpp"
#include "RTC/SCTP/packet/parameters/HeartbeatInfoParameter.hpp"
#include "Utils.hpp"
#include <string>

namespace RTC
{
	namespace SCTP
	{
		namespace
		{
			// Size of the send time as a 64-bit integer. OnIntervalTimer() writes this many bytes
			// and the HEARTBEAT-ACK handler refuses any other length, so both must change
			// together.
			constexpr size_t HeartbeatInfoLength{ 8u };
		} // namespace

		HeartbeatHandler::HeartbeatHandler(
		  AssociationListenerDeferrer& deferrer,
		  const SctpOptions& options,
		  SharedInterface* shared,
		  TransmissionControlBlockContextInterface* context)
		  : deferrer(deferrer),
		    options(options),
		    shared(shared),
		    context(context),
		    intervalMs(options.heartbeatIntervalMs),
		    intervalIncludesRtt(options.heartbeatIntervalIncludeRtt)
		{
			BackoffTimerHandleInterface::BackoffTimerHandleOptions intervalOptions;

			intervalOptions.listener              = this;
			intervalOptions.label                 = "sctp-heartbeat-interval";
			// Only a starting value: RestartTimer() replaces it before the timer is first started.
			intervalOptions.baseTimeoutMs         = options.initialRtoMs;
			intervalOptions.useExponentialBackoff = false;
			intervalOptions.maxBackoffTimeoutMs   = options.timerMaxBackoffTimeoutMs;

			this->intervalTimer = this->shared->CreateBackoffTimer(intervalOptions);

			BackoffTimerHandleInterface::BackoffTimerHandleOptions timeoutOptions;

			timeoutOptions.listener              = this;
			timeoutOptions.label                 = "sctp-heartbeat-timeout";
			timeoutOptions.baseTimeoutMs         = options.initialRtoMs;
			timeoutOptions.useExponentialBackoff = true;
			// With no restarts the timer is no longer running once it expires, which
			// OnTimeoutTimer() asserts and OnIntervalTimer() relies on to send the next HEARTBEAT.
			timeoutOptions.maxRestarts           = 0;

			this->timeoutTimer = this->shared->CreateBackoffTimer(timeoutOptions);

			// Must come after the interval timer is created. It may also ask the context for its
			// RTO, so the context has to be able to answer already during this construction.
			RestartTimer();
		}

		HeartbeatHandler::~HeartbeatHandler()
		{
			delete this->timeoutTimer;
			delete this->intervalTimer;
		}

		void HeartbeatHandler::RestartTimer()
		{
			// An interval of 0 turns our own HEARTBEATs off: the interval timer never starts, and
			// so neither does the timeout timer. Requests from the peer are still answered.
			if (this->intervalMs == 0)
			{
				return;
			}

			// With an interval of 30000 ms and an RTO of 500 ms, the timer runs for 30500 ms if
			// the RTT is included, otherwise for 30000 ms.
			this->intervalTimer->SetBaseTimeoutMs(
			  this->intervalMs + (this->intervalIncludesRtt ? this->context->GetCurrentRtoMs() : 0));
			this->intervalTimer->Start();
		}

		void HeartbeatHandler::HandleReceivedHeartbeatRequestChunk(const HeartbeatRequestChunk* chunk)
		{
			// Echo every parameter unchanged.
			auto packet = this->context->CreatePacket();
			auto* ack   = packet->BuildChunkInPlace<HeartbeatAckChunk>();

			for (auto it = chunk->ParametersBegin(); it != chunk->ParametersEnd(); ++it)
			{
				ack->AddParameter(*it);
			}

			ack->Consolidate();
			this->context->SendPacket(packet.get());
		}

		void HeartbeatHandler::HandleReceivedHeartbeatAckChunk(const HeartbeatAckChunk* chunk)
		{
			// Done before the content is checked: an ACK with unusable info still ends the wait,
			// but returns below without clearing the error counter.
			this->timeoutTimer->Stop();

			const auto* info = chunk->GetFirstParameterOfType<HeartbeatInfoParameter>();

			if (!info)
			{
				this->deferrer.OnAssociationError(
				  Types::ErrorKind::PARSE_FAILED, "ignoring HEARTBEAT-ACK chunk without Heartbeat Info parameter");

				return;
			}

			if (!info->HasInfo())
			{
				this->deferrer.OnAssociationError(
				  Types::ErrorKind::PARSE_FAILED, "ignoring Heartbeat Info parameter without info field");

				return;
			}

			if (info->GetInfoLength() != HeartbeatInfoLength)
			{
				this->deferrer.OnAssociationError(
				  Types::ErrorKind::PARSE_FAILED, "ignoring Heartbeat Info parameter with wrong length");

				return;
			}

			const uint64_t sentMs = Utils::Byte::Get8Bytes(info->GetInfo(), 0);
			const uint64_t nowMs  = this->shared->GetTimeMs();

			// The time comes back from the peer, so it may be anything. One later than now would
			// make the unsigned subtraction wrap to a huge RTT. Sent at 1000 and answered at 1040
			// gives 40 ms.
			if (sentMs != 0 && sentMs <= nowMs)
			{
				this->context->ObserveRttMs(nowMs - sentMs);
			}

			// Reached even if the time was not usable as an RTT sample: the peer has answered,
			// which is what the counter is about.
			this->context->ClearTxErrorCounter();
		}

		void HeartbeatHandler::OnBackoffTimer(BackoffTimerHandleInterface* backoffTimer, uint64_t& /*baseTimeoutMs*/, bool& stop)
		{
			if (backoffTimer == this->intervalTimer)
			{
				OnIntervalTimer();
			}
			else if (backoffTimer == this->timeoutTimer)
			{
				OnTimeoutTimer(stop);
			}
		}

		void HeartbeatHandler::OnIntervalTimer()
		{
			// A timer expiry does not come in through ReceiveSctpData(), so it opens its own
			// deferrer scope.
			const AssociationListenerDeferrer::ScopedDeferrer scopedDeferrer(this->deferrer);

			// The timer is not stopped here, so the expiries go on and HEARTBEATs begin once the
			// association is established.
			if (!this->context->IsAssociationEstablished())
			{
				return;
			}

			// One HEARTBEAT in flight at a time (RFC 9260 section 8.3): while the
			// last one is unanswered and its RTO has not passed, this expiry sends
			// none and leaves its timeout alone. Restarting the timeout here would
			// put off its expiry at every interval once the RTO is not shorter
			// than the interval, and a silent peer would never count an error.
			// The timeout counts that error, and the next expiry after it sends.
			if (this->timeoutTimer->IsRunning())
			{
				return;
			}

			// The RTO changes with the RTT samples, so it is read anew for each HEARTBEAT.
			this->timeoutTimer->SetBaseTimeoutMs(this->context->GetCurrentRtoMs());
			this->timeoutTimer->Start();

			uint8_t sentMs[HeartbeatInfoLength];

			// The send time travels in the chunk itself, so nothing has to be remembered here to
			// compute the RTT from the ACK.
			Utils::Byte::Set8Bytes(sentMs, 0, this->shared->GetTimeMs());

			auto packet = this->context->CreatePacket();
			auto* chunk = packet->BuildChunkInPlace<HeartbeatRequestChunk>();
			auto* info  = chunk->BuildParameterInPlace<HeartbeatInfoParameter>();

			info->SetInfo(sentMs, sizeof(sentMs));
			info->Consolidate();
			chunk->Consolidate();

			this->context->SendPacket(packet.get());
		}

		void HeartbeatHandler::OnTimeoutTimer(bool& stop)
		{
			const auto maxRestarts = this->timeoutTimer->GetMaxRestarts();

			SV_DEBUG_TAG(
			  sctp,
			  "%s timer has expired [expirations:%zu, maxRestarts:%s]",
			  this->timeoutTimer->GetLabel().c_str(),
			  static_cast<size_t>(this->timeoutTimer->GetExpirationCount()),
			  maxRestarts.has_value() ? std::to_string(maxRestarts.value()).c_str() : "Infinite");

			const AssociationListenerDeferrer::ScopedDeferrer scopedDeferrer(this->deferrer);

			SV_ASSERT(!this->timeoutTimer->IsRunning(), "timeout timer shouldn't be running");

			// A false result means the counter allows no further errors, and the timer is told to
			// stop through the output argument.
			if (!this->context->IncrementTxErrorCounter("hearbeat timeout"))
			{
				stop = true;
			}
		}
	} // namespace SCTP
} // namespace RTC
