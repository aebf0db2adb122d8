#include "RTC/SCTP/packet/chunks/AnyDataChunk.hpp"
#include "RTC/SCTP/packet/chunks/AnyForwardTsnChunk.hpp"
#include "RTC/SCTP/packet/chunks/DataChunk.hpp"
#include "RTC/SCTP/packet/chunks/SackChunk.hpp"
#include "associationHarness.hpp"
#include <catch2/catch_test_macros.hpp>
#include <catch2/generators/catch_generators.hpp>
#include <functional>
#include <optional>
#include <vector>

// Late fragments of a message that a (I-)FORWARD-TSN skipped: the new
// cumulative TSN moves over abandoned chunks only, so it can stop inside the
// message, and fragments of it still on the wire (or, from some peers, sent
// after the skip) arrive behind it. They must neither stay in the receive
// buffer nor, after a stream reset, complete a new message.

using namespace associationHarness;

namespace
{
	uint64_t queuedBytesOf(const AssociationUnderTest& side)
	{
		return tcbOf(side).GetReassemblyQueue().GetQueuedBytes();
	}

	// What a fresh association advertises: the receive buffer's watermark.
	uint64_t freshWindowOf(const AssociationUnderTest& side)
	{
		return tcbOf(side).GetReassemblyQueue().GetWatermarkBytes();
	}

	std::vector<uint8_t> pattern(size_t length, uint8_t first)
	{
		std::vector<uint8_t> bytes(length);

		for (size_t i{ 0 }; i < length; ++i)
		{
			bytes[i] = static_cast<uint8_t>(first + i);
		}

		return bytes;
	}

	// The DATA or I-DATA chunks of a packet: (TSN, stream id, FSN).
	struct SentData
	{
		uint32_t tsn;
		uint16_t streamId;
		uint32_t fsn;
	};

	std::vector<SentData> dataChunksOf(const std::vector<uint8_t>& bytes)
	{
		std::vector<SentData> chunks;

		REQUIRE(parsePacket(bytes));

		forEachDataChunk(
		  bytes,
		  [&chunks](const RTC::SCTP::AnyDataChunk& data)
		  { chunks.push_back({ data.GetTsn(), data.GetStreamId(), data.GetFragmentSequenceNumber() }); });

		return chunks;
	}

	// Moves z's packets to a (or drops them) until z is quiet; returns the
	// window of the last SACK among them.
	std::optional<uint32_t> flushFromZ(AssociationUnderTest& z, AssociationUnderTest* a)
	{
		std::optional<uint32_t> window;

		while (z.listener.HasSentPackets())
		{
			const auto bytes  = z.listener.ConsumeFirstSentPacket();
			const auto packet = parsePacket(bytes);

			if (const auto* sack = packet->GetFirstChunkOfType<RTC::SCTP::SackChunk>())
			{
				window = sack->GetAdvertisedReceiverWindowCredit();
			}

			if (a)
			{
				a->association.ReceiveSctpData(bytes.data(), bytes.size());
			}
		}

		return window;
	}

	std::vector<RTC::SCTP::Message> takeReceived(AssociationUnderTest& side)
	{
		std::vector<RTC::SCTP::Message> messages;

		while (auto message = side.listener.ConsumeFirstReceivedMessage())
		{
			messages.push_back(std::move(message.value()));
		}

		return messages;
	}

	void requireMessage(const RTC::SCTP::Message& message, uint16_t streamId, const std::vector<uint8_t>& payload)
	{
		REQUIRE(message.GetStreamId() == streamId);
		REQUIRE(message.GetPayloadLength() == payload.size());
		REQUIRE(std::vector<uint8_t>(message.GetPayload().begin(), message.GetPayload().end()) == payload);
	}

	// A packet to `side` as if its peer had sent it, built with the codec.
	std::vector<uint8_t> packetTo(const AssociationUnderTest& side, const std::function<void(RTC::SCTP::Packet*)>& fill)
	{
		return buildPacket(tcbOf(side).GetLocalVerificationTag(), fill);
	}

	// Moves both clocks 1 ms at a time until a has sent something.
	bool runUntilSent(AssociationUnderTest& a, AssociationUnderTest& z)
	{
		for (uint64_t ms{ 0 }; ms < 60000 && !a.listener.HasSentPackets(); ++ms)
		{
			advance(a, z, 1);
		}

		return a.listener.HasSentPackets();
	}

	void receive(AssociationUnderTest& side, const std::vector<uint8_t>& bytes)
	{
		side.association.ReceiveSctpData(bytes.data(), bytes.size());
	}
} // namespace

SCENARIO("SCTP Association: late fragments of a skipped unordered I-DATA message", "[sctp][association][skipped]")
{
	// I-DATA and partial reliability, the defaults.
	AssociationUnderTest a;
	AssociationUnderTest z;
	RTC::SCTP::SendMessageOptions givenUp;

	givenUp.unordered          = true;
	givenUp.maxRetransmissions = 0;

	const auto abandoned = pattern(3000, 0x10);
	const auto reliable  = pattern(1000, 0x80);

	sendMessage(a, 1, 51, abandoned, givenUp);
	sendMessage(a, 2, 52, reliable);

	a.association.Connect();
	deliverFirstSentPacket(a, z);
	deliverFirstSentPacket(z, a);

	// The first packet (COOKIE ECHO and stream 1's FSN 0) is lost.
	const auto lost = dataChunksOf(a.listener.ConsumeFirstSentPacket());

	REQUIRE(lost.size() == 1);
	REQUIRE(lost[0].streamId == 1);
	REQUIRE(lost[0].fsn == 0);

	// The COOKIE ECHO again, with stream 2's message and stream 1's FSN 1,
	// arrives.
	REQUIRE(runUntilSent(a, z));

	const auto second = a.listener.ConsumeFirstSentPacket();
	const auto secondChunks = dataChunksOf(second);

	REQUIRE(secondChunks.size() == 2);
	REQUIRE(secondChunks[0].streamId == 2);
	REQUIRE(secondChunks[1].fsn == 1);

	receive(z, second);
	flushFromZ(z, &a);

	// FSN 2 and FSN 3 (the end) are held on the way.
	std::vector<std::vector<uint8_t>> held;

	while (a.listener.HasSentPackets())
	{
		held.push_back(a.listener.ConsumeFirstSentPacket());
	}

	REQUIRE(held.size() == 2);
	REQUIRE(dataChunksOf(held[1]).back().fsn == 3);

	// T3-rtx gives the message up; its I-FORWARD-TSN stops at FSN 0 (the
	// next TSN is stream 2's chunk, acknowledged, not abandoned) and reaches
	// z before the held packets.
	REQUIRE(runUntilSent(a, z));

	const auto forwardTsn = a.listener.ConsumeFirstSentPacket();
	const auto packet     = parsePacket(forwardTsn);

	REQUIRE(packet->GetFirstChunkOfType<RTC::SCTP::IForwardTsnChunk>());
	REQUIRE(packet->GetFirstChunkOfType<RTC::SCTP::IForwardTsnChunk>()->GetNewCumulativeTsn() == lost[0].tsn);

	receive(z, forwardTsn);

	for (const auto& bytes : held)
	{
		receive(z, bytes);
	}

	flushFromZ(z, &a);

	SECTION("without a reset nothing of the skipped message stays in the receive buffer")
	{
		advance(a, z, z.sctpOptions.delayedAckMaxTimeoutMs);
		exchangeMessages(a, z);

		// A SACK now shows the window of a fresh association.
		sendMessage(a, 2, 52, { 1, 2, 3 });
		deliverFirstSentPacket(a, z);
		advance(a, z, z.sctpOptions.delayedAckMaxTimeoutMs);

		REQUIRE(queuedBytesOf(z) == 0);
		REQUIRE(flushFromZ(z, &a) == freshWindowOf(z));

		const auto received = takeReceived(z);

		REQUIRE(received.size() == 2);
		requireMessage(received[0], 2, reliable);
		requireMessage(received[1], 2, { 1, 2, 3 });
	}

	SECTION("after a stream reset the new message of the same MID is delivered once and intact")
	{
		const uint16_t streams[]{ 1 };

		a.association.ResetStreams(streams);
		z.association.ResetStreams(streams);
		exchangeMessages(a, z);

		REQUIRE(z.listener.HasInboundStreamsResetForStreamId(1));
		REQUIRE(a.listener.HasStreamsResetPerformedForStreamId(1));

		// MID 0 again on the unordered numbering of stream 1.
		RTC::SCTP::SendMessageOptions unordered;

		unordered.unordered = true;

		const auto fresh = pattern(2000, 0x40);

		sendMessage(a, 1, 53, fresh, unordered);
		exchangeMessages(a, z);
		advance(a, z, z.sctpOptions.delayedAckMaxTimeoutMs);
		exchangeMessages(a, z);

		const auto received = takeReceived(z);

		REQUIRE(received.size() == 2);
		requireMessage(received[0], 2, reliable);
		requireMessage(received[1], 1, fresh);
		REQUIRE(queuedBytesOf(z) == 0);
	}
}

SCENARIO("SCTP Association: late fragments of a skipped unordered DATA message", "[sctp][association][skipped]")
{
	// With DATA a message's fragments take consecutive TSNs, and a FORWARD-TSN
	// names no unordered message: its new cumulative TSN alone tells what was
	// skipped. A peer whose cumulative TSN stops at the message's first
	// fragment (the second one was acknowledged in a gap block, not abandoned)
	// is written here by hand: ours abandons a message's acknowledged
	// fragments with it.
	const bool reset = GENERATE(false, true);

	CAPTURE(reset);

	RTC::SCTP::SctpOptions options;

	options.enableMessageInterleaving = false;

	AssociationUnderTest a(options);
	AssociationUnderTest z(options);

	connectAssociations(a, z);

	// From here a is silent and z's answers go nowhere.
	const uint32_t t0 = tcbOf(a).GetRetransmissionQueue().GetNextTsn().Wrap();

	auto data =
	  [&](uint32_t tsn, uint16_t streamId, std::vector<uint8_t> payload, bool beginning, bool end, bool unordered)
	{
		return packetTo(
		  z,
		  [&](RTC::SCTP::Packet* packet)
		  {
			  auto* chunk = packet->BuildChunkInPlace<RTC::SCTP::DataChunk>();

			  chunk->SetTsn(tsn);
			  chunk->SetUserData(
			    RTC::SCTP::UserData(streamId, 0, 0, 0, 50 + streamId, std::move(payload), beginning, end, unordered));
			  chunk->Consolidate();
		  });
	};

	// The unordered message of stream 1 at t0 to t0 + 3, then stream 2's
	// message at t0 + 4.
	const auto abandoned = pattern(3000, 0x10);
	const std::vector<std::vector<uint8_t>> pieces{
		{ abandoned.begin(), abandoned.begin() + 1000 },
		{ abandoned.begin() + 1000, abandoned.begin() + 1800 },
		{ abandoned.begin() + 1800, abandoned.begin() + 2500 },
		{ abandoned.begin() + 2500, abandoned.end() },
	};
	const auto reliable = pattern(1000, 0x80);

	// t0 is lost; t0 + 1 arrives before the skip.
	receive(z, data(t0 + 1, 1, pieces[1], false, false, true));
	receive(z, data(t0 + 4, 2, reliable, true, true, false));
	receive(
	  z,
	  packetTo(
	    z,
	    [&](RTC::SCTP::Packet* packet)
	    {
		    auto* chunk = packet->BuildChunkInPlace<RTC::SCTP::ForwardTsnChunk>();

		    chunk->SetNewCumulativeTsn(t0);
		    chunk->Consolidate();
	    }));

	if (reset)
	{
		// Stream 1 is reset after stream 2's message: t0 + 2 and t0 + 3 are
		// still missing, so the reset waits for them.
		receive(z, peerResetRequestPacket(z, tcbOf(a).GetLocalInitialTsn(), t0 + 4, { 1 }));

		REQUIRE(!z.listener.HasInboundStreamsResetForStreamId(1));
	}

	// The rest of the skipped message comes late, its end first.
	receive(z, data(t0 + 3, 1, pieces[3], false, true, true));
	receive(z, data(t0 + 2, 1, pieces[2], false, false, true));

	REQUIRE(tcbOf(z).GetDataTracker().GetLastCumulativeAckedTsn() == t0 + 4);
	REQUIRE(queuedBytesOf(z) == 0);

	std::vector<uint8_t> next;

	if (reset)
	{
		REQUIRE(z.listener.HasInboundStreamsResetForStreamId(1));

		// A new unordered message on stream 1.
		next = pattern(2000, 0x40);

		receive(z, data(t0 + 5, 1, { next.begin(), next.begin() + 1100 }, true, false, true));
		receive(z, data(t0 + 6, 1, { next.begin() + 1100, next.end() }, false, true, true));
	}
	else
	{
		next = { 1, 2, 3 };

		receive(z, data(t0 + 5, 2, next, true, true, true));
	}

	advance(a, z, z.sctpOptions.delayedAckMaxTimeoutMs);
	dropSentPackets(a);

	REQUIRE(queuedBytesOf(z) == 0);
	REQUIRE(flushFromZ(z, nullptr) == freshWindowOf(z));

	const auto received = takeReceived(z);

	REQUIRE(received.size() == 2);
	requireMessage(received[0], 2, reliable);
	requireMessage(received[1], reset ? 1 : 2, next);
}
