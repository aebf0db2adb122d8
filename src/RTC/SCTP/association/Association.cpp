#define SV_CLASS "RTC::SCTP::Association"

// The association itself: its construction, its states and their
// invariants, the timers' entry, and the owner's API (connect, send, reset
// streams, shut down, close, metrics). The handshake, the way in for a
// received packet, the handlers of the other chunks and the shutdown live in
// AssociationHandshake.cpp, AssociationReceive.cpp, AssociationChunks.cpp and
// AssociationShutdown.cpp.

#include "RTC/SCTP/association/Association.hpp"
#include "Logger.hpp"
#include "RTC/SCTP/packet/Packet.hpp"
#include "RTC/SCTP/packet/chunks/AbortAssociationChunk.hpp"
#include "RTC/SCTP/packet/errorCauses/ProtocolViolationErrorCause.hpp"
#include "RTC/SCTP/packet/parameters/ZeroChecksumAcceptableParameter.hpp"
#include "Utils.hpp"
#include <algorithm>
#include <cstdlib>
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

			BackoffTimerHandleInterface* CreateTimer(
			  SharedInterface* shared,
			  BackoffTimerHandleInterface::Listener* listener,
			  const char* label,
			  uint64_t baseTimeoutMs,
			  std::optional<uint64_t> maxRestarts,
			  uint64_t maxBackoffTimeoutMs)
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
		      options.GetRetransmissionMaxBackoffTimeoutMs())),
		    t1CookieTimer(CreateTimer(
		      shared,
		      this,
		      "sctp-t1-cookie",
		      options.t1CookieTimeoutMs,
		      options.maxInitRetransmissions,
		      options.GetRetransmissionMaxBackoffTimeoutMs())),
		    t2ShutdownTimer(CreateTimer(
		      shared,
		      this,
		      "sctp-t2-shutdown",
		      options.t2ShutdownTimeoutMs,
		      options.maxRetransmissions.has_value()
		        ? std::optional<uint64_t>(options.maxRetransmissions.value())
		        : std::nullopt,
		      options.GetRetransmissionMaxBackoffTimeoutMs())),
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
					return Types::AssociationState::CONNECTING;
				// The owner's shutdown waits for the handshake to end, but it is
				// under way as far as the owner is concerned.
				case State::COOKIE_ECHOED:
					return this->shutdownAskedWhileCookieEchoed ? Types::AssociationState::SHUTTING_DOWN
					                                            : Types::AssociationState::CONNECTING;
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
			if (this->state == State::CLOSED)
			{
				this->deferrer.OnAssociationClosed(kind, message);

				return;
			}

			this->t1InitTimer->Stop();
			this->t1CookieTimer->Stop();
			this->t2ShutdownTimer->Stop();

			// Also from NEW (an INIT without streams): messages queued before
			// Connect() would otherwise wait in a closed association for ever.
			// The lifecycle events are told now, the close itself when the entry
			// point returns: the owner hears of every id before the end.
			AbandonTransmissionControlBlock(SendQueueFate::DISCARDED);

			this->shutdownAskedWhileCookieEchoed = false;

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

		void Association::AbandonTransmissionControlBlock(SendQueueFate sendQueueFate)
		{
			// A message whose end fragment went out is in the block only, and the
			// peer it went to is gone: whether that peer delivered it is not known.
			if (this->tcb)
			{
				for (const auto lifecycleId :
				     this->tcb->GetRetransmissionQueue().GetOutstandingData().GetHeldLifecycleIds())
				{
					this->deferrer.OnAssociationLifecycleMessageExpired(lifecycleId, /*maybeDelivered*/ true);
					this->deferrer.OnAssociationLifecycleMessageEnd(lifecycleId);
				}
			}

			// A stream reset asked for and not answered (waiting for its stream to
			// drain, for a request, or in a request that goes with the block)
			// would be forgotten, and no answer can come for it any more: the
			// owner is told its outcome now, once, for all of them. Kept, the next
			// block starts every stream of both sides afresh, so the reset is in
			// effect. Discarded, the association ends and the peer never
			// performed it: the request failed.
			const auto streamIds = this->sendQueue.GetStreamsWithResetAsked();

			// The block goes first (the member null before its destructor runs):
			// nothing of it may pull from the queue once that is emptied.
			{
				auto tcb = std::move(this->tcb);

				tcb.reset();
			}

			// A partly sent message is still in the send queue. Kept, it starts
			// over on the next block with its id and the events still to come;
			// discarded, its end never went out, like that of a queued one.
			if (sendQueueFate == SendQueueFate::DISCARDED)
			{
				this->sendQueue.DiscardAll();
			}

			if (streamIds.empty())
			{
				return;
			}

			if (sendQueueFate == SendQueueFate::KEPT)
			{
				this->deferrer.OnAssociationStreamsResetPerformed(streamIds);
			}
			else
			{
				static constexpr std::string_view ClosedMessage{ "association closed" };

				this->deferrer.OnAssociationStreamsResetFailed(streamIds, ClosedMessage);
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

			if (this->state != State::COOKIE_ECHOED)
			{
				SV_CHECK_(!this->shutdownAskedWhileCookieEchoed, "a shutdown waits for the COOKIE-ACK");
			}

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

					// A close drops what is queued, and a closed association takes
					// nothing more.
					if (this->state == State::CLOSED)
					{
						SV_CHECK_(this->sendQueue.IsEmpty(), "the send queue is not empty");
					}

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

		void Association::AddAbortWithProtocolViolation(Packet* packet, bool tBit, const std::string& information)
		{
			auto* abort = packet->BuildChunkInPlace<AbortAssociationChunk>();

			abort->SetT(tBit);

			auto* cause = abort->BuildErrorCauseInPlace<ProtocolViolationErrorCause>();

			cause->SetAdditionalInformation(information);
			cause->Consolidate();
			abort->Consolidate();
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

		void Association::MaySendResetStreamsRequest()
		{
			AssertHasTcb();

			auto& streamResetHandler = this->tcb->GetStreamResetHandler();

			// Before the COOKIE ACK the request rides behind the next COOKIE
			// ECHO, or in the first packet after the COOKIE ACK: a RE-CONFIG of
			// its own could reach a peer that has no association yet.
			if (this->tcb->HasRemoteStateCookie() || !streamResetHandler.ShouldSendStreamResetRequest())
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
			// Until the COOKIE ACK the peer may not have the association at all:
			// a SHUTDOWN now would reach it out of the blue (or overtake the
			// COOKIE ECHO), draw an ABORT, and leave the DATA bundled with the
			// cookie to be retransmitted alone. The handshake ends first (its
			// timer and its cookie stay), then the shutdown goes on as from
			// ESTABLISHED.
			else if (this->state == State::COOKIE_ECHOED)
			{
				if (!this->shutdownAskedWhileCookieEchoed)
				{
					SV_DEBUG_TAG(sctp, "Shutdown() called while the COOKIE-ECHO is unanswered, waiting for COOKIE-ACK");
				}

				this->shutdownAskedWhileCookieEchoed = true;
			}
			else if (this->state == State::ESTABLISHED)
			{
				SetState(State::SHUTDOWN_PENDING, "Shutdown() called");

				MaySendShutdownOrShutdownAckChunk();
			}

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
			  this->state == State::SHUTDOWN_RECEIVED || this->state == State::SHUTDOWN_ACK_SENT ||
			  this->shutdownAskedWhileCookieEchoed)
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

			auto& streamResetHandler = this->tcb->GetStreamResetHandler();

			streamResetHandler.ResetStreams(streamIds);

			MaySendResetStreamsRequest();

			// The request waits for what is in flight: ask for its SACK now,
			// not with the next packet that happens to leave.
			if (!this->tcb->HasRemoteStateCookie() && streamResetHandler.HoldsNewData())
			{
				this->tcb->SendBufferedPackets(this->shared->GetTimeMs());
			}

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
