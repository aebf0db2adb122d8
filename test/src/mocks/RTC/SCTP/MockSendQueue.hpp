/*
 * Replaces a real send queue with one whose answers a check scripts in advance. The check first
 * adds handlers and expectations, then lets the code under check call the interface, and finally
 * calls VerifyExpectations(). Produce and Discard each use up one queued entry per call, in the
 * order they were added, and both count their calls. The remaining interface methods mostly do
 * nothing or return fixed values, so no data is really buffered.
 */
#ifndef SV_MOCKS_RTC_SCTP_MOCK_SEND_QUEUE_HPP
#define SV_MOCKS_RTC_SCTP_MOCK_SEND_QUEUE_HPP

#include "RTC/SCTP/tx/SendQueueInterface.hpp"
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

namespace mocks
{
	namespace RTC
	{
		namespace SCTP
		{
			// Scripted stand-in for the send queue: Produce answers come from
			// queued handlers (then a default one), Discard calls must match the
			// stated expectations, and VerifyExpectations() reports the first
			// mismatch.
			class MockSendQueue : public ::RTC::SCTP::SendQueueInterface
			{
			public:
				using ProduceHandler = std::function<std::optional<DataToSend>(uint64_t nowMs, size_t maxSize)>;

				// An unset field matches any value. With `streamId` 1 and no message id,
				// Discard(1, 7) returns `result`, while Discard(2, 7) throws.
				struct DiscardExpectation
				{
					std::optional<uint16_t> streamId;
					std::optional<uint32_t> outgoingMessageId;
					bool result{ false };
				};

			public:
				void EnableMessageInterleaving(bool enabled) override
				{
					this->messageInterleavingEnabled = enabled;
				}
				std::optional<DataToSend> Produce(uint64_t nowMs, uint64_t maxSize) override
				{
					// Counted before an answer is chosen, so calls that return nothing count too.
					++this->produceCallCount;

					if (!this->produceHandlers.empty())
					{
						// The handler is taken out of the queue before it runs, so it stays alive
						// during its own call and may add further handlers without disturbing the
						// queue.
						auto handler = std::move(this->produceHandlers.front());

						this->produceHandlers.pop_front();

						return handler(nowMs, maxSize);
					}

					// Used only when the queue is empty, and kept afterwards: with two queued
					// handlers, the third and later calls all land here. An unset std::function
					// tests as false.
					if (this->defaultProduceHandler)
					{
						return this->defaultProduceHandler(nowMs, maxSize);
					}

					return std::nullopt;
				}
				bool Discard(uint16_t streamId, uint32_t outgoingMessageId) override
				{
					// Incremented ahead of the checks, so a call that ends in an exception is
					// included in the count.
					++this->discardCallCount;

					if (this->discardExpectations.empty())
					{
						throw std::logic_error("Discard() called but no expectation was set");
					}

					// A copy rather than a reference, because pop_front() below destroys the
					// element.
					const auto expectation = this->discardExpectations.front();

					// Removed before it is compared, so a mismatched expectation is used up as
					// well and does not show among the unconsumed ones.
					this->discardExpectations.pop_front();

					if (expectation.streamId.has_value() && expectation.streamId.value() != streamId)
					{
						throw std::logic_error(
						  "Discard() called with unexpected streamId [expected:" +
						  std::to_string(expectation.streamId.value()) + ", got:" + std::to_string(streamId) + "]");
					}

					if (
					  expectation.outgoingMessageId.has_value() &&
					  expectation.outgoingMessageId.value() != outgoingMessageId)
					{
						throw std::logic_error(
						  "Discard() called with unexpected outgoingMessageId [expected:" +
						  std::to_string(expectation.outgoingMessageId.value()) +
						  ", got:" + std::to_string(outgoingMessageId) + "]");
					}

					return expectation.result;
				}
				void PrepareResetStream(uint16_t /*streamId*/) override
				{
				}
				std::optional<DataToSend> ProduceFromStreamsFinishingBeforeReset(uint64_t nowMs, uint64_t maxSize) override
				{
					// Has its own counter and handlers. Calls here do not affect the Produce()
					// count, and the default Produce() handler is not consulted.
					++this->produceFromStreamsFinishingBeforeResetCallCount;

					if (!this->finishingBeforeResetHandlers.empty())
					{
						auto handler = std::move(this->finishingBeforeResetHandlers.front());

						this->finishingBeforeResetHandlers.pop_front();

						return handler(nowMs, maxSize);
					}

					return std::nullopt;
				}
				bool HasStreamsReadyToBeReset() const override
				{
					return this->streamsReadyToBeReset;
				}
				bool HasStreamsFinishingBeforeReset() const override
				{
					return false;
				}
				std::vector<uint16_t> GetStreamsReadyToBeReset() override
				{
					return {};
				}
				void CommitResetStreams() override
				{
				}
				void RollbackResetStreams() override
				{
				}
				void Reset() override
				{
				}
				uint64_t GetStreamBufferedAmount(uint16_t /*streamId*/) const override
				{
					return 0;
				}
				uint64_t GetTotalBufferedAmount() const override
				{
					return 0;
				}
				uint64_t GetStreamBufferedAmountLowThreshold(uint16_t /*streamId*/) const override
				{
					return 0;
				}
				void SetStreamBufferedAmountLowThreshold(uint16_t /*streamId*/, uint64_t /*bytes*/) override
				{
				}

			public:
				// What HasStreamsReadyToBeReset() answers from now on.
				void SetStreamsReadyToBeReset(bool ready)
				{
					this->streamsReadyToBeReset = ready;
				}
				uint64_t GetProduceCallCount() const
				{
					return this->produceCallCount;
				}
				uint64_t GetProduceFromStreamsFinishingBeforeResetCallCount() const
				{
					return this->produceFromStreamsFinishingBeforeResetCallCount;
				}
				void ExpectMessageInterleaving(bool enabled)
				{
					// Compared with the last value passed to EnableMessageInterleaving(), not with
					// whether it was called. That value starts as false, so expecting false also
					// holds without a call.
					this->expectedMessageInterleaving = enabled;
				}
				void AddProduceHandler(ProduceHandler handler)
				{
					this->produceHandlers.push_back(std::move(handler));
				}
				// Answers of ProduceFromStreamsFinishingBeforeReset(), in order; none
				// once they are used up.
				void AddProduceFromStreamsFinishingBeforeResetHandler(ProduceHandler handler)
				{
					this->finishingBeforeResetHandlers.push_back(std::move(handler));
				}
				void SetDefaultProduceHandler(ProduceHandler handler)
				{
					this->defaultProduceHandler = std::move(handler);
				}
				void ExpectProduceCallCount(uint64_t count)
				{
					// Restarts the count, so only calls made after this point matter: with 3
					// earlier calls, expecting 1 and then producing once compares 1 with 1.
					this->produceCallCount         = 0;
					this->expectedProduceCallCount = count;
				}
				void AddDiscardExpectation(DiscardExpectation expectation)
				{
					this->discardExpectations.push_back(expectation);
				}
				void ExpectDiscardCallCount(uint64_t count)
				{
					// Clears the count only; discard expectations already queued stay in place.
					this->discardCallCount         = 0;
					this->expectedDiscardCallCount = count;
				}
				std::pair<bool, std::string> VerifyExpectations() const
				{
					// Spells out a bool, which std::to_string() would print as 0 or 1.
					auto flag = [](bool value) { return std::string(value ? "true" : "false"); };

					// An expectation that was never set is skipped. The checks run in a fixed
					// order and the first mismatch returns, so a later one stays hidden until the
					// earlier is resolved.
					if (
					  this->expectedMessageInterleaving.has_value() &&
					  this->expectedMessageInterleaving.value() != this->messageInterleavingEnabled)
					{
						return { false,
							       "EnableMessageInterleaving() call mismatch [expected:" +
							         flag(this->expectedMessageInterleaving.value()) +
							         ", got:" + flag(this->messageInterleavingEnabled) + "]" };
					}

					if (
					  this->expectedProduceCallCount.has_value() &&
					  this->expectedProduceCallCount.value() != this->produceCallCount)
					{
						return { false,
							       "Produce() call count mismatch [expected:" +
							         std::to_string(this->expectedProduceCallCount.value()) +
							         ", got:" + std::to_string(this->produceCallCount) + "]" };
					}

					if (
					  this->expectedDiscardCallCount.has_value() &&
					  this->expectedDiscardCallCount.value() != this->discardCallCount)
					{
						return { false,
							       "Discard() call count mismatch [expected:" +
							         std::to_string(this->expectedDiscardCallCount.value()) +
							         ", got:" + std::to_string(this->discardCallCount) + "]" };
					}

					// Applies even when no discard count was expected: two expectations added and
					// one Discard() made leaves 1 unconsumed. Leftover produce handlers are not
					// reported.
					if (!this->discardExpectations.empty())
					{
						return { false,
							       "Discard() has " + std::to_string(this->discardExpectations.size()) +
							         " unconsumed expectation(s)" };
					}

					return { true, "" };
				}

			private:
				bool messageInterleavingEnabled{ false };
				std::optional<bool> expectedMessageInterleaving;
				std::deque<ProduceHandler> produceHandlers;
				ProduceHandler defaultProduceHandler;
				uint64_t produceCallCount{ 0u };
				std::optional<uint64_t> expectedProduceCallCount;
				std::deque<DiscardExpectation> discardExpectations;
				uint64_t discardCallCount{ 0u };
				std::optional<uint64_t> expectedDiscardCallCount;
				bool streamsReadyToBeReset{ false };
				uint64_t produceFromStreamsFinishingBeforeResetCallCount{ 0u };
				std::deque<ProduceHandler> finishingBeforeResetHandlers;
			};
		} // namespace SCTP
	} // namespace RTC
} // namespace mocks

#endif
