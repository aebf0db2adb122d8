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

			this->packetSender.SendPacket(packet.get(), /*writeChecksum*/ true);
		}

		void Association::SendShutdownChunk()
		{
			AssertHasTcb();

			auto packet    = this->tcb->CreatePacket();
			auto* shutdown = packet->BuildChunkInPlace<ShutdownChunk>();

			shutdown->SetCumulativeTsnAck(this->tcb->GetDataTracker().GetLastCumulativeAckedTsn());
			shutdown->Consolidate();

			this->packetSender.SendPacket(packet.get(), /*writeChecksum*/ true);
		}

		void Association::SendShutdownAckChunk()
		{
			AssertHasTcb();

			auto packet       = this->tcb->CreatePacket();
			auto* shutdownAck = packet->BuildChunkInPlace<ShutdownAckChunk>();

			shutdownAck->Consolidate();

			this->packetSender.SendPacket(packet.get(), /*writeChecksum*/ true);

			this->t2ShutdownTimer->SetBaseTimeoutMs(this->tcb->GetCurrentRtoMs());
			this->t2ShutdownTimer->Start();
		}

		void Association::MaySendShutdownOrShutdownAckChunk()
		{
			AssertHasTcb();

			if (this->tcb->GetRetransmissionQueue().GetUnackedItems() != 0u)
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

		void Association::HandleReceivedShutdownChunk(const Packet* /*packet*/, const ShutdownChunk* /*chunk*/)
		{
			switch (this->state)
			{
				case State::ESTABLISHED:
				case State::SHUTDOWN_PENDING:
				{
					SetState(State::SHUTDOWN_RECEIVED, "SHUTDOWN received");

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

		void Association::HandleReceivedShutdownAckChunk(const Packet* packet, const ShutdownAckChunk* /*chunk*/)
		{
			if (this->state == State::SHUTDOWN_SENT || this->state == State::SHUTDOWN_ACK_SENT)
			{
				AssertHasTcb();

				auto reply             = this->tcb->CreatePacket();
				auto* shutdownComplete = reply->BuildChunkInPlace<ShutdownCompleteChunk>();

				shutdownComplete->Consolidate();

				this->packetSender.SendPacket(reply.get(), /*writeChecksum*/ true);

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

					this->packetSender.SendPacket(packet.get(), /*writeChecksum*/ true);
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
