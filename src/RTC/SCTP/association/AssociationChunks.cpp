#define SV_CLASS "RTC::SCTP::Association"

// What a received chunk does once the association has its transmission
// control block: DATA and I-DATA into the reassembly queue and out to the
// owner, SACK, FORWARD TSN, HEARTBEAT, RE-CONFIG, OPERATION ERROR, ABORT,
// and the chunk types we do not know.

#include "RTC/SCTP/association/Association.hpp"
#include "Logger.hpp"
#include "RTC/SCTP/packet/Packet.hpp"
#include "RTC/SCTP/packet/chunks/AbortAssociationChunk.hpp"
#include "RTC/SCTP/packet/chunks/AnyDataChunk.hpp"
#include "RTC/SCTP/packet/chunks/AnyForwardTsnChunk.hpp"
#include "RTC/SCTP/packet/chunks/HeartbeatAckChunk.hpp"
#include "RTC/SCTP/packet/chunks/HeartbeatRequestChunk.hpp"
#include "RTC/SCTP/packet/chunks/OperationErrorChunk.hpp"
#include "RTC/SCTP/packet/chunks/ReConfigChunk.hpp"
#include "RTC/SCTP/packet/chunks/SackChunk.hpp"
#include "RTC/SCTP/packet/errorCauses/NoUserDataErrorCause.hpp"
#include "RTC/SCTP/packet/errorCauses/OutOfResourceErrorCause.hpp"
#include "RTC/SCTP/packet/errorCauses/UnrecognizedChunkTypeErrorCause.hpp"
#include <algorithm>
#include <string>

namespace RTC
{
	namespace SCTP
	{
		namespace
		{
			template<typename T>
			std::string ErrorCausesToString(const T* chunk)
			{
				std::string text;

				for (auto it = chunk->ErrorCausesBegin(); it != chunk->ErrorCausesEnd(); ++it)
				{
					if (!text.empty())
					{
						text.append(", ");
					}

					text.append((*it)->ToString());
				}

				return text;
			}
		} // namespace

		void Association::HandleReceivedAnyDataChunk(const Packet* /*packet*/, const AnyDataChunk* chunk)
		{
			if (!ValidateHasTcb())
			{
				return;
			}

			const uint32_t tsn       = chunk->GetTsn();
			const bool immediateAck  = chunk->GetI();
			auto& dataTracker        = this->tcb->GetDataTracker();
			auto& reassemblyQueue    = this->tcb->GetReassemblyQueue();

			if (chunk->GetUserDataPayloadLength() == 0u)
			{
				auto packet          = this->tcb->CreatePacket();
				auto* operationError = packet->BuildChunkInPlace<OperationErrorChunk>();
				auto* cause          = operationError->BuildErrorCauseInPlace<NoUserDataErrorCause>();

				cause->SetTsn(tsn);
				cause->Consolidate();
				operationError->Consolidate();

				this->tcb->SendPacket(packet.get());

				this->deferrer.OnAssociationError(
				  Types::ErrorKind::PROTOCOL_VIOLATION, "received DATA or I-DATA chunk with no user data");

				return;
			}

			if (reassemblyQueue.GetQueuedBytes() >= reassemblyQueue.GetMaxLengthBytes())
			{
				if (!reassemblyQueue.HasMessages())
				{
					auto packet = this->tcb->CreatePacket();
					auto* abort = packet->BuildChunkInPlace<AbortAssociationChunk>();
					auto* cause = abort->BuildErrorCauseInPlace<OutOfResourceErrorCause>();

					cause->Consolidate();
					abort->Consolidate();

					this->tcb->SendPacket(packet.get());

					InternalClose(Types::ErrorKind::RESOURCE_EXHAUSTION, "reassembly queue is exhausted");
				}
				else
				{
					SV_WARN_TAG(sctp, "received data rejected because reassembly queue is full");
				}

				return;
			}

			if (
			  reassemblyQueue.GetQueuedBytes() >= reassemblyQueue.GetWatermarkBytes() &&
			  !dataTracker.WillIncreaseCumAckTsn(tsn))
			{
				SV_WARN_TAG(sctp, "rejecting received data because reassembly queue is above watermark");

				dataTracker.ForceImmediateSack();

				return;
			}

			if (!dataTracker.IsTsnValid(tsn))
			{
				SV_WARN_TAG(sctp, "rejecting received data because of failing TSN validity");

				return;
			}

			if (!dataTracker.Observe(tsn, immediateAck))
			{
				return;
			}

			reassemblyQueue.AddData(tsn, chunk->MakeUserData());

			this->tcb->GetStreamResetHandler().MayPerformDeferredReset();

			MayDeliverMessages();
		}

		void Association::MayDeliverMessages()
		{
			AssertHasTcb();

			auto& reassemblyQueue = this->tcb->GetReassemblyQueue();

			while (auto message = reassemblyQueue.GetNextMessage())
			{
				++this->rxMessagesCount;

				// A message over the limit is dropped; the complete ones behind it
				// are still delivered now, not left waiting for the next packet.
				if (message->GetPayloadLength() > this->options.maxReceiveMessageSize)
				{
					SV_WARN_TAG(
					  sctp,
					  "dropping too large received message [messageByteLength:%zu, maxReceiveMessageSize:%zu]",
					  static_cast<size_t>(message->GetPayloadLength()),
					  this->options.maxReceiveMessageSize);

					continue;
				}

				this->deferrer.OnAssociationMessageReceived(std::move(message.value()));
			}
		}

		void Association::HandleReceivedSackChunk(const Packet* /*packet*/, const SackChunk* chunk)
		{
			if (!ValidateHasTcb())
			{
				return;
			}

			const uint64_t nowMs = this->shared->GetTimeMs();

			if (!this->tcb->GetRetransmissionQueue().HandleReceivedSackChunk(nowMs, chunk))
			{
				return;
			}

			this->tcb->GetStreamResetHandler().OnSackReceived(chunk, nowMs);
			this->tcb->MaySendFastRetransmit();
			this->tcb->SendBufferedPackets(nowMs);

			// After sending: a queued message that expired on the way out leaves
			// nothing to wait for, and no SACK would come to tell.
			MaySendShutdownOrShutdownAckChunk();
		}

		void Association::HandleReceivedAnyForwardTsnChunk(const Packet* /*packet*/, const AnyForwardTsnChunk* chunk)
		{
			if (!ValidateHasTcb())
			{
				return;
			}

			if (!this->tcb->GetCapabilities().partialReliability)
			{
				auto packet = this->tcb->CreatePacket();

				AddAbortWithProtocolViolation(
				  packet.get(), false, "FORWARD-TSN or I_FORWARD-TSN chunk received but partial reliability is not negotiated");

				this->tcb->SendPacket(packet.get());

				this->deferrer.OnAssociationError(
				  Types::ErrorKind::PROTOCOL_VIOLATION,
				  "received FORWARD-TSN or I-FORWARD-TSN chunk but partial reliability is not negotiated");

				return;
			}

			auto& reassemblyQueue      = this->tcb->GetReassemblyQueue();
			const auto newCumulativeTsn = chunk->GetNewCumulativeTsn();
			const auto skippedStreams   = chunk->GetSkippedStreams();

			// One the receive buffer cannot hold (while a stream reset holds
			// FORWARD-TSNs back) is ignored whole, so that the data tracker does
			// not acknowledge what the reassembly queue refused; the peer sends it
			// again.
			if (!reassemblyQueue.CanHandleForwardTsn(newCumulativeTsn, skippedStreams.size()))
			{
				SV_WARN_TAG(sctp, "ignoring FORWARD-TSN chunk, receive buffer full");
			}
			else if (this->tcb->GetDataTracker().HandleForwardTsn(newCumulativeTsn))
			{
				reassemblyQueue.HandleForwardTsn(newCumulativeTsn, skippedStreams);

				this->tcb->GetStreamResetHandler().MayPerformDeferredReset();
			}

			MayDeliverMessages();
		}

		void Association::HandleReceivedHeartbeatRequestChunk(const Packet* /*packet*/, const HeartbeatRequestChunk* chunk)
		{
			if (!ValidateHasTcb())
			{
				return;
			}

			// The parameters are echoed unchanged; ones that cannot fit into a
			// packet of ours (the peer may have a larger MTU, or lie) are left
			// out and the HEARTBEAT ACK goes without them.
			if (Packet::CommonHeaderLength + chunk->GetLength() > this->tcb->GetMaxPacketLength())
			{
				SV_WARN_TAG(
				  sctp,
				  "HEARTBEAT chunk too large to be echoed [length:%zu], answering without its parameters",
				  chunk->GetLength());

				auto packet = this->tcb->CreatePacket();
				auto* ack   = packet->BuildChunkInPlace<HeartbeatAckChunk>();

				ack->Consolidate();

				this->tcb->SendPacket(packet.get());

				return;
			}

			this->tcb->GetHeartbeatHandler().HandleReceivedHeartbeatRequestChunk(chunk);
		}

		void Association::HandleReceivedHeartbeatAckChunk(const Packet* /*packet*/, const HeartbeatAckChunk* chunk)
		{
			if (!ValidateHasTcb())
			{
				return;
			}

			this->tcb->GetHeartbeatHandler().HandleReceivedHeartbeatAckChunk(chunk);
		}

		void Association::HandleReceivedReConfigChunk(const Packet* /*packet*/, const ReConfigChunk* chunk)
		{
			if (!ValidateHasTcb())
			{
				return;
			}

			this->tcb->GetStreamResetHandler().HandleReceivedReConfigChunk(chunk);

			MaySendResetStreamsRequest();

			this->tcb->SendBufferedPackets(this->shared->GetTimeMs());

			MayDeliverMessages();

			// An answer that ends a reset releases the messages held on its
			// streams; those that expired meanwhile are dropped on the way out
			// and nothing may be sent at all. No SACK would then come to run the
			// shutdown step, so it runs here.
			MaySendShutdownOrShutdownAckChunk();
		}

		void Association::HandleReceivedOperationErrorChunk(const Packet* /*packet*/, const OperationErrorChunk* chunk)
		{
			const auto text = ErrorCausesToString(chunk);

			if (!this->tcb)
			{
				SV_DEBUG_TAG(
				  sctp, "received OPERATION-ERROR chunk on a association with no TCB, ignoring: %s", text.c_str());

				return;
			}

			SV_WARN_TAG(sctp, "received OPERATION-ERROR chunk: %s", text.c_str());

			this->deferrer.OnAssociationError(Types::ErrorKind::PEER_REPORTED, text);
		}

		void Association::HandleReceivedAbortAssociationChunk(const Packet* packet, const AbortAssociationChunk* chunk)
		{
			const auto text = ErrorCausesToString(chunk);

			if (!this->tcb)
			{
				// The peer refused our INIT: give up now instead of repeating the
				// INIT until T1-init runs out.
				if (IsAbortAnsweringOurInit(packet->GetVerificationTag(), chunk->GetT()))
				{
					SV_DEBUG_TAG(sctp, "received ABORT chunk answering our INIT, closing association: %s", text.c_str());

					InternalClose(Types::ErrorKind::PEER_REPORTED, text);

					return;
				}

				SV_DEBUG_TAG(sctp, "received ABORT chunk on a association with no TCB, ignoring: %s", text.c_str());

				return;
			}

			SV_DEBUG_TAG(sctp, "received ABORT chunk, closing association: %s", text.c_str());

			InternalClose(Types::ErrorKind::PEER_REPORTED, text);
		}

		bool Association::HandleReceivedUnknownChunk(const Packet* /*packet*/, const Chunk* chunk)
		{
			const auto type   = static_cast<uint8_t>(chunk->GetType());
			const auto action = chunk->GetActionForUnknownChunkType();
			const bool goOn   = (type & 0x80u) != 0u;

			if (!goOn)
			{
				SV_WARN_TAG(
				  sctp,
				  "chunk with unknown type %u received, skipping further processing of chunks in the packet",
				  type);
			}
			else
			{
				SV_DEBUG_TAG(sctp, "ignoring received chunk with unknown type %u", type);
			}

			if (
			  action == Chunk::ActionForUnknownChunkType::STOP_AND_REPORT ||
			  action == Chunk::ActionForUnknownChunkType::SKIP_AND_REPORT)
			{
				this->deferrer.OnAssociationError(
				  Types::ErrorKind::PARSE_FAILED, "unknown chunk with type indicating it should be reported");

				if (this->tcb)
				{
					auto packet          = this->tcb->CreatePacket();
					auto* operationError = packet->BuildChunkInPlace<OperationErrorChunk>();
					auto* cause = operationError->BuildErrorCauseInPlace<UnrecognizedChunkTypeErrorCause>();

					// The chunk is reported as received, cut to what fits into one
					// packet of ours.
					const size_t room =
					  cause->GetAvailableLength() > UnrecognizedChunkTypeErrorCause::HeaderLength
					    ? (cause->GetAvailableLength() - UnrecognizedChunkTypeErrorCause::HeaderLength) &
					        ~static_cast<size_t>(3u)
					    : 0u;
					const size_t length = std::min<size_t>({ chunk->GetLength(), room, 65528u });

					cause->SetUnrecognizedChunk(chunk->GetBuffer(), static_cast<uint16_t>(length));
					cause->Consolidate();
					operationError->Consolidate();

					this->tcb->SendPacket(packet.get());
				}
			}

			return goOn;
		}
	} // namespace SCTP
} // namespace RTC
