#define SV_CLASS "RTC::SCTP::Association"

#include "RTC/SCTP/association/Association.hpp"
#include "Logger.hpp"
#include "RTC/SCTP/association/StateCookie.hpp"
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
#include "RTC/SCTP/packet/errorCauses/CookieReceivedWhileShuttingDownErrorCause.hpp"
#include "RTC/SCTP/packet/errorCauses/NoUserDataErrorCause.hpp"
#include "RTC/SCTP/packet/errorCauses/OutOfResourceErrorCause.hpp"
#include "RTC/SCTP/packet/errorCauses/ProtocolViolationErrorCause.hpp"
#include "RTC/SCTP/packet/errorCauses/StaleCookieErrorCause.hpp"
#include "RTC/SCTP/packet/errorCauses/UnrecognizedChunkTypeErrorCause.hpp"
#include "RTC/SCTP/packet/errorCauses/UserInitiatedAbortErrorCause.hpp"
#include "RTC/SCTP/packet/parameters/ForwardTsnSupportedParameter.hpp"
#include "RTC/SCTP/packet/parameters/StateCookieParameter.hpp"
#include "RTC/SCTP/packet/parameters/SupportedExtensionsParameter.hpp"
#include "RTC/SCTP/packet/parameters/ZeroChecksumAcceptableParameter.hpp"
#include "SolvarienError.hpp"
#include "Utils.hpp"
#include <algorithm>
#include <cstdlib>
#include <functional>
#include <string>

namespace RTC
{
	namespace SCTP
	{
		namespace
		{
			// The association's own packet buffer, for the packets it builds
			// outside the transmission control block. One packet at a time.
			thread_local uint8_t PacketFactoryBuffer[65536];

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

			// An ABORT chunk with one Protocol Violation cause.
			void AddAbortWithProtocolViolation(Packet* packet, bool tBit, const std::string& information)
			{
				auto* abort = packet->BuildChunkInPlace<AbortAssociationChunk>();

				abort->SetT(tBit);

				auto* cause = abort->BuildErrorCauseInPlace<ProtocolViolationErrorCause>();

				cause->SetAdditionalInformation(information);
				cause->Consolidate();
				abort->Consolidate();
			}

			BackoffTimerHandleInterface* CreateTimer(
			  SharedInterface* shared,
			  BackoffTimerHandleInterface::Listener* listener,
			  const char* label,
			  uint64_t baseTimeoutMs,
			  std::optional<uint64_t> maxRestarts,
			  std::optional<uint64_t> maxBackoffTimeoutMs)
			{
				BackoffTimerHandleInterface::BackoffTimerHandleOptions timerOptions;

				timerOptions.listener              = listener;
				timerOptions.label                 = label;
				timerOptions.baseTimeoutMs         = baseTimeoutMs;
				timerOptions.useExponentialBackoff = true;
				timerOptions.maxBackoffTimeoutMs   = maxBackoffTimeoutMs;
				timerOptions.maxRestarts           = maxRestarts;

				return shared->CreateBackoffTimer(timerOptions);
			}

			SctpOptions SanitizeOptions(const SctpOptions& given)
			{
				SctpOptions options = given;

				// Transports without DTLS under SCTP (they ask for authenticated
				// cookies) have no other integrity check than the CRC: a zero
				// checksum is never announced nor accepted there.
				if (
				  options.requireAuthenticatedCookie &&
				  options.zeroChecksumAlternateErrorDetectionMethod !=
				    static_cast<uint32_t>(ZeroChecksumAcceptableParameter::AlternateErrorDetectionMethod::NONE))
				{
					SV_WARN_TAG(sctp, "zero checksum disabled: authenticated cookies mean there is no DTLS under SCTP");

					options.zeroChecksumAlternateErrorDetectionMethod =
					  static_cast<uint32_t>(ZeroChecksumAcceptableParameter::AlternateErrorDetectionMethod::NONE);
				}

				return options;
			}
		} // namespace

		/* Class methods. */

		std::string_view Association::StateToString(State state)
		{
			switch (state)
			{
				case State::NEW:
					return "NEW";
				case State::CLOSED:
					return "CLOSED";
				case State::COOKIE_WAIT:
					return "COOKIE_WAIT";
				case State::COOKIE_ECHOED:
					return "COOKIE_ECHOED";
				case State::ESTABLISHED:
					return "ESTABLISHED";
				case State::SHUTDOWN_PENDING:
					return "SHUTDOWN_PENDING";
				case State::SHUTDOWN_SENT:
					return "SHUTDOWN_SENT";
				case State::SHUTDOWN_RECEIVED:
					return "SHUTDOWN_RECEIVED";
				case State::SHUTDOWN_ACK_SENT:
					return "SHUTDOWN_ACK_SENT";
			}

			return "UNKNOWN";
		}

		std::string_view Association::AssociationStateToString(Types::AssociationState state)
		{
			switch (state)
			{
				case Types::AssociationState::NEW:
					return "NEW";
				case Types::AssociationState::CLOSED:
					return "CLOSED";
				case Types::AssociationState::CONNECTING:
					return "CONNECTING";
				case Types::AssociationState::CONNECTED:
					return "CONNECTED";
				case Types::AssociationState::SHUTTING_DOWN:
					return "SHUTTING_DOWN";
			}

			return "UNKNOWN";
		}

		/* Instance methods. */

		Association::Association(
		  const SctpOptions& options,
		  AssociationListenerInterface* listener,
		  SharedInterface* shared,
		  bool isDataChannel,
		  bool connectOnFirstPacket)
		  : options(SanitizeOptions(options)),
		    deferrer(listener),
		    shared(shared),
		    packetSender(this, this->deferrer),
		    sendQueue(
		      this->deferrer,
		      options.mtu,
		      options.defaultStreamPriority,
		      options.defaultBufferedAmountLowThreshold,
		      options.totalBufferedAmountLowThreshold),
		    t1InitTimer(CreateTimer(
		      shared,
		      this,
		      "sctp-t1-init",
		      options.t1InitTimeoutMs,
		      options.maxInitRetransmissions,
		      options.timerMaxBackoffTimeoutMs)),
		    t1CookieTimer(CreateTimer(
		      shared,
		      this,
		      "sctp-t1-cookie",
		      options.t1CookieTimeoutMs,
		      options.maxInitRetransmissions,
		      options.timerMaxBackoffTimeoutMs)),
		    t2ShutdownTimer(CreateTimer(
		      shared,
		      this,
		      "sctp-t2-shutdown",
		      options.t2ShutdownTimeoutMs,
		      options.maxRetransmissions.has_value()
		        ? std::optional<uint64_t>(options.maxRetransmissions.value())
		        : std::nullopt,
		      options.timerMaxBackoffTimeoutMs)),
		    maxPacketLength(std::min<size_t>(options.mtu & ~static_cast<size_t>(3u), sizeof(PacketFactoryBuffer))),
		    isDataChannel(isDataChannel),
		    connectOnFirstPacket(connectOnFirstPacket)
		{
			if (this->options.requireAuthenticatedCookie)
			{
				Utils::Crypto::WriteRandomBytes(this->cookieMacKey.data(), this->cookieMacKey.size());
			}
		}

		Association::~Association()
		{
			// A listener that deletes the association from inside one of its
			// events would pull the deferrer from under its own delivery loop.
			// A destructor cannot throw the usual fatal error: abort here.
			if (this->deferrer.IsDelivering())
			{
				SV_ERROR("(ABORT) association deleted from inside one of its listener events");

				std::abort();
			}

			this->t2ShutdownTimer.reset();
			this->t1CookieTimer.reset();
			this->t1InitTimer.reset();
			this->tcb.reset();
		}

		Types::AssociationState Association::GetAssociationState() const
		{
			switch (this->state)
			{
				case State::NEW:
					return Types::AssociationState::NEW;
				case State::CLOSED:
					return Types::AssociationState::CLOSED;
				case State::COOKIE_WAIT:
				case State::COOKIE_ECHOED:
					return Types::AssociationState::CONNECTING;
				case State::ESTABLISHED:
					return Types::AssociationState::CONNECTED;
				case State::SHUTDOWN_PENDING:
				case State::SHUTDOWN_SENT:
				case State::SHUTDOWN_RECEIVED:
				case State::SHUTDOWN_ACK_SENT:
					return Types::AssociationState::SHUTTING_DOWN;
			}

			return Types::AssociationState::CLOSED;
		}

		void Association::MayConnect()
		{
			if (this->state != State::NEW)
			{
				return;
			}

			if (this->rxPacketsCount > 0u || this->deferrer.OnAssociationIsTransportReadyForSctp())
			{
				Connect();
			}
		}

		void Association::Connect()
		{
			if (this->state != State::NEW)
			{
				const auto name = StateToString(this->state);

				SV_WARN_TAG(
				  sctp,
				  "cannot initiate the association since internal state is not NEW but %.*s",
				  static_cast<int>(name.size()),
				  name.data());

				return;
			}

			const AssociationListenerDeferrer::ScopedDeferrer scopedDeferrer(this->deferrer);

			this->preTcbVerificationTag = Utils::Crypto::GetRandomUInt<uint32_t>(1u, 4294967295u);
			this->preTcbInitialTsn      = Utils::Crypto::GetRandomUInt<uint32_t>(0u, 4294967295u);

			SendInitChunk();

			this->t1InitTimer->Start();

			SetState(State::COOKIE_WAIT, "Connect() called");

			AssertIsConsistent();

			this->deferrer.OnAssociationConnecting();
		}

		void Association::SetState(State newState, std::string_view message)
		{
			if (newState == this->state)
			{
				return;
			}

			const auto oldName = StateToString(this->state);
			const auto newName = StateToString(newState);

			SV_DEBUG_TAG(
			  sctp,
			  "SCTP association internal state changed from %.*s to %.*s (message:\"%.*s\")",
			  static_cast<int>(oldName.size()),
			  oldName.data(),
			  static_cast<int>(newName.size()),
			  newName.data(),
			  static_cast<int>(message.size()),
			  message.data());

			this->state = newState;
		}

		void Association::AssertState(std::initializer_list<State> expected) const
		{
			if (std::find(expected.begin(), expected.end(), this->state) != expected.end())
			{
				return;
			}

			std::string names;

			for (const auto state : expected)
			{
				if (!names.empty())
				{
					names.append(", ");
				}

				names.append(StateToString(state));
			}

			const auto name = StateToString(this->state);

			SV_ABORT(
			  "current internal state %.*s does not match any of the given expected states (%s)",
			  static_cast<int>(name.size()),
			  name.data(),
			  names.c_str());
		}

		void Association::InternalClose(Types::ErrorKind kind, std::string_view message)
		{
			if (this->state != State::NEW && this->state != State::CLOSED)
			{
				this->t1InitTimer->Stop();
				this->t1CookieTimer->Stop();
				this->t2ShutdownTimer->Stop();

				auto tcb = std::move(this->tcb);

				tcb.reset();
			}

			if (this->state == State::CLOSED)
			{
				this->deferrer.OnAssociationClosed(kind, message);

				return;
			}

			const bool wasConnecting = this->state == State::COOKIE_WAIT || this->state == State::COOKIE_ECHOED;

			SetState(State::CLOSED, message);

			if (wasConnecting && kind != Types::ErrorKind::SUCCESS)
			{
				this->deferrer.OnAssociationFailed(kind, message);
			}
			else
			{
				this->deferrer.OnAssociationClosed(kind, message);
			}
		}

		bool Association::ValidateHasTcb()
		{
			if (this->tcb)
			{
				return true;
			}

			this->deferrer.OnAssociationError(
			  Types::ErrorKind::NOT_CONNECTED, "received unexpected commands on association that is not connected");

			return false;
		}

		void Association::AssertHasTcb() const
		{
			if (!this->tcb)
			{
				SV_ABORT("TCB doesn't exist");
			}
		}

		void Association::AssertIsConsistent() const
		{
			const auto name = StateToString(this->state);
			const int len   = static_cast<int>(name.size());

#define SV_CHECK_(condition, what)                                                                    \
	SV_ASSERT(condition, "internal state is %.*s but " what, len, name.data())

			switch (this->state)
			{
				case State::NEW:
				case State::CLOSED:
				case State::COOKIE_WAIT:
				{
					SV_CHECK_(!this->tcb, "there is TCB");

					if (this->state == State::COOKIE_WAIT)
					{
						SV_CHECK_(this->t1InitTimer->IsRunning(), "T1 Init timer is not running");
					}
					else
					{
						SV_CHECK_(!this->t1InitTimer->IsRunning(), "T1 Init timer is running");
					}

					SV_CHECK_(!this->t1CookieTimer->IsRunning(), "T1 cookie timer is running");
					SV_CHECK_(!this->t2ShutdownTimer->IsRunning(), "T2 Shutdown timer is running");

					break;
				}

				case State::COOKIE_ECHOED:
				{
					SV_CHECK_(this->tcb, "there is no TCB");
					SV_CHECK_(!this->t1InitTimer->IsRunning(), "T1 Init timer is running");
					SV_CHECK_(this->t1CookieTimer->IsRunning(), "T1 cookie timer is not running");
					SV_CHECK_(!this->t2ShutdownTimer->IsRunning(), "T2 Shutdown timer is running");
					SV_CHECK_(this->tcb->HasRemoteStateCookie(), "TCB does't have remote state cookie");

					break;
				}

				case State::ESTABLISHED:
				case State::SHUTDOWN_PENDING:
				case State::SHUTDOWN_RECEIVED:
				case State::SHUTDOWN_SENT:
				case State::SHUTDOWN_ACK_SENT:
				{
					SV_CHECK_(this->tcb, "there is not TCB");
					SV_CHECK_(!this->t1InitTimer->IsRunning(), "T1 Init timer is running");
					SV_CHECK_(!this->t1CookieTimer->IsRunning(), "T1 cookie timer is running");

					if (this->state == State::SHUTDOWN_SENT || this->state == State::SHUTDOWN_ACK_SENT)
					{
						SV_CHECK_(this->t2ShutdownTimer->IsRunning(), "T2 Shutdown timer is not running");
					}
					else
					{
						SV_CHECK_(!this->t2ShutdownTimer->IsRunning(), "T2 Shutdown timer is running");
					}

					break;
				}
			}

#undef SV_CHECK_
		}

		std::unique_ptr<Packet> Association::CreatePacketWithVerificationTag(uint32_t verificationTag) const
		{
			return TransmissionControlBlock::CreatePacketInBuffer(
			  PacketFactoryBuffer, this->maxPacketLength, this->options, verificationTag);
		}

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

			switch (this->state)
			{
				case State::NEW:
				case State::CLOSED:
				case State::COOKIE_WAIT:
				case State::COOKIE_ECHOED:
				case State::SHUTDOWN_PENDING:
				case State::SHUTDOWN_RECEIVED:
				{
					if (this->tcb)
					{
						this->tcb->ClearRemoteStateCookie();
					}

					SetState(State::ESTABLISHED, "COOKIE-ECHO received");

					this->deferrer.OnAssociationConnected();

					break;
				}

				// While our SHUTDOWN or SHUTDOWN ACK is outstanding (T2-shutdown
				// running) the shutdown goes on: the state stays, only the block
				// is made again if needed and the cookie is acknowledged.
				case State::ESTABLISHED:
				case State::SHUTDOWN_SENT:
				case State::SHUTDOWN_ACK_SENT:
				{
					break;
				}
			}

			if (!this->tcb)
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

			this->tcb->SendBufferedPackets(this->shared->GetTimeMs(), /*addCookieAckChunk*/ true);

			// What follows the cookie in the same packet belongs to the
			// association only if it carries the tag of the block now in use.
			return packet->GetVerificationTag() == this->tcb->GetLocalVerificationTag();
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
				// peer's new TSN space is it made again from the cookie.
				if (!this->tcb->AdoptPeerTagAndInitialTsn(c, cookie->GetRemoteInitialTsn()))
				{
					this->tcb.reset();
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

			this->tcb.reset();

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

			this->tcb->SendBufferedPackets(this->shared->GetTimeMs());

			this->deferrer.OnAssociationConnected();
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
			this->tcb.reset();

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

		void Association::OnBackoffTimer(BackoffTimerHandleInterface* backoffTimer, uint64_t& baseTimeoutMs, bool& stop)
		{
			if (backoffTimer == this->t1InitTimer.get())
			{
				OnT1InitTimer();
			}
			else if (backoffTimer == this->t1CookieTimer.get())
			{
				OnT1CookieTimer();
			}
			else if (backoffTimer == this->t2ShutdownTimer.get())
			{
				OnT2ShutdownTimer(baseTimeoutMs, stop);
			}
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

			// A lone ABORT or SHUTDOWN COMPLETE: with the T bit the tag is the
			// one we gave the peer... reflected, i.e. the peer's own.
			auto validateLoneWithTBit = [&](bool tBit)
			{
				if (!tBit)
				{
					return v == l;
				}

				return !this->tcb || v == this->tcb->GetRemoteVerificationTag();
			};

			if (n == 1u && t == static_cast<int>(Chunk::ChunkType::ABORT))
			{
				const bool tBit = static_cast<const AbortAssociationChunk*>(firstChunk)->GetT();

				if (validateLoneWithTBit(tBit) || IsAbortAnsweringOurInit(v, tBit))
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
				if (validateLoneWithTBit(static_cast<const ShutdownCompleteChunk*>(firstChunk)->GetT()))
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

			if (v == l)
			{
				return true;
			}

			SV_WARN_TAG(sctp, "received packet has invalid verification tag %u (should be %u), packet discarded", v, l);

			this->deferrer.OnAssociationError(Types::ErrorKind::PARSE_FAILED, "packet has invalid verification tag");

			return false;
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

			MaySendShutdownOrShutdownAckChunk();

			// A shutdown step never closes, so the block is still there.
			this->tcb->MaySendFastRetransmit();
			this->tcb->SendBufferedPackets(nowMs);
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

		void Association::MaySendResetStreamsRequest()
		{
			AssertHasTcb();

			auto& streamResetHandler = this->tcb->GetStreamResetHandler();

			if (!streamResetHandler.ShouldSendStreamResetRequest())
			{
				return;
			}

			auto packet = this->tcb->CreatePacket();

			streamResetHandler.AddStreamResetRequest(packet.get());

			this->tcb->SendPacket(packet.get());
		}

		void Association::Close()
		{
			if (this->state == State::NEW || this->state == State::CLOSED)
			{
				AssertIsConsistent();

				return;
			}

			const AssociationListenerDeferrer::ScopedDeferrer scopedDeferrer(this->deferrer);

			if (this->tcb)
			{
				SendAbortWithUserInitiatedCause("Close() called");
			}

			InternalClose(Types::ErrorKind::SUCCESS, "");

			AssertIsConsistent();
		}

		void Association::Shutdown()
		{
			if (this->state == State::NEW || this->state == State::CLOSED)
			{
				AssertIsConsistent();

				return;
			}

			const AssociationListenerDeferrer::ScopedDeferrer scopedDeferrer(this->deferrer);

			if (!this->tcb)
			{
				InternalClose(Types::ErrorKind::SUCCESS, "");
			}
			else if (this->state == State::COOKIE_ECHOED || this->state == State::ESTABLISHED)
			{
				this->t1InitTimer->Stop();
				this->t1CookieTimer->Stop();

				// The COOKIE ECHO is given up with its timer.
				this->tcb->ClearRemoteStateCookie();

				SetState(State::SHUTDOWN_PENDING, "Shutdown() called");

				MaySendShutdownOrShutdownAckChunk();
			}

			AssertIsConsistent();
		}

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

		void Association::OnTransmissionControlBlockTooManyTxErrors()
		{
			InternalClose(Types::ErrorKind::TOO_MANY_RETRIES, "too many transmission errors");
		}

		Types::SendMessageStatus Association::InternalSendMessageCheck(
		  const Message& message, const SendMessageOptions& options)
		{
			Types::SendMessageStatus status{ Types::SendMessageStatus::SUCCESS };
			Types::ErrorKind kind{ Types::ErrorKind::SUCCESS };
			const char* text{ nullptr };

			const auto* retransmissionQueue = this->tcb ? &this->tcb->GetRetransmissionQueue() : nullptr;
			// Bytes handed to the peer but not yet acknowledged (cumulatively)
			// are still held here: they count like queued ones.
			const uint64_t heldBytes =
			  retransmissionQueue ? retransmissionQueue->GetOutstandingData().GetHeldPacketBytes() : 0u;

			if (message.GetPayloadLength() == 0u)
			{
				status = Types::SendMessageStatus::ERROR_MESSAGE_EMPTY;
				kind   = Types::ErrorKind::PROTOCOL_VIOLATION;
				text   = "cannot send empty message";
			}
			else if (message.GetPayloadLength() > this->options.maxSendMessageSize)
			{
				status = Types::SendMessageStatus::ERROR_MESSAGE_TOO_LARGE;
				kind   = Types::ErrorKind::PROTOCOL_VIOLATION;
				text   = "cannot send too large message";
			}
			else if (
			  this->state == State::SHUTDOWN_PENDING || this->state == State::SHUTDOWN_SENT ||
			  this->state == State::SHUTDOWN_RECEIVED || this->state == State::SHUTDOWN_ACK_SENT)
			{
				status = Types::SendMessageStatus::ERROR_SHUTTING_DOWN;
				kind   = Types::ErrorKind::WRONG_SEQUENCE;
				text   = "cannot send message as the association is shutting down";
			}
			// A closed association has nowhere to send to: what was accepted would
			// wait forever.
			else if (this->state == State::CLOSED)
			{
				status = Types::SendMessageStatus::ERROR_SHUTTING_DOWN;
				kind   = Types::ErrorKind::WRONG_SEQUENCE;
				text   = "cannot send message as the association is closed";
			}
			else if (
			  this->sendQueue.GetTotalBufferedAmount() + heldBytes >= this->options.maxSendBufferSize ||
			  this->sendQueue.GetStreamBufferedAmount(message.GetStreamId()) >= this->options.perStreamSendQueueLimit)
			{
				status = Types::SendMessageStatus::ERROR_RESOURCE_EXHAUSTION;
				kind   = Types::ErrorKind::RESOURCE_EXHAUSTION;
				text   = "cannot send message as the send queue is full";
			}

			if (status == Types::SendMessageStatus::SUCCESS)
			{
				return status;
			}

			if (options.lifecycleId.has_value())
			{
				this->deferrer.OnAssociationLifecycleMessageEnd(options.lifecycleId.value());
			}

			this->deferrer.OnAssociationError(kind, text);

			return status;
		}

		Types::SendMessageStatus Association::SendMessage(Message message, const SendMessageOptions& options)
		{
			const AssociationListenerDeferrer::ScopedDeferrer scopedDeferrer(this->deferrer);

			const auto status = InternalSendMessageCheck(message, options);

			if (status != Types::SendMessageStatus::SUCCESS)
			{
				return status;
			}

			const uint64_t nowMs = this->shared->GetTimeMs();

			++this->txMessagesCount;

			this->sendQueue.AddMessage(nowMs, std::move(message), options);

			if (this->tcb)
			{
				this->tcb->SendBufferedPackets(nowMs);
			}

			AssertIsConsistent();

			return Types::SendMessageStatus::SUCCESS;
		}

		std::vector<Types::SendMessageStatus> Association::SendManyMessages(
		  std::span<Message> messages, const SendMessageOptions& options)
		{
			const AssociationListenerDeferrer::ScopedDeferrer scopedDeferrer(this->deferrer);

			const uint64_t nowMs = this->shared->GetTimeMs();
			std::vector<Types::SendMessageStatus> statuses;

			statuses.reserve(messages.size());

			for (auto& message : messages)
			{
				const auto status = InternalSendMessageCheck(message, options);

				statuses.push_back(status);

				if (status != Types::SendMessageStatus::SUCCESS)
				{
					continue;
				}

				++this->txMessagesCount;

				this->sendQueue.AddMessage(nowMs, std::move(message), options);
			}

			if (this->tcb)
			{
				this->tcb->SendBufferedPackets(nowMs);
			}

			AssertIsConsistent();

			return statuses;
		}

		Types::ResetStreamsStatus Association::ResetStreams(std::span<const uint16_t> streamIds)
		{
			const AssociationListenerDeferrer::ScopedDeferrer scopedDeferrer(this->deferrer);

			if (!this->tcb)
			{
				this->deferrer.OnAssociationError(
				  Types::ErrorKind::WRONG_SEQUENCE, "cannot reset outbound streams as the association is not connected");

				return Types::ResetStreamsStatus::NOT_CONNECTED;
			}

			if (!this->tcb->GetCapabilities().reConfig)
			{
				this->deferrer.OnAssociationError(
				  Types::ErrorKind::UNSUPPORTED_OPERATION,
				  "cannot reset outbound streams as the remote doesn't support it");

				return Types::ResetStreamsStatus::NOT_SUPPORTED;
			}

			this->tcb->GetStreamResetHandler().ResetStreams(streamIds);

			MaySendResetStreamsRequest();

			AssertIsConsistent();

			return Types::ResetStreamsStatus::PERFORMED;
		}

		uint16_t Association::GetStreamPriority(uint16_t streamId) const
		{
			return this->sendQueue.GetStreamPriority(streamId);
		}

		void Association::SetStreamPriority(uint16_t streamId, uint16_t priority)
		{
			this->sendQueue.SetStreamPriority(streamId, priority);
		}

		void Association::SetMaxSendMessageSize(size_t maxSendMessageSize)
		{
			this->options.maxSendMessageSize = maxSendMessageSize;
		}

		size_t Association::GetTotalBufferedAmount() const
		{
			return this->sendQueue.GetTotalBufferedAmount();
		}

		size_t Association::GetStreamBufferedAmount(uint16_t streamId) const
		{
			return this->sendQueue.GetStreamBufferedAmount(streamId);
		}

		size_t Association::GetStreamBufferedAmountLowThreshold(uint16_t streamId) const
		{
			return this->sendQueue.GetStreamBufferedAmountLowThreshold(streamId);
		}

		void Association::SetStreamBufferedAmountLowThreshold(uint16_t streamId, size_t bytes)
		{
			const AssociationListenerDeferrer::ScopedDeferrer scopedDeferrer(this->deferrer);

			this->sendQueue.SetStreamBufferedAmountLowThreshold(streamId, bytes);
		}

		uint16_t Association::GetNegotiatedMaxOutboundStreams() const
		{
			return this->tcb ? this->tcb->GetCapabilities().maxOutboundStreams : 0u;
		}

		uint16_t Association::GetNegotiatedMaxInboundStreams() const
		{
			return this->tcb ? this->tcb->GetCapabilities().maxInboundStreams : 0u;
		}

		bool Association::ChecksumAccepted(const Packet* packet) const
		{
			const bool zeroChecksumAccepted =
			  this->options.zeroChecksumAlternateErrorDetectionMethod !=
			    static_cast<uint32_t>(ZeroChecksumAcceptableParameter::AlternateErrorDetectionMethod::NONE) &&
			  packet->GetChecksum() == 0u;

			return zeroChecksumAccepted || packet->ValidateCRC32cChecksum();
		}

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

		void Association::OnPacketSenderPacketSent(PacketSender* /*packetSender*/, const Packet* /*packet*/, bool sent)
		{
			if (sent)
			{
				++this->txPacketsCount;
			}
		}

		std::optional<AssociationMetrics> Association::MakeMetrics() const
		{
			if (!this->tcb)
			{
				return std::nullopt;
			}

			const auto& retransmissionQueue = this->tcb->GetRetransmissionQueue();
			const size_t payloadPerPacket   = this->options.mtu > 28u ? this->options.mtu - 28u : 1u;
			const size_t buffered           = this->sendQueue.GetTotalBufferedAmount();

			AssociationMetrics metrics;

			metrics.txPacketsCount  = this->txPacketsCount;
			metrics.txMessagesCount = this->txMessagesCount;
			metrics.rxPacketsCount  = this->rxPacketsCount;
			metrics.rxMessagesCount = this->rxMessagesCount;
			metrics.rtxPacketsCount = retransmissionQueue.GetRtxPacketsCount();
			metrics.rtxBytesCount   = retransmissionQueue.GetRtxBytesCount();
			metrics.cwndBytes       = retransmissionQueue.GetCwnd();
			metrics.srttMs          = this->tcb->GetRetransmissionTimeout().GetSrttMs();
			metrics.unackDataCount =
			  retransmissionQueue.GetUnackedItems() + (buffered + payloadPerPacket - 1u) / payloadPerPacket;
			metrics.peerRwndBytes                = static_cast<uint32_t>(retransmissionQueue.GetRwnd());
			metrics.peerImplementation           = this->peerImplementation;
			metrics.negotiatedMaxOutboundStreams = this->negotiatedCapabilities.maxOutboundStreams;
			metrics.negotiatedMaxInboundStreams  = this->negotiatedCapabilities.maxInboundStreams;
			metrics.usesPartialReliability       = this->negotiatedCapabilities.partialReliability;
			metrics.usesMessageInterleaving      = this->negotiatedCapabilities.messageInterleaving;
			metrics.usesReConfig                 = this->negotiatedCapabilities.reConfig;
			metrics.usesZeroChecksum             = this->negotiatedCapabilities.zeroChecksum;

			return metrics;
		}

		void Association::Dump(int indentation) const
		{
			const auto publicName   = AssociationStateToString(GetAssociationState());
			const auto internalName = StateToString(this->state);

			SV_DUMP("%*s<SCTP::Association>", indentation * 2, "");
			SV_DUMP(
			  "%*s  association state: %.*s (internal state: %.*s)",
			  indentation * 2,
			  "",
			  static_cast<int>(publicName.size()),
			  publicName.data(),
			  static_cast<int>(internalName.size()),
			  internalName.data());

			this->options.Dump(indentation + 1);

			if (this->tcb)
			{
				this->tcb->Dump(indentation + 1);
			}

			if (const auto metrics = MakeMetrics())
			{
				metrics->Dump(indentation + 1);
			}

			SV_DUMP("%*s</SCTP::Association>", indentation * 2, "");
		}

		flatbuffers::Offset<FBS::SctpParameters::SctpParameters> Association::FillBuffer(
		  flatbuffers::FlatBufferBuilder& builder) const
		{
			return FBS::SctpParameters::CreateSctpParameters(
			  builder,
			  this->options.sourcePort,
			  static_cast<uint32_t>(this->options.maxSendMessageSize),
			  static_cast<uint32_t>(this->options.maxReceiveMessageSize),
			  static_cast<uint32_t>(this->options.maxSendBufferSize),
			  static_cast<uint32_t>(this->options.perStreamSendQueueLimit),
			  static_cast<uint32_t>(this->options.maxReceiverWindowSize),
			  this->isDataChannel);
		}
	} // namespace SCTP
} // namespace RTC
