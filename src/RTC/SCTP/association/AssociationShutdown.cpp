#define SV_CLASS "RTC::SCTP::Association"

// The association's graceful shutdown (RFC 9260 section 9.2): SHUTDOWN,
// SHUTDOWN ACK and SHUTDOWN COMPLETE sent and received, the T2-shutdown
// timer, and the ABORT that ends a shutdown or a Close() for good.

#include "RTC/SCTP/association/Association.hpp"
#include "Logger.hpp"
#include "RTC/SCTP/packet/Packet.hpp"
#include "RTC/SCTP/packet/chunks/AbortAssociationChunk.hpp"
#include "RTC/SCTP/packet/chunks/ShutdownAckChunk.hpp"
#include "RTC/SCTP/packet/chunks/ShutdownChunk.hpp"
#include "RTC/SCTP/packet/chunks/ShutdownCompleteChunk.hpp"
#include "RTC/SCTP/packet/errorCauses/UserInitiatedAbortErrorCause.hpp"

namespace RTC
{
	namespace SCTP
	{
		void Association::SendAbortWithUserInitiatedCause(std::string_view reason)
		{
			AssertHasTcb();

			auto packet = this->tcb->CreatePacket();
			auto* abort = packet->BuildChunkInPlace<AbortAssociationChunk>();
			auto* cause = abort->BuildErrorCauseInPlace<UserInitiatedAbortErrorCause>();

			cause->SetUpperLayerAbortReason(reason);
			cause->Consolidate();
			abort->Consolidate();

			this->tcb->SendPacketWithChecksum(packet.get());
		}

		void Association::SendShutdownChunk()
		{
			AssertHasTcb();

			auto packet    = this->tcb->CreatePacket();
			auto* shutdown = packet->BuildChunkInPlace<ShutdownChunk>();

			shutdown->SetCumulativeTsnAck(this->tcb->GetDataTracker().GetLastCumulativeAckedTsn());
			shutdown->Consolidate();

			this->tcb->SendPacketWithChecksum(packet.get());
		}

		void Association::SendShutdownAckChunk()
		{
			AssertHasTcb();

			auto packet       = this->tcb->CreatePacket();
			auto* shutdownAck = packet->BuildChunkInPlace<ShutdownAckChunk>();

			shutdownAck->Consolidate();

			this->tcb->SendPacketWithChecksum(packet.get());

			this->t2ShutdownTimer->SetBaseTimeoutMs(this->tcb->GetCurrentRtoMs());
			this->t2ShutdownTimer->Start();
		}

		void Association::MaySendShutdownOrShutdownAckChunk()
		{
			AssertHasTcb();

			// Nothing in flight is not enough: a chunk declared lost and waiting
			// for its retransmission, an abandoned one still owed its
			// FORWARD-TSN, a gap-acked one the peer may still renege on, or a
			// message not yet (fully) sent would all be lost if the peer
			// completed the shutdown now. Only what the peer acknowledged
			// cumulatively is done with.
			if (!this->tcb->GetRetransmissionQueue().GetOutstandingData().IsEmpty() || !this->sendQueue.IsEmpty())
			{
				return;
			}

			if (this->state == State::SHUTDOWN_PENDING)
			{
				SendShutdownChunk();

				this->t2ShutdownTimer->SetBaseTimeoutMs(this->tcb->GetCurrentRtoMs());
				this->t2ShutdownTimer->Start();

				SetState(State::SHUTDOWN_SENT, "no more outstanding data");
			}
			else if (this->state == State::SHUTDOWN_RECEIVED)
			{
				SendShutdownAckChunk();

				SetState(State::SHUTDOWN_ACK_SENT, "no more outstanding data");
			}
		}

		void Association::MaySendShutdownOnPacketReceived(const Packet* packet)
		{
			if (this->state != State::SHUTDOWN_SENT)
			{
				return;
			}

			AssertHasTcb();

			for (auto it = packet->ChunksBegin(); it != packet->ChunksEnd(); ++it)
			{
				const auto type = (*it)->GetType();

				if (type == Chunk::ChunkType::DATA || type == Chunk::ChunkType::I_DATA)
				{
					SendShutdownChunk();

					this->t2ShutdownTimer->SetBaseTimeoutMs(this->tcb->GetCurrentRtoMs());
					this->t2ShutdownTimer->Start();

					return;
				}
			}
		}

		void Association::HandleReceivedShutdownChunk(const Packet* /*packet*/, const ShutdownChunk* chunk)
		{
			switch (this->state)
			{
				case State::ESTABLISHED:
				case State::SHUTDOWN_PENDING:
				case State::SHUTDOWN_RECEIVED:
				case State::SHUTDOWN_SENT:
				case State::SHUTDOWN_ACK_SENT:
				{
					HandleReceivedShutdownCumulativeTsnAck(chunk);

					break;
				}

				default:
				{
					return;
				}
			}

			switch (this->state)
			{
				case State::ESTABLISHED:
				case State::SHUTDOWN_PENDING:
				case State::SHUTDOWN_RECEIVED:
				{
					SetState(State::SHUTDOWN_RECEIVED, "SHUTDOWN received");

					// Until all of our data is acknowledged the normal data
					// transmission goes on: retransmissions and the messages
					// queued before, which a peer in SHUTDOWN-SENT acknowledges
					// with further SHUTDOWNs.
					this->tcb->SendBufferedPackets(this->shared->GetTimeMs());

					MaySendShutdownOrShutdownAckChunk();

					break;
				}

				case State::SHUTDOWN_SENT:
				{
					SendShutdownAckChunk();

					SetState(State::SHUTDOWN_ACK_SENT, "SHUTDOWN received");

					break;
				}

				case State::SHUTDOWN_ACK_SENT:
				{
					SendShutdownAckChunk();

					break;
				}

				default:
				{
					break;
				}
			}
		}

		void Association::HandleReceivedShutdownCumulativeTsnAck(const ShutdownChunk* chunk)
		{
			AssertHasTcb();

			const uint32_t cumulativeTsnAck = chunk->GetCumulativeTsnAck();

			if (!this->tcb->GetRetransmissionQueue().HandleReceivedCumulativeTsnAck(
			      this->shared->GetTimeMs(), cumulativeTsnAck))
			{
				// An old one (reordered, or repeated by the peer's T2 timer) is
				// normal; one beyond what we sent acknowledges nothing, as for a
				// SACK.
				SV_DEBUG_TAG(
				  sctp, "ignoring Cumulative TSN Ack %u of received SHUTDOWN chunk", cumulativeTsnAck);
			}
		}

		void Association::HandleReceivedShutdownAckChunk(const Packet* packet, const ShutdownAckChunk* /*chunk*/)
		{
			if (this->state == State::SHUTDOWN_SENT || this->state == State::SHUTDOWN_ACK_SENT)
			{
				AssertHasTcb();

				auto reply             = this->tcb->CreatePacket();
				auto* shutdownComplete = reply->BuildChunkInPlace<ShutdownCompleteChunk>();

				shutdownComplete->Consolidate();

				this->tcb->SendPacketWithChecksum(reply.get());

				InternalClose(Types::ErrorKind::SUCCESS, "");

				return;
			}

			// An out of the blue SHUTDOWN ACK.
			auto reply             = CreatePacketWithVerificationTag(packet->GetVerificationTag());
			auto* shutdownComplete = reply->BuildChunkInPlace<ShutdownCompleteChunk>();

			shutdownComplete->SetT(true);
			shutdownComplete->Consolidate();

			this->packetSender.SendPacket(reply.get(), /*writeChecksum*/ true);
		}

		void Association::HandleReceivedShutdownCompleteChunk(
		  const Packet* /*packet*/, const ShutdownCompleteChunk* /*chunk*/)
		{
			if (this->state != State::SHUTDOWN_ACK_SENT)
			{
				return;
			}

			InternalClose(Types::ErrorKind::SUCCESS, "");
		}

		void Association::OnT2ShutdownTimer(uint64_t& baseTimeoutMs, bool& /*stop*/)
		{
			SV_DEBUG_TAG(
			  sctp,
			  "%s timer has expired [expirations:%zu, maxRestarts:%s]",
			  this->t2ShutdownTimer->GetLabel().c_str(),
			  static_cast<size_t>(this->t2ShutdownTimer->GetExpirationCount()),
			  TransmissionControlBlock::MaxRestartsToString(this->t2ShutdownTimer.get()).c_str());

			AssertState({ State::SHUTDOWN_SENT, State::SHUTDOWN_ACK_SENT });
			AssertHasTcb();

			const AssociationListenerDeferrer::ScopedDeferrer scopedDeferrer(this->deferrer);

			if (this->t2ShutdownTimer->IsRunning())
			{
				if (this->state == State::SHUTDOWN_ACK_SENT)
				{
					// Sending it restarts the timer; the expiry handling below
					// restarts it again with the backed-off duration.
					auto packet       = this->tcb->CreatePacket();
					auto* shutdownAck = packet->BuildChunkInPlace<ShutdownAckChunk>();

					shutdownAck->Consolidate();

					this->tcb->SendPacketWithChecksum(packet.get());
				}
				else
				{
					SendShutdownChunk();
				}

				AssertIsConsistent();

				baseTimeoutMs = this->tcb->GetCurrentRtoMs();

				return;
			}

			SendAbortWithUserInitiatedCause("too many retransmissions of SHUTDOWN chunk");

			InternalClose(Types::ErrorKind::TOO_MANY_RETRIES, "no SHUTDOWN-ACK chunk received");

			AssertIsConsistent();
		}
	} // namespace SCTP
} // namespace RTC
