/*
 * Checks which raw packets an association says it would take up, at three points: before
 * connecting, while its INIT is unanswered, and with a block up to its close. Packets are built by
 * hand or taken from a second association's answer, then put to AcceptsPacket() without being
 * delivered to the side that is asked. Most refused packets differ from an accepted one in a
 * single respect, so the refusal can be tied to that respect.
 */
#include "RTC/SCTP/packet/chunks/InitAckChunk.hpp"
#include "associationHarness.hpp"
#include <catch2/catch_test_macros.hpp>
#include <cstdint>
#include <vector>

using namespace associationHarness;

namespace
{
	bool accepts(const AssociationUnderTest& side, const std::vector<uint8_t>& bytes)
	{
		return side.association.AcceptsPacket(bytes.data(), bytes.size());
	}
} // namespace

SCENARIO("SCTP Association: which received packets it would take up", "[sctp][association]")
{
	// A valid checksum is computed by whoever sends: only the INIT it would
	// answer and packets carrying its own verification tag count.
	SECTION("before any block: an INIT it answers, nothing else")
	{
		AssociationUnderTest side;
		// Bytes 8 to 11 of the SCTP common header hold the checksum, so flipping byte 8 spoils it
		// and leaves the tag and the INIT intact.
		auto badChecksum = makeRawPacket(0, { rawInitChunk(0x0A0B0C0D, 10, 10) });

		badChecksum[8] ^= 0xFFu;

		struct Row
		{
			const char* name;
			std::vector<uint8_t> bytes;
			bool accepted;
		};

		const std::vector<Row> rows{
			{ "an INIT", makeRawPacket(0, { rawInitChunk(0x0A0B0C0D, 10, 10) }), true },
			{ "an INIT with a bad checksum", badChecksum, false },
			{ "an INIT without outbound streams", makeRawPacket(0, { rawInitChunk(0x0A0B0C0D, 0, 10) }), false },
			{ "an INIT without inbound streams", makeRawPacket(0, { rawInitChunk(0x0A0B0C0D, 10, 0) }), false },
			{ "an INIT with Initiate Tag 0", makeRawPacket(0, { rawInitChunk(0, 10, 10) }), false },
			{ "an INIT bundled with DATA", makeRawPacket(0, { rawInitChunk(0x0A0B0C0D, 10, 10), rawDataChunk() }), false },
			{ "an INIT under a non-zero tag", makeRawPacket(0x01020304, { rawInitChunk(0x0A0B0C0D, 10, 10) }), false },
			{ "DATA under tag 0", makeRawPacket(0, { rawDataChunk() }), false },
			{ "DATA under a made-up tag", makeRawPacket(0x01020304, { rawDataChunk() }), false },
			{ "bytes that are no SCTP packet", { 1, 2, 3 }, false },
		};

		// One side serves all rows, which works only as long as asking leaves its state alone.
		for (const auto& row : rows)
		{
			INFO(row.name);
			REQUIRE(accepts(side, row.bytes) == row.accepted);
		}

		// Asking changes nothing and reports nothing.
		REQUIRE(side.association.GetState() == RTC::SCTP::Association::State::NEW);
		REQUIRE(!side.listener.HasSentPackets());
		REQUIRE(!side.listener.HasErrored());
	}

	SECTION("while connecting: the peer's answer under the tag of our INIT")
	{
		AssociationUnderTest a;
		AssociationUnderTest z;

		a.association.Connect();

		const auto init = a.listener.ConsumeFirstSentPacket();

		REQUIRE(!init.empty());
		z.association.ReceiveSctpData(init.data(), init.size());

		const auto initAck = z.listener.ConsumeFirstSentPacket();

		REQUIRE(packetHasSingleChunkOfType<RTC::SCTP::InitAckChunk>(initAck));
		REQUIRE(accepts(a, initAck));

		auto otherTag = initAck;

		// Bytes 4 to 7 hold the verification tag. The checksum covers them, so it has to be
		// rewritten after the change; otherwise the packet could be refused for its checksum and
		// the tag would go untested.
		Utils::Byte::Set4Bytes(otherTag.data(), 4, Utils::Byte::Get4Bytes(otherTag.data(), 4) + 1u);
		rewriteChecksum(otherTag);
		REQUIRE(!accepts(a, otherTag));
	}

	SECTION("with a block: its own tag only; once closed, not even an INIT")
	{
		AssociationUnderTest a;
		AssociationUnderTest z;
		const uint32_t tag = connectAndGetVerificationTag(a, z);

		REQUIRE(accepts(a, makeRawPacket(tag, { rawDataChunk() })));
		REQUIRE(!accepts(a, makeRawPacket(tag + 1u, { rawDataChunk() })));
		REQUIRE(!accepts(a, makeRawPacket(tag, { rawDataChunk() }, /*writeChecksum*/ false)));
		// A peer restarting is answered.
		REQUIRE(accepts(a, makeRawPacket(0, { rawInitChunk(0x0A0B0C0D, 10, 10) })));

		a.association.Close();

		REQUIRE(a.association.GetState() == RTC::SCTP::Association::State::CLOSED);
		// The same INIT was accepted just before Close(), so only the CLOSED state can account for
		// the refusal.
		REQUIRE(!accepts(a, makeRawPacket(0, { rawInitChunk(0x0A0B0C0D, 10, 10) })));
	}
}
