#ifndef SV_RTC_SCTP_STREAM_SCHEDULER_HPP
#define SV_RTC_SCTP_STREAM_SCHEDULER_HPP

#include "RTC/SCTP/tx/SendQueueInterface.hpp"
#include <cstdint>
#include <memory>
#include <optional>
#include <set>

namespace RTC
{
	namespace SCTP
	{
		// Picks the outgoing stream of the next fragment: weighted fair queuing
		// on a virtual clock with message interleaving, plain round robin that
		// keeps a stream until its message ends without it.
		class StreamScheduler
		{
		public:
			class StreamProducer
			{
			public:
				virtual ~StreamProducer() = default;

			public:
				virtual std::optional<SendQueueInterface::DataToSend> Produce(uint64_t nowMs, uint64_t maxSize) = 0;
				// 0 when nothing may be sent now.
				virtual uint64_t GetBytesToSendInNextMessage() const = 0;
				// True while the stream finishes a started message before its
				// reset: it may go on while the other streams are held for that
				// reset.
				virtual bool IsFinishingBeforeReset() const
				{
					return false;
				}
			};

			class Stream
			{
				friend class StreamScheduler;

			public:
				Stream(StreamScheduler& parent, StreamProducer& producer, uint16_t streamId, uint16_t priority);

			public:
				uint16_t GetStreamId() const
				{
					return this->streamId;
				}
				uint16_t GetPriority() const
				{
					return this->priority;
				}
				double GetNextFinishTime() const
				{
					return this->nextFinishTime;
				}
				double GetCurrentVirtualTime() const
				{
					return this->currentVirtualTime;
				}
				void SetPriority(uint16_t priority);
				void MayMakeActive();
				void MakeActive(uint64_t bytesToSendNext);
				void MakeInactive();
				void ForceMarkInactive();
				double CalculateFinishTime(uint64_t bytes) const;
				std::optional<SendQueueInterface::DataToSend> Produce(uint64_t nowMs, uint64_t maxSize);

			private:
				StreamScheduler& parent;
				StreamProducer& producer;
				uint16_t streamId;
				uint16_t priority;
				double inverseWeight;
				double currentVirtualTime{ 0 };
				double nextFinishTime{ 0 };
			};

			struct ActiveStreamComparator
			{
				bool operator()(const Stream* a, const Stream* b) const
				{
					if (a->nextFinishTime != b->nextFinishTime)
					{
						return a->nextFinishTime < b->nextFinishTime;
					}

					return a->streamId < b->streamId;
				}
			};

		public:
			explicit StreamScheduler(uint64_t mtu);

		public:
			std::unique_ptr<Stream> CreateStream(StreamProducer& producer, uint16_t streamId, uint16_t priority)
			{
				return std::make_unique<Stream>(*this, producer, streamId, priority);
			}
			void EnableMessageInterleaving(bool enabled)
			{
				this->enableMessageInterleaving = enabled;
			}
			void ForceReschedule()
			{
				this->currentlySendingAMessage = false;
			}
			// With `onlyStreamsFinishingBeforeReset`, only such a stream is
			// picked (the others keep their place and their virtual time).
			std::optional<SendQueueInterface::DataToSend> Produce(
			  uint64_t nowMs, uint64_t maxSize, bool onlyStreamsFinishingBeforeReset = false);
			std::set<uint16_t> GetActiveStreamsForTesting() const;
			// How many times AssertIsConsistent walked the active streams (none in
			// a build without consistency checks).
			uint64_t GetConsistencyWalksForTesting() const
			{
				return this->consistencyWalks;
			}
			void AssertIsConsistent() const;

		private:
			uint64_t maxPayloadBytes;
			double virtualTime{ 0 };
			Stream* currentStream{ nullptr };
			bool enableMessageInterleaving{ false };
			bool currentlySendingAMessage{ false };
			std::set<Stream*, ActiveStreamComparator> activeStreams;
			mutable uint64_t consistencyWalks{ 0u };
		};
	} // namespace SCTP
} // namespace RTC

#endif
