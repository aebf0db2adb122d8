#define SV_CLASS "RTC::SCTP::StreamScheduler"

#include "RTC/SCTP/tx/StreamScheduler.hpp"
#include "BuildOptions.hpp"
#include "Logger.hpp"
#include <algorithm>

namespace RTC
{
	namespace SCTP
	{
		namespace
		{
			// Sizes a finish time is computed from: the common header and the
			// I-DATA chunk header do not count.
			constexpr uint64_t HeadersLength{ 32u };
			constexpr double ZeroPriorityInverseWeight{ 1000000 };

			double InverseWeight(uint16_t priority)
			{
				return priority == 0 ? ZeroPriorityInverseWeight : 1.0 / priority;
			}
		} // namespace

		/* StreamScheduler::Stream. */

		StreamScheduler::Stream::Stream(
		  StreamScheduler& parent, StreamProducer& producer, uint16_t streamId, uint16_t priority)
		  : parent(parent), producer(producer), streamId(streamId), priority(priority), inverseWeight(InverseWeight(priority))
		{
		}

		void StreamScheduler::Stream::SetPriority(uint16_t priority)
		{
			this->priority      = priority;
			this->inverseWeight = InverseWeight(priority);
		}

		void StreamScheduler::Stream::MayMakeActive()
		{
			SV_ASSERT(this->nextFinishTime == 0, "next-finish-time must be 0");

			const uint64_t bytesToSendNext = this->producer.GetBytesToSendInNextMessage();

			if (bytesToSendNext > 0)
			{
				MakeActive(bytesToSendNext);
			}
		}

		void StreamScheduler::Stream::MakeActive(uint64_t bytesToSendNext)
		{
			// An idle stream starts from the present, it does not catch up.
			this->currentVirtualTime = this->parent.virtualTime;

			SV_ASSERT(bytesToSendNext > 0, "bytesToSendNext must be higher than 0");

			const double finishTime =
			  CalculateFinishTime(std::min(bytesToSendNext, this->parent.maxPayloadBytes));

			SV_ASSERT(finishTime > 0, "nextFinishTime must be higher than 0");
			SV_ASSERT(this->nextFinishTime == 0, "this->nextFinishTime must be 0");
			SV_ASSERT(
			  !this->parent.activeStreams.contains(this), "this stream must not be in active streams");

			this->nextFinishTime = finishTime;
			this->parent.activeStreams.insert(this);
		}

		void StreamScheduler::Stream::MakeInactive()
		{
			ForceMarkInactive();

			// The set is ordered by finish time, now 0, so look it up by
			// identity.
			auto& activeStreams = this->parent.activeStreams;
			const auto it = std::find(activeStreams.begin(), activeStreams.end(), this);

			if (it != activeStreams.end())
			{
				activeStreams.erase(it);
			}
		}

		void StreamScheduler::Stream::ForceMarkInactive()
		{
			SV_ASSERT(this->nextFinishTime != 0, "this->nextFinishTime must be different than 0");

			this->nextFinishTime = 0;
		}

		double StreamScheduler::Stream::CalculateFinishTime(uint64_t bytes) const
		{
			if (this->parent.enableMessageInterleaving)
			{
				return this->currentVirtualTime + (static_cast<double>(bytes) * this->inverseWeight);
			}

			// Round robin: one step per fragment, so a stream that just produced
			// goes behind the others of the same finish time.
			return this->currentVirtualTime + 1;
		}

		std::optional<SendQueueInterface::DataToSend> StreamScheduler::Stream::Produce(uint64_t nowMs, uint64_t maxSize)
		{
			auto data = this->producer.Produce(nowMs, maxSize);

			if (data.has_value())
			{
				this->currentVirtualTime = CalculateFinishTime(data->data.GetPayloadLength());
			}

			return data;
		}

		/* StreamScheduler. */

		StreamScheduler::StreamScheduler(uint64_t mtu) : maxPayloadBytes(mtu - HeadersLength)
		{
		}

		std::optional<SendQueueInterface::DataToSend> StreamScheduler::Produce(
		  uint64_t nowMs, uint64_t maxSize, bool onlyStreamsFinishingBeforeReset)
		{
			const bool rescheduling = this->enableMessageInterleaving || !this->currentlySendingAMessage;

			SV_ASSERT(
			  rescheduling || this->currentStream, "it must be rescheduling or there should be current stream");

			// Without interleaving a started message keeps its stream: when that
			// stream is not one finishing before its reset, nothing may go.
			if (
			  onlyStreamsFinishingBeforeReset && !rescheduling &&
			  !this->currentStream->producer.IsFinishingBeforeReset())
			{
				return std::nullopt;
			}

			std::optional<SendQueueInterface::DataToSend> data;

			while (!data.has_value() && !this->activeStreams.empty())
			{
				if (rescheduling)
				{
					auto it = this->activeStreams.begin();

					if (onlyStreamsFinishingBeforeReset)
					{
						// Few streams finish before a reset at a time, and only while
						// a reset waits: a walk, not an index.
						it = std::find_if(
						  this->activeStreams.begin(),
						  this->activeStreams.end(),
						  [](const Stream* stream) { return stream->producer.IsFinishingBeforeReset(); });

						if (it == this->activeStreams.end())
						{
							break;
						}
					}

					this->currentStream = *it;

					this->activeStreams.erase(it);
					this->currentStream->ForceMarkInactive();
				}
				else
				{
					SV_ASSERT(
					  this->activeStreams.contains(this->currentStream),
					  "current stream should be in active streams");
				}

				data = this->currentStream->Produce(nowMs, maxSize);
			}

			if (!data.has_value())
			{
				AssertIsConsistent();

				return std::nullopt;
			}

			SV_ASSERT(data->data.GetStreamId() == this->currentStream->GetStreamId(), "no matching stream id");

			this->currentlySendingAMessage = !data->data.IsEnd();
			this->virtualTime              = this->currentStream->currentVirtualTime;

			const uint64_t bytesToSendNext = this->currentStream->producer.GetBytesToSendInNextMessage();

			if (rescheduling && bytesToSendNext > 0)
			{
				this->currentStream->MakeActive(bytesToSendNext);
			}
			else if (!rescheduling && bytesToSendNext == 0)
			{
				this->currentStream->MakeInactive();
			}

			AssertIsConsistent();

			return data;
		}

		std::set<uint16_t> StreamScheduler::GetActiveStreamsForTesting() const
		{
			std::set<uint16_t> streamIds;

			for (const auto* stream : this->activeStreams)
			{
				streamIds.insert(stream->streamId);
			}

			return streamIds;
		}

		// A walk of the active streams: only in builds with consistency checks.
		void StreamScheduler::AssertIsConsistent() const
		{
			if constexpr (BuildOptions::ConsistencyChecks)
			{
				++this->consistencyWalks;

				for (const auto* stream : this->activeStreams)
				{
					if (stream->nextFinishTime <= 0)
					{
						SV_ABORT("stream %u is active but has no next-finish-time", stream->streamId);
					}
				}
			}
		}
	} // namespace SCTP
} // namespace RTC
