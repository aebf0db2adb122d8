// Queues outgoing messages per stream and cuts them into fragments, with a scheduler choosing
// among the streams that have something to send. A message enters its stream's queue, gets its
// numbers when its first fragment is produced and leaves with its last one, or earlier when it
// expires or is discarded. Buffered bytes are tracked per stream and in total, and both must
// change together. A stream reset goes from NOT_PAUSED, through PENDING if a message is half sent,
// to PAUSED, then RESETTING, and ends with a commit or a rollback.
#define SV_CLASS "RTC::SCTP::RoundRobinSendQueue"

#include "RTC/SCTP/tx/RoundRobinSendQueue.hpp"
#include "BuildOptions.hpp"
#include "Logger.hpp"
#include <algorithm>
#include <string>

namespace RTC
{
	namespace SCTP
	{
		namespace
		{
			// The set is ordered, so the ids come out ascending and two lists can be compared by
			// eye.
			std::string JoinIds(const std::set<uint16_t>& ids)
			{
				std::string joined;

				for (const auto id : ids)
				{
					if (!joined.empty())
					{
						joined += ",";
					}

					joined += std::to_string(id);
				}

				return joined;
			}
		} // namespace

		/* ThresholdWatcher. */

		void RoundRobinSendQueue::ThresholdWatcher::Decrease(uint64_t bytes)
		{
			// The values are unsigned, so taking away more than is held would wrap to a huge
			// amount.
			SV_ASSERT(
			  bytes <= this->value,
			  "bytes (%zu) must be smaller or equal than this->value (%zu)",
			  static_cast<size_t>(bytes),
			  static_cast<size_t>(this->value));

			const uint64_t oldValue = this->value;

			this->value -= bytes;

			// Only the crossing from above to at-or-below fires.
			if (oldValue > this->lowThreshold && this->value <= this->lowThreshold)
			{
				// The value is already lowered here, but the caller may not have updated its items
				// yet: Produce() decreases the watchers before it advances the message.
				this->onLowThreshold();
			}
		}

		void RoundRobinSendQueue::ThresholdWatcher::SetLowThreshold(uint64_t lowThreshold)
		{
			// Raising the threshold to or past the current value counts as a crossing too. With
			// 100 bytes held, going from 50 to 100 fires and going from 50 to 99 does not.
			if (this->lowThreshold < this->value && lowThreshold >= this->value)
			{
				this->onLowThreshold();
			}

			this->lowThreshold = lowThreshold;
		}

		/* OutgoingStream. */

		RoundRobinSendQueue::OutgoingStream::OutgoingStream(
		  RoundRobinSendQueue& parent, uint16_t streamId, uint16_t priority)
		  : parent(parent),
		    schedulerStream(parent.scheduler.CreateStream(*this, streamId, priority)),
		    bufferedAmountThresholdWatcher(
		      [&parent, streamId]() { parent.listener.OnAssociationStreamBufferedAmountLow(streamId); })
		{
		}

		void RoundRobinSendQueue::OutgoingStream::Add(Message&& message, const MessageAttributes& attributes)
		{
			// Taken before the message is queued: a stream that already had bytes to send is in
			// the scheduler and needs no activation. A paused stream reports 0 here, so
			// MayMakeActive() is called for it as well, and the consistency check expects it to
			// stay inactive.
			const bool hadBytesToSend = GetBytesToSendInNextMessage() > 0;
			// Read before the message is moved into the queue.
			const uint64_t length     = message.GetPayloadLength();

			this->bufferedAmountThresholdWatcher.Increase(length);
			this->parent.totalBufferedAmountThresholdWatcher.Increase(length);
			// The id comes from a counter shared by all streams, so it does not restart when a
			// stream is reset.
			this->items.emplace_back(this->parent.currentOutgoingMessageId++, std::move(message), attributes);

			if (!hadBytesToSend)
			{
				this->schedulerStream->MayMakeActive();
			}

			AssertIsConsistent();
		}

		// This is what decides whether a stream belongs in the scheduler. PAUSED and RESETTING
		// give 0 even with messages queued, while PENDING still gives the rest of the started
		// message so that it can be finished.
		uint64_t RoundRobinSendQueue::OutgoingStream::GetBytesToSendInNextMessage() const
		{
			if (this->pauseState == PauseState::PAUSED || this->pauseState == PauseState::RESETTING)
			{
				return 0;
			}

			if (this->items.empty())
			{
				return 0;
			}

			return this->items.front().remainingLength;
		}

		// Produces one fragment of the front message; the loop repeats just to skip expired ones.
		// `maxSize` must be above 0, or an empty fragment would use up an FSN.
		std::optional<SendQueueInterface::DataToSend> RoundRobinSendQueue::OutgoingStream::Produce(
		  uint64_t nowMs, uint64_t maxSize)
		{
			SV_ASSERT(
			  this->pauseState != PauseState::PAUSED && this->pauseState != PauseState::RESETTING,
			  "pause state must not be PAUSED or RESETTING");

			while (!this->items.empty())
			{
				auto& item = this->items.front();

				if (!item.mid.has_value())
				{
					// Expiry is decided before the first fragment only: a started
					// message is produced to its end.
					if (item.attributes.expiresAtMs <= nowMs)
					{
						// Must come before the pop, which destroys the item that the reference
						// points to.
						HandleMessageExpired(item);
						this->items.pop_front();

						continue;
					}

					// Numbers are given at the first fragment and not when queued, so messages
					// that expire unsent leave no gap in the sequence. Ordered and unordered
					// messages count separately.
					item.mid = item.attributes.isUnordered ? this->nextUnorderedMid++ : this->nextOrderedMid++;
				}

				if (!item.attributes.isUnordered && !item.ssn.has_value())
				{
					// Unordered messages have no SSN of their own and are sent with 0.
					item.ssn = this->nextSsn++;
				}

				const uint64_t payloadLength  = item.message.GetPayloadLength();
				// A message of 2500 bytes with a `maxSize` of 1000 gives fragments of 1000, 1000
				// and 500 bytes. The first has offset 0, and the last is recognised by 2000 + 500
				// == 2500.
				const uint64_t fragmentLength = std::min(maxSize, item.remainingLength);
				const bool isBeginning        = item.remainingOffset == 0;
				const bool isEnd              = item.remainingOffset + fragmentLength == payloadLength;
				std::vector<uint8_t> payload;

				if (isBeginning && isEnd)
				{
					// The whole message: hand the bytes over without copying.
					payload = std::move(item.message).ReleasePayload();
				}
				else
				{
					const auto view = item.message.GetPayload().subspan(item.remainingOffset, fragmentLength);

					payload.assign(view.begin(), view.end());
				}

				const uint32_t fsn = item.currentFsn++;

				// Bytes stop counting as buffered fragment by fragment, in step with the item's
				// remainingLength, which is what the consistency check adds up.
				this->bufferedAmountThresholdWatcher.Decrease(fragmentLength);
				this->parent.totalBufferedAmountThresholdWatcher.Decrease(fragmentLength);

				SendQueueInterface::DataToSend data(
				  item.outgoingMessageId,
				  UserData(
				    item.message.GetStreamId(),
				    item.ssn.value_or(0),
				    item.mid.value(),
				    fsn,
				    item.message.GetPayloadProtocolId(),
				    std::move(payload),
				    isBeginning,
				    isEnd,
				    item.attributes.isUnordered));

				// Each fragment carries the limits, since each becomes a chunk of its own that may
				// be retransmitted or abandoned.
				data.maxRetransmissions = item.attributes.maxRetransmissions;
				data.expiresAtMs        = item.attributes.expiresAtMs;

				if (isEnd)
				{
					// Given with the last fragment only, so that the message is reported as fully
					// sent once.
					data.lifecycleId = item.attributes.lifecycleId;

					this->items.pop_front();

					// The message that the reset was waiting for is complete. Messages added
					// meanwhile stay queued until the reset is committed or rolled back.
					if (this->pauseState == PauseState::PENDING)
					{
						SetPauseState(PauseState::PAUSED);
					}
				}
				else
				{
					// Offset and remaining length always add up to the payload length: after the
					// first 1000 of 2500 bytes they are 1000 and 1500.
					item.remainingOffset += fragmentLength;
					item.remainingLength -= fragmentLength;

					SV_ASSERT(
					  item.remainingOffset + item.remainingLength == payloadLength,
					  "item.remainingOffset + item.remainingLength != item.message.GetPayloadLength()");
					SV_ASSERT(item.remainingLength > 0, "item.remainingLength <= 0");
				}

				AssertIsConsistent();

				return data;
			}

			AssertIsConsistent();

			// Nothing was queued, or everything queued had expired.
			return std::nullopt;
		}

		// Serves for messages dropped by a reset or a discard as well as for those out of time. It
		// takes the unsent rest out of both watchers but leaves the item in place: the caller must
		// remove it before the next consistency check.
		void RoundRobinSendQueue::OutgoingStream::HandleMessageExpired(Item& item)
		{
			this->bufferedAmountThresholdWatcher.Decrease(item.remainingLength);
			this->parent.totalBufferedAmountThresholdWatcher.Decrease(item.remainingLength);

			if (item.attributes.lifecycleId.has_value())
			{
				this->parent.listener.OnAssociationLifecycleMessageExpired(
				  item.attributes.lifecycleId.value(), /*maybeDelivered*/ false);
				this->parent.listener.OnAssociationLifecycleMessageEnd(item.attributes.lifecycleId.value());
			}
		}

		// Drops the unsent rest of a message. Only the front message can be partly sent, so no
		// other is looked at; false means that the front one has another id or that nothing is
		// queued, as when the message was already produced to its end.
		bool RoundRobinSendQueue::OutgoingStream::Discard(uint32_t outgoingMessageId)
		{
			bool discarded{ false };

			if (!this->items.empty() && this->items.front().outgoingMessageId == outgoingMessageId)
			{
				HandleMessageExpired(this->items.front());
				this->items.pop_front();

				// A partly sent message no longer holds the scheduler.
				this->parent.scheduler.ForceReschedule();

				// The dropped message was the one being finished before the reset, so the stream
				// is ready for it now, even if newer messages wait behind.
				if (this->pauseState == PauseState::PENDING)
				{
					SetPauseState(PauseState::PAUSED);
					this->schedulerStream->MakeInactive();
				}
				else if (GetBytesToSendInNextMessage() == 0)
				{
					// Reached when no message is left; otherwise the stream stays active with its
					// next one.
					this->schedulerStream->MakeInactive();
				}

				discarded = true;
			}

			AssertIsConsistent();

			return discarded;
		}

		// Keeps the parent's two counters in step with the state: the old state is counted out,
		// then the new one in. Setting pauseState directly would make the counters drift.
		void RoundRobinSendQueue::OutgoingStream::SetPauseState(PauseState pauseState)
		{
			if (this->pauseState == PauseState::PAUSED)
			{
				--this->parent.streamsReadyToBeReset;
			}
			else if (this->pauseState == PauseState::PENDING)
			{
				--this->parent.streamsFinishingBeforeReset;
			}

			if (pauseState == PauseState::PAUSED)
			{
				++this->parent.streamsReadyToBeReset;
			}
			else if (pauseState == PauseState::PENDING)
			{
				++this->parent.streamsFinishingBeforeReset;
			}

			this->pauseState = pauseState;
		}

		// Asks for a reset of the stream; asking again while one is under way changes nothing.
		// With A half sent and B and C waiting, B and C are dropped and the state is PENDING until
		// A is finished. If A had not started, all three are dropped and the state is PAUSED at
		// once.
		void RoundRobinSendQueue::OutgoingStream::Pause()
		{
			if (this->pauseState != PauseState::NOT_PAUSED)
			{
				return;
			}

			if (this->items.empty())
			{
				// An empty stream is not in the scheduler, so there is nothing to make inactive.
				SetPauseState(PauseState::PAUSED);

				AssertIsConsistent();

				return;
			}

			// Drop what has not started; a started message (only the front one
			// can be) is finished first.
			for (auto it = this->items.begin(); it != this->items.end();)
			{
				if (it->remainingOffset == 0)
				{
					HandleMessageExpired(*it);
					it = this->items.erase(it);
				}
				else
				{
					++it;
				}
			}

			if (!this->items.empty() && this->items.front().remainingOffset != 0)
			{
				// The stream stays active in the scheduler, since the rest of the started message
				// must still go out.
				SetPauseState(PauseState::PENDING);
			}
			else
			{
				SetPauseState(PauseState::PAUSED);
				this->schedulerStream->MakeInactive();
			}

			AssertIsConsistent();
		}

		// Ends a reset that did not take place: MID and SSN numbering goes on where it was, unlike
		// in Reset(), and messages queued during the pause can go out.
		void RoundRobinSendQueue::OutgoingStream::Resume()
		{
			SV_ASSERT(this->pauseState == PauseState::RESETTING, "pause state must be RESETTING");

			SetPauseState(PauseState::NOT_PAUSED);
			this->schedulerStream->MayMakeActive();

			AssertIsConsistent();
		}

		void RoundRobinSendQueue::OutgoingStream::SetAsResetting()
		{
			SV_ASSERT(this->pauseState == PauseState::PAUSED, "pause state must be PAUSED");

			// Leaving PAUSED also takes the stream out of the ready count, so the same reset is
			// not collected twice.
			SetPauseState(PauseState::RESETTING);
		}

		// Makes the stream start anew from any state, with its queued messages kept. Only the
		// front message can have been partly produced, so it is the only one to rewind.
		void RoundRobinSendQueue::OutgoingStream::Reset()
		{
			const PauseState oldPauseState = this->pauseState;

			SetPauseState(PauseState::NOT_PAUSED);
			this->nextOrderedMid   = 0;
			this->nextUnorderedMid = 0;
			this->nextSsn          = 0;

			if (!this->items.empty())
			{
				// The front message starts over: what was produced of it counts as
				// buffered again.
				auto& item                   = this->items.front();
				const uint64_t payloadLength = item.message.GetPayloadLength();
				// With 1000 of 2500 bytes produced, 1500 remain, so 1000 are added back and the
				// message counts in full again.
				const uint64_t produced      = payloadLength - item.remainingLength;

				this->bufferedAmountThresholdWatcher.Increase(produced);
				this->parent.totalBufferedAmountThresholdWatcher.Increase(produced);

				item.remainingOffset = 0;
				item.remainingLength = payloadLength;
				// Clearing the numbers makes the message count as not started: Produce() checks
				// its expiry again and numbers it from the restarted counters.
				item.mid.reset();
				item.ssn.reset();
				item.currentFsn = 0;

				// In the other two states a stream with messages is already active.
				if (oldPauseState == PauseState::PAUSED || oldPauseState == PauseState::RESETTING)
				{
					this->schedulerStream->MayMakeActive();
				}
			}

			AssertIsConsistent();
		}

		void RoundRobinSendQueue::OutgoingStream::DiscardAll()
		{
			// Only a stream with something to send is in the scheduler.
			const bool wasActive = GetBytesToSendInNextMessage() > 0;

			// In queue order, as they were handed in.
			for (auto& item : this->items)
			{
				HandleMessageExpired(item);
			}

			this->items.clear();

			// Uses the answer taken before the queue was emptied; asked now, it would be 0 for
			// each stream.
			if (wasActive)
			{
				this->schedulerStream->MakeInactive();
			}

			// With nothing left, a reset only makes the stream as new: no reset
			// asked, numbering from 0.
			Reset();
		}

		bool RoundRobinSendQueue::OutgoingStream::HasPartiallySentMessage() const
		{
			// The MID is set with the first fragment and the message is popped with the last, so a
			// front message with a MID is started but not finished.
			return !this->items.empty() && this->items.front().mid.has_value();
		}

		// A walk of the stream's queued messages: only in builds with consistency
		// checks.
		void RoundRobinSendQueue::OutgoingStream::AssertIsConsistent() const
		{
			if constexpr (BuildOptions::ConsistencyChecks)
			{
				uint64_t bytes{ 0 };

				++this->consistencyWalks;

				for (const auto& item : this->items)
				{
					bytes += item.remainingLength;
				}

				SV_ASSERT(
				  bytes == this->bufferedAmountThresholdWatcher.GetValue(),
				  "bytes != this->bufferedAmountThresholdWatcher.GetValue()");
			}
		}

		/* RoundRobinSendQueue. */

		RoundRobinSendQueue::RoundRobinSendQueue(
		  AssociationListenerInterface& listener,
		  uint64_t mtu,
		  uint16_t defaultPriority,
		  uint64_t defaultBufferedAmountLowThreshold,
		  uint64_t totalBufferedAmountLowThreshold)
		  : listener(listener),
		    defaultPriority(defaultPriority),
		    defaultBufferedAmountLowThreshold(defaultBufferedAmountLowThreshold),
		    scheduler(mtu),
		    totalBufferedAmountThresholdWatcher([this]() { this->listener.OnAssociationTotalBufferedAmountLow(); })
		{
			this->totalBufferedAmountThresholdWatcher.SetLowThreshold(totalBufferedAmountLowThreshold);
		}

		void RoundRobinSendQueue::AddMessage(uint64_t nowMs, Message message, const SendMessageOptions& options)
		{
			// An empty message would have a remaining length of 0, which reads as nothing to send,
			// so its stream would not be scheduled.
			SV_ASSERT(message.GetPayloadLength() > 0, "message payload cannot be empty");

			// At nowMs 1000 a lifetime of 50 gives an expiry of 1051: Produce() still starts the
			// message at 1050 and drops it from 1051 on.
			MessageAttributes attributes;

			attributes.isUnordered        = options.unordered;
			attributes.maxRetransmissions = options.maxRetransmissions.value_or(Types::MaxRetransmitsNoLimit);
			// A lifetime of 0 still lets the message leave in the same
			// millisecond.
			attributes.expiresAtMs =
			  options.lifetimeMs.has_value() ? nowMs + options.lifetimeMs.value() + 1 : Types::ExpiresAtMsInfinite;
			attributes.lifecycleId = options.lifecycleId;

			// The stream id must be read here, before the message is moved.
			auto& stream = GetOrCreateStreamInfo(message.GetStreamId());

			stream.Add(std::move(message), attributes);

			AssertIsConsistent();
		}

		bool RoundRobinSendQueue::Discard(uint16_t streamId, uint32_t outgoingMessageId)
		{
			const bool discarded = GetOrCreateStreamInfo(streamId).Discard(outgoingMessageId);

			AssertIsConsistent();

			return discarded;
		}

		void RoundRobinSendQueue::PrepareResetStream(uint16_t streamId)
		{
			// An unknown stream is created and, being empty, is ready to be reset at once.
			GetOrCreateStreamInfo(streamId).Pause();

			AssertIsConsistent();
		}

		bool RoundRobinSendQueue::HasStreamsReadyToBeReset() const
		{
			// Asked for every new fragment while producing: counted, not walked.
			return this->streamsReadyToBeReset > 0u;
		}

		// More than a getter: each stream returned moves to RESETTING. CommitResetStreams() or
		// RollbackResetStreams() must follow before the next call, which asserts that none is
		// resetting. Streams still PENDING are left for a later round.
		std::vector<uint16_t> RoundRobinSendQueue::GetStreamsReadyToBeReset()
		{
			SV_ASSERT(!IsAnyStreamResetting(), "none of the streams can be resetting");

			std::vector<uint16_t> streamIds;

			for (auto& [streamId, stream] : this->streams)
			{
				if (stream.GetPauseState() == OutgoingStream::PauseState::PAUSED)
				{
					stream.SetAsResetting();
					streamIds.push_back(streamId);
				}
			}

			return streamIds;
		}

		void RoundRobinSendQueue::CommitResetStreams()
		{
			SV_ASSERT(IsAnyStreamResetting(), "at least one stream must be resetting");

			for (auto& [streamId, stream] : this->streams)
			{
				// Streams paused after the ids were collected are not part of this reset and keep
				// waiting.
				if (stream.GetPauseState() == OutgoingStream::PauseState::RESETTING)
				{
					stream.Reset();
				}
			}

			AssertIsConsistent();
		}

		// The streams go back to NOT_PAUSED and not to PAUSED, so the reset is forgotten and must
		// be asked for again with PrepareResetStream().
		void RoundRobinSendQueue::RollbackResetStreams()
		{
			SV_ASSERT(IsAnyStreamResetting(), "at least one stream must be resetting");

			for (auto& [streamId, stream] : this->streams)
			{
				if (stream.GetPauseState() == OutgoingStream::PauseState::RESETTING)
				{
					stream.Resume();
				}
			}

			AssertIsConsistent();
		}

		std::vector<uint16_t> RoundRobinSendQueue::GetStreamsWithResetAsked() const
		{
			std::vector<uint16_t> streamIds;

			for (const auto& [streamId, stream] : this->streams)
			{
				// Counts a reset at any stage: waiting for a message to finish, ready or already
				// requested.
				if (stream.GetPauseState() != OutgoingStream::PauseState::NOT_PAUSED)
				{
					streamIds.push_back(streamId);
				}
			}

			return streamIds;
		}

		// Restarts numbering on every stream and cancels any reset asked for, but keeps the queued
		// messages.
		void RoundRobinSendQueue::Reset()
		{
			for (auto& [streamId, stream] : this->streams)
			{
				stream.Reset();
			}

			// The scheduler may be in the middle of a message that now starts over.
			this->scheduler.ForceReschedule();
		}

		void RoundRobinSendQueue::DiscardAll()
		{
			for (auto& [streamId, stream] : this->streams)
			{
				stream.DiscardAll();
			}

			// A partly sent message no longer holds the scheduler.
			this->scheduler.ForceReschedule();

			AssertIsConsistent();
		}

		uint64_t RoundRobinSendQueue::GetStreamBufferedAmount(uint16_t streamId) const
		{
			// Reading does not create the stream; an unknown one holds 0 bytes.
			const auto it = this->streams.find(streamId);

			return it == this->streams.end() ? 0 : it->second.GetBufferedAmount().GetValue();
		}

		uint64_t RoundRobinSendQueue::GetStreamBufferedAmountLowThreshold(uint16_t streamId) const
		{
			const auto it = this->streams.find(streamId);

			return it == this->streams.end() ? this->defaultBufferedAmountLowThreshold
			                                 : it->second.GetBufferedAmount().GetLowThreshold();
		}

		void RoundRobinSendQueue::SetStreamBufferedAmountLowThreshold(uint16_t streamId, uint64_t bytes)
		{
			// Creates the stream if needed, so a threshold set before its first message is kept.
			// Raising it may call the listener at once.
			GetOrCreateStreamInfo(streamId).GetBufferedAmount().SetLowThreshold(bytes);
		}

		uint64_t RoundRobinSendQueue::GetStreamConsistencyWalksForTesting(uint16_t streamId) const
		{
			const auto it = this->streams.find(streamId);

			return it == this->streams.end() ? 0 : it->second.GetConsistencyWalksForTesting();
		}

		uint16_t RoundRobinSendQueue::GetStreamPriority(uint16_t streamId) const
		{
			const auto it = this->streams.find(streamId);

			return it == this->streams.end() ? this->defaultPriority : it->second.GetSchedulerStream().GetPriority();
		}

		void RoundRobinSendQueue::SetStreamPriority(uint16_t streamId, uint16_t priority)
		{
			GetOrCreateStreamInfo(streamId).GetSchedulerStream().SetPriority(priority);
		}

		// A walk of every stream and two sets of ids built: only in builds with
		// consistency checks.
		void RoundRobinSendQueue::AssertIsConsistent() const
		{
			if constexpr (BuildOptions::ConsistencyChecks)
			{
				// Everything is recomputed from the streams and compared with what is kept
				// incrementally: the scheduler's active set, the two reset counters and the total
				// of buffered bytes.
				std::set<uint16_t> expectedActiveStreamIds;
				uint64_t totalBufferedAmount{ 0 };
				size_t streamsReadyToBeReset{ 0 };
				size_t streamsFinishingBeforeReset{ 0 };

				++this->consistencyWalks;

				for (const auto& [streamId, stream] : this->streams)
				{
					if (stream.GetBytesToSendInNextMessage() > 0)
					{
						expectedActiveStreamIds.insert(streamId);
					}

					if (stream.GetPauseState() == OutgoingStream::PauseState::PAUSED)
					{
						++streamsReadyToBeReset;
					}
					else if (stream.GetPauseState() == OutgoingStream::PauseState::PENDING)
					{
						++streamsFinishingBeforeReset;
					}

					totalBufferedAmount += stream.GetBufferedAmount().GetValue();
				}

				const auto actualActiveStreamIds = this->scheduler.GetActiveStreamsForTesting();

				if (actualActiveStreamIds != expectedActiveStreamIds)
				{
					SV_ABORT(
					  "active streams mismatch [actual=[%s], expected=[%s]]",
					  JoinIds(actualActiveStreamIds).c_str(),
					  JoinIds(expectedActiveStreamIds).c_str());
				}

				SV_ASSERT(
				  streamsReadyToBeReset == this->streamsReadyToBeReset,
				  "streams ready to be reset mismatch [actual:%zu, expected:%zu]",
				  this->streamsReadyToBeReset,
				  streamsReadyToBeReset);
				SV_ASSERT(
				  streamsFinishingBeforeReset == this->streamsFinishingBeforeReset,
				  "streams finishing before their reset mismatch [actual:%zu, expected:%zu]",
				  this->streamsFinishingBeforeReset,
				  streamsFinishingBeforeReset);

				if (totalBufferedAmount != this->totalBufferedAmountThresholdWatcher.GetValue())
				{
					SV_ABORT(
					  "total buffered amount mismatch [actual=[%zu], expected=[%zu]]",
					  static_cast<size_t>(this->totalBufferedAmountThresholdWatcher.GetValue()),
					  static_cast<size_t>(totalBufferedAmount));
				}
			}
		}

		RoundRobinSendQueue::OutgoingStream& RoundRobinSendQueue::GetOrCreateStreamInfo(uint16_t streamId)
		{
			auto it = this->streams.find(streamId);

			if (it != this->streams.end())
			{
				return it->second;
			}

			// Built in place because the constructor hands the stream itself to the scheduler: a
			// temporary moved into the container would leave the scheduler with the wrong object.
			it = this->streams
			       .emplace(
			         std::piecewise_construct,
			         std::forward_as_tuple(streamId),
			         std::forward_as_tuple(*this, streamId, this->defaultPriority))
			       .first;

			// Cannot fire: the new stream holds nothing.
			it->second.GetBufferedAmount().SetLowThreshold(this->defaultBufferedAmountLowThreshold);

			return it->second;
		}

		// Walks the streams, as RESETTING has no counter of its own.
		bool RoundRobinSendQueue::IsAnyStreamResetting() const
		{
			return std::any_of(
			  this->streams.begin(),
			  this->streams.end(),
			  [](const auto& entry)
			  { return entry.second.GetPauseState() == OutgoingStream::PauseState::RESETTING; });
		}
	} // namespace SCTP
} // namespace RTC
