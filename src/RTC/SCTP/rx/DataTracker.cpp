// Records which TSNs the peer has delivered and turns that into SACK chunks and their timing. TSNs
// in sequence move lastCumulativeAckedTsn; those beyond a gap go to a sorted list of blocks, which
// are joined to the ack point once the gap closes. The expected path is IsTsnValid(), then
// Observe() for an accepted TSN, ObservePacketEnd() after the packet, then ShouldSendAck(), and
// AddSackSelectiveAck() when that returns true. The ack state, driven by these calls and the
// delayed-ack timer, lets a lone packet wait and has a second one answered at once.
#define SV_CLASS "RTC::SCTP::DataTracker"

#include "RTC/SCTP/rx/DataTracker.hpp"
#include "Logger.hpp"
#include "RTC/SCTP/packet/Packet.hpp"
#include "RTC/SCTP/packet/chunks/SackChunk.hpp"
#include <algorithm>
#include <limits>

namespace RTC
{
	namespace SCTP
	{
		/* AdditionalTsnBlocks. */

		bool DataTracker::AdditionalTsnBlocks::Add(Types::UnwrappedTsn tsn)
		{
			// The first range whose end + 1 reaches the TSN.
			auto it = std::lower_bound(
			  this->blocks.begin(),
			  this->blocks.end(),
			  tsn,
			  [](const TsnRange& range, Types::UnwrappedTsn value) { return range.lastTsn.GetNextValue() < value; });

			// No block reaches up to the TSN: the list is empty or its last block ends at least
			// two below, so appending keeps the order.
			if (it == this->blocks.end())
			{
				this->blocks.emplace_back(tsn, tsn);

				return true;
			}

			if (tsn >= it->firstTsn && tsn <= it->lastTsn)
			{
				return false;
			}

			// With blocks 5-6 and 8-9, TSN 7 extends the first to 5-7, which then takes in the
			// second: 5-9. Without the merge blocks could touch, and Observe() and
			// HandleForwardTsn(), which fold in just the front block, would stop short.
			if (it->lastTsn.GetNextValue() == tsn)
			{
				it->lastTsn = tsn;

				auto next = std::next(it);

				if (next != this->blocks.end() && next->firstTsn == tsn.GetNextValue())
				{
					it->lastTsn = next->lastTsn;
					this->blocks.erase(next);
				}

				return true;
			}

			if (tsn.GetNextValue() == it->firstTsn)
			{
				SV_ASSERT(
				  it == this->blocks.begin() || (it - 1)->lastTsn.GetNextValue() != tsn, "got wrong iterator");

				it->firstTsn = tsn;

				return true;
			}

			this->blocks.emplace(it, tsn, tsn);

			return true;
		}

		// Has to use the same search as Add(), or the block limit in IsTsnValid() would refuse
		// TSNs that merely extend a block.
		bool DataTracker::AdditionalTsnBlocks::WouldCreateBlock(Types::UnwrappedTsn tsn) const
		{
			auto it = std::lower_bound(
			  this->blocks.begin(),
			  this->blocks.end(),
			  tsn,
			  [](const TsnRange& range, Types::UnwrappedTsn value) { return range.lastTsn.GetNextValue() < value; });

			return it == this->blocks.end() ? true : tsn.GetNextValue() < it->firstTsn;
		}

		void DataTracker::AdditionalTsnBlocks::EraseTo(Types::UnwrappedTsn tsn)
		{
			// With blocks 5-6 and 8-12, TSN 9 leaves 10-12. A block ending exactly at the TSN
			// stays as an empty range, 8-9 becoming 10-9, which HandleForwardTsn() removes right
			// afterwards by folding it into the ack point, still 9.
			auto it = std::find_if(
			  this->blocks.begin(), this->blocks.end(), [&tsn](const TsnRange& range) { return range.lastTsn >= tsn; });

			this->blocks.erase(this->blocks.begin(), it);

			if (!this->blocks.empty() && this->blocks.front().firstTsn <= tsn)
			{
				this->blocks.front().firstTsn = tsn.GetNextValue();
			}
		}

		void DataTracker::AdditionalTsnBlocks::PopFront()
		{
			SV_ASSERT(!this->blocks.empty(), "this->blocks is empty");

			this->blocks.erase(this->blocks.begin());
		}

		/* DataTracker. */

		DataTracker::DataTracker(BackoffTimerHandleInterface* delayedAckTimer, uint32_t peerInitialTsn)
		  : delayedAckTimer(delayedAckTimer), lastCumulativeAckedTsn(this->tsnUnwrapper.Unwrap(peerInitialTsn - 1))
		{
		}

		bool DataTracker::IsTsnValid(uint32_t tsn) const
		{
			const auto unwrappedTsn = this->tsnUnwrapper.PeekUnwrap(tsn);

			if (
			  Types::UnwrappedTsn::Difference(unwrappedTsn, this->lastCumulativeAckedTsn) >
			  DataTracker::MaxAcceptedOutstandingFragments)
			{
				return false;
			}

			// Bounded number of gaps: a TSN that would open one more is refused
			// (not acknowledged), and the peer sends it again later.
			if (
			  unwrappedTsn > this->lastCumulativeAckedTsn.GetNextValue() &&
			  this->additionalTsnBlocks.GetBlocks().size() >= MaxAdditionalTsnBlocks &&
			  this->additionalTsnBlocks.WouldCreateBlock(unwrappedTsn))
			{
				// The TSN right after the ack point is exempt: it enters no block and is the one
				// that can close the first gap.
				return false;
			}

			return true;
		}

		bool DataTracker::Observe(uint32_t tsn, bool immediateAck)
		{
			const auto unwrappedTsn = this->tsnUnwrapper.Unwrap(tsn);
			bool isNew{ true };

			SV_ASSERT(
			  Types::UnwrappedTsn::Difference(unwrappedTsn, this->lastCumulativeAckedTsn) <=
			    DataTracker::MaxAcceptedOutstandingFragments,
			  "Types::UnwrappedTsn::Difference(unwrappedTsn, this->lastCumulativeAckedTsn) > "
			  "DataTracker::MaxAcceptedOutstandingFragments");

			if (unwrappedTsn <= this->lastCumulativeAckedTsn)
			{
				AddDuplicateTsn(tsn);
				// A packet with duplicates is answered at once.
				UpdateAckState(AckState::IMMEDIATE);

				return false;
			}

			if (unwrappedTsn == this->lastCumulativeAckedTsn.GetNextValue())
			{
				this->lastCumulativeAckedTsn = unwrappedTsn;

				if (
				  !this->additionalTsnBlocks.IsEmpty() &&
				  this->additionalTsnBlocks.Front().firstTsn == this->lastCumulativeAckedTsn.GetNextValue())
				{
					// One block is enough, as blocks do not touch: with the ack point at 4 and
					// blocks 6-8 and 10-10, TSN 5 moves it to 8 and 10-10 stays.
					this->lastCumulativeAckedTsn = this->additionalTsnBlocks.Front().lastTsn;
					this->additionalTsnBlocks.PopFront();
				}
			}
			else if (!this->additionalTsnBlocks.Add(unwrappedTsn))
			{
				AddDuplicateTsn(tsn);
				isNew = false;
			}

			// While a gap is open every packet with data is acknowledged at once.
			if (!this->additionalTsnBlocks.IsEmpty())
			{
				UpdateAckState(AckState::IMMEDIATE);
			}

			if (immediateAck)
			{
				UpdateAckState(AckState::IMMEDIATE);
			}

			// The first DATA of the association is acknowledged at once.
			if (!this->seenPacket)
			{
				this->seenPacket = true;
				UpdateAckState(AckState::IMMEDIATE);
			}

			ApplyDataRule();

			return isNew;
		}

		// Counts packets, not chunks: the first packet leaves IDLE, further chunks in it find
		// BECOMING_DELAYED and change nothing, and a chunk of the next packet finds DELAYED and
		// forces the SACK.
		void DataTracker::ApplyDataRule()
		{
			// Acknowledge at least every second packet.
			if (this->ackState == AckState::IDLE)
			{
				UpdateAckState(AckState::BECOMING_DELAYED);
			}
			else if (this->ackState == AckState::DELAYED)
			{
				UpdateAckState(AckState::IMMEDIATE);
			}
		}

		void DataTracker::ObservePacketEnd()
		{
			if (this->ackState == AckState::BECOMING_DELAYED)
			{
				UpdateAckState(AckState::DELAYED);
			}
		}

		// A true result also resets the state to IDLE, so the caller has to send the SACK then;
		// asking again returns false.
		bool DataTracker::ShouldSendAck(bool alsoIfDelayed)
		{
			if (
			  this->ackState == AckState::IMMEDIATE ||
			  (alsoIfDelayed &&
			   (this->ackState == AckState::BECOMING_DELAYED || this->ackState == AckState::DELAYED)))
			{
				UpdateAckState(AckState::IDLE);

				return true;
			}

			return false;
		}

		bool DataTracker::WillIncreaseCumAckTsn(uint32_t tsn) const
		{
			return this->tsnUnwrapper.PeekUnwrap(tsn) == this->lastCumulativeAckedTsn.GetNextValue();
		}

		bool DataTracker::HandleForwardTsn(uint32_t newCumulativeTsn)
		{
			const auto unwrappedTsn = this->tsnUnwrapper.Unwrap(newCumulativeTsn);

			if (unwrappedTsn <= this->lastCumulativeAckedTsn)
			{
				// Out of date: tell the peer where we are at once.
				UpdateAckState(AckState::IMMEDIATE);

				return false;
			}

			this->lastCumulativeAckedTsn = unwrappedTsn;
			// With the ack point at 4, a block 8-12 and a forward to 7 there is nothing to erase,
			// but 8 now follows the ack point, which jumps to 12.
			this->additionalTsnBlocks.EraseTo(unwrappedTsn);

			if (
			  !this->additionalTsnBlocks.IsEmpty() &&
			  this->additionalTsnBlocks.Front().firstTsn == this->lastCumulativeAckedTsn.GetNextValue())
			{
				this->lastCumulativeAckedTsn = this->additionalTsnBlocks.Front().lastTsn;
				this->additionalTsnBlocks.PopFront();
			}

			ApplyDataRule();

			return true;
		}

		void DataTracker::HandleDelayedAckTimerExpiry()
		{
			UpdateAckState(AckState::IMMEDIATE);
		}

		void DataTracker::AddSackSelectiveAck(Packet* packet, uint64_t advertisedReceiverWindow)
		{
			auto* sack = packet->BuildChunkInPlace<SackChunk>();

			sack->SetCumulativeTsnAck(this->lastCumulativeAckedTsn.Wrap());
			sack->SetAdvertisedReceiverWindowCredit(static_cast<uint32_t>(advertisedReceiverWindow));

			size_t reported{ 0 };

			for (const auto& range : this->additionalTsnBlocks.GetBlocks())
			{
				if (reported == MaxGapAckBlocksReported)
				{
					break;
				}

				// Offsets count from the cumulative TSN written above: at 10, a block 13-14 is
				// reported as 3 to 4.
				const auto start = Types::UnwrappedTsn::Difference(range.firstTsn, this->lastCumulativeAckedTsn);
				const auto end   = Types::UnwrappedTsn::Difference(range.lastTsn, this->lastCumulativeAckedTsn);

				// An offset that does not fit the 16-bit field cannot be written:
				// truncated, it would acknowledge TSNs never received. Ranges are
				// sorted, so none after it fits either.
				if (end > std::numeric_limits<uint16_t>::max())
				{
					break;
				}

				sack->AddAckBlock(static_cast<uint16_t>(start), static_cast<uint16_t>(end));
				++reported;
			}

			for (const auto tsn : this->duplicateTsns)
			{
				sack->AddDuplicateTsn(tsn);
			}

			this->duplicateTsns.clear();

			sack->Consolidate();
		}

		// Starts the timer on entering DELAYED and stops it on leaving; setting the same state
		// again does neither.
		void DataTracker::UpdateAckState(AckState newState)
		{
			if (newState == this->ackState)
			{
				return;
			}

			if (this->ackState == AckState::DELAYED)
			{
				this->delayedAckTimer->Stop();
			}
			else if (newState == AckState::DELAYED)
			{
				this->delayedAckTimer->Start();
			}

			this->ackState = newState;
		}

		void DataTracker::AddDuplicateTsn(uint32_t tsn)
		{
			// Beyond the limit a duplicate is left out of the report, but Observe() still asks for
			// an immediate SACK.
			if (this->duplicateTsns.size() < MaxDuplicateTsnReported)
			{
				this->duplicateTsns.insert(tsn);
			}
		}
	} // namespace SCTP
} // namespace RTC
