#define SV_CLASS "RTC::SCTP::RetransmissionQueue"

#include "RTC/SCTP/tx/RetransmissionQueue.hpp"
#include "Logger.hpp"
#include "RTC/SCTP/packet/chunks/DataChunk.hpp"
#include "RTC/SCTP/packet/chunks/SackChunk.hpp"
#include <algorithm>

namespace RTC
{
	namespace SCTP
	{
		namespace
		{
			constexpr uint64_t IDataChunkHeaderLength{ 20u };

			uint64_t RoundUpTo4(uint64_t value)
			{
				return (value + 3) & ~uint64_t{ 3 };
			}

			uint64_t RoundDownTo4(uint64_t value)
			{
				return value & ~uint64_t{ 3 };
			}
		} // namespace

		RetransmissionQueue::RetransmissionQueue(
		  Listener* listener,
		  AssociationListenerInterface& associationListener,
		  uint32_t localInitialTsn,
		  uint64_t peerAdvertisedReceiverWindow,
		  SendQueueInterface& sendQueue,
		  BackoffTimerHandleInterface* t3RtxTimer,
		  const SctpOptions& options,
		  bool partialReliability,
		  bool messageInterleaving)
		  : listener(listener),
		    associationListener(associationListener),
		    options(options),
		    partialReliability(partialReliability),
		    messageInterleaving(messageInterleaving),
		    dataChunkHeaderLength(messageInterleaving ? IDataChunkHeaderLength : DataChunk::DataChunkHeaderLength),
		    t3RtxTimer(t3RtxTimer),
		    cwnd(options.initialCwndMtus * options.mtu),
		    rwnd(peerAdvertisedReceiverWindow),
		    peerAdvertisedRwnd(peerAdvertisedReceiverWindow),
		    ssthresh(peerAdvertisedReceiverWindow),
		    sendQueue(sendQueue),
		    outstandingData(
		      this->dataChunkHeaderLength,
		      this->tsnUnwrapper.Unwrap(localInitialTsn - 1),
		      [this](uint16_t streamId, uint32_t outgoingMessageId)
		      { return this->sendQueue.Discard(streamId, outgoingMessageId); })
		{
		}

		bool RetransmissionQueue::IsCumulativeTsnAckValid(uint32_t cumulativeTsnAck) const
		{
			const auto unwrapped = this->tsnUnwrapper.PeekUnwrap(cumulativeTsnAck);

			// An older, reordered one must not move anything backwards, and one
			// beyond what was sent acknowledges nothing we know of.
			return unwrapped >= this->outstandingData.GetLastCumulativeTsnAck() &&
			       unwrapped <= this->outstandingData.GetHighestOutstandingTsn();
		}

		bool RetransmissionQueue::IsSackChunkValid(const SackChunk* sack) const
		{
			if (!IsCumulativeTsnAckValid(sack->GetCumulativeTsnAck()))
			{
				return false;
			}

			const auto cumulativeTsnAck      = this->tsnUnwrapper.PeekUnwrap(sack->GetCumulativeTsnAck());
			const auto highestOutstandingTsn = this->outstandingData.GetHighestOutstandingTsn();

			for (const auto& block : sack->GetGapAckBlocks())
			{
				if (Types::UnwrappedTsn::AddTo(cumulativeTsnAck, block.end) > highestOutstandingTsn)
				{
					return false;
				}
			}

			return true;
		}

		bool RetransmissionQueue::HandleReceivedSackChunk(uint64_t nowMs, const SackChunk* sack)
		{
			if (!IsSackChunkValid(sack))
			{
				return false;
			}

			this->peerAdvertisedRwnd = sack->GetAdvertisedReceiverWindowCredit();

			HandleAck(
			  nowMs,
			  sack->GetCumulativeTsnAck(),
			  sack->GetValidatedGapAckBlocks(),
			  /*measureRtt*/ true);

			return true;
		}

		bool RetransmissionQueue::HandleReceivedCumulativeTsnAck(uint64_t nowMs, uint32_t cumulativeTsnAck)
		{
			if (!IsCumulativeTsnAckValid(cumulativeTsnAck))
			{
				return false;
			}

			// No RTT sample: a SHUTDOWN repeated by its T2 timer may carry an ack
			// for data that arrived a long time before.
			HandleAck(nowMs, cumulativeTsnAck, {}, /*measureRtt*/ false);

			return true;
		}

		void RetransmissionQueue::HandleAck(
		  uint64_t nowMs,
		  uint32_t wrappedCumulativeTsnAck,
		  std::span<const SackChunk::GapAckBlock> gapAckBlocks,
		  bool measureRtt)
		{
			const auto oldLastCumulativeTsnAck = this->outstandingData.GetLastCumulativeTsnAck();
			const uint64_t oldUnackedPacketBytes = this->outstandingData.GetUnackedPacketBytes();
			const auto cumulativeTsnAck          = this->tsnUnwrapper.Unwrap(wrappedCumulativeTsnAck);

			// No RTT from SACKs that report gaps.
			if (measureRtt && gapAckBlocks.empty())
			{
				const auto rttMs = this->outstandingData.MeasureRtt(nowMs, cumulativeTsnAck);

				if (rttMs.has_value())
				{
					this->listener->OnRetransmissionQueueNewRttMs(rttMs.value());
				}
			}

			// Leave fast recovery before the store sees the SACK, so that loss it
			// reports starts a new one.
			if (this->fastRecoveryExitTsn.has_value() && cumulativeTsnAck >= this->fastRecoveryExitTsn.value())
			{
				this->fastRecoveryExitTsn.reset();
			}

			// While new data is held, nothing sent later can bring a second or
			// third miss indication: the first one declares the loss (the case
			// of RFC 5827's early retransmit).
			const auto ackInfo = this->outstandingData.HandleSack(
			  cumulativeTsnAck,
			  gapAckBlocks,
			  IsInFastRecovery(),
			  HoldsNewData() ? 1u : OutstandingData::DefaultMissIndicationsToLose);

			for (const auto lifecycleId : ackInfo.ackedLifecycleIds)
			{
				SV_DEBUG_TAG(
				  sctp, "triggering OnAssociationLifecycleMessageDelivered() [lifecycleId:%lu]", lifecycleId);

				this->associationListener.OnAssociationLifecycleMessageDelivered(lifecycleId);
				this->associationListener.OnAssociationLifecycleMessageEnd(lifecycleId);
			}

			for (const auto lifecycleId : ackInfo.abandonedLifecycleIds)
			{
				SV_DEBUG_TAG(
				  sctp,
				  "triggering OnLifecycleMessageExpired() [lifecycleId:%lu, maybeDelivered:true]",
				  lifecycleId);

				this->associationListener.OnAssociationLifecycleMessageExpired(lifecycleId, /*maybeDelivered*/ true);
				this->associationListener.OnAssociationLifecycleMessageEnd(lifecycleId);
			}

			// An ack without a window of its own (SHUTDOWN) is taken against the
			// peer's last advertised one.
			const uint64_t advertisedRwnd = this->peerAdvertisedRwnd;
			const uint64_t unackedPayload = this->outstandingData.GetUnackedPayloadBytes();

			this->rwnd = advertisedRwnd > unackedPayload ? advertisedRwnd - unackedPayload : 0;

			if (cumulativeTsnAck > oldLastCumulativeTsnAck)
			{
				this->t3RtxTimer->Stop();
				HandleIncreasedCumulativeTsnAck(oldUnackedPacketBytes, ackInfo.bytesAcked);
			}

			if (ackInfo.hasPacketLoss && !IsInFastRecovery())
			{
				HandlePacketLoss();
			}

			if (ackInfo.bytesAcked > 0)
			{
				this->listener->OnRetransmissionQueueClearRetransmissionCounter();
			}

			if (!this->outstandingData.IsEmpty() && !this->t3RtxTimer->IsRunning())
			{
				this->t3RtxTimer->Start();
			}
		}

		void RetransmissionQueue::HandleIncreasedCumulativeTsnAck(uint64_t unackedPacketBytes, uint64_t bytesAcked)
		{
			const bool isFullyUtilized = unackedPacketBytes + this->options.mtu >= this->cwnd;

			if (this->cwnd > this->ssthresh)
			{
				// Congestion avoidance.
				this->partialBytesAcked += bytesAcked;

				if (this->partialBytesAcked >= this->cwnd && isFullyUtilized)
				{
					this->partialBytesAcked -= this->cwnd;
					this->cwnd += this->options.mtu;
				}
			}
			else if (isFullyUtilized && !IsInFastRecovery())
			{
				// Slow start.
				this->cwnd += std::min(bytesAcked, static_cast<uint64_t>(this->options.mtu));
			}
		}

		void RetransmissionQueue::HandlePacketLoss()
		{
			this->partialBytesAcked = 0;
			this->ssthresh =
			  std::max(this->cwnd / 2, static_cast<uint64_t>(this->options.minCwndMtus * this->options.mtu));
			this->cwnd                = this->ssthresh;
			this->fastRecoveryExitTsn = this->outstandingData.GetHighestOutstandingTsn();
		}

		void RetransmissionQueue::HandleT3RtxTimerExpiry()
		{
			const uint64_t oldCwnd               = this->cwnd;
			const uint64_t oldUnackedPacketBytes = this->outstandingData.GetUnackedPacketBytes();

			this->partialBytesAcked = 0;
			this->ssthresh          = std::max(this->cwnd / 2, static_cast<uint64_t>(4 * this->options.mtu));
			this->cwnd              = this->options.mtu;

			this->outstandingData.NackAll();

			SV_DEBUG_TAG(
			  sctp,
			  "%s timer has expired [cwnd:%zu, oldCwnd:%zu, ssthresh:%zu, unackedPacketBytes:%zu, "
			  "oldUnackedPacketBytes:%zu]",
			  this->t3RtxTimer->GetLabel().c_str(),
			  static_cast<size_t>(this->cwnd),
			  static_cast<size_t>(oldCwnd),
			  static_cast<size_t>(this->ssthresh),
			  static_cast<size_t>(this->outstandingData.GetUnackedPacketBytes()),
			  static_cast<size_t>(oldUnackedPacketBytes));
		}

		uint64_t RetransmissionQueue::SumSerializedLengths(const std::vector<ChunkToSend>& chunks) const
		{
			uint64_t bytes{ 0 };

			for (const auto& [tsn, data] : chunks)
			{
				bytes += GetSerializedChunkLength(data);
			}

			return bytes;
		}

		std::vector<RetransmissionQueue::ChunkToSend> RetransmissionQueue::GetChunksForFastRetransmit(
		  uint64_t nowMs, uint64_t maxLength)
		{
			SV_ASSERT(this->outstandingData.HasDataToBeFastRetransmitted(), "no data to be fast-retransmitted");
			SV_ASSERT(maxLength % 4 == 0, "given maxLength %zu is not divisible by 4", static_cast<size_t>(maxLength));

			auto chunks = this->outstandingData.GetChunksToBeFastRetransmitted(nowMs, maxLength);

			// Each chunk due had expired meanwhile and was abandoned: nothing to
			// send, and nothing of the timer to change.
			if (chunks.empty())
			{
				return chunks;
			}

			// The earliest outstanding chunk goes again: restart T3-rtx.
			if (chunks.front().first == this->outstandingData.GetLastCumulativeTsnAck().GetNextValue().Wrap())
			{
				this->t3RtxTimer->Stop();
			}

			if (!this->t3RtxTimer->IsRunning())
			{
				this->t3RtxTimer->Start();
			}

			++this->rtxPacketsCount;
			this->rtxBytesCount += SumSerializedLengths(chunks);

			return chunks;
		}

		std::vector<RetransmissionQueue::ChunkToSend> RetransmissionQueue::GetChunksToSend(uint64_t nowMs, uint64_t maxLength)
		{
			SV_ASSERT(maxLength % 4 == 0, "given maxLength %zu is not divisible by 4", static_cast<size_t>(maxLength));

			const uint64_t unackedPacketBytes = this->outstandingData.GetUnackedPacketBytes();
			const uint64_t left               = unackedPacketBytes >= this->cwnd ? 0 : this->cwnd - unackedPacketBytes;
			uint64_t limit;

			if (this->outstandingData.GetUnackedItems() == 0)
			{
				// One packet may always be sent, whatever the peer's window.
				limit = std::min(left, static_cast<uint64_t>(this->options.mtu));
			}
			else
			{
				limit = std::min(left, RoundUpTo4(this->rwnd + this->dataChunkHeaderLength));
			}

			uint64_t budget = RoundDownTo4(std::min(limit, maxLength));
			auto chunks     = this->outstandingData.GetChunksToBeRetransmitted(nowMs, budget);

			if (!chunks.empty())
			{
				const uint64_t bytes = SumSerializedLengths(chunks);

				budget -= bytes;
				++this->rtxPacketsCount;
				this->rtxBytesCount += bytes;
			}

			// While new data is held (asked fragment by fragment: the fragment
			// that drains a stream for its reset may begin the hold), only the
			// streams finishing a message before their reset take new TSNs.
			// Retransmissions and FORWARD-TSNs still go; when nothing in flight
			// may go again, the hold's owner gives it up so that a FORWARD-TSN
			// ends the hold.
			while (budget > this->dataChunkHeaderLength)
			{
				const uint64_t maxPayload = budget - this->dataChunkHeaderLength;
				auto fragment             = HoldsNewData()
				                              ? this->sendQueue.ProduceFromStreamsFinishingBeforeReset(nowMs, maxPayload)
				                              : this->sendQueue.Produce(nowMs, maxPayload);

				if (!fragment.has_value())
				{
					break;
				}

				// A fragment larger than asked would not fit the packet and would
				// wrap the budget: the producer broke its contract.
				SV_ASSERT(
				  fragment->data.GetPayloadLength() <= maxPayload,
				  "produced fragment (%zu bytes) larger than asked (%zu bytes)",
				  fragment->data.GetPayloadLength(),
				  static_cast<size_t>(maxPayload));

				const uint64_t payloadLength = fragment->data.GetPayloadLength();

				this->rwnd = this->rwnd > payloadLength ? this->rwnd - payloadLength : 0;
				budget -= GetSerializedChunkLength(fragment->data);

				const auto tsn = this->outstandingData.Insert(
				  fragment->outgoingMessageId,
				  fragment->data,
				  nowMs,
				  this->partialReliability ? fragment->maxRetransmissions : Types::MaxRetransmitsNoLimit,
				  this->partialReliability ? fragment->expiresAtMs : Types::ExpiresAtMsInfinite,
				  fragment->lifecycleId);

				if (!tsn.has_value())
				{
					// Expired on insertion: not sent, although it used budget and a
					// TSN.
					continue;
				}

				if (fragment->lifecycleId.has_value())
				{
					SV_ASSERT(fragment->data.IsEnd(), "data.IsEnd() should return true");

					this->associationListener.OnAssociationLifecycleMessageFullySent(fragment->lifecycleId.value());
				}

				chunks.emplace_back(tsn->Wrap(), std::move(fragment->data));
			}

			// Also when nothing is sent: a fragment that expired on insertion
			// took a TSN that only a FORWARD-TSN can move the peer past, and
			// T3-rtx is what sends that again if it is lost. Without it, and with
			// nothing else in flight, no SACK would ever come to ack past the
			// TSN, and a stream reset waiting for it (or a shutdown) would wait
			// for good.
			if (!this->outstandingData.IsEmpty() && !this->t3RtxTimer->IsRunning())
			{
				this->t3RtxTimer->Start();
			}

			return chunks;
		}

		bool RetransmissionQueue::ShouldSendForwardTsn(uint64_t nowMs)
		{
			if (!this->partialReliability)
			{
				return false;
			}

			this->outstandingData.ExpireOutstandingChunks(nowMs);

			return this->outstandingData.ShouldSendForwardTsn();
		}

		std::vector<uint16_t> RetransmissionQueue::BeginResetStreams()
		{
			this->outstandingData.BeginResetStreams();

			return this->sendQueue.GetStreamsReadyToBeReset();
		}
	} // namespace SCTP
} // namespace RTC
