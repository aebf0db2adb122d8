/*
 * Answers a handler's queries from public fields that the check sets directly, and keeps a record
 * of what the handler does to the block. RTO queries differ: queued producers are used up one per
 * query before the fixed default applies. Setting a call-count expectation restarts its counter,
 * so it has to be set before the calls it covers. Nothing is compared until VerifyExpectations()
 * is called, and a mismatch is just returned, so the check has to test the result itself.
 */
#ifndef SV_MOCKS_RTC_SCTP_MOCK_TRANSMISSION_CONTROL_BLOCK_CONTEXT_HPP
#define SV_MOCKS_RTC_SCTP_MOCK_TRANSMISSION_CONTROL_BLOCK_CONTEXT_HPP

#include "RTC/SCTP/AssociationListenerInterface.hpp"
#include "RTC/SCTP/SctpOptions.hpp"
#include "RTC/SCTP/TransmissionControlBlockContextInterface.hpp"
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace mocks
{
	namespace RTC
	{
		namespace SCTP
		{
			// Stands for the transmission control block when one of its handlers
			// is checked alone. It records the RTT samples it is given, counts
			// errors like the real block does (cleared by ClearTxErrorCounter(),
			// over the limit when more than `txErrorLimit`), counts calls apart
			// from that, builds real packets and hands sent bytes to the
			// association listener double.
			class MockTransmissionControlBlockContext : public ::RTC::SCTP::TransmissionControlBlockContextInterface
			{
			public:
				// The listener is kept by reference and must outlive this object. The options are
				// copied, so later changes to the caller's options have no effect here.
				MockTransmissionControlBlockContext(
				  ::RTC::SCTP::AssociationListenerInterface& associationListener, const ::RTC::SCTP::SctpOptions& options)
				  : associationListener(associationListener), options(options)
				{
				}

			public:
				bool IsAssociationEstablished() const override
				{
					return this->associationEstablished;
				}
				uint32_t GetLocalInitialTsn() const override
				{
					return this->localInitialTsn;
				}
				uint32_t GetRemoteInitialTsn() const override
				{
					return this->remoteInitialTsn;
				}
				void ObserveRttMs(uint64_t rttMs) override
				{
					++this->observeRttMsCallCount;
					this->rttSamples.push_back(rttMs);
				}
				uint64_t GetCurrentRtoMs() const override
				{
					if (this->currentRtoMsProducers.empty())
					{
						return this->defaultRtoMs;
					}

					// The producer is moved out and removed before it runs, so it may itself queue
					// another producer or ask for the RTO again without touching a queue entry in
					// use.
					auto producer = std::move(this->currentRtoMsProducers.front());

					this->currentRtoMsProducers.pop_front();

					return producer();
				}
				// Returns whether the association may go on. With a limit of 1 the first error
				// gives true and the second, without a clear in between, gives false.
				bool IncrementTxErrorCounter(std::string_view reason) override
				{
					++this->incrementTxErrorCounterCallCount;
					++this->txErrorCount;
					// Copied into a string because the view may point to text that is gone when
					// the check reads the reason.
					this->lastTxErrorReason = reason;

					return !HasTooManyTxErrors();
				}
				void ClearTxErrorCounter() override
				{
					++this->clearTxErrorCounterCallCount;
					this->txErrorCount = 0;
				}
				bool HasTooManyTxErrors() const override
				{
					// The comparison is strict: with the default limit of 10 the tenth error is
					// still tolerated and the eleventh is too many.
					return this->txErrorLimit.has_value() && this->txErrorCount > this->txErrorLimit.value();
				}
				uint64_t GetSmoothedRttMs() const override
				{
					return this->smoothedRttMs;
				}
				std::unique_ptr<::RTC::SCTP::Packet> CreatePacket() const override;
				bool SendPacket(::RTC::SCTP::Packet* packet) override;
				void SendBufferedPackets() override
				{
					// Counted before the callback runs, so the callback already sees the current
					// call in the count.
					++this->sendBufferedPacketsCallCount;

					// Calling an empty std::function would throw, and the callback is optional.
					if (this->onSendBufferedPackets)
					{
						this->onSendBufferedPackets();
					}
				}

			public:
				// Calls made before this one no longer count towards the expectation, but the RTT
				// samples they left stay in the list.
				void ExpectObserveRttMsCallCount(uint64_t count)
				{
					this->observeRttMsCallCount         = 0;
					this->expectedObserveRttMsCallCount = count;
				}
				// Restarts the call counter that GetIncrementTxErrorCounterCallCount() also reads.
				// The error count compared with the limit is left alone.
				void ExpectIncrementTxErrorCounterCallCount(uint64_t count)
				{
					this->incrementTxErrorCounterCallCount         = 0;
					this->expectedIncrementTxErrorCounterCallCount = count;
				}
				void AddCurrentRtoMsProducer(std::function<uint64_t()> producer)
				{
					this->currentRtoMsProducers.push_back(std::move(producer));
				}
				// Reports the first mismatch found, RTT observations before error increments, so a
				// second one stays hidden until the first is solved. An expectation that was never
				// set passes. Counters are not reset, so it can be called repeatedly.
				std::pair<bool, std::string> VerifyExpectations() const
				{
					if (
					  this->expectedObserveRttMsCallCount.has_value() &&
					  this->expectedObserveRttMsCallCount.value() != this->observeRttMsCallCount)
					{
						return { false,
							       "ObserveRttMs() call count mismatch [expected:" +
							         std::to_string(this->expectedObserveRttMsCallCount.value()) +
							         ", got:" + std::to_string(this->observeRttMsCallCount) + "]" };
					}

					if (
					  this->expectedIncrementTxErrorCounterCallCount.has_value() &&
					  this->expectedIncrementTxErrorCounterCallCount.value() != this->incrementTxErrorCounterCallCount)
					{
						return { false,
							       "IncrementTxErrorCounter() call count mismatch [expected:" +
							         std::to_string(this->expectedIncrementTxErrorCounterCallCount.value()) +
							         ", got:" + std::to_string(this->incrementTxErrorCounterCallCount) + "]" };
					}

					return { true, "" };
				}
				// Refers to the live list: later ObserveRttMs() calls show up in it, and it must
				// not be used after this object is gone.
				const std::vector<uint64_t>& GetRttSamples() const
				{
					return this->rttSamples;
				}
				uint64_t GetTxErrorCount() const
				{
					return this->txErrorCount;
				}
				uint64_t GetIncrementTxErrorCounterCallCount() const
				{
					return this->incrementTxErrorCounterCallCount;
				}
				uint64_t GetClearTxErrorCounterCallCount() const
				{
					return this->clearTxErrorCounterCallCount;
				}
				// Empty until the first error; ClearTxErrorCounter() does not erase it.
				const std::string& GetLastTxErrorReason() const
				{
					return this->lastTxErrorReason;
				}

			public:
				bool associationEstablished{ false };
				uint32_t localInitialTsn{ 0u };
				uint32_t remoteInitialTsn{ 0u };
				// RTO answered when no producer is queued.
				uint64_t defaultRtoMs{ 0u };
				uint64_t smoothedRttMs{ 0u };
				// What SendBufferedPackets() does besides counting the call (the
				// block would build and send its packets).
				std::function<void()> onSendBufferedPackets;
				uint64_t sendBufferedPacketsCallCount{ 0u };
				// More errors than this are too many; unset means no limit.
				std::optional<uint64_t> txErrorLimit{ 10u };

			private:
				::RTC::SCTP::AssociationListenerInterface& associationListener;
				::RTC::SCTP::SctpOptions options;
				uint64_t observeRttMsCallCount{ 0u };
				std::optional<uint64_t> expectedObserveRttMsCallCount;
				std::vector<uint64_t> rttSamples;
				// Mutable because GetCurrentRtoMs() is const in the interface yet uses up the
				// front entry.
				mutable std::deque<std::function<uint64_t()>> currentRtoMsProducers;
				uint64_t incrementTxErrorCounterCallCount{ 0u };
				std::optional<uint64_t> expectedIncrementTxErrorCounterCallCount;
				uint64_t clearTxErrorCounterCallCount{ 0u };
				uint64_t txErrorCount{ 0u };
				std::string lastTxErrorReason;
			};
		} // namespace SCTP
	} // namespace RTC
} // namespace mocks

#endif
