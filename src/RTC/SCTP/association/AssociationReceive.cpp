#define SV_CLASS "RTC::SCTP::Association"

// The way in for a received packet: whether a transport should hand it to
// this association at all, its parsing, the checksum and verification tag
// rules (RFC 9260 section 8.5) that decide whether it is ours, and the
// hand-over of each of its chunks to the handler of its type.

#include "RTC/SCTP/association/Association.hpp"
#include "Logger.hpp"
#include "RTC/SCTP/packet/Packet.hpp"
#include "RTC/SCTP/packet/chunks/AbortAssociationChunk.hpp"
#include "RTC/SCTP/packet/chunks/AnyDataChunk.hpp"
#include "RTC/SCTP/packet/chunks/AnyForwardTsnChunk.hpp"
#include "RTC/SCTP/packet/chunks/CookieAckChunk.hpp"
#include "RTC/SCTP/packet/chunks/CookieEchoChunk.hpp"
#include "RTC/SCTP/packet/chunks/HeartbeatAckChunk.hpp"
#include "RTC/SCTP/packet/chunks/HeartbeatRequestChunk.hpp"
#include "RTC/SCTP/packet/chunks/InitAckChunk.hpp"
#include "RTC/SCTP/packet/chunks/InitChunk.hpp"
#include "RTC/SCTP/packet/chunks/OperationErrorChunk.hpp"
#include "RTC/SCTP/packet/chunks/ReConfigChunk.hpp"
#include "RTC/SCTP/packet/chunks/SackChunk.hpp"
#include "RTC/SCTP/packet/chunks/ShutdownAckChunk.hpp"
#include "RTC/SCTP/packet/chunks/ShutdownChunk.hpp"
#include "RTC/SCTP/packet/chunks/ShutdownCompleteChunk.hpp"
#include "RTC/SCTP/packet/parameters/ZeroChecksumAcceptableParameter.hpp"
#include "SolvarienError.hpp"

namespace RTC
{
	namespace SCTP
	{
		bool Association::AcceptsPacket(const uint8_t* data, size_t len) const
		{
			const std::unique_ptr<Packet> packet(Packet::Parse(data, len));

			// Anyone can compute a CRC-32C: a valid checksum tells nothing of
			// who sent the packet, the verification tag does.
			if (!packet || !ChecksumAccepted(packet.get()))
			{
				return false;
			}

			const uint32_t v = packet->GetVerificationTag();

			if (v == 0u)
			{
				const Chunk* firstChunk = packet->GetChunkAt(0);

				if (
				  packet->GetChunksCount() != 1u || !firstChunk || firstChunk->HasUnknownType() ||
				  firstChunk->GetType() != Chunk::ChunkType::INIT || this->state == State::CLOSED)
				{
					return false;
				}

				// Only an INIT that gets an INIT-ACK: one that is discarded or
				// refused with an ABORT is nobody to learn from.
				const auto* init = static_cast<const InitChunk*>(firstChunk);

				return init->GetInitiateTag() != 0u && init->GetNumberOfOutboundStreams() != 0u &&
				       init->GetNumberOfInboundStreams() != 0u;
			}

			if (this->tcb)
			{
				return v == this->tcb->GetLocalVerificationTag();
			}

			// Before a block exists our tag is the one of our INIT, which the
			// peer's INIT-ACK carries.
			return this->preTcbVerificationTag != 0u && v == this->preTcbVerificationTag;
		}

		void Association::ReceiveSctpData(const uint8_t* data, size_t len)
		{
			++this->rxPacketsCount;

			if (this->connectOnFirstPacket)
			{
				MayConnect();
			}

			const AssociationListenerDeferrer::ScopedDeferrer scopedDeferrer(this->deferrer);

			std::unique_ptr<Packet> packet(Packet::Parse(data, len));

			if (!packet)
			{
				SV_WARN_TAG(sctp, "failed to parse received SCTP packet");

				this->deferrer.OnAssociationError(Types::ErrorKind::PARSE_FAILED, "failed to parse received SCTP packet");

				AssertIsConsistent();

				return;
			}

			// Whatever a peer sends, a failure to build an answer must not escape
			// into the transport: the packet is given up and the association
			// keeps its state.
			try
			{
				HandleReceivedPacket(packet.get());
			}
			catch (const SolvarienError& error)
			{
				SV_WARN_TAG(sctp, "failed to handle received SCTP packet: %s", error.what());

				this->deferrer.OnAssociationError(
				  Types::ErrorKind::PARSE_FAILED, "failed to handle received SCTP packet");
			}

			AssertIsConsistent();
		}

		void Association::HandleReceivedPacket(const Packet* packet)
		{
			if (!ValidateReceivedPacket(packet))
			{
				SV_WARN_TAG(sctp, "packet verification failed, discarded");

				return;
			}

			MaySendShutdownOnPacketReceived(packet);

			for (auto it = packet->ChunksBegin(); it != packet->ChunksEnd(); ++it)
			{
				if (!HandleReceivedChunk(packet, *it))
				{
					break;
				}
			}

			if (this->tcb)
			{
				this->tcb->GetDataTracker().ObservePacketEnd();
				this->tcb->MaySendSackChunk();
			}
		}

		bool Association::ChecksumAccepted(const Packet* packet) const
		{
			const bool zeroChecksumAccepted =
			  this->options.zeroChecksumAlternateErrorDetectionMethod !=
			    static_cast<uint32_t>(ZeroChecksumAcceptableParameter::AlternateErrorDetectionMethod::NONE) &&
			  packet->GetChecksum() == 0u;

			return zeroChecksumAccepted || packet->ValidateCRC32cChecksum();
		}

		bool Association::ValidateReceivedPacket(const Packet* packet)
		{
			const uint32_t v        = packet->GetVerificationTag();
			const uint32_t l        = this->tcb ? this->tcb->GetLocalVerificationTag() : 0u;
			const size_t n          = packet->GetChunksCount();
			const Chunk* firstChunk = packet->GetChunkAt(0);
			const int t             = firstChunk ? static_cast<int>(firstChunk->GetType()) : -1;

			if (!ChecksumAccepted(packet))
			{
				SV_WARN_TAG(sctp, "invalid CRC32c checksum, packet discarded");

				this->deferrer.OnAssociationError(Types::ErrorKind::PARSE_FAILED, "invalid CRC32c checksum");

				return false;
			}

			if (v == 0u)
			{
				if (n == 1u && t == static_cast<int>(Chunk::ChunkType::INIT))
				{
					return true;
				}

				SV_WARN_TAG(
				  sctp,
				  "packet with verification tag 0 must have a single chunk and it must be an INIT chunk, packet discarded");

				this->deferrer.OnAssociationError(
				  Types::ErrorKind::PARSE_FAILED,
				  "packet with verification tag 0 must have a single chunk and it must be an INIT chunk");

				return false;
			}

			if (n == 1u && t == static_cast<int>(Chunk::ChunkType::ABORT))
			{
				const bool tBit = static_cast<const AbortAssociationChunk*>(firstChunk)->GetT();

				if (LoneChunkTagMatches(v, tBit) || IsAbortAnsweringOurInit(v, tBit))
				{
					return true;
				}

				SV_WARN_TAG(sctp, "received ABORT chunk has invalid verification tag %u, packet discarded", v);

				this->deferrer.OnAssociationError(
				  Types::ErrorKind::PARSE_FAILED, "received packet with ABORT chunk has invalid verification tag");

				return false;
			}

			if (t == static_cast<int>(Chunk::ChunkType::INIT_ACK))
			{
				if (v == this->preTcbVerificationTag)
				{
					return true;
				}

				SV_WARN_TAG(
				  sctp,
				  "received INIT-ACK chunk has invalid verification tag %u (should be %u), packet discarded",
				  v,
				  this->preTcbVerificationTag);

				this->deferrer.OnAssociationError(
				  Types::ErrorKind::PARSE_FAILED, "received packet with INIT-ACK chunk has invalid verification tag");

				return false;
			}

			if (t == static_cast<int>(Chunk::ChunkType::COOKIE_ECHO))
			{
				return true;
			}

			if (n == 1u && t == static_cast<int>(Chunk::ChunkType::SHUTDOWN_COMPLETE))
			{
				if (LoneChunkTagMatches(v, static_cast<const ShutdownCompleteChunk*>(firstChunk)->GetT()))
				{
					return true;
				}

				SV_WARN_TAG(
				  sctp, "received SHUTDOWN-COMPLETE chunk has invalid verification tag %u, packet discarded", v);

				this->deferrer.OnAssociationError(
				  Types::ErrorKind::PARSE_FAILED,
				  "received packet with SHUTDOWN-COMPLETE chunk has invalid verification tag");

				return false;
			}

			// Without a transmission control block a SHUTDOWN ACK is out of the
			// blue, whatever its tag: typically the peer repeats it because our
			// SHUTDOWN COMPLETE was lost after we closed. It is answered (RFC 9260
			// section 8.4), or the peer could only give up on a shutdown that has
			// in fact completed.
			if (!this->tcb && n == 1u && t == static_cast<int>(Chunk::ChunkType::SHUTDOWN_ACK))
			{
				return true;
			}

			if (v == l)
			{
				return true;
			}

			SV_WARN_TAG(sctp, "received packet has invalid verification tag %u (should be %u), packet discarded", v, l);

			this->deferrer.OnAssociationError(Types::ErrorKind::PARSE_FAILED, "packet has invalid verification tag");

			return false;
		}

		// A lone ABORT or SHUTDOWN COMPLETE: with the T bit the tag is the
		// one we gave the peer... reflected, i.e. the peer's own.
		bool Association::LoneChunkTagMatches(uint32_t verificationTag, bool tBit) const
		{
			if (!tBit)
			{
				return verificationTag == (this->tcb ? this->tcb->GetLocalVerificationTag() : 0u);
			}

			return !this->tcb || verificationTag == this->tcb->GetRemoteVerificationTag();
		}

		bool Association::IsAbortAnsweringOurInit(uint32_t verificationTag, bool tBit) const
		{
			// Before a transmission control block exists the only tag a peer can
			// know is the Initiate Tag of our INIT, and an answer to an INIT
			// carries it with the T bit clear (RFC 9260 sections 8.4 and 8.5.1).
			// Anything else (a made-up tag, or a reflected tag we cannot check)
			// is blind and must not tear the association down.
			return !this->tcb && this->state == State::COOKIE_WAIT && !tBit &&
			       verificationTag == this->preTcbVerificationTag;
		}

		bool Association::HandleReceivedChunk(const Packet* packet, const Chunk* chunk)
		{
			// Chunks of a known type that the codec could not read as such
			// (there is none today) are handled as unknown ones.
			if (chunk->HasUnknownType())
			{
				return HandleReceivedUnknownChunk(packet, chunk);
			}

			switch (chunk->GetType())
			{
				case Chunk::ChunkType::DATA:
				case Chunk::ChunkType::I_DATA:
				{
					HandleReceivedAnyDataChunk(packet, static_cast<const AnyDataChunk*>(chunk));

					return true;
				}

				case Chunk::ChunkType::INIT:
				{
					HandleReceivedInitChunk(packet, static_cast<const InitChunk*>(chunk));

					return true;
				}

				case Chunk::ChunkType::INIT_ACK:
				{
					HandleReceivedInitAckChunk(packet, static_cast<const InitAckChunk*>(chunk));

					return true;
				}

				case Chunk::ChunkType::SACK:
				{
					HandleReceivedSackChunk(packet, static_cast<const SackChunk*>(chunk));

					return true;
				}

				case Chunk::ChunkType::HEARTBEAT_REQUEST:
				{
					HandleReceivedHeartbeatRequestChunk(packet, static_cast<const HeartbeatRequestChunk*>(chunk));

					return true;
				}

				case Chunk::ChunkType::HEARTBEAT_ACK:
				{
					HandleReceivedHeartbeatAckChunk(packet, static_cast<const HeartbeatAckChunk*>(chunk));

					return true;
				}

				case Chunk::ChunkType::ABORT:
				{
					HandleReceivedAbortAssociationChunk(packet, static_cast<const AbortAssociationChunk*>(chunk));

					return true;
				}

				case Chunk::ChunkType::SHUTDOWN:
				{
					HandleReceivedShutdownChunk(packet, static_cast<const ShutdownChunk*>(chunk));

					return true;
				}

				case Chunk::ChunkType::SHUTDOWN_ACK:
				{
					HandleReceivedShutdownAckChunk(packet, static_cast<const ShutdownAckChunk*>(chunk));

					return true;
				}

				case Chunk::ChunkType::OPERATION_ERROR:
				{
					HandleReceivedOperationErrorChunk(packet, static_cast<const OperationErrorChunk*>(chunk));

					return true;
				}

				case Chunk::ChunkType::COOKIE_ECHO:
				{
					return HandleReceivedCookieEchoChunk(packet, static_cast<const CookieEchoChunk*>(chunk));
				}

				case Chunk::ChunkType::COOKIE_ACK:
				{
					HandleReceivedCookieAckChunk(packet, static_cast<const CookieAckChunk*>(chunk));

					return true;
				}

				case Chunk::ChunkType::SHUTDOWN_COMPLETE:
				{
					HandleReceivedShutdownCompleteChunk(packet, static_cast<const ShutdownCompleteChunk*>(chunk));

					return true;
				}

				case Chunk::ChunkType::RE_CONFIG:
				{
					HandleReceivedReConfigChunk(packet, static_cast<const ReConfigChunk*>(chunk));

					return true;
				}

				case Chunk::ChunkType::FORWARD_TSN:
				case Chunk::ChunkType::I_FORWARD_TSN:
				{
					HandleReceivedAnyForwardTsnChunk(packet, static_cast<const AnyForwardTsnChunk*>(chunk));

					return true;
				}

				default:
				{
					return HandleReceivedUnknownChunk(packet, chunk);
				}
			}
		}
	} // namespace SCTP
} // namespace RTC
