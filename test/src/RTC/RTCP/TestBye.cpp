/*
 * Checks that BYE packets survive the trip between bytes and objects. One 28-byte reference packet
 * is parsed, and an equal packet is built through the setters; both pass the same checks and must
 * serialize to the reference bytes. The nested sections work on the packet made by the section
 * around them, and Catch2 reruns the scenario from the top for each leaf section. Separate
 * sections cover truncated or inconsistent input and an oversized reason.
 */
#include "RTC/RTCP/Bye.hpp"
#include <catch2/catch_test_macros.hpp>
#include <cstring>
#include <memory>
#include <string>

using namespace RTC::RTCP;

SCENARIO("RTCP BYE", "[rtcp][bye]")
{
	// clang-format off
	alignas(4) uint8_t buffer[] =
	{
		0x82, 0xcb, 0x00, 0x06, // Type: 203 (Bye), Count: 2, length: 6
		0x62, 0x42, 0x76, 0xe0, // SSRC: 0x624276e0
		0x26, 0x24, 0x67, 0x0e, // SSRC: 0x2624670e
		0x0e, 0x48, 0x61, 0x73, // Length: 14, Text: "Hasta la vista"
		0x74, 0x61, 0x20, 0x6c,
		0x61, 0x20, 0x76, 0x69,
		0x73, 0x74, 0x61, 0x00
	};
	// clang-format on

	const uint32_t ssrc1{ 1648522976 };
	const uint32_t ssrc2{ 639919886 };
	const std::string reason{ "Hasta la vista" };

	// Walks exactly two SSRCs in wire order, so an extra, missing or swapped one fails here.
	auto verify = [&](ByePacket* packet)
	{
		REQUIRE(packet->GetReason() == reason);

		auto it = packet->Begin();

		REQUIRE(*it == ssrc1);
		++it;
		REQUIRE(*it == ssrc2);
		++it;
		REQUIRE(it == packet->End());
	};

	SECTION("parse ByePacket")
	{
		std::unique_ptr<ByePacket> packet{ ByePacket::Parse(buffer, sizeof(buffer)) };

		REQUIRE(packet);

		verify(packet.get());

		SECTION("serialize packet instance")
		{
			uint8_t serialized[sizeof(buffer)] = { 0 };

			REQUIRE(packet->Serialize(serialized) == sizeof(buffer));

			SECTION("compare serialized instance with original buffer")
			{
				REQUIRE(std::memcmp(buffer, serialized, sizeof(buffer)) == 0);
			}
		}
	}

	SECTION("create ByePacket")
	{
		ByePacket packet;

		packet.AddSsrc(ssrc1);
		packet.AddSsrc(ssrc2);
		packet.SetReason(reason);

		verify(&packet);

		SECTION("serialize packet instance")
		{
			uint8_t serialized[sizeof(buffer)] = { 0 };

			// 4 header + 8 for two SSRCs + 1 length octet + 14 of text = 27 bytes, padded to 28.
			REQUIRE(packet.GetSize() == sizeof(buffer));
			REQUIRE(packet.Serialize(serialized) == sizeof(buffer));

			SECTION("compare serialized instance with original buffer")
			{
				REQUIRE(std::memcmp(buffer, serialized, sizeof(buffer)) == 0);
			}
		}
	}

	SECTION("short or inconsistent packets")
	{
		// Count 3 in 8 bytes: one SSRC and no reason, not an error.
		const uint8_t counted[] = { 0x83, 0xcb, 0x00, 0x01, 0, 0, 0, 7 };
		std::unique_ptr<ByePacket> packet{ ByePacket::Parse(counted, sizeof(counted)) };

		REQUIRE(packet);
		REQUIRE(packet->GetCount() == 1);
		REQUIRE(packet->GetReason().empty());

		// A reason length past the packet: no reason.
		const uint8_t longReason[] = { 0x80, 0xcb, 0x00, 0x01, 0x09, 0x61, 0x62, 0x63 };

		packet.reset(ByePacket::Parse(longReason, sizeof(longReason)));

		REQUIRE(packet);
		// With count 0 the reason starts at the fifth byte, which announces 9 characters where
		// only 3 are left.
		REQUIRE(packet->GetCount() == 0);
		REQUIRE(packet->GetReason().empty());

		// An SSRC cut short (direct call with a length that is not a multiple of 4).
		REQUIRE(!ByePacket::Parse(counted, 6));
		// Two bytes cannot even hold the 4-byte common header.
		REQUIRE(!ByePacket::Parse(counted, 2));
	}

	SECTION("a reason is kept within the 255 bytes its length octet can say")
	{
		ByePacket packet;

		packet.SetReason(std::string(300, 'r'));

		REQUIRE(packet.GetReason().size() == 255);
		// 4 + 1 + 255 = 260 is already a multiple of 4, so no padding is added.
		REQUIRE(packet.GetSize() == 260);
	}
}
