#ifndef SV_RTC_SCTP_DATA_TRACKER_HPP
#define SV_RTC_SCTP_DATA_TRACKER_HPP

#include "RTC/SCTP/Types.hpp"
#include "handles/BackoffTimerHandleInterface.hpp"
#include <cstdint>
#include <set>
#include <vector>

namespace RTC
{
	namespace SCTP
	{
		class Packet;

		// The receiver's record of the peer's TSNs: cumulative ack point, blocks
		// received beyond it and duplicates since the last SACK; decides when a
		// SACK goes out and writes it.
		class DataTracker
		{
		public:
			static constexpr uint32_t MaxAcceptedOutstandingFragments{ 100000u };
			static constexpr size_t MaxGapAckBlocksReported{ 20u };
			static constexpr size_t MaxDuplicateTsnReported{ 20u };
			// A peer sending every other TSN would otherwise make each insertion
			// into the sorted block list cost a shift of tens of thousands of
			// entries.
			static constexpr size_t MaxAdditionalTsnBlocks{ 1024u };

			enum class AckState : uint8_t
			{
				IDLE             = 0,
				BECOMING_DELAYED = 1,
				DELAYED          = 2,
				IMMEDIATE        = 3
			};

			class AdditionalTsnBlocks
			{
			public:
				struct TsnRange
				{
					TsnRange(Types::UnwrappedTsn firstTsn, Types::UnwrappedTsn lastTsn)
					  : firstTsn(firstTsn), lastTsn(lastTsn)
					{
					}

					Types::UnwrappedTsn firstTsn;
					Types::UnwrappedTsn lastTsn;
				};

			public:
				// False when the TSN was already inside a block.
				bool Add(Types::UnwrappedTsn tsn);
				// Whether Add() of this TSN would make a new block.
				bool WouldCreateBlock(Types::UnwrappedTsn tsn) const;
				void EraseTo(Types::UnwrappedTsn tsn);
				void PopFront();
				const std::vector<TsnRange>& GetBlocks() const
				{
					return this->blocks;
				}
				bool IsEmpty() const
				{
					return this->blocks.empty();
				}
				const TsnRange& Front() const
				{
					return this->blocks.front();
				}

			private:
				std::vector<TsnRange> blocks;
			};

		public:
			DataTracker(BackoffTimerHandleInterface* delayedAckTimer, uint32_t peerInitialTsn);

		public:
			bool IsTsnValid(uint32_t tsn) const;
			// False for a duplicate.
			bool Observe(uint32_t tsn, bool immediateAck = false);
			void ObservePacketEnd();
			bool ShouldSendAck(bool alsoIfDelayed = false);
			void ForceImmediateSack()
			{
				this->ackState = AckState::IMMEDIATE;
			}
			bool WillIncreaseCumAckTsn(uint32_t tsn) const;
			bool HandleForwardTsn(uint32_t newCumulativeTsn);
			void HandleDelayedAckTimerExpiry();
			void AddSackSelectiveAck(Packet* packet, uint64_t advertisedReceiverWindow);
			uint32_t GetLastCumulativeAckedTsn() const
			{
				return this->lastCumulativeAckedTsn.Wrap();
			}
			Types::UnwrappedTsn GetUnwrappedLastCumulativeAckedTsn() const
			{
				return this->lastCumulativeAckedTsn;
			}
			Types::UnwrappedTsn PeekUnwrapTsn(uint32_t tsn) const
			{
				return this->tsnUnwrapper.PeekUnwrap(tsn);
			}
			bool IsAboveCumulativeAckedTsn(uint32_t tsn) const
			{
				return this->tsnUnwrapper.PeekUnwrap(tsn) > this->lastCumulativeAckedTsn;
			}
			AckState GetAckState() const
			{
				return this->ackState;
			}
			const AdditionalTsnBlocks& GetAdditionalTsnBlocks() const
			{
				return this->additionalTsnBlocks;
			}

		private:
			void UpdateAckState(AckState newState);
			void AddDuplicateTsn(uint32_t tsn);
			void ApplyDataRule();

		private:
			BackoffTimerHandleInterface* delayedAckTimer;
			bool seenPacket{ false };
			AckState ackState{ AckState::IDLE };
			Types::UnwrappedTsn::Unwrapper tsnUnwrapper;
			Types::UnwrappedTsn lastCumulativeAckedTsn;
			AdditionalTsnBlocks additionalTsnBlocks;
			std::set<uint32_t> duplicateTsns;
		};
	} // namespace SCTP
} // namespace RTC

#endif
