/*
 * Joins two SCTP associations in one process: packets leave through one side's listener queue and
 * enter the other through ReceiveSctpData(). The connect and exchange helpers move packets at once
 * with the clocks standing still, while DelayedLink holds them in two queues ordered by sending
 * and delivers them as its simulated milliseconds pass. Timers fire only when a clock is moved and
 * runTimers() is called for that side. A second group of functions builds packets, either with the
 * codec or byte by byte, so that a check can play the part of a peer. Consuming a packet removes
 * it from the listener, so a check that takes one must deliver it itself if it is to arrive.
 */
#include "associationHarness.hpp"
#include "RTC/SCTP/packet/chunks/AnyForwardTsnChunk.hpp"
#include "RTC/SCTP/packet/chunks/CookieEchoChunk.hpp"
#include "RTC/SCTP/packet/chunks/ReConfigChunk.hpp"
#include "RTC/SCTP/packet/parameters/OutgoingSsnResetRequestParameter.hpp"
#include <algorithm>

namespace associationHarness
{
	const RTC::SCTP::TransmissionControlBlock& tcbOf(const AssociationUnderTest& side)
	{
		REQUIRE(side.association.GetTransmissionControlBlock());

		return *side.association.GetTransmissionControlBlock();
	}

	std::vector<uint8_t> buildPacket(uint32_t tag, const std::function<void(RTC::SCTP::Packet*)>& fill)
	{
		// One buffer per thread serves every call, so fill must not call buildPacket() again: the
		// inner call would overwrite the packet under construction. Returned packets are
		// unaffected by later calls because their bytes are copied out.
		thread_local uint8_t buffer[65536];

		std::unique_ptr<RTC::SCTP::Packet> packet(RTC::SCTP::Packet::Factory(buffer, sizeof(buffer)));

		packet->SetSourcePort(5000);
		packet->SetDestinationPort(5000);
		packet->SetVerificationTag(tag);

		fill(packet.get());

		// Comes after fill(), since the checksum covers the chunks that fill() adds.
		packet->WriteCRC32cChecksum();

		return std::vector<uint8_t>(packet->GetBuffer(), packet->GetBuffer() + packet->GetLength());
	}

	std::vector<uint8_t> peerResetRequestPacket(
	  const AssociationUnderTest& to,
	  uint32_t requestNumber,
	  uint32_t senderLastAssignedTsn,
	  std::initializer_list<uint16_t> streamIds)
	{
		const auto& tcb = tcbOf(to);

		// A receiver accepts a packet under the tag it chose itself, hence the local tag of `to`
		// and not its peer's.
		return buildPacket(
		  tcb.GetLocalVerificationTag(),
		  [&](RTC::SCTP::Packet* packet)
		  {
			  auto* reConfig = packet->BuildChunkInPlace<RTC::SCTP::ReConfigChunk>();
			  auto* request  = reConfig->BuildParameterInPlace<RTC::SCTP::OutgoingSsnResetRequestParameter>();

			  request->SetReconfigurationRequestSequenceNumber(requestNumber);
			  // No request of `to` is answered by it.
			  request->SetReconfigurationResponseSequenceNumber(tcb.GetLocalInitialTsn() - 1);
			  request->SetSenderLastAssignedTsn(senderLastAssignedTsn);

			  for (const auto streamId : streamIds)
			  {
				  request->AddStreamId(streamId);
			  }

			  // Inner item first: the request's final length has to be counted in the chunk before
			  // the chunk itself is closed.
			  request->Consolidate();
			  reConfig->Consolidate();
		  });
	}

	bool packetHasDataChunk(const std::vector<uint8_t>& bytes)
	{
		bool found{ false };

		forEachDataChunk(bytes, [&found](const RTC::SCTP::AnyDataChunk& /*chunk*/) { found = true; });

		return found;
	}

	void forEachDataChunk(
	  const std::vector<uint8_t>& bytes, const std::function<void(const RTC::SCTP::AnyDataChunk& chunk)>& onChunk)
	{
		const auto packet = parsePacket(bytes);

		if (!packet)
		{
			// Bytes that do not parse give no call and no failure, so packetHasDataChunk() answers
			// false for them just as for a packet without data.
			return;
		}

		for (auto it = packet->ChunksBegin(); it != packet->ChunksEnd(); ++it)
		{
			if (const auto* chunk = dynamic_cast<const RTC::SCTP::AnyDataChunk*>(*it))
			{
				// The chunk belongs to the packet parsed above, which is freed on return, so
				// onChunk must copy whatever it wants to keep.
				onChunk(*chunk);
			}
		}
	}

	bool packetHasForwardTsnChunk(const std::vector<uint8_t>& bytes)
	{
		const auto packet = parsePacket(bytes);

		if (!packet)
		{
			return false;
		}

		for (auto it = packet->ChunksBegin(); it != packet->ChunksEnd(); ++it)
		{
			if (dynamic_cast<const RTC::SCTP::AnyForwardTsnChunk*>(*it))
			{
				return true;
			}
		}

		return false;
	}

	void DelayedLink::CollectSentPackets()
	{
		// Empties one side's listener queue onto the link. The drop rule is asked before the
		// rewrite, so a rewrite never sees a lost packet, and an unset rule counts as "keep" or
		// "leave as is".
		const auto collect = [this](
		                       AssociationUnderTest& from,
		                       const AssociationUnderTest& to,
		                       const DropFn& drop,
		                       const RewriteFn& rewrite,
		                       std::deque<std::pair<uint64_t, std::vector<uint8_t>>>& queue,
		                       uint64_t arrivalPeriodMs)
		{
			while (true)
			{
				auto packet = from.listener.ConsumeFirstSentPacket();

				if (packet.empty())
				{
					break;
				}

				if (drop && drop(packet))
				{
					continue;
				}

				if (rewrite)
				{
					rewrite(packet);
				}

				// On the receiver's clock, which is the one the queue is read
				// against (the clocks differ once one side has jumped).
				auto arrivalMs = to.nowMs + this->delayMs;

				// Rounding up keeps the queue in arrival order.
				if (arrivalPeriodMs > 0u)
				{
					// With a period of 20, an arrival at 1000050 becomes 1000069 / 20 * 20 =
					// 1000060, and one at 1000060 stays there.
					arrivalMs = (arrivalMs + arrivalPeriodMs - 1u) / arrivalPeriodMs * arrivalPeriodMs;
				}

				// Step() looks only at the front, so lowering the delay does not reorder packets:
				// one due at 1000011 behind one due at 1000100 waits until 1000100.
				queue.emplace_back(arrivalMs, std::move(packet));
			}
		};

		// Rewriting and bunched arrival exist only towards a; the null function and the 0 period
		// switch both off in this direction.
		collect(this->a, this->z, this->dropFromA, nullptr, this->aToZ, 0u);
		collect(this->z, this->a, this->dropFromZ, this->rewriteFromZ, this->zToA, this->arrivalPeriodToAMs);
	}

	void DelayedLink::Step()
	{
		// Whatever was sent outside a step leaves now.
		CollectSentPackets();

		this->a.nowMs += 1;
		this->z.nowMs += 1;

		// Timers go before deliveries, so a timer that expires in the very millisecond in which an
		// acknowledgement arrives still fires.
		runTimers(this->a);
		runTimers(this->z);
		CollectSentPackets();

		// A packet may be answered at once; the answer waits for its own delay.
		while (!this->aToZ.empty() && this->aToZ.front().first <= this->z.nowMs)
		{
			// The bytes are moved out before pop_front() destroys the queue entry. With a delay of
			// 0, z's answer is delivered by the second loop of this same step, while a's answer to
			// that waits for the next step.
			const auto packet = std::move(this->aToZ.front().second);

			this->aToZ.pop_front();
			this->z.association.ReceiveSctpData(packet.data(), packet.size());
			CollectSentPackets();
		}

		while (!this->zToA.empty() && this->zToA.front().first <= this->a.nowMs)
		{
			const auto packet = std::move(this->zToA.front().second);

			this->zToA.pop_front();

			if (this->onDeliverToA)
			{
				// Sees the bytes as a will, after any rewrite.
				this->onDeliverToA(packet);
			}

			this->a.association.ReceiveSctpData(packet.data(), packet.size());
			CollectSentPackets();
		}
	}

	void DelayedLink::JumpClockOf(AssociationUnderTest& side, uint64_t ms)
	{
		REQUIRE((&side == &this->a || &side == &this->z));

		// What was sent before the jump left before it.
		CollectSentPackets();

		side.nowMs += ms;

		// Timers run before any delivery: packets for this side that the jump made due are still
		// in the queue and arrive with the next Step().
		runTimers(side);
	}

	bool DelayedLink::RunUntil(const std::function<bool()>& done, uint64_t maxMs)
	{
		// done() is first asked after one step, so a maxMs of 0 returns false even if the
		// condition already holds.
		for (uint64_t ms{ 0u }; ms < maxMs; ++ms)
		{
			Step();

			if (done())
			{
				return true;
			}
		}

		return false;
	}

	bool allEnded(const AssociationUnderTest& side, std::initializer_list<uint64_t> lifecycleIds)
	{
		// An empty list of ids gives true.
		return std::all_of(
		  lifecycleIds.begin(),
		  lifecycleIds.end(),
		  [&side](uint64_t lifecycleId)
		  { return side.listener.HasOnAssociationLifecycleMessageEndBeenCalledWithLifecycleId(lifecycleId); });
	}

	std::vector<uint32_t> getReceivedMessagePpids(AssociationUnderTest& side)
	{
		std::vector<uint32_t> ppids;

		// Reading removes the messages, so a second call returns only what arrived since.
		while (auto message = side.listener.ConsumeFirstReceivedMessage())
		{
			ppids.push_back(message->GetPayloadProtocolId());
		}

		return ppids;
	}

	RTC::SCTP::Types::SendMessageStatus sendMessage(
	  AssociationUnderTest& side,
	  uint16_t streamId,
	  uint32_t ppid,
	  std::vector<uint8_t> payload,
	  const RTC::SCTP::SendMessageOptions& options)
	{
		return side.association.SendMessage(RTC::SCTP::Message(streamId, ppid, std::move(payload)), options);
	}

	void dropSentPackets(AssociationUnderTest& side)
	{
		while (side.listener.HasSentPackets())
		{
			side.listener.ConsumeFirstSentPacket();
		}
	}

	void deliverFirstSentPacket(AssociationUnderTest& from, AssociationUnderTest& to)
	{
		const auto packet = from.listener.ConsumeFirstSentPacket();

		REQUIRE(!packet.empty());

		to.association.ReceiveSctpData(packet.data(), packet.size());
	}

	void exchangeMessages(AssociationUnderTest& a, AssociationUnderTest& z)
	{
		bool delivered{ true };

		// Each round moves at most one packet per side, and the loop ends after a round in which
		// neither had one. No clock moves here, so whatever waits for a timer stays unsent.
		while (delivered)
		{
			delivered = false;

			if (const auto packet = a.listener.ConsumeFirstSentPacket(); !packet.empty())
			{
				z.association.ReceiveSctpData(packet.data(), packet.size());
				delivered = true;
			}

			if (const auto packet = z.listener.ConsumeFirstSentPacket(); !packet.empty())
			{
				a.association.ReceiveSctpData(packet.data(), packet.size());
				delivered = true;
			}
		}
	}

	std::vector<uint8_t> connectUntilCookieEcho(AssociationUnderTest& a, AssociationUnderTest& z)
	{
		a.association.Connect();
		// INIT goes to z and INIT ACK comes back, which makes the COOKIE ECHO the next packet in
		// a's queue.
		deliverFirstSentPacket(a, z);
		deliverFirstSentPacket(z, a);

		auto cookieEcho = a.listener.ConsumeFirstSentPacket();

		REQUIRE(packetHasChunkOfType<RTC::SCTP::CookieEchoChunk>(cookieEcho));

		return cookieEcho;
	}

	void connectAssociations(AssociationUnderTest& a, AssociationUnderTest& z)
	{
		a.association.Connect();
		exchangeMessages(a, z);

		REQUIRE(a.association.GetAssociationState() == RTC::SCTP::Types::AssociationState::CONNECTED);
		REQUIRE(z.association.GetAssociationState() == RTC::SCTP::Types::AssociationState::CONNECTED);
	}

	uint32_t connectAndGetVerificationTag(AssociationUnderTest& a, AssociationUnderTest& z)
	{
		a.association.Connect();
		deliverFirstSentPacket(a, z);
		deliverFirstSentPacket(z, a);
		deliverFirstSentPacket(a, z);

		// Taken by hand instead of through deliverFirstSentPacket(), because the header of a
		// packet addressed to a carries the tag that a chose. It is then delivered below to finish
		// the handshake.
		const auto cookieAck = z.listener.ConsumeFirstSentPacket();

		REQUIRE(!cookieAck.empty());

		const uint32_t tag = parsePacket(cookieAck)->GetVerificationTag();

		a.association.ReceiveSctpData(cookieAck.data(), cookieAck.size());

		REQUIRE(a.association.GetAssociationState() == RTC::SCTP::Types::AssociationState::CONNECTED);
		REQUIRE(z.association.GetAssociationState() == RTC::SCTP::Types::AssociationState::CONNECTED);

		return tag;
	}

	std::vector<uint8_t> rawInitChunk(uint32_t initiateTag, uint16_t outboundStreams, uint16_t inboundStreams)
	{
		// Type 1, no flags, Length 20: the 4-byte chunk header and 16 bytes of fixed INIT fields.
		// The arguments are written as given, zeros included.
		std::vector<uint8_t> chunk(20, 0u);

		chunk[0] = 1u;
		Utils::Byte::Set2Bytes(chunk.data(), 2, 20);
		Utils::Byte::Set4Bytes(chunk.data(), 4, initiateTag);
		Utils::Byte::Set4Bytes(chunk.data(), 8, 100000);
		Utils::Byte::Set2Bytes(chunk.data(), 12, outboundStreams);
		Utils::Byte::Set2Bytes(chunk.data(), 14, inboundStreams);
		Utils::Byte::Set4Bytes(chunk.data(), 16, 1);

		return chunk;
	}

	std::vector<uint8_t> rawDataChunk()
	{
		// The fill value survives only in bytes 16 to 19, the payload; the lines below overwrite
		// the 16 bytes before it.
		std::vector<uint8_t> chunk(20, 0xAB);

		chunk[0] = 0u;
		chunk[1] = 0x03;
		Utils::Byte::Set2Bytes(chunk.data(), 2, 20);
		Utils::Byte::Set4Bytes(chunk.data(), 4, 1);
		Utils::Byte::Set2Bytes(chunk.data(), 8, 1);
		Utils::Byte::Set2Bytes(chunk.data(), 10, 0);
		Utils::Byte::Set4Bytes(chunk.data(), 12, 51);

		return chunk;
	}

	void rewriteChecksum(std::vector<uint8_t>& bytes)
	{
		// The CRC is computed with its own field at zero, so the old value must be cleared first.
		// The bytes must hold at least the 12-byte common header.
		Utils::Byte::Set4Bytes(bytes.data(), 8, 0u);
		Utils::Byte::Set4Bytes(bytes.data(), 8, Utils::Crypto::GetCRC32c(bytes.data(), bytes.size()));
	}

	std::vector<uint8_t> makeRawPacket(
	  uint32_t verificationTag, std::initializer_list<std::vector<uint8_t>> chunks, bool writeChecksum)
	{
		std::vector<uint8_t> bytes(12, 0u);

		Utils::Byte::Set2Bytes(bytes.data(), 0, 5000);
		Utils::Byte::Set2Bytes(bytes.data(), 2, 5000);
		Utils::Byte::Set4Bytes(bytes.data(), 4, verificationTag);

		for (const auto& chunk : chunks)
		{
			bytes.insert(bytes.end(), chunk.begin(), chunk.end());

			// Chunks start at multiples of four. A 17-byte chunk after the header ends at 29 and
			// gets three zeros, up to 32; its own Length field is left as it was.
			while (bytes.size() % 4 != 0)
			{
				bytes.push_back(0u);
			}
		}

		// Done after the last chunk is in place; otherwise the field keeps the zero it was created
		// with.
		if (writeChecksum)
		{
			rewriteChecksum(bytes);
		}

		return bytes;
	}
} // namespace associationHarness
