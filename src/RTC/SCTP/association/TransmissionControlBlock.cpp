#define SV_CLASS "RTC::SCTP::TransmissionControlBlock"

#include "RTC/SCTP/association/TransmissionControlBlock.hpp"
#include "Logger.hpp"
#include "RTC/SCTP/packet/Packet.hpp"
#include "RTC/SCTP/packet/chunks/CookieAckChunk.hpp"
#include "RTC/SCTP/packet/chunks/CookieEchoChunk.hpp"
#include "RTC/SCTP/packet/chunks/DataChunk.hpp"
#include "RTC/SCTP/packet/chunks/IDataChunk.hpp"
#include "SolvarienError.hpp"
#include <algorithm>
#include <limits>
#include <optional>
#include <string>

namespace RTC
{
	namespace SCTP
	{
		namespace
		{
			// The block's own packet buffer (the association has another one).
			// One packet built here lives at a time: it is sent and destroyed
			// before the next is built.
			thread_local uint8_t PacketFactoryBuffer[65536];

			constexpr uint64_t MaxForwardTsnLimitMs{ 200u };
		} // namespace

		/* Class methods. */

		std::unique_ptr<Packet> TransmissionControlBlock::CreatePacketInBuffer(
		  uint8_t* buffer, size_t bufferLength, const SctpOptions& options, uint32_t verificationTag)
		{
			std::unique_ptr<Packet> packet(Packet::Factory(buffer, bufferLength));

			packet->SetSourcePort(options.sourcePort);
			packet->SetDestinationPort(options.destinationPort);
			packet->SetVerificationTag(verificationTag);

			return packet;
		}

		std::string TransmissionControlBlock::MaxRestartsToString(const BackoffTimerHandleInterface* timer)
		{
			const auto maxRestarts = timer->GetMaxRestarts();

			return maxRestarts.has_value() ? std::to_string(maxRestarts.value()) : "Infinite";
		}

		/* Instance methods. */

		TransmissionControlBlock::TransmissionControlBlock(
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
		  IsAssociationEstablishedFn isAssociationEstablished)
		  : listener(listener),
		    deferrer(deferrer),
		    options(options),
		    shared(shared),
		    packetSender(packetSender),
		    localVerificationTag(localVerificationTag),
		    remoteVerificationTag(remoteVerificationTag),
		    localInitialTsn(localInitialTsn),
		    remoteInitialTsn(remoteInitialTsn),
		    remoteAdvertisedReceiverWindowCredit(remoteAdvertisedReceiverWindowCredit),
		    tieTag(tieTag),
		    capabilities(capabilities),
		    maxPacketLength(std::min<uint64_t>(maxPacketLength, sizeof(PacketFactoryBuffer))),
		    isAssociationEstablished(std::move(isAssociationEstablished)),
		    t3RtxTimer(
		      [this, shared, &options]() -> BackoffTimerHandleInterface*
		      {
			      BackoffTimerHandleInterface::BackoffTimerHandleOptions timerOptions;

			      timerOptions.listener              = this;
			      timerOptions.label                 = "sctp-t3-rtx";
			      timerOptions.baseTimeoutMs         = options.initialRtoMs;
			      timerOptions.useExponentialBackoff = true;
			      timerOptions.maxBackoffTimeoutMs   = options.GetRetransmissionMaxBackoffTimeoutMs();

			      return shared->CreateBackoffTimer(timerOptions);
		      }()),
		    delayedAckTimer(
		      [this, shared, &options]() -> BackoffTimerHandleInterface*
		      {
			      BackoffTimerHandleInterface::BackoffTimerHandleOptions timerOptions;

			      timerOptions.listener              = this;
			      timerOptions.label                 = "sctp-delayed-ack";
			      timerOptions.baseTimeoutMs         = options.delayedAckMaxTimeoutMs;
			      timerOptions.useExponentialBackoff = true;
			      timerOptions.maxRestarts           = 0u;

			      return shared->CreateBackoffTimer(timerOptions);
		      }()),
		    forwardTsnTimer(
		      [this, shared]() -> BackoffTimerHandleInterface*
		      {
			      BackoffTimerHandleInterface::BackoffTimerHandleOptions timerOptions;

			      // One shot; the base timeout is set to what is left of the hold
			      // each time it is armed.
			      timerOptions.listener    = this;
			      timerOptions.label       = "sctp-forward-tsn";
			      timerOptions.maxRestarts = 0u;

			      return shared->CreateBackoffTimer(timerOptions);
		      }()),
		    retransmissionTimeout(options),
		    txErrorCounter(options),
		    dataTracker(this->delayedAckTimer.get(), remoteInitialTsn),
		    reassemblyQueue(options.maxReceiverWindowSize, capabilities.messageInterleaving, capabilities.maxInboundStreams),
		    retransmissionQueue(
		      this,
		      deferrer,
		      localInitialTsn,
		      remoteAdvertisedReceiverWindowCredit,
		      sendQueue,
		      this->t3RtxTimer.get(),
		      options,
		      capabilities.partialReliability,
		      capabilities.messageInterleaving),
		    streamResetHandler(
		      deferrer,
		      shared,
		      this,
		      &this->dataTracker,
		      &this->reassemblyQueue,
		      &this->retransmissionQueue,
		      options.GetRetransmissionMaxBackoffTimeoutMs()),
		    heartbeatHandler(deferrer, options, shared, this)
		{
			sendQueue.EnableMessageInterleaving(capabilities.messageInterleaving);
		}

		// The handlers and stores go first, then the two timers they use.
		TransmissionControlBlock::~TransmissionControlBlock() = default;

		void TransmissionControlBlock::Dump(int indentation) const
		{
			SV_DUMP("%*s<SCTP::TransmissionControlBlock>", indentation * 2, "");
			SV_DUMP("%*s  local verification tag: %u", indentation * 2, "", this->localVerificationTag);
			SV_DUMP("%*s  remote verification tag: %u", indentation * 2, "", this->remoteVerificationTag);
			SV_DUMP("%*s  local initial tsn: %u", indentation * 2, "", this->localInitialTsn);
			SV_DUMP("%*s  remote initial tsn: %u", indentation * 2, "", this->remoteInitialTsn);
			SV_DUMP(
			  "%*s  remote advertised receiver window credit: %u",
			  indentation * 2,
			  "",
			  this->remoteAdvertisedReceiverWindowCredit);
			SV_DUMP("%*s  tie-tag: %lu", indentation * 2, "", static_cast<unsigned long>(this->tieTag));
			this->capabilities.Dump(indentation + 1);
			this->retransmissionTimeout.Dump(indentation + 1);
			this->txErrorCounter.Dump(indentation + 1);
			SV_DUMP("%*s</SCTP::TransmissionControlBlock>", indentation * 2, "");
		}

		bool TransmissionControlBlock::AdoptPeerTagAndInitialTsn(uint32_t remoteVerificationTag, uint32_t remoteInitialTsn)
		{
			// A peer that acknowledged any of our DATA took our cookie: the one
			// whose cookie now settles the collision has restarted since, and
			// knows nothing of those TSNs. Kept, the block would never send them
			// again, and the new peer's cumulative ack would stay behind them for
			// good; our TSNs must start over for it.
			const auto& outstandingData = this->retransmissionQueue.GetOutstandingData();

			if (
			  outstandingData.GetLastCumulativeTsnAck().Wrap() != this->localInitialTsn - 1u ||
			  outstandingData.HasGapAckedItems())
			{
				return false;
			}

			if (remoteInitialTsn != this->remoteInitialTsn)
			{
				const bool receivedNothing =
				  this->dataTracker.GetLastCumulativeAckedTsn() == this->remoteInitialTsn - 1 &&
				  this->dataTracker.GetAdditionalTsnBlocks().IsEmpty() && this->reassemblyQueue.GetQueuedBytes() == 0 &&
				  !this->reassemblyQueue.HasMessages();

				if (!receivedNothing)
				{
					return false;
				}

				this->remoteInitialTsn = remoteInitialTsn;
				this->dataTracker      = DataTracker(this->delayedAckTimer.get(), remoteInitialTsn);
				this->streamResetHandler.RestartPeerRequestNumbering();
			}

			this->remoteVerificationTag = remoteVerificationTag;

			return true;
		}

		std::unique_ptr<Packet> TransmissionControlBlock::CreatePacketWithVerificationTag(uint32_t verificationTag) const
		{
			return CreatePacketInBuffer(PacketFactoryBuffer, this->maxPacketLength, this->options, verificationTag);
		}

		void TransmissionControlBlock::ObserveRttMs(uint64_t rttMs)
		{
			// A sample the estimator ignores (0 ms, or above maxRttMs) is no
			// measurement: it changes neither the RTO nor the timers.
			if (!this->retransmissionTimeout.ObserveRttMs(rttMs))
			{
				return;
			}

			const uint64_t rtoMs = this->retransmissionTimeout.GetRtoMs();

			this->t3RtxTimer->SetBaseTimeoutMs(rtoMs);
			this->delayedAckTimer->SetBaseTimeoutMs(std::min(this->options.delayedAckMaxTimeoutMs, rtoMs / 2));

			// A fresh measurement (a HEARTBEAT ACK, or a SACK of data sent once)
			// shows that the path carries packets again: the doubled RTO
			// collapses to the computed one (RFC 9260 section 6.3.3, E2), so a
			// T3-rtx backed off over a lossy stretch is re-armed on it instead of
			// holding the outstanding data until its far expiry. The collapse
			// only ever brings a retransmission forward: a timer due sooner than
			// one RTO from now keeps its time, and so does one that has not
			// expired since it was started (samples must not keep pushing a
			// retransmission back; RFC 9260 section 6.3.2 restarts T3-rtx only
			// on data sent or acknowledged).
			if (
			  this->t3RtxTimer->IsRunning() && this->t3RtxTimer->GetExpirationCount() > 0u &&
			  rtoMs < this->t3RtxTimer->GetRemainingMs())
			{
				this->t3RtxTimer->Start();
			}
		}

		bool TransmissionControlBlock::IncrementTxErrorCounter(std::string_view reason)
		{
			const bool ok = this->txErrorCounter.Increment(reason);

			if (!ok)
			{
				this->listener->OnTransmissionControlBlockTooManyTxErrors();
			}

			return ok;
		}

		bool TransmissionControlBlock::Transmit(Packet* packet, bool alwaysWriteChecksum)
		{
			const auto firstChunkType =
			  packet->HasChunks() ? std::optional<Chunk::ChunkType>(packet->GetChunkAt(0)->GetType()) : std::nullopt;
			const bool leadsWithCookieEcho = firstChunkType == Chunk::ChunkType::COOKIE_ECHO;

			// Until our COOKIE ECHO is answered the peer may have no association
			// to take anything else: only a packet led by the COOKIE ECHO (with
			// what rides behind it) and an ABORT may leave (RFC 9260 section 5.1,
			// C). The callers whose packet would use up state (a due SACK, a
			// stream reset request) do not build it meanwhile.
			if (
			  this->remoteStateCookie.has_value() && !leadsWithCookieEcho &&
			  firstChunkType != Chunk::ChunkType::ABORT)
			{
				SV_DEBUG_TAG(sctp, "not sending a packet without COOKIE-ECHO before the COOKIE-ACK");

				return false;
			}

			// The peer takes a zero checksum only once it has the association:
			// the COOKIE ECHO that makes it always carries one.
			const bool writeChecksum = alwaysWriteChecksum || leadsWithCookieEcho || !this->capabilities.zeroChecksum;

			return this->packetSender.SendPacket(packet, writeChecksum);
		}

		void TransmissionControlBlock::SendBufferedPackets(uint64_t nowMs, bool addCookieAckChunk)
		{
			// A message may expire while its next fragment is taken from the send
			// queue, which makes a FORWARD-TSN due after this packet's control
			// chunks were written. It then rides on a later packet of the burst, or
			// alone, so that it does not wait for some other event (there may be
			// none: nothing in flight, no SACK to come) while the peer holds the
			// messages behind the skipped one.
			bool forwardTsnAdded{ false };
			// The burst limit smooths a sender's bursts. When our stream reset
			// request leaves, the pipe is empty because we held new data for it:
			// what cwnd and the peer's window allow goes at once (cwnd stays the
			// limit), or the flow would climb back from maxBurst packets per SACK
			// after every reset.
			size_t burstLimit = this->options.maxBurst;
			// A FORWARD-TSN left in a packet without DATA: nothing in it asked
			// the peer for an immediate SACK.
			bool forwardTsnSentAlone{ false };

			for (size_t packetIdx{ 0u }; packetIdx < burstLimit; ++packetIdx)
			{
				auto packet                      = CreatePacket();
				const bool forwardTsnAddedBefore = forwardTsnAdded;

				if (packetIdx == 0u)
				{
					forwardTsnAdded = AddControlChunks(packet.get(), addCookieAckChunk, burstLimit);
				}
				else if (!forwardTsnAdded)
				{
					forwardTsnAdded = MayAddForwardTsnChunk(packet.get(), this->shared->GetTimeMs());
				}

				this->streamResetHandler.MayAskForSackWhileHolding(nowMs);

				const bool dataAdded = AddChunksToSend(packet.get(), nowMs, forwardTsnAdded);
				const bool sent      = SendPacket(packet.get());

				if (sent && forwardTsnAdded && !forwardTsnAddedBefore && !dataAdded)
				{
					forwardTsnSentAlone = true;
				}

				// The packet is destroyed here, before the next one is built.
				if (!sent || this->remoteStateCookie.has_value())
				{
					break;
				}
			}

			if (forwardTsnSentAlone)
			{
				MaySendForwardTsnAgain();
			}
		}

		bool TransmissionControlBlock::AddControlChunks(Packet* packet, bool addCookieAckChunk, size_t& burstLimit)
		{
			if (addCookieAckChunk)
			{
				auto* cookieAck = packet->BuildChunkInPlace<CookieAckChunk>();

				cookieAck->Consolidate();
			}

			if (this->remoteStateCookie.has_value())
			{
				if (packet->HasChunks())
				{
					SV_THROW_ERROR(
					  "packet must have no chunks [addCookieAckChunk:%s]", addCookieAckChunk ? "true" : "no");
				}

				AddCookieEchoChunk(packet);
			}

			if (this->dataTracker.ShouldSendAck(/*alsoIfDelayed*/ true))
			{
				AddSack(packet);
			}

			const bool forwardTsnAdded = MayAddForwardTsnChunk(packet, this->shared->GetTimeMs());

			if (this->streamResetHandler.ShouldSendStreamResetRequest())
			{
				this->streamResetHandler.AddStreamResetRequest(packet);

				if (burstLimit != 0u)
				{
					burstLimit = std::numeric_limits<size_t>::max();
				}
			}

			return forwardTsnAdded;
		}

		bool TransmissionControlBlock::AddChunksToSend(Packet* packet, uint64_t nowMs, bool& forwardTsnAdded)
		{
			auto chunks = this->retransmissionQueue.GetChunksToSend(nowMs, packet->GetAvailableLength());

			// Control chunks go ahead of DATA, so only a packet without any may
			// still take it.
			if (chunks.empty())
			{
				if (!forwardTsnAdded)
				{
					forwardTsnAdded = MayAddForwardTsnChunk(packet, this->shared->GetTimeMs());
				}

				return false;
			}

			this->heartbeatHandler.RestartTimer();

			// While new data is held for a stream reset request (asked after
			// taking the chunks: the packet that drains a stream for its reset
			// begins the hold), the request waits for the SACK of what is in
			// flight, with nothing new to follow: everything sent asks for that
			// SACK at once (RFC 7053) instead of after the peer's delayed-ack
			// time.
			const bool holding = this->streamResetHandler.HoldsNewData();
			const bool immediateAck =
			  holding ||
			  this->retransmissionQueue.GetCwnd() < this->options.immediateSackUnderCwndMtus * this->options.mtu;

			AddDataChunks(packet, chunks, immediateAck);

			if (holding)
			{
				this->streamResetHandler.OnImmediateSackAsked();
			}

			return true;
		}

		void TransmissionControlBlock::MaySendForwardTsnAgain()
		{
			// While new data is held for a stream reset request, the request
			// waits for the SACK that the FORWARD-TSN draws (partly reliable data
			// given up in flight), with nothing to follow it. A FORWARD-TSN has
			// no I bit, and the peer acknowledges it by the delayed-ack rules
			// (RFC 3758 section 3.6, RFC 9260 section 6.2): a lone one may wait
			// for the peer's delayed-ack timer. Sent once more, in a packet of
			// its own, it draws the SACK at once: as the second packet (every
			// second packet is acknowledged at once), and as an out-of-date
			// FORWARD-TSN when the first has already moved the peer (section
			// 3.6). Only then, so a few bytes, and no more often than the wait's
			// probe or the FORWARD-TSN's own timer resends it.
			if (this->remoteStateCookie.has_value() || !this->streamResetHandler.HoldsNewData())
			{
				return;
			}

			auto packet = CreatePacket();

			AddForwardTsnChunk(packet.get());

			if (SendPacket(packet.get()))
			{
				this->streamResetHandler.OnImmediateSackAsked();
			}
		}

		void TransmissionControlBlock::MaySendSackChunk()
		{
			// Before the COOKIE ACK a SACK rides behind the next COOKIE ECHO:
			// the ack stays due until then.
			if (this->remoteStateCookie.has_value() || !this->dataTracker.ShouldSendAck(/*alsoIfDelayed*/ false))
			{
				return;
			}

			auto packet = CreatePacket();

			AddSack(packet.get());
			SendPacket(packet.get());
		}

		bool TransmissionControlBlock::MayAddForwardTsnChunk(Packet* packet, uint64_t nowMs)
		{
			if (!this->retransmissionQueue.ShouldSendForwardTsn(nowMs))
			{
				return false;
			}

			// Held back by the rate limit: nothing else is sure to build a packet
			// when the hold ends (the T3-rtx timer may be a whole RTO away, or not
			// running at all), and the peer holds every later message of the
			// skipped streams until it comes.
			if (nowMs < this->limitForwardTsnUntilMs)
			{
				if (!this->forwardTsnTimer->IsRunning())
				{
					this->forwardTsnTimer->SetBaseTimeoutMs(this->limitForwardTsnUntilMs - nowMs);
					this->forwardTsnTimer->Start();
				}

				return false;
			}

			AddForwardTsnChunk(packet);

			this->limitForwardTsnUntilMs =
			  nowMs + std::min(this->retransmissionTimeout.GetSrttMs(), MaxForwardTsnLimitMs);

			this->forwardTsnTimer->Stop();

			return true;
		}

		void TransmissionControlBlock::AddForwardTsnChunk(Packet* packet) const
		{
			if (this->capabilities.messageInterleaving)
			{
				this->retransmissionQueue.GetOutstandingData().AddIForwardTsn(packet);
			}
			else
			{
				this->retransmissionQueue.GetOutstandingData().AddForwardTsn(packet);
			}
		}

		void TransmissionControlBlock::MaySendFastRetransmit()
		{
			if (!this->retransmissionQueue.GetOutstandingData().HasDataToBeFastRetransmitted())
			{
				return;
			}

			auto packet = CreatePacket();

			// DATA may not leave alone before the COOKIE ACK: it rides behind the
			// COOKIE ECHO then (RFC 9260 section 5.1, C).
			if (this->remoteStateCookie.has_value())
			{
				AddCookieEchoChunk(packet.get());
			}

			auto chunks =
			  this->retransmissionQueue.GetChunksForFastRetransmit(this->shared->GetTimeMs(), packet->GetAvailableLength());

			// Every chunk due had outlived its lifetime and was abandoned instead:
			// the FORWARD-TSN that now becomes due goes with the next burst.
			if (chunks.empty())
			{
				return;
			}
			// While new data is held for a stream reset request, nothing will
			// follow to draw the SACK out (see SendBufferedPackets()).
			const bool holding = this->streamResetHandler.HoldsNewData();

			AddDataChunks(packet.get(), chunks, /*immediateAck*/ holding);

			if (SendPacket(packet.get()) && holding)
			{
				this->streamResetHandler.OnImmediateSackAsked();
			}
		}

		void TransmissionControlBlock::SendBufferedPackets()
		{
			SendBufferedPackets(this->shared->GetTimeMs());
		}

		void TransmissionControlBlock::AddCookieEchoChunk(Packet* packet) const
		{
			auto* cookieEcho = packet->BuildChunkInPlace<CookieEchoChunk>();

			cookieEcho->SetCookie(this->remoteStateCookie->data(), this->remoteStateCookie->size());
			cookieEcho->Consolidate();
		}

		void TransmissionControlBlock::OnBackoffTimer(
		  BackoffTimerHandleInterface* backoffTimer, uint64_t& baseTimeoutMs, bool& stop)
		{
			if (backoffTimer == this->t3RtxTimer.get())
			{
				OnT3RtxTimer(baseTimeoutMs, stop);
			}
			else if (backoffTimer == this->delayedAckTimer.get())
			{
				OnDelayedAckTimer(baseTimeoutMs, stop);
			}
			else if (backoffTimer == this->forwardTsnTimer.get())
			{
				OnForwardTsnTimer(baseTimeoutMs, stop);
			}
		}

		void TransmissionControlBlock::OnT3RtxTimer(uint64_t& /*baseTimeoutMs*/, bool& stop)
		{
			SV_DEBUG_TAG(
			  sctp,
			  "%s timer has expired [expirations:%zu, maxRestarts:%s]",
			  this->t3RtxTimer->GetLabel().c_str(),
			  static_cast<size_t>(this->t3RtxTimer->GetExpirationCount()),
			  MaxRestartsToString(this->t3RtxTimer.get()).c_str());

			const AssociationListenerDeferrer::ScopedDeferrer scopedDeferrer(this->deferrer);

			// While the COOKIE ECHO is outstanding the association's T1-cookie
			// timer covers the retransmissions.
			if (this->remoteStateCookie.has_value())
			{
				return;
			}

			// When the limit is exceeded the association deletes this block from
			// inside the call: nothing of it may be touched afterwards.
			if (!IncrementTxErrorCounter("t3-rtx expired"))
			{
				stop = true;

				return;
			}

			this->retransmissionQueue.HandleT3RtxTimerExpiry();

			SendBufferedPackets(this->shared->GetTimeMs());
		}

		void TransmissionControlBlock::OnDelayedAckTimer(uint64_t& /*baseTimeoutMs*/, bool& /*stop*/)
		{
			const AssociationListenerDeferrer::ScopedDeferrer scopedDeferrer(this->deferrer);

			this->dataTracker.HandleDelayedAckTimerExpiry();

			MaySendSackChunk();
		}

		void TransmissionControlBlock::OnForwardTsnTimer(uint64_t& /*baseTimeoutMs*/, bool& /*stop*/)
		{
			SV_DEBUG_TAG(
			  sctp,
			  "%s timer has expired [expirations:%zu, maxRestarts:%s]",
			  this->forwardTsnTimer->GetLabel().c_str(),
			  static_cast<size_t>(this->forwardTsnTimer->GetExpirationCount()),
			  MaxRestartsToString(this->forwardTsnTimer.get()).c_str());

			const AssociationListenerDeferrer::ScopedDeferrer scopedDeferrer(this->deferrer);

			// The hold is over: the FORWARD-TSN (if still due) goes out now,
			// with whatever else is ready.
			SendBufferedPackets(this->shared->GetTimeMs());
		}

		void TransmissionControlBlock::AddSack(Packet* packet)
		{
			const uint64_t watermark = this->reassemblyQueue.GetWatermarkBytes();
			const uint64_t queued    = this->reassemblyQueue.GetQueuedBytes();
			const uint64_t rwnd      = queued > watermark ? 0u : watermark - queued;

			this->dataTracker.AddSackSelectiveAck(packet, rwnd);
		}

		void TransmissionControlBlock::AddDataChunks(
		  Packet* packet, std::vector<RetransmissionQueue::ChunkToSend>& chunks, bool immediateAck)
		{
			// The store remembers which copies asked, so that a wait for a stream
			// reset sends no needless copy to ask again.
			if (immediateAck)
			{
				this->retransmissionQueue.MarkAskedImmediateSack(chunks);
			}

			for (auto& [tsn, data] : chunks)
			{
				AddDataChunk(packet, tsn, std::move(data), immediateAck);
			}
		}

		void TransmissionControlBlock::AddDataChunk(
		  Packet* packet, uint32_t tsn, UserData data, bool immediateAck) const
		{
			if (this->capabilities.messageInterleaving)
			{
				auto* chunk = packet->BuildChunkInPlace<IDataChunk>();

				chunk->SetTsn(tsn);
				chunk->SetI(immediateAck);
				chunk->SetUserData(std::move(data));
				chunk->Consolidate();
			}
			else
			{
				auto* chunk = packet->BuildChunkInPlace<DataChunk>();

				chunk->SetTsn(tsn);
				chunk->SetI(immediateAck);
				chunk->SetUserData(std::move(data));
				chunk->Consolidate();
			}
		}
	} // namespace SCTP
} // namespace RTC
