#ifndef SV_RTC_SCTP_TRANSMISSION_CONTROL_BLOCK_HPP
#define SV_RTC_SCTP_TRANSMISSION_CONTROL_BLOCK_HPP

#include "RTC/SCTP/AssociationListenerDeferrer.hpp"
#include "RTC/SCTP/SctpOptions.hpp"
#include "RTC/SCTP/TransmissionControlBlockContextInterface.hpp"
#include "RTC/SCTP/association/Capabilities.hpp"
#include "RTC/SCTP/association/HeartbeatHandler.hpp"
#include "RTC/SCTP/association/PacketSender.hpp"
#include "RTC/SCTP/association/StreamResetHandler.hpp"
#include "RTC/SCTP/rx/DataTracker.hpp"
#include "RTC/SCTP/rx/ReassemblyQueue.hpp"
#include "RTC/SCTP/tx/RetransmissionQueue.hpp"
#include "RTC/SCTP/tx/RetransmissionTimeout.hpp"
#include "RTC/SCTP/tx/SendQueueInterface.hpp"
#include "SharedInterface.hpp"
#include "handles/BackoffTimerHandleInterface.hpp"
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace RTC
{
	namespace SCTP
	{
		// The per-connection state of an association: tags, initial TSNs,
		// negotiated capabilities, the protocol timers and every store of the
		// send and receive sides. It builds and sends the packets of an
		// established (or establishing) association.
		class TransmissionControlBlock : public TransmissionControlBlockContextInterface,
		                                 public RetransmissionQueue::Listener,
		                                 public BackoffTimerHandleInterface::Listener
		{
		public:
			using IsAssociationEstablishedFn = std::function<bool()>;

		public:
			// An empty packet in the given buffer, with the ports of the options
			// and the given verification tag (the association builds its own
			// stand-alone packets this way in a buffer of its own).
			static std::unique_ptr<Packet> CreatePacketInBuffer(
			  uint8_t* buffer, size_t bufferLength, const SctpOptions& options, uint32_t verificationTag);
			// A timer's restart limit as the expiry logs print it.
			static std::string MaxRestartsToString(const BackoffTimerHandleInterface* timer);

		public:
			TransmissionControlBlock(
			  TransmissionControlBlockContextInterface::Listener* listener,
			  AssociationListenerDeferrer& deferrer,
			  const SctpOptions& options,
			  SharedInterface* shared,
			  SendQueueInterface& sendQueue,
			  PacketSender& packetSender,
			  uint32_t localVerificationTag,
			  uint32_t remoteVerificationTag,
			  uint32_t localInitialTsn,
			  uint32_t remoteInitialTsn,
			  uint32_t remoteAdvertisedReceiverWindowCredit,
			  uint64_t tieTag,
			  const NegotiatedCapabilities& capabilities,
			  uint64_t maxPacketLength,
			  IsAssociationEstablishedFn isAssociationEstablished);
			~TransmissionControlBlock() override;

			TransmissionControlBlock(const TransmissionControlBlock&)            = delete;
			TransmissionControlBlock& operator=(const TransmissionControlBlock&) = delete;

		public:
			void Dump(int indentation = 0) const;
			std::unique_ptr<Packet> CreatePacketWithVerificationTag(uint32_t verificationTag) const;
			void SendBufferedPackets(uint64_t nowMs, bool addCookieAckChunk = false);
			void MaySendSackChunk();
			// True when a FORWARD-TSN (or I-FORWARD-TSN) was added. One that is
			// due but held back by the rate limit is sent when the hold ends.
			bool MayAddForwardTsnChunk(Packet* packet, uint64_t nowMs);
			// The FORWARD-TSN or I-FORWARD-TSN (with message interleaving) that
			// the outstanding data calls for now.
			void AddForwardTsnChunk(Packet* packet) const;
			void MaySendFastRetransmit();
			// Takes the peer's verification tag and initial TSN from the cookie
			// that settles an INIT collision (RFC 9260 section 5.2.4, action B):
			// the peer answered our INIT with one tag and TSN, then started over
			// with others. Our own side (tag, TSNs, what is queued or in flight)
			// stays. False, and nothing changed, when data already arrived in the
			// peer's former TSN space, or the peer acknowledged any of our DATA:
			// the block cannot take the new peer.
			bool AdoptPeerTagAndInitialTsn(uint32_t remoteVerificationTag, uint32_t remoteInitialTsn);
			void SetRemoteStateCookie(std::vector<uint8_t> cookie)
			{
				this->remoteStateCookie = std::move(cookie);
			}
			void ClearRemoteStateCookie()
			{
				this->remoteStateCookie.reset();
			}
			bool HasRemoteStateCookie() const
			{
				return this->remoteStateCookie.has_value();
			}
			uint32_t GetLocalVerificationTag() const
			{
				return this->localVerificationTag;
			}
			uint32_t GetRemoteVerificationTag() const
			{
				return this->remoteVerificationTag;
			}
			uint32_t GetRemoteAdvertisedReceiverWindowCredit() const
			{
				return this->remoteAdvertisedReceiverWindowCredit;
			}
			uint64_t GetTieTag() const
			{
				return this->tieTag;
			}
			const NegotiatedCapabilities& GetCapabilities() const
			{
				return this->capabilities;
			}
			uint64_t GetMaxPacketLength() const
			{
				return this->maxPacketLength;
			}
			DataTracker& GetDataTracker()
			{
				return this->dataTracker;
			}
			const DataTracker& GetDataTracker() const
			{
				return this->dataTracker;
			}
			ReassemblyQueue& GetReassemblyQueue()
			{
				return this->reassemblyQueue;
			}
			const ReassemblyQueue& GetReassemblyQueue() const
			{
				return this->reassemblyQueue;
			}
			RetransmissionQueue& GetRetransmissionQueue()
			{
				return this->retransmissionQueue;
			}
			const RetransmissionQueue& GetRetransmissionQueue() const
			{
				return this->retransmissionQueue;
			}
			StreamResetHandler& GetStreamResetHandler()
			{
				return this->streamResetHandler;
			}
			HeartbeatHandler& GetHeartbeatHandler()
			{
				return this->heartbeatHandler;
			}
			const RetransmissionTimeout& GetRetransmissionTimeout() const
			{
				return this->retransmissionTimeout;
			}
			BackoffTimerHandleInterface* GetT3RtxTimer() const
			{
				return this->t3RtxTimer.get();
			}
			BackoffTimerHandleInterface* GetDelayedAckTimer() const
			{
				return this->delayedAckTimer.get();
			}

			/* Pure virtual methods inherited from TransmissionControlBlockContextInterface. */
		public:
			bool IsAssociationEstablished() const override
			{
				return this->isAssociationEstablished();
			}
			uint32_t GetLocalInitialTsn() const override
			{
				return this->localInitialTsn;
			}
			uint32_t GetRemoteInitialTsn() const override
			{
				return this->remoteInitialTsn;
			}
			void ObserveRttMs(uint64_t rttMs) override;
			uint64_t GetCurrentRtoMs() const override
			{
				return this->retransmissionTimeout.GetRtoMs();
			}
			uint64_t GetSmoothedRttMs() const override
			{
				return this->retransmissionTimeout.GetSrttMs();
			}
			bool IncrementTxErrorCounter(std::string_view reason) override;
			void ClearTxErrorCounter() override
			{
				this->txErrorCounter.Clear();
			}
			bool HasTooManyTxErrors() const override
			{
				return this->txErrorCounter.IsExhausted();
			}
			std::unique_ptr<Packet> CreatePacket() const override
			{
				return CreatePacketWithVerificationTag(this->remoteVerificationTag);
			}
			bool SendPacket(Packet* packet) override
			{
				return Transmit(packet, /*alwaysWriteChecksum*/ false);
			}
			void SendBufferedPackets() override;

			/* Pure virtual methods inherited from RetransmissionQueue::Listener. */
		public:
			void OnRetransmissionQueueNewRttMs(uint64_t rttMs) override
			{
				ObserveRttMs(rttMs);
			}
			void OnRetransmissionQueueClearRetransmissionCounter() override
			{
				ClearTxErrorCounter();
				this->streamResetHandler.OnNewDataAcked();
			}

			/* Pure virtual methods inherited from BackoffTimerHandleInterface::Listener. */
		public:
			void OnBackoffTimer(BackoffTimerHandleInterface* backoffTimer, uint64_t& baseTimeoutMs, bool& stop) override;

		public:
			// For the association's own chunks on the block's tag (ABORT,
			// SHUTDOWN, SHUTDOWN ACK, SHUTDOWN COMPLETE): as SendPacket(), with
			// the checksum written also when zero checksum is negotiated.
			bool SendPacketWithChecksum(Packet* packet)
			{
				return Transmit(packet, /*alwaysWriteChecksum*/ true);
			}

		private:
			// The one way out for every packet on the block's tag.
			bool Transmit(Packet* packet, bool alwaysWriteChecksum);
			void OnT3RtxTimer(uint64_t& baseTimeoutMs, bool& stop);
			void OnDelayedAckTimer(uint64_t& baseTimeoutMs, bool& stop);
			void OnForwardTsnTimer(uint64_t& baseTimeoutMs, bool& stop);
			void AddSack(Packet* packet);
			void AddCookieEchoChunk(Packet* packet) const;
			// The control chunks of a burst's first packet: COOKIE ACK (when
			// asked), COOKIE ECHO, SACK, FORWARD-TSN and the stream reset
			// request, which lifts `burstLimit`. True when a FORWARD-TSN was
			// added.
			bool AddControlChunks(Packet* packet, bool addCookieAckChunk, size_t& burstLimit);
			// The DATA or I-DATA that fits; a packet that gets none may still
			// take a FORWARD-TSN due (`forwardTsnAdded` then true). True when
			// chunks were added.
			bool AddChunksToSend(Packet* packet, uint64_t nowMs, bool& forwardTsnAdded);
			// After a burst that sent a FORWARD-TSN in a packet without DATA.
			void MaySendForwardTsnAgain();
			// Each chunk as DATA or I-DATA, in order, with the I bit as given.
			void AddDataChunks(Packet* packet, std::vector<RetransmissionQueue::ChunkToSend>& chunks, bool immediateAck);
			void AddDataChunk(Packet* packet, uint32_t tsn, UserData data, bool immediateAck) const;

		private:
			TransmissionControlBlockContextInterface::Listener* listener;
			AssociationListenerDeferrer& deferrer;
			SctpOptions options;
			SharedInterface* shared;
			PacketSender& packetSender;
			uint32_t localVerificationTag;
			uint32_t remoteVerificationTag;
			uint32_t localInitialTsn;
			uint32_t remoteInitialTsn;
			uint32_t remoteAdvertisedReceiverWindowCredit;
			uint64_t tieTag;
			NegotiatedCapabilities capabilities;
			uint64_t maxPacketLength;
			IsAssociationEstablishedFn isAssociationEstablished;
			// Declared before the stores that use them, so deleted after them.
			std::unique_ptr<BackoffTimerHandleInterface> t3RtxTimer;
			std::unique_ptr<BackoffTimerHandleInterface> delayedAckTimer;
			// Armed while a due FORWARD-TSN waits for limitForwardTsnUntilMs.
			std::unique_ptr<BackoffTimerHandleInterface> forwardTsnTimer;
			RetransmissionTimeout retransmissionTimeout;
			RetransmissionErrorCounter txErrorCounter;
			DataTracker dataTracker;
			ReassemblyQueue reassemblyQueue;
			RetransmissionQueue retransmissionQueue;
			StreamResetHandler streamResetHandler;
			HeartbeatHandler heartbeatHandler;
			uint64_t limitForwardTsnUntilMs{ 0u };
			std::optional<std::vector<uint8_t>> remoteStateCookie;
		};
	} // namespace SCTP
} // namespace RTC

#endif
