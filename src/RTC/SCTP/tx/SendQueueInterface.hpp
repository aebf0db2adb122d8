/*
 * Abstract pull source of outgoing fragments, keyed by stream. The consumer calls Produce() for
 * one fragment at a time, and an empty result means nothing can go now. Resets are a second path:
 * PrepareResetStream() asks for one, GetStreamsReadyToBeReset() hands out the drained streams, and
 * CommitResetStreams() or RollbackResetStreams() settles them.
 */
#ifndef SV_RTC_SCTP_SEND_QUEUE_INTERFACE_HPP
#define SV_RTC_SCTP_SEND_QUEUE_INTERFACE_HPP

#include "RTC/SCTP/Types.hpp"
#include "RTC/SCTP/packet/UserData.hpp"
#include <cstdint>
#include <optional>
#include <vector>

namespace RTC
{
	namespace SCTP
	{
		// Where the retransmission queue takes new fragments from.
		class SendQueueInterface
		{
		public:
			// One produced fragment.
			struct DataToSend
			{
				DataToSend(uint32_t outgoingMessageId, UserData data)
				  : outgoingMessageId(outgoingMessageId), data(std::move(data))
				{
				}

				// Together with the stream id in `data`, this names the message for Discard().
				uint32_t outgoingMessageId;
				UserData data;
				uint16_t maxRetransmissions{ Types::MaxRetransmitsNoLimit };
				uint64_t expiresAtMs{ Types::ExpiresAtMsInfinite };
				// Only on the end fragment.
				std::optional<uint64_t> lifecycleId;
			};

		public:
			virtual ~SendQueueInterface() = default;

		public:
			// Under StreamScheduler, 1000 bytes at priority 2 move a stream's virtual time by 500
			// when enabled, by 1 when disabled; disabled also keeps a started message on its
			// stream until the end fragment.
			virtual void EnableMessageInterleaving(bool enabled)                            = 0;
			virtual std::optional<DataToSend> Produce(uint64_t nowMs, uint64_t maxSize)    = 0;
			// Like Produce(), from the streams whose reset was asked while they
			// had a message started (they finish it before the reset) only.
			virtual std::optional<DataToSend> ProduceFromStreamsFinishingBeforeReset(
			  uint64_t nowMs, uint64_t maxSize)                                             = 0;
			virtual bool Discard(uint16_t streamId, uint32_t outgoingMessageId)             = 0;
			virtual void PrepareResetStream(uint16_t streamId)                              = 0;
			virtual bool HasStreamsReadyToBeReset() const                                   = 0;
			virtual bool HasStreamsFinishingBeforeReset() const                             = 0;
			// Not const, unlike HasStreamsReadyToBeReset(), so an implementation may change stream
			// state here; use that one for a mere check.
			virtual std::vector<uint16_t> GetStreamsReadyToBeReset()                        = 0;
			virtual void CommitResetStreams()                                               = 0;
			virtual void RollbackResetStreams()                                             = 0;
			virtual void Reset()                                                            = 0;
			virtual uint64_t GetStreamBufferedAmount(uint16_t streamId) const               = 0;
			// RoundRobinSendQueue takes 0 here as being empty.
			virtual uint64_t GetTotalBufferedAmount() const                                 = 0;
			virtual uint64_t GetStreamBufferedAmountLowThreshold(uint16_t streamId) const   = 0;
			virtual void SetStreamBufferedAmountLowThreshold(uint16_t streamId, uint64_t bytes) = 0;
		};
	} // namespace SCTP
} // namespace RTC

#endif
