#ifndef SV_RTC_SCTP_ROUND_ROBIN_SEND_QUEUE_HPP
#define SV_RTC_SCTP_ROUND_ROBIN_SEND_QUEUE_HPP

#include "RTC/SCTP/AssociationListenerInterface.hpp"
#include "RTC/SCTP/Message.hpp"
#include "RTC/SCTP/SctpOptions.hpp"
#include "RTC/SCTP/tx/SendQueueInterface.hpp"
#include "RTC/SCTP/tx/StreamScheduler.hpp"
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace RTC
{
	namespace SCTP
	{
		// The messages handed to the association and not yet cut into
		// fragments, one queue per outgoing stream.
		class RoundRobinSendQueue : public SendQueueInterface
		{
		public:
			struct MessageAttributes
			{
				bool isUnordered{ false };
				uint16_t maxRetransmissions{ Types::MaxRetransmitsNoLimit };
				uint64_t expiresAtMs{ Types::ExpiresAtMsInfinite };
				std::optional<uint64_t> lifecycleId;
			};

			// A byte counter that tells when it falls to its low threshold.
			class ThresholdWatcher
			{
			public:
				explicit ThresholdWatcher(std::function<void()> onLowThreshold)
				  : onLowThreshold(std::move(onLowThreshold))
				{
				}

			public:
				void Increase(uint64_t bytes)
				{
					this->value += bytes;
				}
				void Decrease(uint64_t bytes);
				void SetLowThreshold(uint64_t lowThreshold);
				uint64_t GetValue() const
				{
					return this->value;
				}
				uint64_t GetLowThreshold() const
				{
					return this->lowThreshold;
				}

			private:
				std::function<void()> onLowThreshold;
				uint64_t value{ 0u };
				uint64_t lowThreshold{ 0u };
			};

			class OutgoingStream : public StreamScheduler::StreamProducer
			{
			public:
				enum class PauseState : uint8_t
				{
					NOT_PAUSED = 0,
					PENDING    = 1,
					PAUSED     = 2,
					RESETTING  = 3
				};

				struct Item
				{
					Item(uint32_t outgoingMessageId, Message&& message, const MessageAttributes& attributes)
					  : outgoingMessageId(outgoingMessageId),
					    message(std::move(message)),
					    attributes(attributes),
					    remainingLength(this->message.GetPayloadLength())
					{
					}

					uint32_t outgoingMessageId;
					Message message;
					MessageAttributes attributes;
					uint64_t remainingOffset{ 0u };
					uint64_t remainingLength;
					std::optional<uint32_t> mid;
					std::optional<uint16_t> ssn;
					uint32_t currentFsn{ 0u };
				};

			public:
				OutgoingStream(RoundRobinSendQueue& parent, uint16_t streamId, uint16_t priority);
				~OutgoingStream() override = default;

			public:
				std::optional<SendQueueInterface::DataToSend> Produce(uint64_t nowMs, uint64_t maxSize) override;
				uint64_t GetBytesToSendInNextMessage() const override;
				bool IsFinishingBeforeReset() const override
				{
					return this->pauseState == PauseState::PENDING;
				}

			public:
				void Add(Message&& message, const MessageAttributes& attributes);
				bool Discard(uint32_t outgoingMessageId);
				void Pause();
				void Resume();
				void SetAsResetting();
				void Reset();
				void DiscardAll();
				bool HasPartiallySentMessage() const;
				PauseState GetPauseState() const
				{
					return this->pauseState;
				}
				ThresholdWatcher& GetBufferedAmount()
				{
					return this->bufferedAmountThresholdWatcher;
				}
				const ThresholdWatcher& GetBufferedAmount() const
				{
					return this->bufferedAmountThresholdWatcher;
				}
				StreamScheduler::Stream& GetSchedulerStream()
				{
					return *this->schedulerStream;
				}
				const StreamScheduler::Stream& GetSchedulerStream() const
				{
					return *this->schedulerStream;
				}
				// How many times AssertIsConsistent walked this stream's queued
				// messages (none in a build without consistency checks).
				uint64_t GetConsistencyWalksForTesting() const
				{
					return this->consistencyWalks;
				}
				void AssertIsConsistent() const;

			private:
				void HandleMessageExpired(Item& item);
				// Every change of `pauseState` goes through here, so that the
				// queue's counts of streams ready to be reset and of streams
				// finishing before their reset stay true.
				void SetPauseState(PauseState pauseState);

			private:
				RoundRobinSendQueue& parent;
				std::unique_ptr<StreamScheduler::Stream> schedulerStream;
				ThresholdWatcher bufferedAmountThresholdWatcher;
				PauseState pauseState{ PauseState::NOT_PAUSED };
				uint32_t nextUnorderedMid{ 0u };
				uint32_t nextOrderedMid{ 0u };
				uint16_t nextSsn{ 0u };
				std::deque<Item> items;
				mutable uint64_t consistencyWalks{ 0u };
			};

		public:
			RoundRobinSendQueue(
			  AssociationListenerInterface& listener,
			  uint64_t mtu,
			  uint16_t defaultPriority,
			  uint64_t defaultBufferedAmountLowThreshold,
			  uint64_t totalBufferedAmountLowThreshold);
			~RoundRobinSendQueue() override = default;

			/* Pure virtual methods inherited from SendQueueInterface. */
		public:
			void EnableMessageInterleaving(bool enabled) override
			{
				this->scheduler.EnableMessageInterleaving(enabled);
			}
			std::optional<DataToSend> Produce(uint64_t nowMs, uint64_t maxSize) override
			{
				return this->scheduler.Produce(nowMs, maxSize);
			}
			std::optional<DataToSend> ProduceFromStreamsFinishingBeforeReset(uint64_t nowMs, uint64_t maxSize) override
			{
				if (this->streamsFinishingBeforeReset == 0u)
				{
					return std::nullopt;
				}

				return this->scheduler.Produce(nowMs, maxSize, /*onlyStreamsFinishingBeforeReset*/ true);
			}
			bool Discard(uint16_t streamId, uint32_t outgoingMessageId) override;
			void PrepareResetStream(uint16_t streamId) override;
			bool HasStreamsReadyToBeReset() const override;
			bool HasStreamsFinishingBeforeReset() const override
			{
				return this->streamsFinishingBeforeReset > 0u;
			}
			std::vector<uint16_t> GetStreamsReadyToBeReset() override;
			void CommitResetStreams() override;
			void RollbackResetStreams() override;
			void Reset() override;
			uint64_t GetStreamBufferedAmount(uint16_t streamId) const override;
			uint64_t GetTotalBufferedAmount() const override
			{
				return this->totalBufferedAmountThresholdWatcher.GetValue();
			}
			uint64_t GetStreamBufferedAmountLowThreshold(uint16_t streamId) const override;
			void SetStreamBufferedAmountLowThreshold(uint16_t streamId, uint64_t bytes) override;

		public:
			void AddMessage(uint64_t nowMs, Message message, const SendMessageOptions& options);
			uint16_t GetStreamPriority(uint16_t streamId) const;
			void SetStreamPriority(uint16_t streamId, uint16_t priority);
			bool IsEmpty() const
			{
				return GetTotalBufferedAmount() == 0;
			}
			// The streams whose reset the owner asked for and that is neither
			// committed nor rolled back yet: waiting for a started message to
			// drain, ready for a request, or in the request in flight. Reset()
			// forgets them all, so whoever drops the request must read them
			// first.
			std::vector<uint16_t> GetStreamsWithResetAsked() const;
			// The association ended: every message still queued, partly sent or
			// not, is dropped with its lifecycle expired (not delivered) and end
			// events, and every stream is as new (no reset asked, numbering from
			// 0).
			void DiscardAll();
			// How many times AssertIsConsistent walked every stream (none in a
			// build without consistency checks).
			uint64_t GetConsistencyWalksForTesting() const
			{
				return this->consistencyWalks;
			}
			// The same for the walks of one stream's queued messages; 0 for a
			// stream the queue never had.
			uint64_t GetStreamConsistencyWalksForTesting(uint16_t streamId) const;
			void AssertIsConsistent() const;

		private:
			OutgoingStream& GetOrCreateStreamInfo(uint16_t streamId);
			bool IsAnyStreamResetting() const;

		private:
			AssociationListenerInterface& listener;
			uint16_t defaultPriority;
			uint64_t defaultBufferedAmountLowThreshold;
			StreamScheduler scheduler;
			ThresholdWatcher totalBufferedAmountThresholdWatcher;
			uint32_t currentOutgoingMessageId{ 0u };
			std::map<uint16_t, OutgoingStream> streams;
			// Streams in PAUSED: drained, waiting for their reset request.
			size_t streamsReadyToBeReset{ 0u };
			// Streams in PENDING: their reset asked, a started message still to
			// finish.
			size_t streamsFinishingBeforeReset{ 0u };
			mutable uint64_t consistencyWalks{ 0u };
		};
	} // namespace SCTP
} // namespace RTC

#endif
