#ifndef SV_RTC_SCTP_OUTSTANDING_DATA_HPP
#define SV_RTC_SCTP_OUTSTANDING_DATA_HPP

#include "RTC/SCTP/Types.hpp"
#include "RTC/SCTP/packet/UserData.hpp"
#include "RTC/SCTP/packet/chunks/SackChunk.hpp"
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <set>
#include <span>
#include <utility>
#include <vector>

namespace RTC
{
	namespace SCTP
	{
		class Packet;
		class ForwardTsnChunk;
		class IForwardTsnChunk;

		// The sender's record of every DATA or I-DATA chunk given a TSN and not
		// yet covered by the peer's cumulative TSN ack.
		class OutstandingData
		{
		public:
			static constexpr uint8_t DefaultMissIndicationsToLose{ 3u };

			enum class State : uint8_t
			{
				IN_FLIGHT           = 0,
				NACKED              = 1,
				TO_BE_RETRANSMITTED = 2,
				ACKED               = 3,
				ABANDONED           = 4
			};

			class Item
			{
			public:
				enum class Lifecycle : uint8_t
				{
					ACTIVE              = 0,
					TO_BE_RETRANSMITTED = 1,
					ABANDONED           = 2
				};

				enum class AckState : uint8_t
				{
					UNACKED = 0,
					ACKED   = 1,
					NACKED  = 2
				};

				enum class NackAction : uint8_t
				{
					NOTHING    = 0,
					RETRANSMIT = 1,
					ABANDON    = 2
				};

			public:
				Item(
				  uint32_t outgoingMessageId,
				  const UserData& data,
				  uint64_t timeSentMs,
				  uint16_t maxRetransmissions,
				  uint64_t expiresAtMs,
				  std::optional<uint64_t> lifecycleId)
				  : outgoingMessageId(outgoingMessageId),
				    data(data),
				    timeSentMs(timeSentMs),
				    maxRetransmissions(maxRetransmissions),
				    expiresAtMs(expiresAtMs),
				    lifecycleId(lifecycleId)
				{
				}

			public:
				void Ack();
				// `missIndicationsToLose`: how many miss indications declare the
				// chunk lost (three, RFC 9260 section 7.2.4; fewer where no new
				// data can follow, RFC 5827).
				NackAction Nack(bool retransmitNow, uint8_t missIndicationsToLose = DefaultMissIndicationsToLose);
				// `tsn`: this chunk's; `nextTsn`: the TSN the next new chunk will
				// take, so the first one sent after this retransmission.
				void MarkAsRetransmitted(Types::UnwrappedTsn tsn, Types::UnwrappedTsn nextTsn);
				void Abandon();
				const UserData& GetData() const
				{
					return this->data;
				}
				bool IsAcked() const
				{
					return this->ackState == AckState::ACKED;
				}
				bool IsNacked() const
				{
					return this->ackState == AckState::NACKED;
				}
				bool IsAbandoned() const
				{
					return this->lifecycle == Lifecycle::ABANDONED;
				}
				bool ShouldBeRetransmitted() const
				{
					return this->lifecycle == Lifecycle::TO_BE_RETRANSMITTED;
				}
				bool IsInFlight() const
				{
					return !IsAcked() && this->lifecycle == Lifecycle::ACTIVE;
				}
				bool HasExpired(uint64_t nowMs) const
				{
					return this->expiresAtMs != Types::ExpiresAtMsInfinite && nowMs >= this->expiresAtMs;
				}
				// Below its retransmission limit and within its lifetime: a copy
				// of it may still be sent.
				bool MayBeRetransmitted(uint64_t nowMs) const
				{
					return this->retransmissionsCount < this->maxRetransmissions && !HasExpired(nowMs);
				}
				// Whether a SACK whose highest newly acked TSN is `highestTsnAcked`
				// tells anything of the latest copy of this chunk (TSN `tsn`). After a retransmission
				// declared by miss indications (a fast retransmission, RFC 9260
				// section 7.2.4), the peer keeps reporting the gap in every SACK it
				// sent before that copy reached it, and those SACKs newly ack data
				// sent before the copy. Only a SACK that newly acks data first sent
				// after the copy was sent after the copy should have arrived, so
				// only it may count a miss: the copy is then likely lost as well.
				// Without such evidence the copy waits for T3-rtx (section 6.3.3),
				// which makes the chunk eligible again (step 5 of section 7.2.4).
				bool CountsMissIndicationFrom(Types::UnwrappedTsn tsn, Types::UnwrappedTsn highestTsnAcked) const
				{
					return this->missIndicationsFromTsnDistance == 0u ||
					       highestTsnAcked >= Types::UnwrappedTsn::AddTo(tsn, this->missIndicationsFromTsnDistance);
				}

			public:
				uint32_t outgoingMessageId;
				UserData data;
				uint64_t timeSentMs;
				uint16_t maxRetransmissions;
				uint64_t expiresAtMs;
				std::optional<uint64_t> lifecycleId;
				Lifecycle lifecycle{ Lifecycle::ACTIVE };
				AckState ackState{ AckState::UNACKED };
				uint8_t nackCount{ 0u };
				uint16_t retransmissionsCount{ 0u };
				// Declared lost by miss indications rather than by T3-rtx: its next
				// retransmission is a fast one.
				bool lostByMissIndications{ false };
				// While the latest copy is a fast retransmission: how far the first
				// TSN sent after it lies above this chunk's (see
				// CountsMissIndicationFrom()); 0 otherwise. Everything outstanding
				// lies within half the TSN space, so 32 bits hold it. No padding was
				// left to take it: it makes the item 8 bytes larger (112 bytes
				// instead of 104 on 64-bit builds, with or without optimisation).
				uint32_t missIndicationsFromTsnDistance{ 0u };
				// The latest copy asked the peer for an immediate SACK (the I bit
				// of RFC 7053). It takes padding the item had left.
				bool askedImmediateSack{ false };
			};

			struct AckInfo
			{
				explicit AckInfo(Types::UnwrappedTsn cumulativeTsnAck) : highestTsnAcked(cumulativeTsnAck)
				{
				}

				uint64_t bytesAcked{ 0u };
				bool hasPacketLoss{ false };
				Types::UnwrappedTsn highestTsnAcked;
				std::vector<uint64_t> ackedLifecycleIds;
				std::vector<uint64_t> abandonedLifecycleIds;
			};

			using DiscardFromSendQueue = std::function<bool(uint16_t streamId, uint32_t outgoingMessageId)>;
			using ChunkToSend          = std::pair<uint32_t, UserData>;

		public:
			OutstandingData(
			  uint64_t dataChunkHeaderLength,
			  Types::UnwrappedTsn lastCumulativeTsnAck,
			  DiscardFromSendQueue discardFromSendQueue);

		public:
			Types::UnwrappedTsn GetNextTsn() const
			{
				return Types::UnwrappedTsn::AddTo(
				  this->lastCumulativeTsnAck, static_cast<int64_t>(this->outstandingData.size()) + 1);
			}
			Types::UnwrappedTsn GetHighestOutstandingTsn() const
			{
				return Types::UnwrappedTsn::AddTo(
				  this->lastCumulativeTsnAck, static_cast<int64_t>(this->outstandingData.size()));
			}
			Types::UnwrappedTsn GetLastCumulativeTsnAck() const
			{
				return this->lastCumulativeTsnAck;
			}
			bool IsEmpty() const
			{
				return this->outstandingData.empty();
			}
			uint64_t GetUnackedItems() const
			{
				return this->unackedItems;
			}
			uint64_t GetUnackedPayloadBytes() const
			{
				return this->unackedPayloadBytes;
			}
			uint64_t GetUnackedPacketBytes() const
			{
				return this->unackedPacketBytes;
			}
			// Serialized length of every chunk still held: in flight, nacked or
			// gap-acked but not yet cumulatively acknowledged.
			uint64_t GetHeldPacketBytes() const
			{
				return this->heldPacketBytes;
			}
			bool HasDataToBeRetransmitted() const
			{
				return !this->toBeFastRetransmitted.empty() || !this->toBeRetransmitted.empty();
			}
			bool HasDataToBeFastRetransmitted() const
			{
				return !this->toBeFastRetransmitted.empty();
			}
			// True when the peer has acknowledged, by a gap block, a chunk still
			// held here and not abandoned. A walk of the store: not for the hot
			// path.
			bool HasGapAckedItems() const;
			std::optional<Types::UnwrappedTsn> Insert(
			  uint32_t outgoingMessageId,
			  const UserData& data,
			  uint64_t timeSentMs,
			  uint16_t maxRetransmissions         = Types::MaxRetransmitsNoLimit,
			  uint64_t expiresAtMs                = Types::ExpiresAtMsInfinite,
			  std::optional<uint64_t> lifecycleId = std::nullopt);
			AckInfo HandleSack(
			  Types::UnwrappedTsn cumulativeTsnAck,
			  std::span<const SackChunk::GapAckBlock> gapAckBlocks,
			  bool isInFastRecovery,
			  uint8_t missIndicationsToLose = DefaultMissIndicationsToLose);
			// Marks the newest chunk in flight that may still be retransmitted
			// (below its retransmission limit, within its lifetime) to go again
			// as an ordinary retransmission, counted as one: a copy that asks
			// the peer for its SACK when nothing new will follow what is in
			// flight. The chunk is not declared lost. Its TSN, none when there is
			// none.
			std::optional<Types::UnwrappedTsn> MarkNewestInFlightForRetransmission(uint64_t nowMs);
			// Gives up, as T3-rtx would (RFC 3758 section 3.5), every chunk in
			// flight that may not be retransmitted (at its retransmission limit
			// or past its lifetime), with the rest of its message, so that a
			// FORWARD-TSN can move the peer past it: for when the sender waits
			// for the peer to acknowledge what is in flight, with nothing new to
			// follow, and nothing in flight may go again to ask for that. Only
			// chunks with a TSN below `belowTsn`. The caller declares no loss.
			// True when any chunk was given up.
			bool AbandonInFlightChunksThatMayNotBeRetransmitted(uint64_t nowMs, Types::UnwrappedTsn belowTsn);
			// The chunk with this TSN (just sent, or sent again) asked the peer
			// for an immediate SACK.
			void MarkAskedImmediateSack(uint32_t tsn);
			// Whether the newest chunk in flight asked for an immediate SACK:
			// its SACK, due at once, then tells of everything before it.
			bool NewestInFlightAskedImmediateSack() const;
			void NackAll();
			void ExpireOutstandingChunks(uint64_t nowMs);
			// Both take the chunks to send again that fit in `maxSize` bytes. A
			// chunk whose lifetime has ended by `nowMs` is never sent again: it
			// is abandoned there with the rest of its message instead (RFC 3758
			// section 3.5), wherever it lies in the store.
			std::vector<ChunkToSend> GetChunksToBeFastRetransmitted(uint64_t nowMs, uint64_t maxSize);
			std::vector<ChunkToSend> GetChunksToBeRetransmitted(uint64_t nowMs, uint64_t maxSize);
			std::optional<uint64_t> MeasureRtt(uint64_t nowMs, Types::UnwrappedTsn tsn) const;
			bool ShouldSendForwardTsn() const;
			ForwardTsnChunk* AddForwardTsn(Packet* packet) const;
			IForwardTsnChunk* AddIForwardTsn(Packet* packet) const;
			void BeginResetStreams();
			// The lifecycle ids of the messages whose end fragment is still held,
			// lowest TSN first: in flight, nacked, gap-acked or abandoned, but not
			// yet passed by the cumulative TSN ack, so none of them has had its
			// last events. A block given up takes these messages with it, and
			// this is what is left to tell the owner.
			std::vector<uint64_t> GetHeldLifecycleIds() const;
			uint64_t GetSerializedChunkLength(const UserData& data) const;
			std::vector<std::pair<uint32_t, State>> GetChunkStatesForTesting() const;
			// How many times AssertIsConsistent walked the whole store (none in a
			// build without consistency checks).
			uint64_t GetConsistencyWalksForTesting() const
			{
				return this->consistencyWalks;
			}
			void AssertIsConsistent() const;

		private:
			Item& GetItem(Types::UnwrappedTsn tsn);
			const Item& GetItem(Types::UnwrappedTsn tsn) const;
			void RemoveAcked(Types::UnwrappedTsn cumulativeTsnAck, AckInfo& ackInfo);
			void AckGapBlocks(
			  Types::UnwrappedTsn cumulativeTsnAck, std::span<const SackChunk::GapAckBlock> gapAckBlocks, AckInfo& ackInfo);
			void NackBetweenAckBlocks(
			  Types::UnwrappedTsn cumulativeTsnAck,
			  std::span<const SackChunk::GapAckBlock> gapAckBlocks,
			  bool isInFastRecovery,
			  bool cumulativeTsnAckAdvanced,
			  uint8_t missIndicationsToLose,
			  AckInfo& ackInfo);
			void AckChunk(AckInfo& ackInfo, Types::UnwrappedTsn tsn, Item& item);
			bool NackItem(
			  Types::UnwrappedTsn tsn,
			  bool retransmitNow,
			  bool doFastRetransmit,
			  uint8_t missIndicationsToLose = DefaultMissIndicationsToLose);
			void AbandonAllFor(const Item& item);
			// A nacked chunk whose lifetime has ended, with its message.
			void AbandonExpiredChunk(Types::UnwrappedTsn tsn);
			std::vector<ChunkToSend> ExtractChunksThatCanFit(
			  std::set<Types::UnwrappedTsn>& tsns, uint64_t nowMs, uint64_t maxSize);
			void RemoveFromInFlight(const Item& item);
			// The abandoned items a FORWARD-TSN may skip, oldest first; returns
			// the new cumulative TSN.
			Types::UnwrappedTsn WalkAbandonedPrefix(const std::function<void(const Item&)>& onItem) const;
			void AddToInFlight(const Item& item);
			Types::UnwrappedTsn TsnAt(size_t index) const
			{
				return Types::UnwrappedTsn::AddTo(this->lastCumulativeTsnAck, static_cast<int64_t>(index) + 1);
			}

		private:
			uint64_t dataChunkHeaderLength;
			Types::UnwrappedTsn lastCumulativeTsnAck;
			DiscardFromSendQueue discardFromSendQueue;
			std::deque<Item> outstandingData;
			uint64_t unackedPayloadBytes{ 0u };
			uint64_t unackedPacketBytes{ 0u };
			uint64_t heldPacketBytes{ 0u };
			uint64_t unackedItems{ 0u };
			std::set<Types::UnwrappedTsn> toBeFastRetransmitted;
			std::set<Types::UnwrappedTsn> toBeRetransmitted;
			std::set<Types::UnwrappedTsn> streamResetBreakpointTsns;
			mutable uint64_t consistencyWalks{ 0u };
		};
	} // namespace SCTP
} // namespace RTC

#endif
