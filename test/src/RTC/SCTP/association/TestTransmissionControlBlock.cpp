/*
 * Drives a TransmissionControlBlock through mocks and checks the packets, timers and counters that
 * result. A fixture supplies the clock, the options, the send queue and the packet sender. A
 * section queues messages with produce handlers, calls the block or fires one of its timers, then
 * takes the sent packets from the association listener and parses them. SACKs are built in a local
 * buffer and handed straight to the block's retransmission queue. Sent packets pile up in the
 * listener until consumed, so a section drains them before it counts again.
 */
#include "RTC/SCTP/association/TransmissionControlBlock.hpp"
#include "RTC/SCTP/AssociationListenerDeferrer.hpp"
#include "RTC/SCTP/association/PacketSender.hpp"
#include "RTC/SCTP/packet/Packet.hpp"
#include "RTC/SCTP/packet/chunks/AbortAssociationChunk.hpp"
#include "RTC/SCTP/packet/chunks/AnyDataChunk.hpp"
#include "RTC/SCTP/packet/chunks/AnyForwardTsnChunk.hpp"
#include "RTC/SCTP/packet/chunks/CookieEchoChunk.hpp"
#include "RTC/SCTP/packet/chunks/DataChunk.hpp"
#include "RTC/SCTP/packet/chunks/IDataChunk.hpp"
#include "RTC/SCTP/packet/chunks/ReConfigChunk.hpp"
#include "RTC/SCTP/packet/chunks/SackChunk.hpp"
#include "RTC/SCTP/packet/chunks/ShutdownChunk.hpp"
#include "SolvarienError.hpp"
#include "mocks/MockShared.hpp"
#include "mocks/RTC/SCTP/MockAssociationListener.hpp"
#include "mocks/RTC/SCTP/MockSendQueue.hpp"
#include <catch2/catch_test_macros.hpp>
#include <memory>
#include <optional>
#include <typeinfo>

namespace
{
	// Sent packets are observed through the association listener instead, so this one merely
	// satisfies the PacketSender constructor and ignores what it is told.
	class MockPacketSenderListener : public RTC::SCTP::PacketSender::Listener
	{
	public:
		void OnPacketSenderPacketSent(
		  RTC::SCTP::PacketSender* /*packetSender*/, const RTC::SCTP::Packet* /*packet*/, bool /*sent*/) override
		{
		}
	};

	// Counts instead of setting a flag, so that a test can tell one report from several.
	class MockTcbContextListener : public RTC::SCTP::TransmissionControlBlockContextInterface::Listener
	{
	public:
		void OnTransmissionControlBlockTooManyTxErrors() override
		{
			++this->tooManyTxErrors;
		}

		size_t tooManyTxErrors{ 0 };
	};

	// Holds what the block is built from. The block receives pointers into it, so a fixture has to
	// outlive its block; the sections declare the fixture first, which makes the block go first at
	// scope end.
	struct Fixture
	{
		explicit Fixture(RTC::SCTP::SctpOptions options = {}) : sctpOptions(options)
		{
		}

		// Options and capabilities are handed over here, so a test sets them before the call. The
		// sections rely on some of these numbers: 456 is the tag expected on outgoing packets, 10
		// is the TSN of the first message (message 0 is TSN 10, message 3 is TSN 13), and no
		// packet may be longer than 1200 bytes.
		std::unique_ptr<RTC::SCTP::TransmissionControlBlock> MakeTcb()
		{
			return std::make_unique<RTC::SCTP::TransmissionControlBlock>(
			  &this->tcbContextListener,
			  this->deferrer,
			  this->sctpOptions,
			  &this->shared,
			  this->sendQueue,
			  this->packetSender,
			  123,
			  456,
			  10,
			  1000,
			  65536,
			  12345678,
			  this->negotiatedCapabilities,
			  1200,
			  []() { return true; });
		}

		// Messages of `size` bytes for as long as asked.
		void ProduceForever(size_t size)
		{
			// The handler stays installed and the queue never runs dry, so when the block sends
			// nothing afterwards, that is the block's own decision. It captures this fixture by
			// pointer, and so must not run after the fixture is gone.
			this->sendQueue.SetDefaultProduceHandler(
			  [this, size](uint64_t /*nowMs*/, size_t maxSize) -> std::optional<RTC::SCTP::SendQueueInterface::DataToSend>
			  {
				  // Offers a message whole or not at all: with a size of 1000, a request for at
				  // most 999 bytes gets nothing, not a fragment. This lets the sections equate one
				  // chunk with one message.
				  if (maxSize < size)
				  {
					  return std::nullopt;
				  }

				  const uint32_t mid = this->nextMid++;

				  return RTC::SCTP::SendQueueInterface::DataToSend(
				    mid, RTC::SCTP::UserData(1, static_cast<uint16_t>(mid), mid, 0, 53, std::vector<uint8_t>(size), true, true, false));
			  });
		}

		// The mock clock reads this at each call, so raising it moves time for the block's timers.
		// Calls that take a time are given the same value, to keep both views of the time equal.
		uint64_t nowMs{ 1000 };
		RTC::SCTP::SctpOptions sctpOptions;
		mocks::RTC::SCTP::MockAssociationListener associationListener;
		// Takes the address of the listener above, so it has to be declared after it: members are
		// constructed in declaration order.
		RTC::SCTP::AssociationListenerDeferrer deferrer{ &associationListener };
		mocks::MockShared shared{ [this]() { return this->nowMs; } };
		mocks::RTC::SCTP::MockSendQueue sendQueue;
		MockPacketSenderListener packetSenderListener;
		RTC::SCTP::NegotiatedCapabilities negotiatedCapabilities;
		RTC::SCTP::PacketSender packetSender{ &packetSenderListener, associationListener };
		MockTcbContextListener tcbContextListener;
		uint32_t nextMid{ 0 };
	};

	// A parsed packet with the bytes it points into.
	struct Parsed
	{
		// The parameter has the same name as the member and is already moved from when the packet
		// is parsed, hence the explicit this-> in the Parse() arguments.
		explicit Parsed(std::vector<uint8_t> bytes)
		  : bytes(std::move(bytes)), packet(RTC::SCTP::Packet::Parse(this->bytes.data(), this->bytes.size()))
		{
		}

		RTC::SCTP::Packet* operator->() const
		{
			return this->packet.get();
		}
		// False when Parse() gave null, which operator-> hands on without a check.
		explicit operator bool() const
		{
			return this->packet != nullptr;
		}

		// Must stay declared before the packet: it is initialized first, and the packet is parsed
		// out of it. Moving the struct is fine, since a moved vector keeps its heap buffer and the
		// packet's pointers stay valid.
		std::vector<uint8_t> bytes;
		std::unique_ptr<RTC::SCTP::Packet> packet;
	};

	Parsed parse(std::vector<uint8_t> bytes)
	{
		return Parsed(std::move(bytes));
	}

	// The block's retransmission queue takes a SACK with that cumulative TSN
	// ack and at most one gap block, as valid.
	void receiveSack(
	  RTC::SCTP::TransmissionControlBlock& tcb,
	  uint64_t nowMs,
	  uint32_t cumulativeTsnAck,
	  std::optional<std::pair<uint16_t, uint16_t>> block)
	{
		// Backs the SACK, which is built in place, so the chunk is usable within this call only.
		uint8_t buffer[1200];
		const std::unique_ptr<RTC::SCTP::Packet> sackPacket(RTC::SCTP::Packet::Factory(buffer, sizeof(buffer)));
		auto* sack = sackPacket->BuildChunkInPlace<RTC::SCTP::SackChunk>();

		sack->SetCumulativeTsnAck(cumulativeTsnAck);
		sack->SetAdvertisedReceiverWindowCredit(65536);

		if (block.has_value())
		{
			// Gap block bounds are offsets from the cumulative TSN ack. With an ack of 9, a block
			// of 2 to 4 reports TSNs 11 to 13 as received and leaves TSN 10 missing.
			sack->AddAckBlock(block->first, block->second);
		}

		sack->Consolidate();

		REQUIRE(tcb.GetRetransmissionQueue().HandleReceivedSackChunk(nowMs, sack));
	}
} // namespace

SCENARIO("SCTP TransmissionControlBlock", "[sctp][transmissioncontrolblock]")
{
	SECTION("the send queue is told whether messages interleave, as negotiated")
	{
		// Each pass builds its own fixture, so TSNs, expectations and sent packets start afresh.
		for (const bool interleaving : { false, true })
		{
			Fixture fixture;

			// Has to be set before the block is made: the block tells the queue during
			// construction, and the expectation is verified right after it, before anything is
			// sent.
			fixture.sendQueue.ExpectMessageInterleaving(interleaving);
			fixture.negotiatedCapabilities.messageInterleaving = interleaving;

			const auto tcb = fixture.MakeTcb();

			const auto [ok, message] = fixture.sendQueue.VerifyExpectations();

			if (!ok)
			{
				FAIL(message);
			}

			// DATA without interleaving, I-DATA with it.
			fixture.ProduceForever(100);
			tcb->SendBufferedPackets(fixture.nowMs);

			const auto packet = parse(fixture.associationListener.ConsumeFirstSentPacket());

			REQUIRE(packet);
			REQUIRE(packet->GetVerificationTag() == 456u);

			const auto* chunk = packet->GetChunkAt(0);

			// Compares the exact dynamic type; a cast to the common base AnyDataChunk would
			// succeed for both kinds and prove nothing.
			REQUIRE(
			  (interleaving ? typeid(*chunk) == typeid(RTC::SCTP::IDataChunk)
			                : typeid(*chunk) == typeid(RTC::SCTP::DataChunk)));
		}
	}

	SECTION("an INIT collision's cookie gives the peer's new tag and TSN space, unless data came in the old one")
	{
		Fixture fixture;
		auto tcb = fixture.MakeTcb();

		REQUIRE(tcb->AdoptPeerTagAndInitialTsn(789, 5000));
		REQUIRE(tcb->GetRemoteVerificationTag() == 789);
		REQUIRE(tcb->GetRemoteInitialTsn() == 5000);
		// Nothing has arrived in the new space yet, so the last cumulative TSN is the one just
		// before the initial TSN: 5000 - 1 = 4999.
		REQUIRE(tcb->GetDataTracker().GetLastCumulativeAckedTsn() == 4999);
		REQUIRE(tcb->GetDataTracker().IsTsnValid(5000));

		// The peer's first stream reset request carries its new initial TSN.
		RTC::SCTP::Types::UnwrappedTsn::Unwrapper unwrapper;

		REQUIRE(
		  tcb->GetStreamResetHandler().ValidateReqSeqNbr(unwrapper.Unwrap(5000)) ==
		  RTC::SCTP::StreamResetHandler::ReqSeqNbrValidation::NEW_REQUEST);

		// Once data arrived, the TSN space stays and so does the tag.
		REQUIRE(tcb->GetDataTracker().Observe(5000));
		// A refusal has to leave both values alone: neither the tag 999 nor the TSN 9000 may
		// stick, as a new tag with the old TSN space would mix two states.
		REQUIRE(!tcb->AdoptPeerTagAndInitialTsn(999, 9000));
		REQUIRE(tcb->GetRemoteVerificationTag() == 789);
		REQUIRE(tcb->GetRemoteInitialTsn() == 5000);

		// The same TSN space only changes the tag.
		REQUIRE(tcb->AdoptPeerTagAndInitialTsn(999, 5000));
		REQUIRE(tcb->GetRemoteVerificationTag() == 999);
		// Still the TSN observed above. Had the tracker been set up again for the initial TSN
		// 5000, this would be back at 4999 and the received chunk forgotten.
		REQUIRE(tcb->GetDataTracker().GetLastCumulativeAckedTsn() == 5000);
	}

	SECTION("a burst is at most maxBurst packets, none when there is nothing to send")
	{
		Fixture fixture;
		const auto tcb = fixture.MakeTcb();

		// No produce handler is installed yet, so the queue has nothing to offer.
		tcb->SendBufferedPackets(fixture.nowMs);

		REQUIRE(!fixture.associationListener.HasSentPackets());

		// Window for ten packets of 1200, burst of four.
		fixture.ProduceForever(1000);
		tcb->SendBufferedPackets(fixture.nowMs);

		REQUIRE(fixture.associationListener.CountSentPackets() == fixture.sctpOptions.maxBurst);

		// Below the immediate-SACK window every DATA asks for an immediate SACK
		// (10 MTUs of 1191 is exactly the initial window: not below).
		while (fixture.associationListener.HasSentPackets())
		{
			const auto packet = parse(fixture.associationListener.ConsumeFirstSentPacket());
			// Looking at the first chunk is enough: two messages of 1000 bytes cannot share a
			// packet of 1200, so each packet here carries one DATA chunk.
			const auto* data  = static_cast<const RTC::SCTP::AnyDataChunk*>(packet->GetChunkAt(0));

			REQUIRE(!data->GetI());
			REQUIRE(packet->GetLength() <= 1200u);
		}
	}

	SECTION("while new data is held for a stream reset request everything asks for the SACK; the request's burst is cut by cwnd only")
	{
		Fixture fixture;
		const auto tcb = fixture.MakeTcb();
		// The one DATA chunk of the one packet sent since the last call.
		const auto takeLoneData = [&fixture]()
		{
			// Counting before consuming makes a stray second packet fail here instead of slipping
			// into a later step.
			REQUIRE(fixture.associationListener.CountSentPackets() == 1);

			const auto packet = parse(fixture.associationListener.ConsumeFirstSentPacket());

			REQUIRE(packet->GetChunksCount() == 1);

			const auto* data = dynamic_cast<const RTC::SCTP::AnyDataChunk*>(packet->GetChunkAt(0));

			REQUIRE(data);

			// Returns copies of the two values, because the parsed packet and its bytes are
			// destroyed when the lambda ends.
			return std::make_pair(data->GetTsn(), data->GetI());
		};

		// TSNs 10 to 13 in flight, none asking for an immediate SACK.
		fixture.ProduceForever(1000);
		tcb->SendBufferedPackets(fixture.nowMs);
		REQUIRE(fixture.associationListener.CountSentPackets() == fixture.sctpOptions.maxBurst);

		// Emptied so that takeLoneData() sees just what later calls send.
		while (fixture.associationListener.HasSentPackets())
		{
			fixture.associationListener.ConsumeFirstSentPacket();
		}

		// A stream is ready to be reset: nothing new leaves, and the newest
		// chunk goes again, asking for the SACK; once only.
		fixture.sendQueue.SetStreamsReadyToBeReset(true);
		// The produce handler still has messages to give and cwnd still has room, so new data
		// stays back because of the pending reset and not for want of either.
		tcb->SendBufferedPackets(fixture.nowMs);
		REQUIRE(takeLoneData() == std::make_pair(13u, true));

		tcb->SendBufferedPackets(fixture.nowMs);
		REQUIRE(!fixture.associationListener.HasSentPackets());

		// One SACK tells TSN 10 missing: no new data can bring two more miss
		// indications, so it goes again at once, asking for the SACK.
		receiveSack(*tcb, fixture.nowMs, 9, std::make_pair(uint16_t{ 2 }, uint16_t{ 4 }));
		// The sections without a pending reset need three SACKs to get this far; here a single
		// miss indication has to be enough.
		tcb->MaySendFastRetransmit();
		REQUIRE(takeLoneData() == std::make_pair(10u, true));

		// All acknowledged: the request leaves, and behind it what cwnd allows
		// (more than a burst of maxBurst packets), in flight at once.
		tcb->GetRetransmissionQueue().SetCwndForTesting(30000u);
		// A cumulative ack of 13 covers the four chunks, TSN 10 included, so nothing is left in
		// flight and the reset no longer has to wait.
		receiveSack(*tcb, fixture.nowMs, 13, std::nullopt);
		tcb->SendBufferedPackets(fixture.nowMs);

		REQUIRE(fixture.associationListener.CountSentPackets() > fixture.sctpOptions.maxBurst);
		// The request must be in the first packet, ahead of the data that follows it.
		REQUIRE(parse(fixture.associationListener.ConsumeFirstSentPacket())
		          ->GetFirstChunkOfType<RTC::SCTP::ReConfigChunk>() != nullptr);
		REQUIRE(tcb->GetRetransmissionQueue().GetUnackedPacketBytes() <= 30000u);
		// Together with the check above this pins the amount in flight to 28801 to 30000 bytes:
		// there was no room left for another full packet, so cwnd and not the burst limit ended
		// the sending.
		REQUIRE(tcb->GetRetransmissionQueue().GetUnackedPacketBytes() + 1200u > 30000u);
	}

	SECTION("a wait that begins with the newest chunk in flight asking for the SACK sends no copy")
	{
		Fixture fixture;
		const auto tcb = fixture.MakeTcb();

		// A window below the immediate-SACK window: every DATA asks.
		tcb->GetRetransmissionQueue().SetCwndForTesting(3000u);
		fixture.ProduceForever(1000);
		tcb->SendBufferedPackets(fixture.nowMs);
		REQUIRE(fixture.associationListener.HasSentPackets());

		while (fixture.associationListener.HasSentPackets())
		{
			const auto packet = parse(fixture.associationListener.ConsumeFirstSentPacket());

			REQUIRE(static_cast<const RTC::SCTP::AnyDataChunk*>(packet->GetChunkAt(0))->GetI());
		}

		fixture.sendQueue.SetStreamsReadyToBeReset(true);
		tcb->SendBufferedPackets(fixture.nowMs);

		REQUIRE(!fixture.associationListener.HasSentPackets());
		// The probe timer runs all the same, should that SACK be lost.
		REQUIRE(fixture.shared.GetBackoffTimer("sctp-re-config")->IsRunning());
	}

	SECTION("a fast retransmission whose every chunk has expired sends no packet, not even a lone COOKIE ECHO; the next burst carries the FORWARD-TSN")
	{
		for (const bool cookieHeld : { false, true })
		{
			INFO((cookieHeld ? "before the COOKIE ACK" : "established"));

			Fixture fixture;

			// FORWARD-TSN depends on this capability, and it has to be in place before the block
			// is made.
			fixture.negotiatedCapabilities.partialReliability = true;

			const auto tcb = fixture.MakeTcb();

			if (cookieHeld)
			{
				tcb->SetRemoteStateCookie(std::vector<uint8_t>(48, 0x33));
			}

			// TSN 10 lives 50 ms; 11 to 13 have no lifetime.
			for (uint32_t mid{ 0 }; mid < 4; ++mid)
			{
				// The clock stands at 1000, so TSN 10 expires at 1050. The later step of 50 ms
				// lands exactly there, which also checks that a chunk counts as expired at that
				// very moment and not one millisecond after.
				const uint64_t expiresAtMs = mid == 0 ? fixture.nowMs + 50 : RTC::SCTP::Types::ExpiresAtMsInfinite;

				// One handler per message, so the queue runs dry after four. The captures are by
				// value because the handlers run after the loop variables are gone.
				fixture.sendQueue.AddProduceHandler(
				  [mid, expiresAtMs](
				    uint64_t /*nowMs*/, size_t /*maxSize*/) -> std::optional<RTC::SCTP::SendQueueInterface::DataToSend>
				  {
					  RTC::SCTP::SendQueueInterface::DataToSend data(
					    mid,
					    RTC::SCTP::UserData(
					      1, static_cast<uint16_t>(mid), mid, 0, 53, std::vector<uint8_t>(10), true, true, false));

					  data.expiresAtMs = expiresAtMs;

					  return data;
				  });
			}

			tcb->SendBufferedPackets(fixture.nowMs);

			while (fixture.associationListener.HasSentPackets())
			{
				fixture.associationListener.ConsumeFirstSentPacket();
			}

			// 10 + 4 = 14: the four messages left in that one call, also when the held cookie
			// limits it to a single packet.
			REQUIRE(tcb->GetRetransmissionQueue().GetNextTsn().Wrap() == 14u);

			// The peer got all but TSN 10: three SACKs declare it lost.
			for (uint16_t end{ 2 }; end <= 4; ++end)
			{
				// The block grows from TSN 11 alone to 11 to 12 and then 11 to 13, so each SACK
				// acknowledges something new above the gap and adds one miss indication for TSN
				// 10.
				receiveSack(*tcb, fixture.nowMs, 9, std::make_pair(uint16_t{ 2 }, end));
			}

			// Makes sure that a retransmission really is due before the lifetime runs out;
			// otherwise the silence checked below would prove nothing.
			REQUIRE(tcb->GetRetransmissionQueue().GetOutstandingData().HasDataToBeFastRetransmitted());

			// Its lifetime has ended meanwhile.
			fixture.nowMs += 50;
			// Registered before the call that should trigger it: the queue is to be told to drop
			// message 0 of stream 1 once the expired chunk is given up.
			fixture.sendQueue.AddDiscardExpectation({ 1, 0, false });
			tcb->MaySendFastRetransmit();

			REQUIRE(fixture.sendQueue.VerifyExpectations().first);
			REQUIRE(!fixture.associationListener.HasSentPackets());

			tcb->SendBufferedPackets(fixture.nowMs);

			REQUIRE(fixture.associationListener.CountSentPackets() == 1);

			const auto packet      = parse(fixture.associationListener.ConsumeFirstSentPacket());
			const auto* forwardTsn = packet->GetFirstChunkOfType<RTC::SCTP::ForwardTsnChunk>();

			REQUIRE(forwardTsn);
			// The SACKs left the cumulative ack at 9, so moving it to 10 skips just the abandoned
			// chunk; the peer already holds 11 to 13.
			REQUIRE(forwardTsn->GetNewCumulativeTsn() == 10u);
			REQUIRE(packet->GetFirstChunkOfType<RTC::SCTP::DataChunk>() == nullptr);
			// The COOKIE ECHO must be there when a cookie is held and must be absent when it is
			// not, so one comparison covers both passes.
			REQUIRE((packet->GetFirstChunkOfType<RTC::SCTP::CookieEchoChunk>() != nullptr) == cookieHeld);
		}
	}

	SECTION("while a state cookie is held, one packet per call and it starts with COOKIE ECHO")
	{
		Fixture fixture;
		const auto tcb = fixture.MakeTcb();

		fixture.ProduceForever(100);
		tcb->SetRemoteStateCookie(std::vector<uint8_t>(48, 0x33));
		tcb->SendBufferedPackets(fixture.nowMs);

		REQUIRE(fixture.associationListener.CountSentPackets() == 1);

		const auto packet = parse(fixture.associationListener.ConsumeFirstSentPacket());

		REQUIRE(typeid(*packet->GetChunkAt(0)) == typeid(RTC::SCTP::CookieEchoChunk));
		// Data is bundled behind the cookie, so the first flight does not wait for the COOKIE ACK.
		REQUIRE(packet->GetChunksCount() > 1);
		REQUIRE(packet->ValidateCRC32cChecksum());

		// A COOKIE ACK cannot go in front of it.
		REQUIRE_THROWS_AS(tcb->SendBufferedPackets(fixture.nowMs, true), SolvarienError);

		// And T3-rtx expiries change nothing meanwhile.
		auto* t3 = fixture.shared.GetBackoffTimer("sctp-t3-rtx");

		REQUIRE(t3);
		// Checked first, so that the silence after the expiry cannot come from a timer that was
		// never started.
		REQUIRE(t3->IsRunning());

		t3->TriggerExpire();

		REQUIRE(!fixture.associationListener.HasSentPackets());
		REQUIRE(fixture.tcbContextListener.tooManyTxErrors == 0);
	}

	SECTION("before the COOKIE ACK a fast retransmission rides behind the COOKIE ECHO, and only an ABORT may leave alone")
	{
		Fixture fixture;
		const auto tcb = fixture.MakeTcb();

		fixture.ProduceForever(100);
		tcb->SetRemoteStateCookie(std::vector<uint8_t>(48, 0x33));
		tcb->SendBufferedPackets(fixture.nowMs);

		REQUIRE(fixture.associationListener.CountSentPackets() == 1);

		const auto first = parse(fixture.associationListener.ConsumeFirstSentPacket());

		// The COOKIE ECHO and at least four DATA chunks, TSNs 10 to 13. The SACKs below
		// acknowledge up to TSN 13, so those must have been sent.
		REQUIRE(first->GetChunksCount() >= 5);

		// The peer got all but the first DATA (TSN 10): three SACKs, each
		// acknowledging one more behind the gap, declare it lost.
		for (uint16_t end{ 2 }; end <= 4; ++end)
		{
			receiveSack(*tcb, fixture.nowMs, 9, std::make_pair(uint16_t{ 2 }, end));

			// Called after every SACK, yet one packet in total is expected below: the first two
			// miss indications must not cause a retransmission.
			tcb->MaySendFastRetransmit();
		}

		REQUIRE(fixture.associationListener.CountSentPackets() == 1);

		const auto retransmission = parse(fixture.associationListener.ConsumeFirstSentPacket());

		REQUIRE(retransmission);
		REQUIRE(retransmission->GetChunksCount() == 2);
		REQUIRE(typeid(*retransmission->GetChunkAt(0)) == typeid(RTC::SCTP::CookieEchoChunk));

		const auto* data = dynamic_cast<const RTC::SCTP::AnyDataChunk*>(retransmission->GetChunkAt(1));

		REQUIRE(data);
		REQUIRE(data->GetTsn() == 10);
		REQUIRE(retransmission->ValidateCRC32cChecksum());

		// The peer may have no association yet: a packet of anything else is
		// held back, an ABORT is not.
		{
			auto packet    = tcb->CreatePacket();
			auto* shutdown = packet->BuildChunkInPlace<RTC::SCTP::ShutdownChunk>();

			shutdown->Consolidate();

			// A held packet is reported by the return value and does not reach the listener at
			// all.
			REQUIRE(!tcb->SendPacket(packet.get()));
			REQUIRE(!fixture.associationListener.HasSentPackets());
		}

		{
			auto packet = tcb->CreatePacket();
			auto* abort = packet->BuildChunkInPlace<RTC::SCTP::AbortAssociationChunk>();

			abort->Consolidate();

			REQUIRE(tcb->SendPacket(packet.get()));
			REQUIRE(fixture.associationListener.CountSentPackets() == 1);
		}

		// Once the cookie is answered, packets of any kind leave.
		tcb->ClearRemoteStateCookie();
		// Takes out the ABORT from the block above, without which the count below would be 2.
		fixture.associationListener.ConsumeFirstSentPacket();

		auto packet    = tcb->CreatePacket();
		auto* shutdown = packet->BuildChunkInPlace<RTC::SCTP::ShutdownChunk>();

		shutdown->Consolidate();

		REQUIRE(tcb->SendPacket(packet.get()));
		REQUIRE(fixture.associationListener.CountSentPackets() == 1);
	}

	// Every packet on the block's tag goes through one gate, the
	// association's own chunks (ABORT, SHUTDOWN and the like) included: the
	// packet's first chunk decides whether it may leave before the COOKIE ACK,
	// and the COOKIE ECHO and those chunks carry a checksum even when zero
	// checksum is negotiated.
	SECTION("one gate for every packet of the block, by its first chunk, with the checksum where it must be")
	{
		using ChunkType = RTC::SCTP::Chunk::ChunkType;

		// One packet to push through the gate and what should become of it.
		struct Case
		{
			const char* what;
			bool cookieHeld;
			std::vector<ChunkType> chunks;
			// Chooses SendPacketWithChecksum() over SendPacket().
			bool withChecksum;
			bool sent;
			// Read only when the packet is sent; rows that are held back leave it false.
			bool checksumWritten;
		};

		// The first and the last row both use SendPacket(), but just the one starting with COOKIE
		// ECHO must get a checksum. An ABORT passes on its own and is held behind a SACK, because
		// the first chunk decides.
		const std::vector<Case> cases{
			{ "a COOKIE ECHO with DATA behind it", true, { ChunkType::COOKIE_ECHO, ChunkType::DATA }, false, true, true },
			{ "the association's ABORT", true, { ChunkType::ABORT }, true, true, true },
			{ "an ABORT behind a SACK", true, { ChunkType::SACK, ChunkType::ABORT }, false, false, false },
			{ "the association's SHUTDOWN", true, { ChunkType::SHUTDOWN }, true, false, false },
			{ "DATA alone", true, { ChunkType::DATA }, false, false, false },
			{ "the association's SHUTDOWN, established", false, { ChunkType::SHUTDOWN }, true, true, true },
			{ "a SACK, established", false, { ChunkType::SACK }, false, true, false },
		};

		for (const auto& testCase : cases)
		{
			INFO(testCase.what);

			Fixture fixture;

			// With this negotiated, a plain SendPacket() may leave the checksum at 0, which is
			// what tells the two ways of sending apart.
			fixture.negotiatedCapabilities.zeroChecksum = true;

			const auto tcb = fixture.MakeTcb();

			if (testCase.cookieHeld)
			{
				// Puts the block into the state before the COOKIE ACK. The packet under test is
				// still built by hand, so the block's own bundling plays no part.
				tcb->SetRemoteStateCookie(std::vector<uint8_t>(48, 0x33));
			}

			auto packet = tcb->CreatePacket();

			// Chunks are appended in the order of the row, so the first one listed is the one the
			// gate looks at.
			for (const auto type : testCase.chunks)
			{
				switch (type)
				{
					case ChunkType::COOKIE_ECHO:
					{
						auto* chunk = packet->BuildChunkInPlace<RTC::SCTP::CookieEchoChunk>();
						const std::vector<uint8_t> cookie(48, 0x33);

						chunk->SetCookie(cookie.data(), cookie.size());
						chunk->Consolidate();

						break;
					}

					case ChunkType::DATA:
					{
						auto* chunk = packet->BuildChunkInPlace<RTC::SCTP::DataChunk>();

						chunk->SetTsn(10);
						chunk->SetStreamId(1);
						chunk->SetPayloadProtocolId(53);
						chunk->SetUserDataPayload(std::vector<uint8_t>(4, 0x11).data(), 4);
						chunk->Consolidate();

						break;
					}

					case ChunkType::ABORT:
					{
						packet->BuildChunkInPlace<RTC::SCTP::AbortAssociationChunk>()->Consolidate();

						break;
					}

					case ChunkType::SHUTDOWN:
					{
						packet->BuildChunkInPlace<RTC::SCTP::ShutdownChunk>()->Consolidate();

						break;
					}

					case ChunkType::SACK:
					{
						auto* chunk = packet->BuildChunkInPlace<RTC::SCTP::SackChunk>();

						chunk->SetCumulativeTsnAck(999);
						chunk->SetAdvertisedReceiverWindowCredit(65536);
						chunk->Consolidate();

						break;
					}

					default:
					{
						// Fails loudly when a row uses a chunk type without a case here, instead
						// of sending a packet that lacks it.
						FAIL("no builder for this chunk type");
					}
				}
			}

			const bool sent =
			  testCase.withChecksum ? tcb->SendPacketWithChecksum(packet.get()) : tcb->SendPacket(packet.get());

			REQUIRE(sent == testCase.sent);
			// Checked for refused packets too, so that a false return cannot hide a packet that
			// left anyway.
			REQUIRE(fixture.associationListener.CountSentPackets() == (testCase.sent ? 1u : 0u));

			if (!testCase.sent)
			{
				continue;
			}

			const auto parsed = parse(fixture.associationListener.ConsumeFirstSentPacket());

			REQUIRE(parsed);
			REQUIRE(parsed->GetChunksCount() == testCase.chunks.size());

			if (testCase.checksumWritten)
			{
				REQUIRE(parsed->ValidateCRC32cChecksum());
			}
			else
			{
				REQUIRE(parsed->GetChecksum() == 0u);
			}
		}
	}

	SECTION("an RTT sample sets the T3-rtx and delayed-ack timeouts")
	{
		RTC::SCTP::SctpOptions options;

		// Kept below the 300 ms computed from the sample, so that the result shows the formula and
		// not the minimum.
		options.minRtoMs = 100;

		Fixture fixture(options);
		const auto tcb = fixture.MakeTcb();

		// First sample: srtt 100, variance 50, RTO 100 + 4 * 50.
		tcb->ObserveRttMs(100);

		REQUIRE(tcb->GetCurrentRtoMs() == 300u);
		REQUIRE(fixture.shared.GetBackoffTimer("sctp-t3-rtx")->GetBaseTimeoutMs() == 300u);
		// Half of the RTO: 300 / 2 = 150.
		REQUIRE(fixture.shared.GetBackoffTimer("sctp-delayed-ack")->GetBaseTimeoutMs() == 150u);
	}

	SECTION("T3-rtx expiries count errors; the one over the limit tells the listener and stops the timer")
	{
		RTC::SCTP::SctpOptions options;

		// Two expiries are tolerated and retransmit; the third is the one over the limit.
		options.maxRetransmissions = 2;

		Fixture fixture(options);
		const auto tcb = fixture.MakeTcb();

		// A single message, so each packet seen after an expiry is a retransmission and not new
		// data.
		fixture.sendQueue.AddProduceHandler(
		  [](uint64_t /*nowMs*/, size_t /*maxSize*/) -> std::optional<RTC::SCTP::SendQueueInterface::DataToSend>
		  {
			  return RTC::SCTP::SendQueueInterface::DataToSend(
			    0, RTC::SCTP::UserData(1, 0, 0, 0, 53, std::vector<uint8_t>(10), true, true, false));
		  });
		tcb->SendBufferedPackets(fixture.nowMs);
		fixture.associationListener.ConsumeFirstSentPacket();

		auto* t3 = fixture.shared.GetBackoffTimer("sctp-t3-rtx");

		for (size_t i{ 0 }; i < 2; ++i)
		{
			t3->TriggerExpire();

			// Retransmitted at once.
			REQUIRE(fixture.associationListener.CountSentPackets() == 1);
			fixture.associationListener.ConsumeFirstSentPacket();
			REQUIRE(fixture.tcbContextListener.tooManyTxErrors == 0);
		}

		t3->TriggerExpire();

		REQUIRE(fixture.tcbContextListener.tooManyTxErrors == 1);
		// The expiry that goes over the limit must not retransmit any more.
		REQUIRE(!fixture.associationListener.HasSentPackets());
		REQUIRE(tcb->HasTooManyTxErrors());
	}

	SECTION("a FORWARD-TSN held back by the rate limit goes out when the hold ends")
	{
		for (const bool interleaving : { false, true })
		{
			Fixture fixture;

			fixture.negotiatedCapabilities.partialReliability  = true;
			fixture.negotiatedCapabilities.messageInterleaving = interleaving;

			const auto tcb = fixture.MakeTcb();
			// Timers are looked up by label, after the block that creates them has been made.
			auto* t3       = fixture.shared.GetBackoffTimer("sctp-t3-rtx");
			auto* hold     = fixture.shared.GetBackoffTimer("sctp-forward-tsn");

			// Whole messages that are never retransmitted: a T3-rtx expiry
			// abandons them.
			auto sendMessage = [&](uint32_t mid)
			{
				fixture.sendQueue.AddProduceHandler(
				  [mid](uint64_t /*nowMs*/, size_t /*maxSize*/) -> std::optional<RTC::SCTP::SendQueueInterface::DataToSend>
				  {
					  RTC::SCTP::SendQueueInterface::DataToSend data(
					    mid, RTC::SCTP::UserData(1, static_cast<uint16_t>(mid), mid, 0, 53, std::vector<uint8_t>(10), true, true, false));

					  // No retransmission is allowed, so the first expiry gives the chunk up and
					  // makes a FORWARD-TSN due.
					  data.maxRetransmissions = 0;

					  return data;
				  });
				// Registered already at sending, although the discard comes later, when T3-rtx
				// expires.
				fixture.sendQueue.AddDiscardExpectation({ 1, mid, false });
				tcb->SendBufferedPackets(fixture.nowMs);
				REQUIRE(fixture.associationListener.CountSentPackets() == 1);
				fixture.associationListener.ConsumeFirstSentPacket();
			};

			auto consumeForwardTsn = [&]() -> uint32_t
			{
				REQUIRE(fixture.associationListener.CountSentPackets() == 1);

				const auto packet = parse(fixture.associationListener.ConsumeFirstSentPacket());
				// The common base accepts FORWARD-TSN and I-FORWARD-TSN, so the helper serves both
				// passes.
				const auto* chunk = dynamic_cast<const RTC::SCTP::AnyForwardTsnChunk*>(packet->GetChunkAt(0));

				REQUIRE(chunk);

				return chunk->GetNewCumulativeTsn();
			};

			// A hold of min(SRTT, 200) = 100 ms after each FORWARD-TSN.
			tcb->ObserveRttMs(100);

			sendMessage(0);
			t3->TriggerExpire();
			REQUIRE(consumeForwardTsn() == 10);
			// The first FORWARD-TSN leaves at once. The 100 ms hold has begun, but its timer is
			// started only when a chunk has to wait for it.
			REQUIRE(!hold->IsRunning());

			fixture.nowMs += 20;
			sendMessage(1);
			t3->TriggerExpire();

			// Due, held back, and timed for the end of the hold.
			REQUIRE(!fixture.associationListener.HasSentPackets());
			REQUIRE(hold->IsRunning());
			// The first one left at 1000, so the hold ends at 1100. The clock is now at 1020,
			// which leaves 80 ms.
			REQUIRE(hold->GetBaseTimeoutMs() == 80);

			fixture.nowMs += 79;
			// At 1099 the hold must still stand; the next millisecond ends it.
			REQUIRE(!hold->EvaluateHasExpired());

			fixture.nowMs += 1;
			// This call does more than ask: it runs the expiry as well, and that sends the
			// FORWARD-TSN consumed next.
			REQUIRE(hold->EvaluateHasExpired());
			REQUIRE(consumeForwardTsn() == 11);
			REQUIRE(!hold->IsRunning());
		}
	}

	SECTION("while new data is held for a stream reset request, a FORWARD-TSN that went without DATA goes once more in a packet of its own")
	{
		using Skipped = RTC::SCTP::AnyForwardTsnChunk::SkippedStream;

		struct Row
		{
			const char* what;
			bool interleaving;
			bool waiting;
			// A reliable chunk in flight beside the one given up: T3-rtx sends
			// it again, with the FORWARD-TSN.
			bool withReliable;
			// Packets after the expiry: with a FORWARD-TSN each, with DATA.
			std::vector<bool> packetsWithData;
		};

		// Waiting turns one packet into two, since a FORWARD-TSN alone has no way to ask for an
		// immediate SACK. In the last row the retransmitted DATA can ask, so one packet is enough.
		const std::vector<Row> rows{
			{ "DATA, waiting", false, true, false, { false, false } },
			{ "I-DATA, waiting", true, true, false, { false, false } },
			{ "DATA, not waiting", false, false, false, { false } },
			{ "I-DATA, not waiting", true, false, false, { false } },
			{ "DATA, waiting, the FORWARD-TSN rides with a retransmission", false, true, true, { true } },
		};

		for (const auto& row : rows)
		{
			INFO(row.what);

			Fixture fixture;

			fixture.negotiatedCapabilities.partialReliability  = true;
			fixture.negotiatedCapabilities.messageInterleaving = row.interleaving;

			const auto tcb = fixture.MakeTcb();
			auto* t3       = fixture.shared.GetBackoffTimer("sctp-t3-rtx");
			auto* probe    = fixture.shared.GetBackoffTimer("sctp-re-config");

			// TSN 10 may not be sent again; TSN 11 (when there) may.
			for (uint32_t mid{ 0 }; mid < (row.withReliable ? 2u : 1u); ++mid)
			{
				fixture.sendQueue.AddProduceHandler(
				  [mid](uint64_t /*nowMs*/, size_t /*maxSize*/) -> std::optional<RTC::SCTP::SendQueueInterface::DataToSend>
				  {
					  RTC::SCTP::SendQueueInterface::DataToSend data(
					    mid,
					    RTC::SCTP::UserData(
					      1, static_cast<uint16_t>(mid), mid, 0, 53, std::vector<uint8_t>(10), true, true, false));

					  // Limits just the first message; the second keeps the default and so stays
					  // eligible for retransmission.
					  if (mid == 0u)
					  {
						  data.maxRetransmissions = 0;
					  }

					  return data;
				  });
			}

			tcb->SendBufferedPackets(fixture.nowMs);

			while (fixture.associationListener.HasSentPackets())
			{
				fixture.associationListener.ConsumeFirstSentPacket();
			}

			REQUIRE(tcb->GetRetransmissionQueue().GetNextTsn().Wrap() == (row.withReliable ? 12u : 11u));

			// Set only after the messages have left: set earlier, it would have held them back and
			// there would be nothing to give up.
			fixture.sendQueue.SetStreamsReadyToBeReset(row.waiting);
			fixture.sendQueue.AddDiscardExpectation({ 1, 0, false });

			// Nothing acknowledged: TSN 10 is given up, and its FORWARD-TSN is
			// due.
			fixture.nowMs += 1000;
			t3->TriggerExpire();

			REQUIRE(fixture.sendQueue.VerifyExpectations().first);
			// The row lists one entry per expected packet, so its size is the expected count.
			REQUIRE(fixture.associationListener.CountSentPackets() == row.packetsWithData.size());

			for (const bool withData : row.packetsWithData)
			{
				const auto packet = parse(fixture.associationListener.ConsumeFirstSentPacket());
				const auto* chunk = dynamic_cast<const RTC::SCTP::AnyForwardTsnChunk*>(packet->GetChunkAt(0));

				REQUIRE(chunk);
				REQUIRE(
				  (row.interleaving ? typeid(*chunk) == typeid(RTC::SCTP::IForwardTsnChunk)
				                    : typeid(*chunk) == typeid(RTC::SCTP::ForwardTsnChunk)));
				REQUIRE(chunk->GetNewCumulativeTsn() == 10u);
				// Both forms name message 0 of stream 1; the entry for I-FORWARD-TSN takes an
				// additional flag.
				REQUIRE(
				  chunk->GetSkippedStreams() ==
				  std::vector<Skipped>{ row.interleaving ? Skipped(false, 1, 0) : Skipped(1, 0) });

				if (withData)
				{
					REQUIRE(packet->GetChunksCount() == 2u);

					const auto* data = dynamic_cast<const RTC::SCTP::AnyDataChunk*>(packet->GetChunkAt(1));

					REQUIRE(data);
					REQUIRE(data->GetTsn() == 11u);
					// It asks for the SACK itself.
					REQUIRE(data->GetI());
				}
				else
				{
					// The repeated FORWARD-TSN travels alone, with no new data slipped in behind
					// it.
					REQUIRE(packet->GetChunksCount() == 1u);
				}
			}

			// During the wait its answer is awaited.
			REQUIRE(probe->IsRunning() == row.waiting);
		}
	}
}
