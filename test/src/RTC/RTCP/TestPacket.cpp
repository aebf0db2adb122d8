/*
 * Checks how RTCP datagrams are recognised, split into packets and written back. The first
 * scenario changes one field at a time in a minimal header to see which ones Parse() and IsRtcp()
 * depend on. The second follows compound datagrams, where parsed packets are linked through
 * GetNext(), a sender report with report blocks becomes two packets, and the first bad packet ends
 * the chain. The last one runs a table of damaged datagrams through the same parser, compares the
 * number of packets obtained and serializes whatever was accepted.
 */
#include "RTC/RTCP/Packet.hpp"
#include "RTC/RTCP/Bye.hpp"
#include "RTC/RTCP/Feedback.hpp"
#include "RTC/RTCP/FeedbackRtpNack.hpp"
#include "RTC/RTCP/ReceiverReport.hpp"
#include "RTC/RTCP/SenderReport.hpp"
#include "rtcpHelpers.hpp"
#include <catch2/catch_test_macros.hpp>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

using namespace RTC::RTCP;

// Sections modify the buffer freely, because Catch2 runs the body again for each one and so
// initialises it anew.
SCENARIO("RTCP Packet", "[rtcp][packet]")
{
	// A sender report made of its common header alone.
	alignas(4) uint8_t buffer[] = { 0x80, 0xc8, 0x00, 0x00 };

	SECTION("alignof() RTCP structs")
	{
		REQUIRE(alignof(Packet::CommonHeader) == 2);
		// The struct may contain no compiler padding, or its fields would no longer line up with
		// the header bytes.
		REQUIRE(sizeof(Packet::CommonHeader) == Packet::CommonHeaderSize);
		// These headers need 4-byte alignment, stricter than the common header, which is why the
		// buffer above is declared with alignas(4).
		REQUIRE(alignof(FeedbackRtpPacket::Header) == 4);
		REQUIRE(alignof(FeedbackPsPacket::Header) == 4);
	}

	SECTION("a RTCP packet may only contain the RTCP common header")
	{
		// A length field of 0 means one 32-bit word, so these 4 bytes are a complete packet.
		std::unique_ptr<Packet> packet{ Packet::Parse(buffer, 4) };

		REQUIRE(packet);
		REQUIRE(packet->GetType() == Type::SR);
		// Fewer than 28 bytes: no sender information.
		REQUIRE(packet->GetCount() == 0);
		REQUIRE(packet->GetNext() == nullptr);
	}

	SECTION("a too small RTCP packet should fail")
	{
		// One byte less than the common header, so the length field cannot be read in full.
		std::unique_ptr<Packet> packet{ Packet::Parse(buffer, 3) };

		REQUIRE(!packet);
	}

	SECTION("a RTCP packet with incorrect version should fail")
	{
		// Clears the top two bits, which hold the version, and turns 2 into 0 while the count bits
		// stay as they were.
		buffer[0] &= 0x3f;

		std::unique_ptr<Packet> packet{ Packet::Parse(buffer, 4) };

		REQUIRE(!packet);
	}

	SECTION("a RTCP packet with incorrect length should fail")
	{
		// Now the header announces (1 + 1) × 4 = 8 bytes, but only 4 are given.
		buffer[3] = 1;

		std::unique_ptr<Packet> packet{ Packet::Parse(buffer, 4) };

		REQUIRE(!packet);
	}

	SECTION("a RTCP packet with unknown type should fail")
	{
		buffer[1] = 0;

		std::unique_ptr<Packet> packet{ Packet::Parse(buffer, 4) };

		REQUIRE(!packet);
	}

	SECTION("IsRtcp() looks at version and type only")
	{
		REQUIRE(Packet::IsRtcp(buffer, 4));
		// Even this quick test needs the whole 4-byte common header.
		REQUIRE(!Packet::IsRtcp(buffer, 3));

		// The length field is not looked at.
		buffer[3] = 0xff;
		REQUIRE(Packet::IsRtcp(buffer, 4));

		// Types 192 and 223 are the bounds.
		buffer[1] = 192;
		REQUIRE(Packet::IsRtcp(buffer, 4));
		buffer[1] = 223;
		REQUIRE(Packet::IsRtcp(buffer, 4));
		buffer[1] = 224;
		REQUIRE(!Packet::IsRtcp(buffer, 4));
		buffer[1] = 191;
		REQUIRE(!Packet::IsRtcp(buffer, 4));

		// An RTP packet (version 2, payload type 96 without marker).
		buffer[1] = 96;
		// Both protocols use version 2, so the second byte alone separates them: 96 lies below the
		// RTCP range.
		REQUIRE(!Packet::IsRtcp(buffer, 4));
	}

	SECTION("TypeToString()")
	{
		REQUIRE(Packet::TypeToString(Type::SR) == "SR");
		REQUIRE(Packet::TypeToString(Type::PSFB) == "PSFB");
		REQUIRE(Packet::TypeToString(Type::XR) == "XR");
		// 208 lies within the range IsRtcp() accepts but has no name, so a value outside the enum
		// must give a text and not fail.
		REQUIRE(Packet::TypeToString(static_cast<Type>(208)) == "UNKNOWN");
		REQUIRE(
		  FeedbackPsPacket::MessageTypeToString(static_cast<FeedbackPs::MessageType>(12)) == "UNKNOWN");
		REQUIRE(FeedbackRtpPacket::MessageTypeToString(FeedbackRtp::MessageType::TCC) == "TCC");
	}
}

SCENARIO("RTCP compound parsing", "[rtcp][packet][compound]")
{
	// Declared ahead of the packets that the sections get from ParseAll(), so it outlives them.
	std::vector<uint8_t> storage;

	// SR with one report block: 28 bytes of SR plus a 24-byte block.
	const std::vector<uint8_t> srWithBlock{
		0x81, 0xc8, 0x00, 0x0c, // count 1, length 12 (52 bytes)
		0x00, 0x00, 0x00, 0x01, // SSRC 1
		0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x03, // NTP
		0x00, 0x00, 0x00, 0x04, // RTP timestamp
		0x00, 0x00, 0x00, 0x05, // packet count
		0x00, 0x00, 0x00, 0x06, // octet count
		0x00, 0x00, 0x00, 0x07, // block SSRC 7
		0x01, 0xff, 0xff, 0xfe, // fraction lost 1, total lost -2
		0x00, 0x00, 0x00, 0x08, 0x00, 0x00, 0x00, 0x09,
		0x00, 0x00, 0x00, 0x0a, 0x00, 0x00, 0x00, 0x0b,
	};
	// PLI.
	const std::vector<uint8_t> pli{
		0x81, 0xce, 0x00, 0x02, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x02,
	};
	// APP (not supported).
	const std::vector<uint8_t> app{
		0x80, 0xcc, 0x00, 0x02, 0x00, 0x00, 0x00, 0x01, 0x41, 0x42, 0x43, 0x44,
	};

	// Joins the parts in order with nothing in between, as packets follow each other in a compound
	// datagram.
	auto concat = [](std::initializer_list<std::vector<uint8_t>> parts)
	{
		std::vector<uint8_t> all;

		for (const auto& part : parts)
		{
			all.insert(all.end(), part.begin(), part.end());
		}

		return all;
	};

	SECTION("a sender report with report blocks yields the SR packet followed by an RR packet")
	{
		auto packets = rtcpHelpers::ParseAll(concat({ srWithBlock, pli }), storage);

		// Two packets on the wire give three objects, as the report block moves into a receiver
		// report of its own.
		REQUIRE(packets.size() == 3);
		REQUIRE(packets[0]->GetType() == Type::SR);
		REQUIRE(packets[1]->GetType() == Type::RR);
		REQUIRE(packets[2]->GetType() == Type::PSFB);
		// The RR packet is the SR packet's next, and the PLI follows it.
		REQUIRE(packets[0]->GetNext() == packets[1].get());
		// The inserted packet must not cut the chain, or whatever follows the sender report would
		// be lost.
		REQUIRE(packets[1]->GetNext() == packets[2].get());

		// The downcasts rely on the type checks above.
		auto* sr = static_cast<SenderReportPacket*>(packets[0].get());
		auto* rr = static_cast<ReceiverReportPacket*>(packets[1].get());

		REQUIRE(sr->GetCount() == 1);
		REQUIRE((*sr->Begin())->GetSsrc() == 1);
		// The receiver report has no header of its own in the datagram and takes the SSRC of the
		// sender report.
		REQUIRE(rr->GetSsrc() == 1);
		REQUIRE(rr->GetCount() == 1);
		REQUIRE((*rr->Begin())->GetSsrc() == 7);
		// The total is a signed 24-bit field next to the fraction byte: 0xfffffe has to be
		// sign-extended to -2 and not read as 16777214.
		REQUIRE((*rr->Begin())->GetTotalLost() == -2);
		REQUIRE((*rr->Begin())->GetDelaySinceLastSenderReport() == 0x0b);
	}

	SECTION("a failing packet ends parsing; the packets before it are kept")
	{
		auto packets = rtcpHelpers::ParseAll(concat({ pli, app, pli }), storage);

		// The PLI after the APP packet is valid but is never reached.
		REQUIRE(packets.size() == 1);
		REQUIRE(packets[0]->GetNext() == nullptr);
	}

	SECTION("a second packet with a bad version is not parsed")
	{
		auto second = pli;

		// Version 1 with the same lower bits as the PLI's 0x81, so the version is the only
		// difference.
		second[0] = 0x41;

		auto packets = rtcpHelpers::ParseAll(concat({ pli, second }), storage);

		REQUIRE(packets.size() == 1);
	}

	SECTION("RR header alone is refused (the RR parser needs 8 bytes)")
	{
		// Unlike the sender report, which is accepted as a bare header, a receiver report must
		// also hold its SSRC.
		auto packets = rtcpHelpers::ParseAll({ 0x80, 0xc9, 0x00, 0x00 }, storage);

		REQUIRE(packets.empty());
	}

	SECTION("an empty datagram yields nothing")
	{
		REQUIRE(Packet::Parse(nullptr, 0) == nullptr);
	}

	SECTION("serializing writes version 2 and a clear padding flag")
	{
		FeedbackRtpNackPacket packet(1, 2);
		uint8_t out[16];

		// Filled with ones so that any header bit the serializer forgets to clear shows up below.
		std::memset(out, 0xff, sizeof(out));
		packet.AddItem(new FeedbackRtpNackItem(100, 0));

		// 12 bytes of feedback header and one 4-byte item.
		REQUIRE(packet.Serialize(out) == 16);
		// Version 2 in the top bits, padding bit 0x20 clear, and 1 as the feedback message type in
		// the low five bits.
		REQUIRE(out[0] == 0x81);
		REQUIRE(out[1] == 205);
		REQUIRE(out[2] == 0);
		// 16 bytes are four words, and the field stores one less.
		REQUIRE(out[3] == 3);
	}
}

// Hostile input: every case is parsed from an allocation of exactly its size
// (AddressSanitizer reports any read outside), and must give exactly the
// expected number of packets without crashing or throwing.
SCENARIO("RTCP compound parsing of malformed input", "[rtcp][packet][malformed]")
{
	struct Case
	{
		const char* name;
		std::vector<uint8_t> bytes;
		// Packets accepted before the failure still count: a valid RR followed by two stray bytes
		// gives 1, while a single refused packet gives 0.
		size_t expectedPackets;
	};

	// clang-format off
	const std::vector<Case> cases{
		{ "truncated common header", { 0x80, 0xc8, 0x00 }, 0 },
		{ "length field past the end", { 0x80, 0xc9, 0x00, 0x02, 0, 0, 0, 1 }, 0 },
		{ "largest length field", { 0x80, 0xc9, 0xff, 0xff, 0, 0, 0, 1 }, 0 },
		{ "trailing bytes shorter than a header", { 0x80, 0xc9, 0x00, 0x01, 0, 0, 0, 1, 0x80, 0xc9 }, 1 },
		{ "SR with sender info cut short", { 0x80, 0xc8, 0x00, 0x02, 0, 0, 0, 1, 0, 0, 0, 2 }, 1 },
		// SR counting a block that is not there: SR + empty RR.
		{ "SR counting a missing block", { 0x81, 0xc8, 0x00, 0x02, 0, 0, 0, 1, 0, 0, 0, 2 }, 2 },
		{ "RR counting 31 blocks with none present", { 0x9f, 0xc9, 0x00, 0x01, 0, 0, 0, 1 }, 1 },
		{ "RR with half a block", { 0x81, 0xc9, 0x00, 0x03, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3 }, 1 },
		{ "SDES header alone with a count", { 0x81, 0xca, 0x00, 0x00 }, 0 },
		{ "SDES item length past the packet", { 0x81, 0xca, 0x00, 0x02, 0, 0, 0, 1, 0x01, 0xff, 0x61, 0x62 }, 0 },
		{ "SDES chunk without its null octet", { 0x81, 0xca, 0x00, 0x02, 0, 0, 0, 1, 0x01, 0x02, 0x61, 0x62 }, 0 },
		{ "SDES zero-length item", { 0x81, 0xca, 0x00, 0x02, 0, 0, 0, 1, 0x01, 0x00, 0x00, 0x00 }, 1 },
		{ "SDES counting 31 chunks", { 0x9f, 0xca, 0x00, 0x02, 0, 0, 0, 1, 0x00, 0x00, 0x00, 0x00 }, 0 },
		{ "BYE counting 31 SSRCs with one present", { 0x9f, 0xcb, 0x00, 0x01, 0, 0, 0, 1 }, 1 },
		{ "BYE reason length past the packet", { 0x81, 0xcb, 0x00, 0x02, 0, 0, 0, 1, 0xff, 0x61, 0x62, 0x63 }, 1 },
		{ "XR header alone", { 0x80, 0xcf, 0x00, 0x00 }, 0 },
		{ "XR DLRR block announcing more sub-blocks than present",
		  { 0x80, 0xcf, 0x00, 0x05, 0, 0, 0, 1, 0x05, 0x00, 0xff, 0xff, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3 }, 1 },
		{ "XR DLRR block with length 0", { 0x80, 0xcf, 0x00, 0x02, 0, 0, 0, 1, 0x05, 0x00, 0x00, 0x00 }, 1 },
		{ "XR RRT block cut short", { 0x80, 0xcf, 0x00, 0x03, 0, 0, 0, 1, 0x04, 0x00, 0x00, 0x02, 0, 0, 0, 1 }, 1 },
		{ "feedback shorter than its header", { 0x81, 0xcd, 0x00, 0x01, 0, 0, 0, 1 }, 0 },
		{ "APP packet", { 0x80, 0xcc, 0x00, 0x02, 0, 0, 0, 1, 0x41, 0x42, 0x43, 0x44 }, 0 },
		{ "unknown packet type in the RTCP range", { 0x80, 0xd2, 0x00, 0x00 }, 0 },
		{ "VBCM octet string past the packet",
		  { 0x87, 0xce, 0x00, 0x04, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0x08, 0x02, 0xff, 0xff }, 1 },
		{ "unknown PS feedback type", { 0x8a, 0xce, 0x00, 0x02, 0, 0, 0, 1, 0, 0, 0, 2 }, 0 },
		{ "REMB with a wrong SSRC count",
		  { 0x8f, 0xce, 0x00, 0x04, 0, 0, 0, 1, 0, 0, 0, 0, 'R', 'E', 'M', 'B', 0x05, 0x00, 0x00, 0x01 }, 0 },
		{ "TCC without its fixed fields", { 0x8f, 0xcd, 0x00, 0x03, 0, 0, 0, 1, 0, 0, 0, 2, 0, 1, 0, 1 }, 0 },
		{ "TCC status count without chunks",
		  { 0x8f, 0xcd, 0x00, 0x04, 0, 0, 0, 1, 0, 0, 0, 2, 0, 1, 0, 1, 0, 0, 0, 0 }, 0 },
		{ "TCC run-length chunk of reserved status",
		  { 0x8f, 0xcd, 0x00, 0x05, 0, 0, 0, 1, 0, 0, 0, 2, 0, 1, 0, 1, 0, 0, 0, 0, 0x60, 0x01, 0, 0 }, 0 },
		{ "TCC small deltas past the packet",
		  { 0x8f, 0xcd, 0x00, 0x05, 0, 0, 0, 1, 0, 0, 0, 2, 0, 1, 0, 5, 0, 0, 0, 0, 0x20, 0x05, 1, 2 }, 0 },
	};
	// clang-format on

	for (const auto& testCase : cases)
	{
		DYNAMIC_SECTION(testCase.name)
		{
			// A new one for each case, so that no bytes of an earlier case remain behind a shorter
			// one.
			std::vector<uint8_t> storage;
			auto packets = rtcpHelpers::ParseAll(testCase.bytes, storage);

			// An exact count, so the table also settles which damage is tolerated: an RR counting
			// 31 absent blocks is kept, whereas an SDES packet counting 31 chunks is refused.
			REQUIRE(packets.size() == testCase.expectedPackets);

			// Whatever was parsed can be dumped and serialized again.
			for (auto& packet : packets)
			{
				// The spare 64 bytes give room in case a packet writes more than its GetSize()
				// says.
				std::vector<uint8_t> out(packet->GetSize() + 64);

				// An upper bound and not an equality, since a packet rebuilt from damaged input
				// need not have the length it arrived with.
				REQUIRE(packet->Serialize(out.data()) <= out.size());
			}
		}
	}
}
