#define SV_CLASS "RTC::SCTP::OutstandingData"

#include "RTC/SCTP/tx/OutstandingData.hpp"
#include "BuildOptions.hpp"
#include "Logger.hpp"
#include "RTC/SCTP/packet/Packet.hpp"
#include "RTC/SCTP/packet/chunks/AnyForwardTsnChunk.hpp"
#include <algorithm>
#include <map>

namespace RTC
{
	namespace SCTP
	{
		/* Item. */

		void OutstandingData::Item::Ack()
		{
			if (this->lifecycle != Lifecycle::ABANDONED)
			{
				this->lifecycle = Lifecycle::ACTIVE;
			}

			this->ackState              = AckState::ACKED;
			this->lostByMissIndications = false;
		}

		OutstandingData::Item::NackAction OutstandingData::Item::Nack(bool retransmitNow, uint8_t missIndicationsToLose)
		{
			this->ackState = AckState::NACKED;
			++this->nackCount;

			// T3-rtx declares everything lost at once: whatever goes next is an
			// ordinary retransmission, after which the chunk may be
			// fast-retransmitted again (RFC 9260 section 7.2.4, step 5).
			if (retransmitNow)
			{
				this->lostByMissIndications = false;
			}

			if (this->lifecycle == Lifecycle::TO_BE_RETRANSMITTED || this->lifecycle == Lifecycle::ABANDONED)
			{
				return NackAction::NOTHING;
			}

			// Lost on the third miss indication (or the one asked for), or at
			// once when asked.
			if (this->nackCount < missIndicationsToLose && !retransmitNow)
			{
				return NackAction::NOTHING;
			}

			if (this->retransmissionsCount < this->maxRetransmissions)
			{
				this->lifecycle             = Lifecycle::TO_BE_RETRANSMITTED;
				this->lostByMissIndications = !retransmitNow;

				return NackAction::RETRANSMIT;
			}

			Abandon();

			return NackAction::ABANDON;
		}

		void OutstandingData::Item::MarkAsRetransmitted(Types::UnwrappedTsn tsn, Types::UnwrappedTsn nextTsn)
		{
			++this->retransmissionsCount;
			this->lifecycle = Lifecycle::ACTIVE;
			this->ackState  = AckState::UNACKED;
			this->nackCount = 0;

			this->missIndicationsFromTsnDistance =
			  this->lostByMissIndications ? static_cast<uint32_t>(Types::UnwrappedTsn::Difference(nextTsn, tsn)) : 0u;

			this->lostByMissIndications = false;
			// Told again if the new copy asks.
			this->askedImmediateSack = false;
		}

		void OutstandingData::Item::Abandon()
		{
			SV_ASSERT(
			  this->expiresAtMs != Types::ExpiresAtMsInfinite ||
			    this->maxRetransmissions != Types::MaxRetransmitsNoLimit,
			  "item should not have infinite expiration time or its retransmission times shouldn't be the maximum");

			this->lifecycle = Lifecycle::ABANDONED;
		}

		/* OutstandingData. */

		OutstandingData::OutstandingData(
		  uint64_t dataChunkHeaderLength,
		  Types::UnwrappedTsn lastCumulativeTsnAck,
		  DiscardFromSendQueue discardFromSendQueue)
		  : dataChunkHeaderLength(dataChunkHeaderLength),
		    lastCumulativeTsnAck(lastCumulativeTsnAck),
		    discardFromSendQueue(std::move(discardFromSendQueue))
		{
		}

		uint64_t OutstandingData::GetSerializedChunkLength(const UserData& data) const
		{
			return (data.GetPayloadLength() + this->dataChunkHeaderLength + 3) & ~uint64_t{ 3 };
		}

		OutstandingData::Item& OutstandingData::GetItem(Types::UnwrappedTsn tsn)
		{
			return const_cast<Item&>(std::as_const(*this).GetItem(tsn));
		}

		const OutstandingData::Item& OutstandingData::GetItem(Types::UnwrappedTsn tsn) const
		{
			SV_ASSERT(tsn > this->lastCumulativeTsnAck, "tsn must be higher than this->lastCumulativeTsnAck");
			SV_ASSERT(tsn < GetNextTsn(), "tsn must be lower than GetNextTsn()");

			const auto index =
			  static_cast<size_t>(Types::UnwrappedTsn::Difference(tsn, this->lastCumulativeTsnAck) - 1);

			SV_ASSERT(
			  index < this->outstandingData.size(), "index must be lower than this->outstandingData.size()");

			return this->outstandingData[index];
		}

		void OutstandingData::AddToInFlight(const Item& item)
		{
			++this->unackedItems;
			this->unackedPayloadBytes += item.GetData().GetPayloadLength();
			this->unackedPacketBytes += GetSerializedChunkLength(item.GetData());
		}

		void OutstandingData::RemoveFromInFlight(const Item& item)
		{
			--this->unackedItems;
			this->unackedPayloadBytes -= item.GetData().GetPayloadLength();
			this->unackedPacketBytes -= GetSerializedChunkLength(item.GetData());
		}

		std::optional<Types::UnwrappedTsn> OutstandingData::Insert(
		  uint32_t outgoingMessageId,
		  const UserData& data,
		  uint64_t timeSentMs,
		  uint16_t maxRetransmissions,
		  uint64_t expiresAtMs,
		  std::optional<uint64_t> lifecycleId)
		{
			const auto tsn = GetNextTsn();
			auto& item     = this->outstandingData.emplace_back(
        outgoingMessageId, data, timeSentMs, maxRetransmissions, expiresAtMs, lifecycleId);

			this->heldPacketBytes += GetSerializedChunkLength(item.GetData());

			AddToInFlight(item);

			if (expiresAtMs != Types::ExpiresAtMsInfinite && timeSentMs >= expiresAtMs)
			{
				SV_WARN_TAG(
				  sctp,
				  "marking freshly produced chunk %u and message %u as expired",
				  tsn.Wrap(),
				  data.GetMessageId());

				// Copy: abandoning may append a placeholder, which may move items.
				const Item copy = item;

				AbandonAllFor(copy);
				AssertIsConsistent();

				return std::nullopt;
			}

			AssertIsConsistent();

			return tsn;
		}

		OutstandingData::AckInfo OutstandingData::HandleSack(
		  Types::UnwrappedTsn cumulativeTsnAck,
		  std::span<const SackChunk::GapAckBlock> gapAckBlocks,
		  bool isInFastRecovery,
		  uint8_t missIndicationsToLose)
		{
			const auto oldLastCumulativeTsnAck = this->lastCumulativeTsnAck;
			AckInfo ackInfo(cumulativeTsnAck);

			RemoveAcked(cumulativeTsnAck, ackInfo);
			AckGapBlocks(cumulativeTsnAck, gapAckBlocks, ackInfo);
			NackBetweenAckBlocks(
			  cumulativeTsnAck,
			  gapAckBlocks,
			  isInFastRecovery,
			  oldLastCumulativeTsnAck < cumulativeTsnAck,
			  missIndicationsToLose,
			  ackInfo);
			AssertIsConsistent();

			return ackInfo;
		}

		void OutstandingData::RemoveAcked(Types::UnwrappedTsn cumulativeTsnAck, AckInfo& ackInfo)
		{
			while (!this->outstandingData.empty() && this->lastCumulativeTsnAck < cumulativeTsnAck)
			{
				const auto tsn = this->lastCumulativeTsnAck.GetNextValue();
				auto& item     = this->outstandingData.front();

				AckChunk(ackInfo, tsn, item);

				if (item.lifecycleId.has_value())
				{
					SV_ASSERT(item.GetData().IsEnd(), "item.GetData().IsEnd() must be true");

					if (item.IsAbandoned())
					{
						ackInfo.abandonedLifecycleIds.push_back(item.lifecycleId.value());
					}
					else
					{
						ackInfo.ackedLifecycleIds.push_back(item.lifecycleId.value());
					}
				}

				this->heldPacketBytes -= GetSerializedChunkLength(item.GetData());
				this->outstandingData.pop_front();
				this->lastCumulativeTsnAck.Increment();
			}

			const auto limit = cumulativeTsnAck.GetNextValue();

			this->streamResetBreakpointTsns.erase(
			  this->streamResetBreakpointTsns.begin(), this->streamResetBreakpointTsns.upper_bound(limit));
		}

		void OutstandingData::AckGapBlocks(
		  Types::UnwrappedTsn cumulativeTsnAck, std::span<const SackChunk::GapAckBlock> gapAckBlocks, AckInfo& ackInfo)
		{
			const auto nextTsn = GetNextTsn();

			for (const auto& block : gapAckBlocks)
			{
				if (block.end < block.start)
				{
					continue;
				}

				for (uint32_t offset = block.start; offset <= block.end; ++offset)
				{
					const auto tsn = Types::UnwrappedTsn::AddTo(cumulativeTsnAck, offset);

					// Out of range TSNs (peer input) are ignored.
					if (tsn > this->lastCumulativeTsnAck && tsn < nextTsn)
					{
						AckChunk(ackInfo, tsn, GetItem(tsn));
					}
					else if (tsn >= nextTsn)
					{
						break;
					}
				}
			}
		}

		void OutstandingData::NackBetweenAckBlocks(
		  Types::UnwrappedTsn cumulativeTsnAck,
		  std::span<const SackChunk::GapAckBlock> gapAckBlocks,
		  bool isInFastRecovery,
		  bool cumulativeTsnAckAdvanced,
		  uint8_t missIndicationsToLose,
		  AckInfo& ackInfo)
		{
			// Only TSNs below the highest newly acked one get miss indications,
			// except in fast recovery with a moving cumulative ack, where all
			// reported gaps count.
			auto maxTsnToNack = ackInfo.highestTsnAcked;

			if (isInFastRecovery && cumulativeTsnAckAdvanced)
			{
				maxTsnToNack = gapAckBlocks.empty()
				                 ? cumulativeTsnAck
				                 : Types::UnwrappedTsn::AddTo(cumulativeTsnAck, gapAckBlocks.back().end);
			}

			auto previousBlockEnd = cumulativeTsnAck;

			for (const auto& block : gapAckBlocks)
			{
				const auto blockStart = Types::UnwrappedTsn::AddTo(cumulativeTsnAck, block.start);

				for (auto tsn = previousBlockEnd.GetNextValue(); tsn < blockStart && tsn <= maxTsnToNack;
				     tsn.Increment())
				{
					if (tsn >= GetNextTsn())
					{
						break;
					}

					if (tsn <= this->lastCumulativeTsnAck)
					{
						continue;
					}

					// The SACK may have left the peer before the latest copy of
					// this chunk reached it: no news of that copy.
					if (!GetItem(tsn).CountsMissIndicationFrom(tsn, ackInfo.highestTsnAcked))
					{
						continue;
					}

					if (NackItem(
					      tsn, /*retransmitNow*/ false, /*doFastRetransmit*/ !isInFastRecovery, missIndicationsToLose))
					{
						ackInfo.hasPacketLoss = true;
					}
				}

				previousBlockEnd = Types::UnwrappedTsn::AddTo(cumulativeTsnAck, block.end);
			}
		}

		void OutstandingData::AckChunk(AckInfo& ackInfo, Types::UnwrappedTsn tsn, Item& item)
		{
			if (item.IsAcked())
			{
				return;
			}

			ackInfo.bytesAcked += GetSerializedChunkLength(item.GetData());

			if (item.IsInFlight())
			{
				RemoveFromInFlight(item);
			}

			if (item.ShouldBeRetransmitted())
			{
				SV_ASSERT(
				  !this->toBeFastRetransmitted.contains(tsn), "tsn should not be present in this->toBeFastRetransmitted");

				this->toBeRetransmitted.erase(tsn);
			}

			item.Ack();

			if (tsn > ackInfo.highestTsnAcked)
			{
				ackInfo.highestTsnAcked = tsn;
			}
		}

		bool OutstandingData::NackItem(
		  Types::UnwrappedTsn tsn, bool retransmitNow, bool doFastRetransmit, uint8_t missIndicationsToLose)
		{
			auto& item = GetItem(tsn);

			if (item.IsAcked())
			{
				return false;
			}

			const bool wasInFlight = item.IsInFlight();

			switch (item.Nack(retransmitNow, missIndicationsToLose))
			{
				case Item::NackAction::NOTHING:
				{
					return false;
				}

				case Item::NackAction::RETRANSMIT:
				{
					RemoveFromInFlight(item);

					if (doFastRetransmit)
					{
						this->toBeFastRetransmitted.insert(tsn);
					}
					else
					{
						this->toBeRetransmitted.insert(tsn);
					}

					SV_DEBUG_TAG(sctp, "tsn %u marked for retransmission", tsn.Wrap());

					return true;
				}

				case Item::NackAction::ABANDON:
				{
					if (wasInFlight)
					{
						RemoveFromInFlight(item);
					}

					SV_DEBUG_TAG(sctp, "tsn %u nacked, resulted in abandoning", tsn.Wrap());

					const Item copy = item;

					AbandonAllFor(copy);

					return true;
				}
			}

			return false;
		}

		std::optional<Types::UnwrappedTsn> OutstandingData::MarkNewestInFlightForRetransmission(uint64_t nowMs)
		{
			for (size_t index = this->outstandingData.size(); index > 0u; --index)
			{
				auto& item = this->outstandingData[index - 1u];

				if (!item.IsInFlight() || !item.MayBeRetransmitted(nowMs))
				{
					continue;
				}

				// Marked as T3-rtx marks a chunk (nacked, an ordinary
				// retransmission; below its limit, so never abandoned here): should
				// its lifetime end before the copy can go (the peer's window closed
				// meanwhile), it is abandoned like any nacked chunk instead of
				// sent. The caller declares no loss.
				const auto tsn = TsnAt(index - 1u);

				NackItem(tsn, /*retransmitNow*/ true, /*doFastRetransmit*/ false);
				AssertIsConsistent();

				return tsn;
			}

			return std::nullopt;
		}

		bool OutstandingData::AbandonInFlightChunksThatMayNotBeRetransmitted(
		  uint64_t nowMs, Types::UnwrappedTsn belowTsn)
		{
			std::vector<Types::UnwrappedTsn> tsns;

			for (size_t index = 0; index < this->outstandingData.size() && TsnAt(index) < belowTsn; ++index)
			{
				const auto& item = this->outstandingData[index];

				if (item.IsInFlight() && !item.MayBeRetransmitted(nowMs))
				{
					tsns.push_back(TsnAt(index));
				}
			}

			if (tsns.empty())
			{
				return false;
			}

			// Marked as T3-rtx marks them: one at its limit is abandoned with its
			// message at once; one past its lifetime (with retransmissions left)
			// is then a nacked chunk that has expired, and goes the same way.
			// Collected first: abandoning a message may append a placeholder for
			// its unsent end.
			for (const auto tsn : tsns)
			{
				// Abandoned already, with an earlier fragment of its message.
				if (!GetItem(tsn).IsInFlight())
				{
					continue;
				}

				NackItem(tsn, /*retransmitNow*/ true, /*doFastRetransmit*/ false);

				const auto& item = GetItem(tsn);

				if (!item.IsAbandoned() && item.HasExpired(nowMs))
				{
					AbandonExpiredChunk(tsn);
				}
			}

			AssertIsConsistent();

			return true;
		}

		void OutstandingData::MarkAskedImmediateSack(uint32_t tsn)
		{
			// Everything outstanding lies within half the TSN space above the
			// cumulative ack.
			const uint32_t distance = tsn - this->lastCumulativeTsnAck.Wrap();

			if (distance == 0u || distance > this->outstandingData.size())
			{
				return;
			}

			this->outstandingData[distance - 1u].askedImmediateSack = true;
		}

		bool OutstandingData::NewestInFlightAskedImmediateSack() const
		{
			for (auto it = this->outstandingData.rbegin(); it != this->outstandingData.rend(); ++it)
			{
				if (it->IsInFlight())
				{
					return it->askedImmediateSack;
				}
			}

			return false;
		}

		void OutstandingData::AbandonAllFor(const Item& item)
		{
			// All fragments of a message go together.
			if (this->discardFromSendQueue(item.GetData().GetStreamId(), item.outgoingMessageId))
			{
				// The send queue still held unsent fragments: a placeholder end
				// fragment takes the next TSN, so that the FORWARD-TSN reaches past
				// the end of the message.
				const auto& data = item.GetData();
				const auto tsn   = GetNextTsn();
				auto& placeholder = this->outstandingData.emplace_back(
				  item.outgoingMessageId,
				  UserData(
				    data.GetStreamId(),
				    data.GetStreamSequenceNumber(),
				    data.GetMessageId(),
				    data.GetFragmentSequenceNumber(),
				    data.GetPayloadProtocolId(),
				    {},
				    false,
				    true,
				    data.IsUnordered()),
				  0,
				  0,
				  Types::ExpiresAtMsInfinite,
				  std::nullopt);

				this->heldPacketBytes += GetSerializedChunkLength(placeholder.GetData());

				placeholder.Ack();

				SV_DEBUG_TAG(sctp, "adding unsent end placeholder for message at TSN %u", tsn.Wrap());
			}

			for (size_t index = 0; index < this->outstandingData.size(); ++index)
			{
				auto& other = this->outstandingData[index];

				if (
				  other.IsAbandoned() || other.GetData().GetStreamId() != item.GetData().GetStreamId() ||
				  other.outgoingMessageId != item.outgoingMessageId)
				{
					continue;
				}

				const auto tsn = TsnAt(index);

				SV_WARN_TAG(sctp, "marking chunk %u as abandoned", tsn.Wrap());

				if (other.ShouldBeRetransmitted())
				{
					this->toBeFastRetransmitted.erase(tsn);
					this->toBeRetransmitted.erase(tsn);
				}

				if (other.IsInFlight())
				{
					RemoveFromInFlight(other);
				}

				other.Abandon();
			}
		}

		void OutstandingData::ExpireOutstandingChunks(uint64_t nowMs)
		{
			std::vector<Types::UnwrappedTsn> expired;

			for (size_t index = 0; index < this->outstandingData.size(); ++index)
			{
				const auto& item = this->outstandingData[index];

				if (item.IsAbandoned())
				{
					continue;
				}

				// Chunks in flight are never expired here.
				if (!item.IsNacked() || !item.HasExpired(nowMs))
				{
					break;
				}

				expired.push_back(TsnAt(index));
			}

			// Nothing changed, so nothing to check: this runs for every packet of
			// a burst (a FORWARD-TSN may become due inside one), and the check
			// walks all outstanding data, which made each burst quadratic in the
			// data in flight.
			if (expired.empty())
			{
				return;
			}

			for (const auto tsn : expired)
			{
				AbandonExpiredChunk(tsn);
			}

			AssertIsConsistent();
		}

		void OutstandingData::AbandonExpiredChunk(Types::UnwrappedTsn tsn)
		{
			// Copy: abandoning may append a placeholder, which may move items.
			const Item copy = GetItem(tsn);

			SV_WARN_TAG(
			  sctp, "marking nacked chunk %u and message %u as expired", tsn.Wrap(), copy.GetData().GetMessageId());

			AbandonAllFor(copy);
		}

		void OutstandingData::NackAll()
		{
			// After T3-rtx every retransmission is an ordinary one (RFC 9260
			// section 6.3.3), also of a chunk still waiting for its fast one.
			this->toBeRetransmitted.insert(this->toBeFastRetransmitted.begin(), this->toBeFastRetransmitted.end());
			this->toBeFastRetransmitted.clear();

			std::vector<Types::UnwrappedTsn> tsns;

			for (size_t index = 0; index < this->outstandingData.size(); ++index)
			{
				if (!this->outstandingData[index].IsAcked())
				{
					tsns.push_back(TsnAt(index));
				}
			}

			for (const auto tsn : tsns)
			{
				NackItem(tsn, /*retransmitNow*/ true, /*doFastRetransmit*/ false);
			}

			AssertIsConsistent();
		}

		std::vector<OutstandingData::ChunkToSend> OutstandingData::ExtractChunksThatCanFit(
		  std::set<Types::UnwrappedTsn>& tsns, uint64_t nowMs, uint64_t maxSize)
		{
			std::vector<ChunkToSend> result;
			bool abandonedExpired{ false };
			// Abandoning a chunk erases its message's TSNs from the set: the walk
			// then starts over (what was taken has left the set already). Rare,
			// and it keeps the common walk free of anything else to carry.
			bool walkAgain{ true };

			while (walkAgain)
			{
				walkAgain = false;

				for (auto it = tsns.begin(); it != tsns.end();)
				{
					const auto tsn = *it;
					auto& item     = GetItem(tsn);

					SV_ASSERT(item.ShouldBeRetransmitted(), "item should be retransmitted");
					SV_ASSERT(!item.IsAcked(), "item should not be acked");

					const uint64_t length = GetSerializedChunkLength(item.GetData());

					if (length > maxSize)
					{
						++it;
					}
					// Checked here, as each chunk is put in a packet, and not only by
					// ExpireOutstandingChunks(): that walk stops at the first chunk
					// still in flight or acknowledged by a gap block, and the expired
					// chunks behind it would go again. Only for a chunk that fits:
					// the walk passes over the others, which are not sent now either
					// way.
					else if (item.HasExpired(nowMs))
					{
						AbandonExpiredChunk(tsn);

						abandonedExpired = true;
						walkAgain        = true;

						break;
					}
					else
					{
						item.MarkAsRetransmitted(tsn, GetNextTsn());
						result.emplace_back(tsn.Wrap(), item.GetData());
						AddToInFlight(item);
						it = tsns.erase(it);
						maxSize -= length;
					}

					if (maxSize <= this->dataChunkHeaderLength)
					{
						break;
					}
				}
			}

			if (abandonedExpired)
			{
				AssertIsConsistent();
			}

			return result;
		}

		std::vector<OutstandingData::ChunkToSend> OutstandingData::GetChunksToBeFastRetransmitted(
		  uint64_t nowMs, uint64_t maxSize)
		{
			auto result = ExtractChunksThatCanFit(this->toBeFastRetransmitted, nowMs, maxSize);

			// A TSN that missed its fast retransmission goes later as an ordinary
			// one, never fast again.
			this->toBeRetransmitted.insert(this->toBeFastRetransmitted.begin(), this->toBeFastRetransmitted.end());
			this->toBeFastRetransmitted.clear();

			AssertIsConsistent();

			return result;
		}

		std::vector<OutstandingData::ChunkToSend> OutstandingData::GetChunksToBeRetransmitted(
		  uint64_t nowMs, uint64_t maxSize)
		{
			SV_ASSERT(this->toBeFastRetransmitted.empty(), "this->toBeFastRetransmitted is not empty");

			return ExtractChunksThatCanFit(this->toBeRetransmitted, nowMs, maxSize);
		}

		std::optional<uint64_t> OutstandingData::MeasureRtt(uint64_t nowMs, Types::UnwrappedTsn tsn) const
		{
			if (tsn > this->lastCumulativeTsnAck && tsn < GetNextTsn())
			{
				const auto& item = GetItem(tsn);

				// Karn's rule: never from a retransmitted chunk.
				if (item.retransmissionsCount == 0)
				{
					return nowMs - item.timeSentMs;
				}
			}

			return std::nullopt;
		}

		bool OutstandingData::ShouldSendForwardTsn() const
		{
			return !this->outstandingData.empty() && this->outstandingData.front().IsAbandoned();
		}

		ForwardTsnChunk* OutstandingData::AddForwardTsn(Packet* packet) const
		{
			// FORWARD-TSN lists ordered streams only, with the highest skipped SSN.
			std::map<uint16_t, uint16_t> skippedStreams;

			const auto newCumulativeTsn = WalkAbandonedPrefix(
			  [&skippedStreams](const Item& item)
			  {
				  const auto& data = item.GetData();

				  if (data.IsUnordered())
				  {
					  return;
				  }

				  auto& ssn = skippedStreams[data.GetStreamId()];

				  ssn = std::max(ssn, data.GetStreamSequenceNumber());
			  });

			auto* chunk = packet->BuildChunkInPlace<ForwardTsnChunk>();

			chunk->SetNewCumulativeTsn(newCumulativeTsn.Wrap());

			for (const auto& [streamId, ssn] : skippedStreams)
			{
				chunk->AddSkippedStream(AnyForwardTsnChunk::SkippedStream(streamId, ssn));
			}

			chunk->Consolidate();

			return chunk;
		}

		IForwardTsnChunk* OutstandingData::AddIForwardTsn(Packet* packet) const
		{
			// I-FORWARD-TSN lists every stream, ordered ones first, with the
			// highest skipped MID.
			std::map<std::pair<bool, uint16_t>, uint32_t> skippedStreams;

			const auto newCumulativeTsn = WalkAbandonedPrefix(
			  [&skippedStreams](const Item& item)
			  {
				  const auto& data = item.GetData();
				  auto& mid        = skippedStreams[{ data.IsUnordered(), data.GetStreamId() }];

				  mid = std::max(mid, data.GetMessageId());
			  });

			auto* chunk = packet->BuildChunkInPlace<IForwardTsnChunk>();

			chunk->SetNewCumulativeTsn(newCumulativeTsn.Wrap());

			for (const auto& [key, mid] : skippedStreams)
			{
				chunk->AddSkippedStream(AnyForwardTsnChunk::SkippedStream(key.first, key.second, mid));
			}

			chunk->Consolidate();

			return chunk;
		}

		Types::UnwrappedTsn OutstandingData::WalkAbandonedPrefix(const std::function<void(const Item&)>& onItem) const
		{
			auto newCumulativeTsn = this->lastCumulativeTsnAck;
			// The message a breakpoint fell inside of, carried to its end.
			std::optional<uint32_t> straddlingMessageId;

			for (size_t index = 0; index < this->outstandingData.size(); ++index)
			{
				const auto tsn   = TsnAt(index);
				const auto& item = this->outstandingData[index];

				if (!item.IsAbandoned())
				{
					break;
				}

				// Never across the first TSN sent after a stream reset began, so
				// that no skipped entry of a reset stream's old numbering is
				// applied to its new one. A message of another stream begun
				// before the reset (the reset streams finish theirs first) is
				// carried to its end though: a cumulative TSN inside an abandoned
				// message leaves the peer its later fragments, which some peers
				// deliver as a message of their own.
				if (this->streamResetBreakpointTsns.contains(tsn))
				{
					if (item.GetData().IsBeginning())
					{
						break;
					}

					straddlingMessageId = item.outgoingMessageId;
				}

				if (straddlingMessageId.has_value() && item.outgoingMessageId != straddlingMessageId.value())
				{
					break;
				}

				newCumulativeTsn = tsn;
				onItem(item);

				// The breakpoint lies just after that message.
				if (straddlingMessageId.has_value() && item.GetData().IsEnd())
				{
					break;
				}
			}

			return newCumulativeTsn;
		}

		void OutstandingData::BeginResetStreams()
		{
			// With nothing outstanding the next TSN is right above the
			// cumulative ack, where a breakpoint separates nothing (the next
			// ack drops it): none is kept, so that it cannot hold back a
			// FORWARD-TSN for data sent after it.
			if (this->outstandingData.empty())
			{
				return;
			}

			this->streamResetBreakpointTsns.insert(GetNextTsn());
		}

		bool OutstandingData::HasGapAckedItems() const
		{
			// The placeholder of an abandoned message's unsent end is acked here
			// without the peer ever seeing it: abandoned chunks do not count.
			return std::any_of(
			  this->outstandingData.begin(),
			  this->outstandingData.end(),
			  [](const Item& item) { return item.IsAcked() && !item.IsAbandoned(); });
		}

		std::vector<uint64_t> OutstandingData::GetHeldLifecycleIds() const
		{
			std::vector<uint64_t> lifecycleIds;

			// Only end fragments carry one, so each message appears once.
			for (const auto& item : this->outstandingData)
			{
				if (item.lifecycleId.has_value())
				{
					lifecycleIds.push_back(item.lifecycleId.value());
				}
			}

			return lifecycleIds;
		}

		std::vector<std::pair<uint32_t, OutstandingData::State>> OutstandingData::GetChunkStatesForTesting() const
		{
			std::vector<std::pair<uint32_t, State>> states;

			states.emplace_back(this->lastCumulativeTsnAck.Wrap(), State::ACKED);

			for (size_t index = 0; index < this->outstandingData.size(); ++index)
			{
				const auto& item = this->outstandingData[index];
				State state;

				if (item.IsAbandoned())
				{
					state = State::ABANDONED;
				}
				else if (item.ShouldBeRetransmitted())
				{
					state = State::TO_BE_RETRANSMITTED;
				}
				else if (item.IsAcked())
				{
					state = State::ACKED;
				}
				else if (item.IsNacked())
				{
					state = State::NACKED;
				}
				else
				{
					state = State::IN_FLIGHT;
				}

				states.emplace_back(TsnAt(index).Wrap(), state);
			}

			return states;
		}

		// A walk of every item and two sets built: only in builds with
		// consistency checks, as it costs a pass over all data in flight each
		// time the store changes.
		void OutstandingData::AssertIsConsistent() const
		{
			if constexpr (BuildOptions::ConsistencyChecks)
			{
				uint64_t actualUnackedPayloadBytes{ 0 };
				uint64_t actualUnackedPacketBytes{ 0 };
				uint64_t actualUnackedItems{ 0 };
				std::set<Types::UnwrappedTsn> actualCombinedToBeRetransmitted;

				++this->consistencyWalks;

				for (size_t index = 0; index < this->outstandingData.size(); ++index)
				{
					const auto& item = this->outstandingData[index];

					if (item.IsInFlight())
					{
						actualUnackedPayloadBytes += item.GetData().GetPayloadLength();
						actualUnackedPacketBytes += GetSerializedChunkLength(item.GetData());
						++actualUnackedItems;
					}

					if (item.ShouldBeRetransmitted())
					{
						actualCombinedToBeRetransmitted.insert(TsnAt(index));
					}

					SV_ASSERT(
					  !item.lostByMissIndications || item.ShouldBeRetransmitted() || item.IsAbandoned(),
					  "only a chunk waiting for retransmission (or abandoned) can be lost by miss indications");

					if (item.missIndicationsFromTsnDistance != 0u)
					{
						SV_ASSERT(
						  item.retransmissionsCount > 0, "a chunk never retransmitted cannot wait for a later TSN");
						SV_ASSERT(
						  Types::UnwrappedTsn::AddTo(TsnAt(index), item.missIndicationsFromTsnDistance) <= GetNextTsn(),
						  "the first TSN sent after a retransmission cannot lie beyond the next TSN");
					}
				}

				for (const auto tsn : this->toBeFastRetransmitted)
				{
					SV_ASSERT(
					  GetItem(tsn).lostByMissIndications,
					  "a chunk to be fast-retransmitted must have been lost by miss indications");
				}

				std::set<Types::UnwrappedTsn> combinedToBeRetransmitted(this->toBeRetransmitted);

				combinedToBeRetransmitted.insert(this->toBeFastRetransmitted.begin(), this->toBeFastRetransmitted.end());

				SV_ASSERT(
				  actualUnackedPayloadBytes == this->unackedPayloadBytes,
				  "actualUnackedPayloadBytes != this->unackedPayloadBytes");
				SV_ASSERT(
				  actualUnackedPacketBytes == this->unackedPacketBytes,
				  "actualUnackedPacketBytes != this->unackedPacketBytes");
				SV_ASSERT(actualUnackedItems == this->unackedItems, "actualUnackedItems != this->unackedItems");
				SV_ASSERT(
				  actualCombinedToBeRetransmitted == combinedToBeRetransmitted,
				  "actualCombinedToBeRetransmitted != combinedToBeRetransmitted");
			}
		}
	} // namespace SCTP
} // namespace RTC
