/*
 * Exercises a holder that keeps its own deep copy of an RTP packet in a slot that copied holders
 * have in common. Replacing or clearing the packet through one such holder is seen through the
 * other, while holders constructed separately stay apart. The scenario covers this sharing and the
 * comparison that aborts on a difference. The test case after it stores packets of several sizes
 * over three rounds, releases some in between, and compares the survivors with their saved source
 * bytes.
 */
#include "RTC/RTP/Packet.hpp"
#include "RTC/RTP/SharedPacket.hpp"
#include "rtpCommon.hpp"
#include "testHelpers.hpp"
#include <catch2/catch_test_macros.hpp>
#include <catch2/matchers/catch_matchers_string.hpp>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

using RTC::RTP::Packet;
using RTC::RTP::SharedPacket;
using Catch::Matchers::ContainsSubstring;
using helpers::AbortText;

SCENARIO("RTP SharedPacket", "[rtp][sharedpacket]")
{
	// Catch2 runs this body from the top for each section, so a section may alter the packets
	// without affecting the next one. Both live in one buffer, in adjacent 2000-byte slices that
	// do not overlap.
	std::unique_ptr<Packet> packet1(Packet::Factory(rtpCommon::FactoryBuffer, 2000));
	std::unique_ptr<Packet> packet2(Packet::Factory(rtpCommon::FactoryBuffer + 2000, 2000));

	packet1->SetSequenceNumber(1111);
	packet1->SetTimestamp(111111);
	packet1->SetSsrc(11111111);
	packet2->SetSequenceNumber(2222);
	packet2->SetTimestamp(222222);
	packet2->SetSsrc(22222222);

	// A held copy equals the packet it was made from without being it.
	auto compare = [](const Packet* copy, const Packet* original)
	{
		REQUIRE(copy->GetSsrc() == original->GetSsrc());
		REQUIRE(copy->GetSequenceNumber() == original->GetSequenceNumber());
		REQUIRE(copy->GetTimestamp() == original->GetTimestamp());
		REQUIRE(copy->GetLength() == original->GetLength());
		// Both checks are needed: a new Packet object laid over the original's buffer would pass
		// this one and fail the next.
		REQUIRE(copy != original);
		REQUIRE(copy->GetBuffer() != original->GetBuffer());
	};

	SECTION("default constructor and assign later")
	{
		SharedPacket sharedPacket;

		REQUIRE(!sharedPacket.HasPacket());
		REQUIRE(sharedPacket.GetPacket() == nullptr);

		sharedPacket.Assign(packet1.get());

		REQUIRE(sharedPacket.HasPacket());
		compare(sharedPacket.GetPacket(), packet1.get());

		// The copy has room to grow in place (an RTX encoding adds 2 bytes).
		REQUIRE(sharedPacket.GetPacket()->GetBufferLength() == packet1->GetLength() + 100);
		REQUIRE(reinterpret_cast<uintptr_t>(sharedPacket.GetPacket()->GetBuffer()) % 4 == 0);
		REQUIRE_NOTHROW(sharedPacket.GetPacket()->RtxEncode(97, 1, 2));

		// It depends on nothing of the source.
		std::memset(rtpCommon::FactoryBuffer, 0xAA, 2000);
		// RtxEncode() above set this SSRC in the copy. The timestamp keeps its value although the
		// source header was just overwritten; a copy still reading from there would give
		// 0xAAAAAAAA.
		REQUIRE(sharedPacket.GetPacket()->GetSsrc() == 1);
		REQUIRE(sharedPacket.GetPacket()->GetTimestamp() == 111111);

		sharedPacket.Reset();

		REQUIRE(!sharedPacket.HasPacket());
		REQUIRE(sharedPacket.GetPacket() == nullptr);
	}

	SECTION("constructor with packet and copy constructor")
	{
		SharedPacket sharedPacket1(packet1.get());

		REQUIRE(sharedPacket1.HasPacket());
		compare(sharedPacket1.GetPacket(), packet1.get());

		SharedPacket sharedPacket2(sharedPacket1);

		REQUIRE(sharedPacket2.HasPacket());
		compare(sharedPacket2.GetPacket(), packet1.get());

		// sharedPacket2 was copied before this call, yet sharedPacket1 must see the new packet
		// too: copying a holder shares the slot, not just the packet that was in it at that
		// moment.
		sharedPacket2.Assign(packet2.get());

		REQUIRE(sharedPacket1.HasPacket());
		compare(sharedPacket1.GetPacket(), packet2.get());
		REQUIRE(sharedPacket2.HasPacket());
		compare(sharedPacket2.GetPacket(), packet2.get());
		REQUIRE(sharedPacket1.GetPacket() == sharedPacket2.GetPacket());

		REQUIRE_NOTHROW(sharedPacket1.AssertSamePacket(sharedPacket1.GetPacket()));
		REQUIRE_NOTHROW(sharedPacket1.AssertSamePacket(sharedPacket2.GetPacket()));
		REQUIRE_NOTHROW(sharedPacket2.AssertSamePacket(sharedPacket2.GetPacket()));
		REQUIRE_NOTHROW(sharedPacket2.AssertSamePacket(sharedPacket1.GetPacket()));
		// packet2 is a different object from the held copy, so this passes only if the comparison
		// goes by content and not by pointer.
		REQUIRE_NOTHROW(sharedPacket2.AssertSamePacket(packet2.get()));

		sharedPacket1.Reset();

		REQUIRE(!sharedPacket1.HasPacket());
		REQUIRE(sharedPacket1.GetPacket() == nullptr);
		REQUIRE(!sharedPacket2.HasPacket());
		REQUIRE(sharedPacket2.GetPacket() == nullptr);
	}

	SECTION("copy assignment operator")
	{
		SharedPacket sharedPacket1(packet1.get());
		SharedPacket sharedPacket2;

		sharedPacket2 = sharedPacket1;

		REQUIRE(sharedPacket2.HasPacket());
		compare(sharedPacket2.GetPacket(), packet1.get());

		sharedPacket2.Assign(packet2.get());

		compare(sharedPacket1.GetPacket(), packet2.get());
		REQUIRE(sharedPacket1.GetPacket() == sharedPacket2.GetPacket());

		REQUIRE_NOTHROW(sharedPacket1.AssertSamePacket(sharedPacket2.GetPacket()));
		REQUIRE_NOTHROW(sharedPacket2.AssertSamePacket(sharedPacket1.GetPacket()));

		sharedPacket1.Reset();

		REQUIRE(!sharedPacket1.HasPacket());
		REQUIRE(!sharedPacket2.HasPacket());

		// A holder made empty by default keeps its own slot until assigned.
		SharedPacket sharedPacket3;
		SharedPacket sharedPacket4;

		sharedPacket3.Assign(packet1.get());

		// Were default-constructed holders to start on one common empty slot, the assignment above
		// would have filled this one as well.
		REQUIRE(!sharedPacket4.HasPacket());
	}

	SECTION("assign nullptr")
	{
		SharedPacket sharedPacket(packet1.get());
		SharedPacket copy(sharedPacket);

		REQUIRE(sharedPacket.HasPacket());
		compare(sharedPacket.GetPacket(), packet1.get());

		// A null packet empties the shared slot just as Reset() does, so the copy made earlier
		// loses its packet too.
		sharedPacket.Assign(nullptr);

		REQUIRE(!sharedPacket.HasPacket());
		REQUIRE(sharedPacket.GetPacket() == nullptr);
		REQUIRE(!copy.HasPacket());

		SharedPacket fromNull(nullptr);

		REQUIRE(!fromNull.HasPacket());
	}

	SECTION("AssertSamePacket() aborts when a consumer did not restore the packet")
	{
		SharedPacket sharedPacket(packet1.get());
		SharedPacket empty;

		REQUIRE_THAT(
		  AbortText([&]() { empty.AssertSamePacket(packet1.get()); }),
		  ContainsSubstring("there is no packet in sharedPacket but given otherPacket has value"));
		REQUIRE_THAT(
		  AbortText([&]() { sharedPacket.AssertSamePacket(nullptr); }),
		  ContainsSubstring("there is a packet in sharedPacket but given otherPacket doesn't have value"));
		REQUIRE(AbortText([&]() { empty.AssertSamePacket(nullptr); }).empty());

		// Only the source is edited; the held copy keeps its values. Each field is put back before
		// the next is changed, so one difference exists at a time and the message has to name that
		// one.
		packet1->SetSequenceNumber(1112);

		REQUIRE_THAT(
		  AbortText([&]() { sharedPacket.AssertSamePacket(packet1.get()); }),
		  ContainsSubstring("seq 1111 in packet in sharedPacket != seq 1112 in otherPacket"));

		packet1->SetSequenceNumber(1111);
		packet1->SetSsrc(5);

		REQUIRE_THAT(
		  AbortText([&]() { sharedPacket.AssertSamePacket(packet1.get()); }),
		  ContainsSubstring("SSRC 11111111 in packet in sharedPacket != SSRC 5 in otherPacket"));

		packet1->SetSsrc(11111111);
		packet1->SetTimestamp(1);

		REQUIRE_THAT(
		  AbortText([&]() { sharedPacket.AssertSamePacket(packet1.get()); }),
		  ContainsSubstring("timestamp 111111 in packet in sharedPacket != timestamp 1 in otherPacket"));

		packet1->SetTimestamp(111111);
		// The 12-byte header plus 4 payload bytes gives the 16 in the message.
		packet1->SetPayloadLength(4);

		REQUIRE_THAT(
		  AbortText([&]() { sharedPacket.AssertSamePacket(packet1.get()); }),
		  ContainsSubstring("length 12 of packet in sharedPacket != length 16 of otherPacket"));
	}
}

TEST_CASE("SharedPacket copies of every size keep their own bytes", "[rtp][sharedpacket]")
{
	// Copies of usual video sizes reuse the buffers of released copies; small
	// and oversized ones do not. Whatever the kind, a held copy must never
	// share its buffer with another one, and must keep its room to grow.
	const std::vector<size_t> payloadLengths{ 4, 900, 1000, 1200, 1388, 1389, 1500, 3000 };
	std::vector<std::vector<uint8_t>> sources;
	std::vector<SharedPacket> held;

	for (size_t round{ 0u }; round < 3u; ++round)
	{
		for (size_t i{ 0u }; i < payloadLengths.size(); ++i)
		{
			// Distinct for each of the 24 packets (round 2 with i 7 gives 32 + 7 + 1 = 40), so
			// bytes taken from another copy cannot match.
			const auto fill = static_cast<uint8_t>(round * 16u + i + 1u);
			std::vector<uint8_t> bytes(12u + payloadLengths[i], fill);

			// RTP version 2 with no padding, extension or CSRC, so the fill bytes after the
			// 12-byte header are plain payload.
			bytes[0] = 0x80;
			bytes[1] = 96;

			std::unique_ptr<Packet> packet(Packet::Parse(bytes.data(), bytes.size()));

			REQUIRE(packet);

			// The source bytes are gone after this iteration, so the holder must own its data;
			// sources keeps a duplicate for the final comparison.
			held.emplace_back(packet.get());
			sources.push_back(bytes);
		}

		// Let every other copy go, so that the next round may reuse buffers
		// while the rest are still held.
		for (size_t i{ 0u }; i < held.size(); i += 2u)
		{
			// The loop starts from 0 in every round, so holders emptied earlier are reset again.
			// With 8 packets a round, the odd indexes stay held to the end.
			held[i].Reset();
		}
	}

	for (size_t i{ 0u }; i < held.size(); ++i)
	{
		if (!held[i].HasPacket())
		{
			continue;
		}

		const Packet* copy = held[i].GetPacket();

		REQUIRE(copy->GetLength() == sources[i].size());
		REQUIRE(copy->GetBufferLength() == sources[i].size() + SharedPacket::ExtraBufferLength);
		REQUIRE(reinterpret_cast<uintptr_t>(copy->GetBuffer()) % 4 == 0);
		// Must come before the RtxEncode() below, which rewrites this copy. If two copies shared a
		// buffer, that rewrite would also show up here when a later iteration compares the other
		// one.
		REQUIRE(std::memcmp(copy->GetBuffer(), sources[i].data(), sources[i].size()) == 0);

		// The extra room is writable.
		REQUIRE_NOTHROW(held[i].GetPacket()->RtxEncode(97, 1, 2));
	}
}
