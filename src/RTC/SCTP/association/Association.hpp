#ifndef SV_RTC_SCTP_ASSOCIATION_HPP
#define SV_RTC_SCTP_ASSOCIATION_HPP

#include "RTC/SCTP/AssociationInterface.hpp"
#include "RTC/SCTP/AssociationListenerDeferrer.hpp"
#include "RTC/SCTP/AssociationListenerInterface.hpp"
#include "RTC/SCTP/SctpOptions.hpp"
#include "RTC/SCTP/TransmissionControlBlockContextInterface.hpp"
#include "RTC/SCTP/Types.hpp"
#include "RTC/SCTP/association/Capabilities.hpp"
#include "RTC/SCTP/association/PacketSender.hpp"
#include "RTC/SCTP/association/TransmissionControlBlock.hpp"
#include "RTC/SCTP/tx/RoundRobinSendQueue.hpp"
#include "SharedInterface.hpp"
#include "handles/BackoffTimerHandleInterface.hpp"
#include <array>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>

namespace RTC
{
	namespace SCTP
	{
		class Packet;
		class Chunk;
		class AnyInitChunk;
		class InitChunk;
		class InitAckChunk;
		class CookieEchoChunk;
		class CookieAckChunk;
		class AnyDataChunk;
		class SackChunk;
		class AnyForwardTsnChunk;
		class HeartbeatRequestChunk;
		class HeartbeatAckChunk;
		class ReConfigChunk;
		class OperationErrorChunk;
		class AbortAssociationChunk;
		class ShutdownChunk;
		class ShutdownAckChunk;
		class ShutdownCompleteChunk;
		class StateCookie;

		// The worker's SCTP endpoint. Every entry point (a call of the owner or a
		// timer) opens one deferral scope, so the owner receives the events it
		// raised only once the call has finished.
		//
		// A listener must never destroy the association from inside one of its
		// events (deferred or direct): the association and its deferrer are
		// still on the stack. Doing so is a fatal assertion.
		class Association : public AssociationInterface,
		                    public PacketSender::Listener,
		                    public BackoffTimerHandleInterface::Listener,
		                    public TransmissionControlBlockContextInterface::Listener
		{
		public:
			enum class State : uint8_t
			{
				NEW               = 0,
				CLOSED            = 1,
				COOKIE_WAIT       = 2,
				COOKIE_ECHOED     = 3,
				ESTABLISHED       = 4,
				SHUTDOWN_PENDING  = 5,
				SHUTDOWN_SENT     = 6,
				SHUTDOWN_RECEIVED = 7,
				SHUTDOWN_ACK_SENT = 8
			};

			static constexpr size_t CookieMacKeyLength{ 32u };
			// Age after which a state cookie is stale.
			static constexpr uint64_t ValidCookieLifeMs{ 60000u };

		public:
			static std::string_view StateToString(State state);
			static std::string_view AssociationStateToString(Types::AssociationState state);

		public:
			Association(
			  const SctpOptions& options,
			  AssociationListenerInterface* listener,
			  SharedInterface* shared,
			  bool isDataChannel,
			  bool connectOnFirstPacket);
			~Association() override;

			Association(const Association&)            = delete;
			Association& operator=(const Association&) = delete;

			/* Pure virtual methods inherited from AssociationInterface. */
		public:
			void Dump(int indentation = 0) const override;
			flatbuffers::Offset<FBS::SctpParameters::SctpParameters> FillBuffer(
			  flatbuffers::FlatBufferBuilder& builder) const override;
			Types::AssociationState GetAssociationState() const override;
			void MayConnect() override;
			void Connect() override;
			void Shutdown() override;
			void Close() override;
			std::optional<AssociationMetrics> MakeMetrics() const override;
			uint16_t GetStreamPriority(uint16_t streamId) const override;
			void SetStreamPriority(uint16_t streamId, uint16_t priority) override;
			void SetMaxSendMessageSize(size_t maxSendMessageSize) override;
			size_t GetTotalBufferedAmount() const override;
			size_t GetStreamBufferedAmount(uint16_t streamId) const override;
			size_t GetStreamBufferedAmountLowThreshold(uint16_t streamId) const override;
			void SetStreamBufferedAmountLowThreshold(uint16_t streamId, size_t bytes) override;
			Types::ResetStreamsStatus ResetStreams(std::span<const uint16_t> streamIds) override;
			Types::SendMessageStatus SendMessage(Message message, const SendMessageOptions& options) override;
			std::vector<Types::SendMessageStatus> SendManyMessages(
			  std::span<Message> messages, const SendMessageOptions& options) override;
			void ReceiveSctpData(const uint8_t* data, size_t len) override;
			bool AcceptsPacket(const uint8_t* data, size_t len) const override;
			uint16_t GetNegotiatedMaxOutboundStreams() const override;
			uint16_t GetNegotiatedMaxInboundStreams() const override;
			bool IsDataChannel() const override
			{
				return this->isDataChannel;
			}

		public:
			State GetState() const
			{
				return this->state;
			}
			// For checks and dumps: the block, or null.
			const TransmissionControlBlock* GetTransmissionControlBlock() const
			{
				return this->tcb.get();
			}
			const SctpOptions& GetOptions() const
			{
				return this->options;
			}

			/* Pure virtual methods inherited from PacketSender::Listener. */
		public:
			void OnPacketSenderPacketSent(PacketSender* packetSender, const Packet* packet, bool sent) override;

			/* Pure virtual methods inherited from BackoffTimerHandleInterface::Listener. */
		public:
			void OnBackoffTimer(BackoffTimerHandleInterface* backoffTimer, uint64_t& baseTimeoutMs, bool& stop) override;

			/* Pure virtual methods inherited from TransmissionControlBlockContextInterface::Listener. */
		public:
			void OnTransmissionControlBlockTooManyTxErrors() override;

		private:
			// State.
			void SetState(State newState, std::string_view message);
			void AssertState(std::initializer_list<State> expected) const;
			void InternalClose(Types::ErrorKind kind, std::string_view message);
			bool ValidateHasTcb();
			void AssertHasTcb() const;
			void AssertIsConsistent() const;
			// Packets built outside the transmission control block.
			std::unique_ptr<Packet> CreatePacketWithVerificationTag(uint32_t verificationTag) const;
			std::unique_ptr<Packet> CreatePacket() const
			{
				return CreatePacketWithVerificationTag(0u);
			}
			// An ABORT chunk with one Protocol Violation cause.
			static void AddAbortWithProtocolViolation(Packet* packet, bool tBit, const std::string& information);
			// Handshake.
			void SendInitChunk();
			void AddCapabilitiesParametersToInitOrInitAckChunk(AnyInitChunk* chunk) const;
			void HandleReceivedInitChunk(const Packet* packet, const InitChunk* chunk);
			void RefuseInitWithoutStreams(const InitChunk* chunk);
			void SendInitAckChunk(
			  const InitChunk* chunk, uint32_t localVerificationTag, uint32_t localInitialTsn, uint64_t tieTag);
			void HandleReceivedInitAckChunk(const Packet* packet, const InitAckChunk* chunk);
			bool HandleReceivedCookieEchoChunk(const Packet* packet, const CookieEchoChunk* chunk);
			void MayEstablishOnCookieEcho();
			// Right after ESTABLISHED is entered: a shutdown the owner asked for
			// while our COOKIE ECHO was unanswered starts now.
			void MayStartShutdownAskedWhileCookieEchoed();
			void CreateTransmissionControlBlockFromCookie(const StateCookie* cookie);
			// What becomes of the queued messages when the block goes.
			enum class SendQueueFate : uint8_t
			{
				// The association goes on with a new block (a peer restart, a block
				// made anew from the peer's cookie): what is not fully sent starts
				// over on it.
				KEPT = 0,
				// The association ends: nothing queued will ever leave.
				DISCARDED = 1
			};
			// The one place where the block is given up, for a restart, a
			// collision's rebuild and every close alike: whatever goes with it is
			// settled with the owner first (each lifecycle id its Expired and End,
			// each stream reset asked its outcome), as nothing would settle it
			// later. Without a block only the send queue's part applies.
			void AbandonTransmissionControlBlock(SendQueueFate sendQueueFate);
			bool HandleReceivedCookieEchoChunkWithTcb(const Packet* packet, const StateCookie* cookie);
			bool VerifyReceivedStateCookie(const StateCookie* cookie);
			void HandleReceivedCookieAckChunk(const Packet* packet, const CookieAckChunk* chunk);
			void CreateTransmissionControlBlock(
			  uint32_t localVerificationTag,
			  uint32_t remoteVerificationTag,
			  uint32_t localInitialTsn,
			  uint32_t remoteInitialTsn,
			  uint32_t remoteAdvertisedReceiverWindowCredit,
			  uint64_t tieTag,
			  const NegotiatedCapabilities& negotiatedCapabilities);
			void OnT1InitTimer();
			void OnT1CookieTimer();
			void HandleT1TimerExpiry(
			  const BackoffTimerHandleInterface* timer,
			  State expectedState,
			  const std::function<void()>& resend,
			  std::string_view closeMessage);
			// Receiving: the packet, then its chunks.
			void HandleReceivedPacket(const Packet* packet);
			bool ValidateReceivedPacket(const Packet* packet);
			bool ChecksumAccepted(const Packet* packet) const;
			bool LoneChunkTagMatches(uint32_t verificationTag, bool tBit) const;
			bool IsAbortAnsweringOurInit(uint32_t verificationTag, bool tBit) const;
			bool HandleReceivedChunk(const Packet* packet, const Chunk* chunk);
			void HandleReceivedAnyDataChunk(const Packet* packet, const AnyDataChunk* chunk);
			void HandleReceivedSackChunk(const Packet* packet, const SackChunk* chunk);
			void HandleReceivedAnyForwardTsnChunk(const Packet* packet, const AnyForwardTsnChunk* chunk);
			void HandleReceivedHeartbeatRequestChunk(const Packet* packet, const HeartbeatRequestChunk* chunk);
			void HandleReceivedHeartbeatAckChunk(const Packet* packet, const HeartbeatAckChunk* chunk);
			void HandleReceivedReConfigChunk(const Packet* packet, const ReConfigChunk* chunk);
			void HandleReceivedOperationErrorChunk(const Packet* packet, const OperationErrorChunk* chunk);
			void HandleReceivedAbortAssociationChunk(const Packet* packet, const AbortAssociationChunk* chunk);
			bool HandleReceivedUnknownChunk(const Packet* packet, const Chunk* chunk);
			void MayDeliverMessages();
			void MaySendResetStreamsRequest();
			// Shutdown.
			void SendShutdownChunk();
			void SendShutdownAckChunk();
			void MaySendShutdownOrShutdownAckChunk();
			void MaySendShutdownOnPacketReceived(const Packet* packet);
			void HandleReceivedShutdownChunk(const Packet* packet, const ShutdownChunk* chunk);
			void HandleReceivedShutdownCumulativeTsnAck(const ShutdownChunk* chunk);
			void HandleReceivedShutdownAckChunk(const Packet* packet, const ShutdownAckChunk* chunk);
			void HandleReceivedShutdownCompleteChunk(const Packet* packet, const ShutdownCompleteChunk* chunk);
			void OnT2ShutdownTimer(uint64_t& baseTimeoutMs, bool& stop);
			void SendAbortWithUserInitiatedCause(std::string_view reason);
			// Sending.
			Types::SendMessageStatus InternalSendMessageCheck(const Message& message, const SendMessageOptions& options);

		private:
			SctpOptions options;
			AssociationListenerDeferrer deferrer;
			SharedInterface* shared;
			State state{ State::NEW };
			PacketSender packetSender;
			RoundRobinSendQueue sendQueue;
			uint32_t preTcbVerificationTag{ 0u };
			uint32_t preTcbInitialTsn{ 0u };
			std::unique_ptr<TransmissionControlBlock> tcb;
			uint64_t txPacketsCount{ 0u };
			uint64_t txMessagesCount{ 0u };
			uint64_t rxPacketsCount{ 0u };
			uint64_t rxMessagesCount{ 0u };
			Types::SctpImplementation peerImplementation{ Types::SctpImplementation::UNKNOWN };
			NegotiatedCapabilities negotiatedCapabilities;
			std::unique_ptr<BackoffTimerHandleInterface> t1InitTimer;
			std::unique_ptr<BackoffTimerHandleInterface> t1CookieTimer;
			std::unique_ptr<BackoffTimerHandleInterface> t2ShutdownTimer;
			size_t maxPacketLength;
			bool isDataChannel;
			bool connectOnFirstPacket;
			// Shutdown() came while our COOKIE ECHO was unanswered. The handshake
			// goes on as it was (until the COOKIE ACK nothing but the COOKIE ECHO
			// may leave, RFC 9260 section 5.1, and T1-cookie keeps repeating it);
			// the shutdown starts once the association is established, and a
			// handshake that fails fails as any connect does. Only ever set in
			// COOKIE_ECHOED: the state stays what the peer knows of it.
			bool shutdownAskedWhileCookieEchoed{ false };
			std::array<uint8_t, CookieMacKeyLength> cookieMacKey{};
		};
	} // namespace SCTP
} // namespace RTC

#endif
