#ifndef SV_RTC_SCTP_RETRANSMISSION_QUEUE_HPP
#define SV_RTC_SCTP_RETRANSMISSION_QUEUE_HPP

#include "RTC/SCTP/AssociationListenerInterface.hpp"
#include "RTC/SCTP/SctpOptions.hpp"
#include "RTC/SCTP/Types.hpp"
#include "RTC/SCTP/tx/OutstandingData.hpp"
#include "RTC/SCTP/tx/SendQueueInterface.hpp"
#include "handles/BackoffTimerHandleInterface.hpp"
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace RTC
{
	namespace SCTP
	{
		class SackChunk;

		// The sending half of the data path: congestion control of the single
		// path, the peer's receiver window, retransmissions and new fragments,
		// SACK processing and the T3-rtx timer.
		class RetransmissionQueue
		{
		public:
			class Listener
			{
			public:
				virtual ~Listener() = default;

			public:
				virtual void OnRetransmissionQueueNewRttMs(uint64_t rttMs)   = 0;
				virtual void OnRetransmissionQueueClearRetransmissionCounter() = 0;
			};

			// Whoever decides when new data is held back: the wait before a
			// stream reset request, which leaves only once the peer has
			// acknowledged everything in flight. While it holds, the streams
			// finishing a message before their reset are the only ones to
			// produce, and a chunk the peer reports missing is lost at once,
			// since no new data will follow it to bring more miss indications.
			class NewDataHold
			{
			public:
				virtual ~NewDataHold() = default;

			public:
				virtual bool HoldsNewData() const = 0;
			};

			using ChunkToSend = OutstandingData::ChunkToSend;

		public:
			RetransmissionQueue(
			  Listener* listener,
			  AssociationListenerInterface& associationListener,
			  uint32_t localInitialTsn,
			  uint64_t peerAdvertisedReceiverWindow,
			  SendQueueInterface& sendQueue,
			  BackoffTimerHandleInterface* t3RtxTimer,
			  const SctpOptions& options,
			  bool partialReliability,
			  bool messageInterleaving);

		public:
			// False when the SACK is invalid and was ignored.
			bool HandleReceivedSackChunk(uint64_t nowMs, const SackChunk* sack);
			// The Cumulative TSN Ack of a received SHUTDOWN: a peer that has sent
			// one acknowledges our DATA with nothing else, so it counts like a
			// SACK's cumulative ack without gap blocks. False when it is older
			// than ours or beyond what was sent, and was ignored.
			bool HandleReceivedCumulativeTsnAck(uint64_t nowMs, uint32_t cumulativeTsnAck);
			void HandleT3RtxTimerExpiry();
			// Empty when every chunk due for it had expired (abandoned instead).
			std::vector<ChunkToSend> GetChunksForFastRetransmit(uint64_t nowMs, uint64_t maxLength);
			std::vector<ChunkToSend> GetChunksToSend(uint64_t nowMs, uint64_t maxLength);
			bool ShouldSendForwardTsn(uint64_t nowMs);
			void PrepareResetStream(uint16_t streamId)
			{
				this->sendQueue.PrepareResetStream(streamId);
			}
			bool HasStreamsReadyToBeReset() const
			{
				return this->sendQueue.HasStreamsReadyToBeReset();
			}
			bool HasStreamsFinishingBeforeReset() const
			{
				return this->sendQueue.HasStreamsFinishingBeforeReset();
			}
			// Null for none (new data is then never held).
			void SetNewDataHold(const NewDataHold* newDataHold)
			{
				this->newDataHold = newDataHold;
			}
			// See OutstandingData::MarkNewestInFlightForRetransmission().
			std::optional<Types::UnwrappedTsn> MarkNewestInFlightForRetransmission(uint64_t nowMs)
			{
				return this->outstandingData.MarkNewestInFlightForRetransmission(nowMs);
			}
			// See OutstandingData::AbandonInFlightChunksThatMayNotBeRetransmitted()
			// (all chunks in flight when `belowTsn` is not given). Without partial
			// reliability no chunk has a limit or a lifetime.
			bool AbandonInFlightChunksThatMayNotBeRetransmitted(
			  uint64_t nowMs, std::optional<Types::UnwrappedTsn> belowTsn = std::nullopt)
			{
				return this->partialReliability &&
				       this->outstandingData.AbandonInFlightChunksThatMayNotBeRetransmitted(
				         nowMs, belowTsn.value_or(this->outstandingData.GetNextTsn()));
			}
			bool IsMessageInterleaving() const
			{
				return this->messageInterleaving;
			}
			// The chunks were sent asking for an immediate SACK.
			void MarkAskedImmediateSack(const std::vector<ChunkToSend>& chunks)
			{
				for (const auto& [tsn, data] : chunks)
				{
					this->outstandingData.MarkAskedImmediateSack(tsn);
				}
			}
			std::vector<uint16_t> BeginResetStreams();
			void CommitResetStreams()
			{
				this->sendQueue.CommitResetStreams();
			}
			void RollbackResetStreams()
			{
				this->sendQueue.RollbackResetStreams();
			}
			bool IsSackChunkValid(const SackChunk* sack) const;
			uint64_t GetSerializedChunkLength(const UserData& data) const
			{
				return this->outstandingData.GetSerializedChunkLength(data);
			}
			uint64_t GetCwnd() const
			{
				return this->cwnd;
			}
			// Lets checks start from a given congestion window.
			void SetCwndForTesting(uint64_t cwnd)
			{
				this->cwnd = cwnd;
			}
			uint64_t GetRwnd() const
			{
				return this->rwnd;
			}
			uint64_t GetSsthresh() const
			{
				return this->ssthresh;
			}
			bool IsInFastRecovery() const
			{
				return this->fastRecoveryExitTsn.has_value();
			}
			Types::UnwrappedTsn GetNextTsn() const
			{
				return this->outstandingData.GetNextTsn();
			}
			uint64_t GetUnackedItems() const
			{
				return this->outstandingData.GetUnackedItems();
			}
			uint64_t GetUnackedPacketBytes() const
			{
				return this->outstandingData.GetUnackedPacketBytes();
			}
			std::vector<std::pair<uint32_t, OutstandingData::State>> GetChunkStatesForTesting() const
			{
				return this->outstandingData.GetChunkStatesForTesting();
			}
			uint64_t GetRtxPacketsCount() const
			{
				return this->rtxPacketsCount;
			}
			uint64_t GetRtxBytesCount() const
			{
				return this->rtxBytesCount;
			}
			const OutstandingData& GetOutstandingData() const
			{
				return this->outstandingData;
			}

		private:
			bool IsCumulativeTsnAckValid(uint32_t cumulativeTsnAck) const;
			void HandleAck(
			  uint64_t nowMs,
			  uint32_t wrappedCumulativeTsnAck,
			  std::span<const SackChunk::GapAckBlock> gapAckBlocks,
			  bool measureRtt);
			void HandleIncreasedCumulativeTsnAck(uint64_t unackedPacketBytes, uint64_t bytesAcked);
			void HandlePacketLoss();
			uint64_t SumSerializedLengths(const std::vector<ChunkToSend>& chunks) const;
			bool HoldsNewData() const
			{
				return this->newDataHold && this->newDataHold->HoldsNewData();
			}

		private:
			Listener* listener;
			AssociationListenerInterface& associationListener;
			SctpOptions options;
			bool partialReliability;
			bool messageInterleaving;
			uint64_t dataChunkHeaderLength;
			BackoffTimerHandleInterface* t3RtxTimer;
			Types::UnwrappedTsn::Unwrapper tsnUnwrapper;
			uint64_t cwnd;
			uint64_t rwnd;
			// a_rwnd of the peer's last valid SACK (of its INIT or INIT ACK
			// before the first).
			uint64_t peerAdvertisedRwnd;
			uint64_t ssthresh;
			uint64_t partialBytesAcked{ 0u };
			uint64_t rtxPacketsCount{ 0u };
			uint64_t rtxBytesCount{ 0u };
			std::optional<Types::UnwrappedTsn> fastRecoveryExitTsn;
			SendQueueInterface& sendQueue;
			OutstandingData outstandingData;
			const NewDataHold* newDataHold{ nullptr };
		};
	} // namespace SCTP
} // namespace RTC

#endif
