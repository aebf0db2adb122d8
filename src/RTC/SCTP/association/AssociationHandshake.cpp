#define SV_CLASS "RTC::SCTP::Association"

// The association's handshake (RFC 9260 section 5): our INIT and its
// timer, the answers to a received INIT, INIT ACK, COOKIE ECHO and COOKIE
// ACK, the collision and restart cases, and the creation of the
// transmission control block that ends it.

#include "RTC/SCTP/association/Association.hpp"
#include "Logger.hpp"
#include "RTC/SCTP/association/StateCookie.hpp"
#include "RTC/SCTP/packet/Packet.hpp"
#include "RTC/SCTP/packet/chunks/CookieAckChunk.hpp"
#include "RTC/SCTP/packet/chunks/CookieEchoChunk.hpp"
#include "RTC/SCTP/packet/chunks/InitAckChunk.hpp"
#include "RTC/SCTP/packet/chunks/InitChunk.hpp"
#include "RTC/SCTP/packet/chunks/OperationErrorChunk.hpp"
#include "RTC/SCTP/packet/chunks/ShutdownAckChunk.hpp"
#include "RTC/SCTP/packet/errorCauses/CookieReceivedWhileShuttingDownErrorCause.hpp"
#include "RTC/SCTP/packet/errorCauses/StaleCookieErrorCause.hpp"
#include "RTC/SCTP/packet/parameters/ForwardTsnSupportedParameter.hpp"
#include "RTC/SCTP/packet/parameters/StateCookieParameter.hpp"
#include "RTC/SCTP/packet/parameters/SupportedExtensionsParameter.hpp"
#include "RTC/SCTP/packet/parameters/ZeroChecksumAcceptableParameter.hpp"
#include "Utils.hpp"
#include <algorithm>
#include <functional>
#include <vector>

namespace RTC
{
	namespace SCTP
	{
		void Association::SendInitChunk()
		{
			auto packet = CreatePacket();
			auto* init  = packet->BuildChunkInPlace<InitChunk>();

			init->SetInitiateTag(this->preTcbVerificationTag);
			init->SetAdvertisedReceiverWindowCredit(static_cast<uint32_t>(this->options.maxReceiverWindowSize));
			init->SetNumberOfOutboundStreams(this->options.announcedMaxOutboundStreams);
			init->SetNumberOfInboundStreams(this->options.announcedMaxInboundStreams);
			init->SetInitialTsn(this->preTcbInitialTsn);

			AddCapabilitiesParametersToInitOrInitAckChunk(init);

			init->Consolidate();

			this->packetSender.SendPacket(packet.get(), /*writeChecksum*/ true);
		}

		void Association::AddCapabilitiesParametersToInitOrInitAckChunk(AnyInitChunk* chunk) const
		{
			auto* supportedExtensions = chunk->BuildParameterInPlace<SupportedExtensionsParameter>();

			supportedExtensions->AddChunkType(Chunk::ChunkType::RE_CONFIG);

			if (this->options.enablePartialReliability)
			{
				supportedExtensions->AddChunkType(Chunk::ChunkType::FORWARD_TSN);
			}

			if (this->options.enableMessageInterleaving)
			{
				supportedExtensions->AddChunkType(Chunk::ChunkType::I_DATA);
				supportedExtensions->AddChunkType(Chunk::ChunkType::I_FORWARD_TSN);
			}

			supportedExtensions->Consolidate();

			if (this->options.enablePartialReliability)
			{
				auto* forwardTsnSupported = chunk->BuildParameterInPlace<ForwardTsnSupportedParameter>();

				forwardTsnSupported->Consolidate();
			}

			const auto method = static_cast<ZeroChecksumAcceptableParameter::AlternateErrorDetectionMethod>(
			  this->options.zeroChecksumAlternateErrorDetectionMethod);

			if (method != ZeroChecksumAcceptableParameter::AlternateErrorDetectionMethod::NONE)
			{
				auto* zeroChecksum = chunk->BuildParameterInPlace<ZeroChecksumAcceptableParameter>();

				zeroChecksum->SetAlternateErrorDetectionMethod(method);
				zeroChecksum->Consolidate();
			}
		}

		void Association::HandleReceivedInitChunk(const Packet* /*packet*/, const InitChunk* chunk)
		{
			if (chunk->GetInitiateTag() == 0u)
			{
				SV_WARN_TAG(sctp, "invalid value 0 in Initiate Tag in received INIT chunk, packet discarded");

				return;
			}

			if (chunk->GetNumberOfOutboundStreams() == 0u || chunk->GetNumberOfInboundStreams() == 0u)
			{
				SV_WARN_TAG(
				  sctp,
				  "invalid number of outbound streams or number of inbound streams in received INIT chunk, aborting association");

				RefuseInitWithoutStreams(chunk);

				return;
			}

			if (this->state == State::SHUTDOWN_ACK_SENT)
			{
				SV_DEBUG_TAG(sctp, "INIT chunk received in SHUTDOWN_ACK_SENT state, retransmitting SHUTDOWN-ACK chunk");

				SendShutdownAckChunk();

				return;
			}

			if (this->state == State::CLOSED)
			{
				SV_WARN_TAG(sctp, "ignoring INIT chunk received in CLOSED state");

				return;
			}

			uint32_t localVerificationTag;
			uint32_t localInitialTsn;
			uint64_t tieTag{ 0u };

			if (this->state == State::NEW)
			{
				SV_DEBUG_TAG(sctp, "INIT chunk received in NEW state (normal scenario)");

				localVerificationTag = Utils::Crypto::GetRandomUInt<uint32_t>(1u, 4294967295u);
				localInitialTsn      = Utils::Crypto::GetRandomUInt<uint32_t>(0u, 4294967295u);
			}
			// Until our COOKIE ECHO is answered (also while a shutdown the owner
			// asked for waits for that answer) the peer may never have had the
			// association: its INIT starts its side of the same set-up (RFC 9260
			// section 5.2.1). From the COOKIE ACK on it is a restart (section
			// 5.2.2).
			else if (this->state == State::COOKIE_WAIT || this->state == State::COOKIE_ECHOED)
			{
				SV_DEBUG_TAG(sctp, "INIT chunk received after sending INIT chunk (collision, no problem)");

				localVerificationTag = this->preTcbVerificationTag;
				localInitialTsn      = this->preTcbInitialTsn;
			}
			else
			{
				AssertHasTcb();

				SV_DEBUG_TAG(sctp, "INIT chunk received (probably peer restarted)");

				localVerificationTag = Utils::Crypto::GetRandomUInt<uint32_t>(1u, 4294967295u);
				localInitialTsn      = Utils::Crypto::GetRandomUInt<uint32_t>(0u, 4294967295u);
				tieTag               = this->tcb->GetTieTag();
			}

			SV_DEBUG_TAG(
			  sctp,
			  "initiating association [localVerificationTag:%u, localInitialTsn:%u, remoteVerificationTag:%u, remoteInitialTsn:%u]",
			  localVerificationTag,
			  localInitialTsn,
			  chunk->GetInitiateTag(),
			  chunk->GetInitialTsn());

			SendInitAckChunk(chunk, localVerificationTag, localInitialTsn, tieTag);
		}

		void Association::RefuseInitWithoutStreams(const InitChunk* chunk)
		{
			// The answer to an INIT carries that INIT's Initiate Tag with the T
			// bit clear (RFC 9260 section 8.4, rule 3): a packet with tag 0 must
			// hold a lone INIT, so peers drop anything else sent with it.
			auto packet = CreatePacketWithVerificationTag(chunk->GetInitiateTag());

			AddAbortWithProtocolViolation(
			  packet.get(),
			  false,
			  "invalid value 0 in number of outbound streams or number of inbound streams in received INIT chunk");

			this->packetSender.SendPacket(packet.get(), /*writeChecksum*/ true);

			// Anybody can send an INIT: an established association is not
			// torn down by one, only told about it.
			if (this->tcb)
			{
				this->deferrer.OnAssociationError(
				  Types::ErrorKind::PROTOCOL_VIOLATION, "received invalid INIT chunk");
			}
			else
			{
				InternalClose(Types::ErrorKind::PROTOCOL_VIOLATION, "received invalid INIT chunk");
			}
		}

		// The INIT ACK carries our side's parameters and, in the state cookie,
		// all we need to build the association when the COOKIE ECHO comes back.
		void Association::SendInitAckChunk(
		  const InitChunk* chunk, uint32_t localVerificationTag, uint32_t localInitialTsn, uint64_t tieTag)
		{
			const auto peerCapabilities = Capabilities::Factory(chunk);
			const auto negotiated       = NegotiatedCapabilities::Factory(this->options, peerCapabilities);

			auto packet  = CreatePacketWithVerificationTag(chunk->GetInitiateTag());
			auto* initAck = packet->BuildChunkInPlace<InitAckChunk>();

			initAck->SetInitiateTag(localVerificationTag);
			initAck->SetAdvertisedReceiverWindowCredit(static_cast<uint32_t>(this->options.maxReceiverWindowSize));
			initAck->SetNumberOfOutboundStreams(this->options.announcedMaxOutboundStreams);
			initAck->SetNumberOfInboundStreams(this->options.announcedMaxInboundStreams);
			initAck->SetInitialTsn(localInitialTsn);

			auto* cookieParameter = initAck->BuildParameterInPlace<StateCookieParameter>();

			if (this->options.requireAuthenticatedCookie)
			{
				cookieParameter->WriteStateCookieInPlace(
				  localVerificationTag,
				  chunk->GetInitiateTag(),
				  localInitialTsn,
				  chunk->GetInitialTsn(),
				  chunk->GetAdvertisedReceiverWindowCredit(),
				  tieTag,
				  peerCapabilities,
				  this->shared->GetTimeMs(),
				  this->cookieMacKey.data(),
				  this->cookieMacKey.size());
			}
			else
			{
				cookieParameter->WriteStateCookieInPlace(
				  localVerificationTag,
				  chunk->GetInitiateTag(),
				  localInitialTsn,
				  chunk->GetInitialTsn(),
				  chunk->GetAdvertisedReceiverWindowCredit(),
				  tieTag,
				  peerCapabilities,
				  0u,
				  nullptr,
				  0u);
			}

			cookieParameter->Consolidate();

			AddCapabilitiesParametersToInitOrInitAckChunk(initAck);

			initAck->Consolidate();

			this->packetSender.SendPacket(packet.get(), /*writeChecksum*/ !negotiated.zeroChecksum);
		}

		void Association::HandleReceivedInitAckChunk(const Packet* /*packet*/, const InitAckChunk* chunk)
		{
			if (this->state != State::COOKIE_WAIT)
			{
				SV_DEBUG_TAG(sctp, "ignoring INIT-ACK chunk when not in COOKIE_WAIT state");

				return;
			}

			const auto* cookieParameter = chunk->GetFirstParameterOfType<StateCookieParameter>();

			// The cookie is echoed back in a COOKIE ECHO, possibly with a COOKIE
			// ACK in front of it: one that cannot fit into a packet of ours is
			// refused like a missing one.
			const bool cookieFits =
			  cookieParameter && Packet::CommonHeaderLength + CookieAckChunk::HeaderLength +
			                         CookieEchoChunk::HeaderLength +
			                         Utils::Byte::PadTo4Bytes(cookieParameter->GetCookieLength()) <=
			                       this->maxPacketLength;

			if (!cookieParameter || !cookieParameter->HasCookie() || !cookieFits)
			{
				SV_WARN_TAG(sctp, "ignoring INIT-ACK chunk without StateCookieParameter or without cookie");

				auto packet = CreatePacketWithVerificationTag(this->preTcbVerificationTag);

				AddAbortWithProtocolViolation(
				  packet.get(), true, "INIT-ACK without State Cookie parameter or without cookie");

				this->packetSender.SendPacket(packet.get(), /*writeChecksum*/ true);

				InternalClose(Types::ErrorKind::PROTOCOL_VIOLATION, "received INIT-ACK chunk doesn't contain a cookie");

				return;
			}

			this->peerImplementation = StateCookie::DetermineSctpImplementation(
			  cookieParameter->GetCookie(), cookieParameter->GetCookieLength());

			this->t1InitTimer->Stop();

			const auto peerCapabilities = Capabilities::Factory(chunk);
			const auto negotiated       = NegotiatedCapabilities::Factory(this->options, peerCapabilities);

			this->sendQueue.Reset();

			const uint64_t tieTag = Utils::Crypto::rng();

			CreateTransmissionControlBlock(
			  this->preTcbVerificationTag,
			  chunk->GetInitiateTag(),
			  this->preTcbInitialTsn,
			  chunk->GetInitialTsn(),
			  chunk->GetAdvertisedReceiverWindowCredit(),
			  tieTag,
			  negotiated);

			SetState(State::COOKIE_ECHOED, "INIT-ACK received");

			this->tcb->SetRemoteStateCookie(std::vector<uint8_t>(
			  cookieParameter->GetCookie(), cookieParameter->GetCookie() + cookieParameter->GetCookieLength()));

			this->tcb->SendBufferedPackets(this->shared->GetTimeMs());

			this->t1CookieTimer->Start();

			this->deferrer.OnAssociationConnecting();
		}

		bool Association::HandleReceivedCookieEchoChunk(const Packet* packet, const CookieEchoChunk* chunk)
		{
			// A closed association answers no INIT, so a cookie that reaches it
			// was issued before it closed: a duplicate or a late copy of a
			// handshake the close ended (e.g. delayed past the SHUTDOWN
			// COMPLETE). Taking it would bring back an association the owner was
			// told had closed, to a peer that has closed too, and deliver again
			// the DATA bundled with it, which was delivered long ago.
			if (this->state == State::CLOSED)
			{
				SV_WARN_TAG(sctp, "ignoring COOKIE-ECHO chunk received in CLOSED state");

				return false;
			}

			if (!chunk->HasCookie())
			{
				SV_WARN_TAG(sctp, "ignoring invalid COOKIE-ECHO chunk without cookie");

				this->deferrer.OnAssociationError(
				  Types::ErrorKind::PARSE_FAILED, "received COOKIE-ECHO chunk has no cookie");

				return false;
			}

			std::unique_ptr<StateCookie> cookie(StateCookie::Parse(chunk->GetCookie(), chunk->GetCookieLength()));

			if (!cookie)
			{
				SV_WARN_TAG(sctp, "failed to parse cookie in received COOKIE-ECHO chunk");

				this->deferrer.OnAssociationError(
				  Types::ErrorKind::PARSE_FAILED, "received COOKIE-ECHO chunk with invalid cookie");

				return false;
			}

			if (this->options.requireAuthenticatedCookie && !VerifyReceivedStateCookie(cookie.get()))
			{
				return false;
			}

			if (this->tcb)
			{
				if (!HandleReceivedCookieEchoChunkWithTcb(packet, cookie.get()))
				{
					return false;
				}
			}
			else if (packet->GetVerificationTag() != cookie->GetLocalVerificationTag())
			{
				SV_WARN_TAG(sctp, "received COOKIE-ECHO chunk with invalid verification tag");

				this->deferrer.OnAssociationError(
				  Types::ErrorKind::PARSE_FAILED, "received COOKIE-ECHO chunk with invalid verification tag");

				return false;
			}

			this->t1InitTimer->Stop();
			this->t1CookieTimer->Stop();

			MayEstablishOnCookieEcho();

			if (!this->tcb)
			{
				CreateTransmissionControlBlockFromCookie(cookie.get());
			}

			this->tcb->SendBufferedPackets(this->shared->GetTimeMs(), /*addCookieAckChunk*/ true);

			// A shutdown under way goes on from where the cookie left it (a block
			// made again from the cookie owes nothing).
			if (this->state == State::SHUTDOWN_PENDING || this->state == State::SHUTDOWN_RECEIVED)
			{
				MaySendShutdownOrShutdownAckChunk();
			}

			// What follows the cookie in the same packet belongs to the
			// association only if it carries the tag of the block now in use.
			return packet->GetVerificationTag() == this->tcb->GetLocalVerificationTag();
		}

		// A valid COOKIE ECHO establishes the association, unless it is
		// established already or a shutdown is under way.
		void Association::MayEstablishOnCookieEcho()
		{
			switch (this->state)
			{
				// A COOKIE ECHO seen again (the peer's T1-cookie retry, a duplicate,
				// the late cookie of an INIT collision) while a shutdown is under
				// way is only acknowledged: going back to ESTABLISHED would drop a
				// shutdown the owner asked for, or one the peer started, and no
				// SHUTDOWN would ever go out (RFC 9260 section 5.2.4: only
				// COOKIE-ECHOED moves to ESTABLISHED). A shutdown the owner asked
				// for stands even when the peer restarted; one the peer started
				// belonged to the association its restart ended.
				case State::SHUTDOWN_RECEIVED:
				{
					if (this->tcb)
					{
						break;
					}

					[[fallthrough]];
				}

				case State::NEW:
				case State::CLOSED:
				case State::COOKIE_WAIT:
				case State::COOKIE_ECHOED:
				{
					if (this->tcb)
					{
						this->tcb->ClearRemoteStateCookie();
					}

					SetState(State::ESTABLISHED, "COOKIE-ECHO received");

					this->deferrer.OnAssociationConnected();

					MayStartShutdownAskedWhileCookieEchoed();

					break;
				}

				// While our SHUTDOWN or SHUTDOWN ACK is outstanding (T2-shutdown
				// running) the shutdown goes on: the state stays, only the block
				// is made again if needed and the cookie is acknowledged.
				case State::ESTABLISHED:
				case State::SHUTDOWN_PENDING:
				case State::SHUTDOWN_SENT:
				case State::SHUTDOWN_ACK_SENT:
				{
					break;
				}
			}
		}

		// The cookie holds all that our INIT ACK promised: the block is made
		// from it, with a fresh tie tag.
		void Association::CreateTransmissionControlBlockFromCookie(const StateCookie* cookie)
		{
			this->sendQueue.Reset();

			const auto negotiated =
			  NegotiatedCapabilities::Factory(this->options, cookie->GetRemoteCapabilities());
			const uint64_t tieTag = Utils::Crypto::rng();

			CreateTransmissionControlBlock(
			  cookie->GetLocalVerificationTag(),
			  cookie->GetRemoteVerificationTag(),
			  cookie->GetLocalInitialTsn(),
			  cookie->GetRemoteInitialTsn(),
			  cookie->GetRemoteAdvertisedReceiverWindowCredit(),
			  tieTag,
			  negotiated);
		}

		bool Association::HandleReceivedCookieEchoChunkWithTcb(const Packet* packet, const StateCookie* cookie)
		{
			const uint32_t v = packet->GetVerificationTag();
			const uint32_t l = this->tcb->GetLocalVerificationTag();
			const uint32_t p = this->tcb->GetRemoteVerificationTag();
			const uint32_t c = cookie->GetRemoteVerificationTag();

			if (v == l && p == c)
			{
				return true;
			}

			if (v == l && p != c)
			{
				// Both sides started at the same time: the peer answered our INIT
				// with one tag, then sent its own INIT, which we answered with our
				// tag; this cookie is from that second set-up. Our block stays
				// (RFC 9260 section 5.2.4, action B): DATA already sent with our
				// COOKIE ECHO, which the peer drops with its late cookie, is then
				// retransmitted rather than lost. Only if the block cannot take the
				// peer's new TSN space, or holds TSNs a former instance of the peer
				// acknowledged (it took our cookie, then restarted, and its new INIT
				// met us before its answer did), is it made again from the cookie:
				// our TSNs then start over for the new peer.
				if (!this->tcb->AdoptPeerTagAndInitialTsn(c, cookie->GetRemoteInitialTsn()))
				{
					AbandonTransmissionControlBlock(SendQueueFate::KEPT);
				}

				return true;
			}

			if (v != l && p == c)
			{
				// A late cookie.
				return cookie->GetTieTag() != 0u;
			}

			if (cookie->GetTieTag() != this->tcb->GetTieTag())
			{
				return true;
			}

			// The peer restarted.
			if (this->state == State::SHUTDOWN_ACK_SENT)
			{
				auto reply = CreatePacketWithVerificationTag(c);
				auto* shutdownAck = reply->BuildChunkInPlace<ShutdownAckChunk>();

				shutdownAck->Consolidate();

				auto* operationError = reply->BuildChunkInPlace<OperationErrorChunk>();
				auto* cause          = operationError->BuildErrorCauseInPlace<CookieReceivedWhileShuttingDownErrorCause>();

				cause->Consolidate();
				operationError->Consolidate();

				this->packetSender.SendPacket(reply.get(), /*writeChecksum*/ true);

				this->deferrer.OnAssociationError(
				  Types::ErrorKind::WRONG_SEQUENCE, "received COOKIE-ECHO while shutting down");

				return false;
			}

			AbandonTransmissionControlBlock(SendQueueFate::KEPT);

			this->deferrer.OnAssociationRestarted();

			return true;
		}

		bool Association::VerifyReceivedStateCookie(const StateCookie* cookie)
		{
			if (!StateCookie::VerifyMac(
			      cookie->GetBuffer(), cookie->GetLength(), this->cookieMacKey.data(), this->cookieMacKey.size()))
			{
				SV_WARN_TAG(
				  sctp, "received COOKIE-ECHO chunk with State Cookie that failed MAC authentication, discarding");

				this->deferrer.OnAssociationError(
				  Types::ErrorKind::PARSE_FAILED, "received COOKIE-ECHO chunk with unauthenticated State Cookie");

				return false;
			}

			const uint64_t nowMs     = this->shared->GetTimeMs();
			const uint64_t createdMs = cookie->GetCreationTimestampMs();

			if (nowMs <= createdMs || nowMs - createdMs <= ValidCookieLifeMs)
			{
				return true;
			}

			const uint64_t stalenessMs = nowMs - createdMs - ValidCookieLifeMs;

			SV_WARN_TAG(
			  sctp,
			  "received COOKIE-ECHO chunk with stale State Cookie, sending Stale Cookie error [staleness:%lums]",
			  static_cast<unsigned long>(stalenessMs));

			auto packet          = CreatePacketWithVerificationTag(cookie->GetRemoteVerificationTag());
			auto* operationError = packet->BuildChunkInPlace<OperationErrorChunk>();
			auto* cause          = operationError->BuildErrorCauseInPlace<StaleCookieErrorCause>();

			const uint64_t stalenessUs =
			  stalenessMs > 4294967295u / 1000u ? 4294967295u : std::min<uint64_t>(stalenessMs * 1000u, 4294967295u);

			cause->SetMeasureOfStaleness(static_cast<uint32_t>(stalenessUs));
			cause->Consolidate();
			operationError->Consolidate();

			this->packetSender.SendPacket(packet.get(), /*writeChecksum*/ true);

			this->deferrer.OnAssociationError(
			  Types::ErrorKind::WRONG_SEQUENCE, "received COOKIE-ECHO chunk with stale State Cookie");

			return false;
		}

		void Association::HandleReceivedCookieAckChunk(const Packet* /*packet*/, const CookieAckChunk* /*chunk*/)
		{
			if (this->state != State::COOKIE_ECHOED)
			{
				return;
			}

			AssertHasTcb();

			this->t1CookieTimer->Stop();
			this->tcb->ClearRemoteStateCookie();

			SetState(State::ESTABLISHED, "COOKIE-ACK received");

			MayStartShutdownAskedWhileCookieEchoed();

			// What was queued goes out now, in SHUTDOWN_PENDING too.
			this->tcb->SendBufferedPackets(this->shared->GetTimeMs());

			this->deferrer.OnAssociationConnected();

			if (this->state == State::SHUTDOWN_PENDING)
			{
				MaySendShutdownOrShutdownAckChunk();
			}
		}

		void Association::MayStartShutdownAskedWhileCookieEchoed()
		{
			if (!this->shutdownAskedWhileCookieEchoed)
			{
				return;
			}

			this->shutdownAskedWhileCookieEchoed = false;

			SetState(State::SHUTDOWN_PENDING, "Shutdown() called");
		}

		void Association::CreateTransmissionControlBlock(
		  uint32_t localVerificationTag,
		  uint32_t remoteVerificationTag,
		  uint32_t localInitialTsn,
		  uint32_t remoteInitialTsn,
		  uint32_t remoteAdvertisedReceiverWindowCredit,
		  uint64_t tieTag,
		  const NegotiatedCapabilities& negotiatedCapabilities)
		{
			// The previous block (if any) goes first: its timers carry the same
			// labels as the new one's.
			if (this->tcb)
			{
				AbandonTransmissionControlBlock(SendQueueFate::KEPT);
			}

			this->tcb = std::make_unique<TransmissionControlBlock>(
			  this,
			  this->deferrer,
			  this->options,
			  this->shared,
			  this->sendQueue,
			  this->packetSender,
			  localVerificationTag,
			  remoteVerificationTag,
			  localInitialTsn,
			  remoteInitialTsn,
			  remoteAdvertisedReceiverWindowCredit,
			  tieTag,
			  negotiatedCapabilities,
			  this->maxPacketLength,
			  [this]() { return this->state == State::ESTABLISHED; });

			this->negotiatedCapabilities = negotiatedCapabilities;
		}

		void Association::OnT1InitTimer()
		{
			SV_DEBUG_TAG(
			  sctp,
			  "%s timer has expired [expirations:%zu, maxRestarts:%s]",
			  this->t1InitTimer->GetLabel().c_str(),
			  static_cast<size_t>(this->t1InitTimer->GetExpirationCount()),
			  TransmissionControlBlock::MaxRestartsToString(this->t1InitTimer.get()).c_str());

			HandleT1TimerExpiry(
			  this->t1InitTimer.get(), State::COOKIE_WAIT, [this]() { SendInitChunk(); }, "no INIT-ACK chunk received");
		}

		void Association::OnT1CookieTimer()
		{
			SV_DEBUG_TAG(
			  sctp,
			  "%s timer has expired [expirations:%zu, maxRestarts:%s]",
			  this->t1CookieTimer->GetLabel().c_str(),
			  static_cast<size_t>(this->t1CookieTimer->GetExpirationCount()),
			  TransmissionControlBlock::MaxRestartsToString(this->t1CookieTimer.get()).c_str());

			// Sending what is buffered repeats the COOKIE ECHO.
			HandleT1TimerExpiry(
			  this->t1CookieTimer.get(),
			  State::COOKIE_ECHOED,
			  [this]() { this->tcb->SendBufferedPackets(this->shared->GetTimeMs()); },
			  "no COOKIE-ACK chunk received");
		}

		void Association::HandleT1TimerExpiry(
		  const BackoffTimerHandleInterface* timer,
		  State expectedState,
		  const std::function<void()>& resend,
		  std::string_view closeMessage)
		{
			const AssociationListenerDeferrer::ScopedDeferrer scopedDeferrer(this->deferrer);

			AssertState({ expectedState });

			if (timer->IsRunning())
			{
				resend();
			}
			else
			{
				InternalClose(Types::ErrorKind::TOO_MANY_RETRIES, closeMessage);
			}

			AssertIsConsistent();
		}
	} // namespace SCTP
} // namespace RTC
