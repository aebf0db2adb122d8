// Has one of two stream implementations rebuild messages from incoming data and FORWARD-TSNs, and
// queues the finished ones for the owner to fetch. While a stream reset is pending, FORWARD-TSNs
// and data of the affected streams that lie beyond the sender's last assigned TSN are parked as
// closures, and replayed once ResetStreamsAndLeaveDeferredReset() has reset the streams.
// queuedBytes spans fragments, parked input and finished messages, so a change to one of these has
// to adjust it too.
#define SV_CLASS "RTC::SCTP::ReassemblyQueue"

#include "RTC/SCTP/rx/ReassemblyQueue.hpp"
#include "Logger.hpp"
#include "RTC/SCTP/rx/InterleavedReassemblyStreams.hpp"
#include "RTC/SCTP/rx/TraditionalReassemblyStreams.hpp"
#include <algorithm>

namespace RTC
{
	namespace SCTP
	{
		ReassemblyQueue::ReassemblyQueue(uint64_t maxLengthBytes, bool useMessageInterleaving, uint32_t maxInboundStreams)
		  : maxLengthBytes(maxLengthBytes),
		    watermarkBytes(static_cast<uint64_t>(static_cast<float>(maxLengthBytes) * 0.9f)),
		    maxInboundStreams(maxInboundStreams)
		{
			// Holds `this`, so the queue must stay at the same address while its streams exist.
			auto onAssembledMessage = [this](std::span<const Types::UnwrappedTsn> /*tsns*/, Message message)
			{ AddReassembledMessage(std::move(message)); };

			if (useMessageInterleaving)
			{
				this->streams = std::make_unique<InterleavedReassemblyStreams>(std::move(onAssembledMessage));
			}
			else
			{
				this->streams = std::make_unique<TraditionalReassemblyStreams>(std::move(onAssembledMessage));
			}
		}

		bool ReassemblyQueue::AddData(uint32_t tsn, UserData data)
		{
			if (!IsStreamIdAccepted(data.GetStreamId()))
			{
				SV_WARN_TAG(sctp, "refusing data on stream %u beyond the negotiated streams", data.GetStreamId());

				return false;
			}

			const auto unwrappedTsn = this->tsnUnwrapper.Unwrap(tsn);

			// Such data was sent after the reset and uses the new message numbers; given to the
			// old stream state it could look out of date or collide.
			if (IsHeldBack(unwrappedTsn) && IsBeingReset(data.GetStreamId()))
			{
				const uint64_t length = data.GetPayloadLength();
				// The call operator of the lambda is const, so a UserData captured by value could
				// not be moved out on replay; through the pointer it can.
				auto held             = std::make_shared<UserData>(std::move(data));

				this->queuedBytes += length;
				this->deferredResetStreams->deferredActions.emplace_back(
				  [this, tsn, length, held]()
				  {
					  // Given back first, as AddData() counts the same bytes again.
					  this->queuedBytes -= length;
					  AddData(tsn, std::move(*held));
				  });
			}
			else
			{
				// Runs AddReassembledMessage() when a message completes, so queuedBytes must be
				// read after the call. With 300 bytes stored, a final 100-byte fragment first adds
				// the 400-byte message, then returns 100 - 400 = -300: 300 + 400 - 300 = 400.
				const int32_t change = this->streams->AddData(unwrappedTsn, std::move(data));

				this->queuedBytes = static_cast<uint64_t>(static_cast<int64_t>(this->queuedBytes) + change);
			}

			AssertIsConsistent();

			return true;
		}

		std::optional<Message> ReassemblyQueue::GetNextMessage()
		{
			if (this->reassembledMessages.empty())
			{
				return std::nullopt;
			}

			Message message = std::move(this->reassembledMessages.front());

			this->reassembledMessages.pop_front();
			this->queuedBytes -= message.GetPayloadLength();

			return message;
		}

		bool ReassemblyQueue::CanHandleForwardTsn(uint32_t newCumulativeTsn, size_t numberOfSkippedStreams) const
		{
			if (!IsHeldBack(this->tsnUnwrapper.PeekUnwrap(newCumulativeTsn)))
			{
				return true;
			}

			// A held FORWARD-TSN costs receive buffer: a peer must not be able to
			// pile them up without bound.
			return this->queuedBytes + ForwardTsnCost(numberOfSkippedStreams) <= this->maxLengthBytes;
		}

		bool ReassemblyQueue::HandleForwardTsn(
		  uint32_t newCumulativeTsn, std::span<const AnyForwardTsnChunk::SkippedStream> skippedStreams)
		{
			if (!CanHandleForwardTsn(newCumulativeTsn, skippedStreams.size()))
			{
				SV_WARN_TAG(sctp, "receive buffer full, refusing FORWARD-TSN held by a pending stream reset");

				return false;
			}

			const auto unwrappedTsn = this->tsnUnwrapper.Unwrap(newCumulativeTsn);

			if (IsHeldBack(unwrappedTsn))
			{
				// Computed from the full list and captured, so the replay gives back the same
				// amount even when it carries a shorter list.
				const uint64_t cost = ForwardTsnCost(skippedStreams.size());
				// Skips for streams being reset are applied before the numbering restarts. Applied
				// after it, a skip of message 40 would move the fresh stream on to 41 and drop its
				// new messages 0 to 40.
				std::vector<AnyForwardTsnChunk::SkippedStream> beforeReset;
				std::vector<AnyForwardTsnChunk::SkippedStream> afterReset;

				for (const auto& skippedStream : skippedStreams)
				{
					(IsBeingReset(skippedStream.streamId) ? beforeReset : afterReset).push_back(skippedStream);
				}

				if (!beforeReset.empty())
				{
					this->deferredResetStreams->skippedBeforeReset.push_back({ newCumulativeTsn, std::move(beforeReset) });
				}

				this->queuedBytes += cost;
				// Queued even when afterReset is empty, since the new cumulative TSN still has to
				// reach the streams.
				this->deferredResetStreams->deferredActions.emplace_back(
				  [this, newCumulativeTsn, cost, afterReset = std::move(afterReset)]()
				  {
					  this->queuedBytes -= cost;
					  HandleForwardTsn(newCumulativeTsn, afterReset);
				  });
			}
			else
			{
				ApplyForwardTsn(unwrappedTsn, skippedStreams);
			}

			AssertIsConsistent();

			return true;
		}

		void ReassemblyQueue::EnterDeferredReset(uint32_t senderLastAssignedTsn, std::span<const uint16_t> streamIds)
		{
			// A repeated request keeps the first state; replacing it would lose the parked input
			// and leave its bytes counted.
			if (!this->deferredResetStreams.has_value())
			{
				this->deferredResetStreams.emplace(DeferredResetStreams{
				  this->tsnUnwrapper.Unwrap(senderLastAssignedTsn),
				  std::set<uint16_t>(streamIds.begin(), streamIds.end()),
				  {},
				  {} });
			}

			AssertIsConsistent();
		}

		void ReassemblyQueue::ResetStreamsAndLeaveDeferredReset(
		  uint32_t senderLastAssignedTsn, std::span<const uint16_t> streamIds)
		{
			if (this->deferredResetStreams.has_value())
			{
				const auto skips = std::move(this->deferredResetStreams->skippedBeforeReset);

				for (const auto& skip : skips)
				{
					// Bypasses HandleForwardTsn(), which would park the skip again while the
					// deferred state is still set.
					ApplyForwardTsn(this->tsnUnwrapper.PeekUnwrap(skip.newCumulativeTsn), skip.skippedStreams);
				}
			}

			std::vector<uint16_t> accepted;

			for (const auto streamId : streamIds)
			{
				if (IsStreamIdAccepted(streamId))
				{
					accepted.push_back(streamId);
				}
			}

			// A list of nothing but refused ids resets nothing (an empty list
			// would mean all streams).
			if (streamIds.empty() || !accepted.empty())
			{
				this->queuedBytes -=
				  this->streams->ResetStreams(this->tsnUnwrapper.PeekUnwrap(senderLastAssignedTsn), accepted);
			}

			if (this->deferredResetStreams.has_value())
			{
				auto actions = std::move(this->deferredResetStreams->deferredActions);

				// Cleared before the replay: the actions call AddData() and HandleForwardTsn(),
				// which would otherwise park the same input again.
				this->deferredResetStreams.reset();

				for (auto& action : actions)
				{
					action();
				}
			}

			AssertIsConsistent();
		}

		void ReassemblyQueue::AssertIsConsistent() const
		{
			// The owner refuses data once the buffer is full, so at most one more
			// fragment can land on top of it.
			const uint64_t bound = this->maxLengthBytes + std::max(this->maxLengthBytes, MaxFragmentPayloadLength);

			SV_ASSERT(this->queuedBytes <= bound, "this->queuedBytes > 2 * this->maxLengthBytes");
		}

		void ReassemblyQueue::AddReassembledMessage(Message message)
		{
			this->queuedBytes += message.GetPayloadLength();
			this->reassembledMessages.push_back(std::move(message));
		}

		// With 100 as the last assigned TSN, 100 passes and 101 is held.
		bool ReassemblyQueue::IsHeldBack(Types::UnwrappedTsn tsn) const
		{
			return this->deferredResetStreams.has_value() && tsn > this->deferredResetStreams->senderLastAssignedTsn;
		}

		bool ReassemblyQueue::IsBeingReset(uint16_t streamId) const
		{
			// A request without stream ids resets every stream (RFC 6525
			// section 4.1).
			return this->deferredResetStreams.has_value() &&
			       (this->deferredResetStreams->streams.empty() || this->deferredResetStreams->streams.contains(streamId));
		}

		void ReassemblyQueue::ApplyForwardTsn(
		  Types::UnwrappedTsn newCumulativeTsn, std::span<const AnyForwardTsnChunk::SkippedStream> skippedStreams)
		{
			// Streams the peer may not use hold nothing; skipping them must not
			// create state for them.
			std::vector<AnyForwardTsnChunk::SkippedStream> accepted;

			accepted.reserve(skippedStreams.size());

			for (const auto& skippedStream : skippedStreams)
			{
				if (IsStreamIdAccepted(skippedStream.streamId))
				{
					accepted.push_back(skippedStream);
				}
			}

			// The right side is evaluated first, so bytes that the callback adds for messages
			// released by the skip are already in queuedBytes when the subtraction happens.
			this->queuedBytes -= this->streams->HandleForwardTsn(newCumulativeTsn, accepted);
		}
	} // namespace SCTP
} // namespace RTC
