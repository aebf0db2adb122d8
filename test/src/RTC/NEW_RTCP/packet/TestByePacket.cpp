/*
 * Checks the BYE packet as it lives in a caller's buffer: parsed or created there, edited in
 * place, moved by Serialize and copied by Clone. After these steps VERIFY_RTCP_PACKET tests the
 * header and the buffer contract, and further checks test the SSRCs, the reason and its zero fill.
 * The buffer just left is overwritten with 0xff first, so a packet that still reads from it fails.
 */
#include "RTC/NEW_RTCP/packet/ByePacket.hpp"
#include "RTC/NEW_RTCP/rtcpCommon.hpp"
#include "SolvarienError.hpp"
#include <catch2/catch_test_macros.hpp>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

using namespace RTC::NEW_RTCP;

SCENARIO("RTCP Bye Packet (203)", "[serializable][rtcp]")
{
	// Catch2 runs the scenario from the top for each section, so each one starts with refilled
	// buffers and fresh local arrays.
	rtcpCommon::ResetBuffers();

	// The bytes of the packet's own buffer at L - k.
	auto byteAt = [](const std::unique_ptr<ByePacket>& packet, size_t k)
	{
		// k counts back from the end, 1 being the last byte, and must stay between 1 and the
		// length.
		return packet->GetBuffer()[packet->GetLength() - k];
	};

	// clang-format off
	alignas(4) uint8_t buffer[] =
	{
		0x83, 0xcb, 0x00, 0x05, // Count: 3, Type: 203 (BYE), Length: 5
		0x00, 0x10, 0xf4, 0x47, // SSRC: 1111111
		0x00, 0x21, 0xe8, 0x8e, // SSRC: 2222222
		0x00, 0xbc, 0x61, 0x4e, // SSRC: 12345678
		0x06, 0x66, 0x6f, 0x6f, // Reason length: 6, "foo"
		0x62, 0x61, 0x72, 0x00  // "bar", one zero
	};

	// Length field 6: announces 28 bytes.
	alignas(4) uint8_t buffer1[] =
	{
		0x83, 0xcb, 0x00, 0x06,
		0x00, 0x10, 0xf4, 0x47,
		0x00, 0x21, 0xe8, 0x8e,
		0x00, 0xbc, 0x61, 0x4e,
		0x06, 0x66, 0x6f, 0x6f,
		0x62, 0x61, 0x72, 0x00
	};

	// Count 4: the byte after the SSRCs (0x62) announces a 98-byte reason.
	alignas(4) uint8_t buffer2[] =
	{
		0x84, 0xcb, 0x00, 0x05,
		0x00, 0x10, 0xf4, 0x47,
		0x00, 0x21, 0xe8, 0x8e,
		0x00, 0xbc, 0x61, 0x4e,
		0x06, 0x66, 0x6f, 0x6f,
		0x62, 0x61, 0x72, 0x00
	};

	// Offered with 23 bytes.
	alignas(4) uint8_t buffer3[] =
	{
		0x83, 0xcb, 0x00, 0x05,
		0x00, 0x10, 0xf4, 0x47,
		0x00, 0x21, 0xe8, 0x8e,
		0x00, 0xbc, 0x61, 0x4e,
		0x06, 0x66, 0x6f, 0x6f,
		0x62, 0x61, 0x72, 0x00
	};
	// clang-format on

	SECTION("ByePacket::Parse() succeeds")
	{
		// Offering exactly 24 bytes makes the buffer length equal the packet length, so the packet
		// has no room to grow.
		std::unique_ptr<ByePacket> packet{ ByePacket::Parse(buffer, sizeof(buffer)) };

		auto verifyParsed = [&]()
		{
			REQUIRE(packet->GetSsrcs() == std::vector<uint32_t>{ 1111111, 2222222, 12345678 });
			REQUIRE(packet->HasReason() == true);
			REQUIRE(packet->GetReason() == "foobar");
			// The length byte and 6 characters make 7 bytes, filled to 8 with one zero.
			REQUIRE(byteAt(packet, 1) == 0);
			REQUIRE(byteAt(packet, 2) == 'r');
		};

		// The macro applies sizeof to its first argument, so it needs the array itself, not a
		// pointer to it.
		VERIFY_RTCP_PACKET(buffer, 24);
		verifyParsed();

		// Neither fits in the 24-byte buffer; both leave the packet unchanged.
		REQUIRE_THROWS_AS(packet->AddSsrc(3333), SolvarienTypeError);
		// Eight characters and the length byte take 9 bytes, 12 once filled, so the packet would
		// need 4 + 12 + 12 = 28.
		REQUIRE_THROWS_AS(packet->SetReason("lolololo"), SolvarienTypeError);

		// Serialize moves this same object to the new buffer, whose size then becomes the packet's
		// buffer length.
		packet->Serialize(rtcpCommon::SerializeBuffer, sizeof(rtcpCommon::SerializeBuffer));
		std::memset(buffer, 0xff, sizeof(buffer));

		VERIFY_RTCP_PACKET(rtcpCommon::SerializeBuffer, 24);
		verifyParsed();

		// Clone runs before reset deletes the old packet, and its source buffer is wiped only once
		// the copy exists.
		packet.reset(packet->Clone(rtcpCommon::CloneBuffer, sizeof(rtcpCommon::CloneBuffer)));
		std::memset(rtcpCommon::SerializeBuffer, 0xff, sizeof(rtcpCommon::SerializeBuffer));

		VERIFY_RTCP_PACKET(rtcpCommon::CloneBuffer, 24);
		verifyParsed();

		// The reason block moves 4 bytes towards the end.
		packet->AddSsrc(3333);

		VERIFY_RTCP_PACKET(rtcpCommon::CloneBuffer, 28);
		REQUIRE(packet->GetSsrcs() == std::vector<uint32_t>{ 1111111, 2222222, 12345678, 3333 });
		REQUIRE(packet->HasReason() == true);
		REQUIRE(packet->GetReason() == "foobar");
		REQUIRE(byteAt(packet, 1) == 0);
		REQUIRE(byteAt(packet, 2) == 'r');

		// The count goes from 3 to 4 and the length field to 28 / 4 - 1 = 6. The new SSRC, 3333 or
		// 0x0d05, sits before the reason.
		const uint8_t expected28[] = { 0x84, 0xcb, 0x00, 0x06, 0x00, 0x10, 0xf4, 0x47, 0x00, 0x21,
			                             0xe8, 0x8e, 0x00, 0xbc, 0x61, 0x4e, 0x00, 0x00, 0x0d, 0x05,
			                             0x06, 0x66, 0x6f, 0x6f, 0x62, 0x61, 0x72, 0x00 };

		REQUIRE(std::memcmp(packet->GetBuffer(), expected28, sizeof(expected28)) == 0);

		// An empty reason removes the block.
		packet->SetReason("");

		VERIFY_RTCP_PACKET(rtcpCommon::CloneBuffer, 20);
		REQUIRE(packet->GetSsrcs() == std::vector<uint32_t>{ 1111111, 2222222, 12345678, 3333 });
		REQUIRE(packet->HasReason() == false);
		REQUIRE(packet->GetReason().empty());
		REQUIRE(packet->GetBuffer()[3] == 0x04);

		// Fresh zero fill over the bytes the old reason left.
		packet->SetReason("abcde");

		VERIFY_RTCP_PACKET(rtcpCommon::CloneBuffer, 28);
		REQUIRE(packet->GetSsrcs() == std::vector<uint32_t>{ 1111111, 2222222, 12345678, 3333 });
		REQUIRE(packet->HasReason() == true);
		REQUIRE(packet->GetReason() == "abcde");
		// 1 + 5 bytes are filled to 8 with two zeros. The byte at L - 2 held the 'r' of "foobar",
		// so it has to be cleared.
		REQUIRE(byteAt(packet, 1) == 0);
		REQUIRE(byteAt(packet, 2) == 0);
		REQUIRE(byteAt(packet, 3) == 'e');
	}

	SECTION("ByePacket::Parse() fails")
	{
		// The length field announces more than the buffer.
		REQUIRE(!ByePacket::Parse(buffer1, sizeof(buffer1)));
		// The SSRC list runs into a reason that runs past the packet.
		REQUIRE(!ByePacket::Parse(buffer2, sizeof(buffer2)));
		// Not a multiple of 4.
		REQUIRE(!ByePacket::Parse(buffer3, sizeof(buffer3) - 1));
	}

	SECTION("ByePacket::Parse() refuses other types and the padding flag")
	{
		buffer[0] |= 0x20;
		REQUIRE(!ByePacket::Parse(buffer, sizeof(buffer)));

		// The earlier fault is undone before the next is set, so that only one can cause the
		// refusal.
		buffer[0] &= ~0x20;
		buffer[1] = 200;
		REQUIRE(!ByePacket::Parse(buffer, sizeof(buffer)));

		// A count past the packet.
		buffer[1] = 203;
		// 0x9f keeps version 2 without padding but counts 31 SSRCs: 4 + 124 = 128 bytes, against
		// the 24 given.
		buffer[0] = 0x9f;
		REQUIRE(!ByePacket::Parse(buffer, sizeof(buffer)));
	}

	SECTION("ByePacket::Factory() succeeds")
	{
		std::unique_ptr<ByePacket> packet{ ByePacket::Factory(
			rtcpCommon::FactoryBuffer, sizeof(rtcpCommon::FactoryBuffer)) };

		VERIFY_RTCP_PACKET(rtcpCommon::FactoryBuffer, 4);
		REQUIRE(packet->GetSsrcs().empty());
		REQUIRE(packet->HasReason() == false);
		REQUIRE(packet->GetReason().empty());

		const uint8_t header[] = { 0x80, 0xcb, 0x00, 0x00 };

		REQUIRE(std::memcmp(rtcpCommon::FactoryBuffer, header, sizeof(header)) == 0);
		// Nothing written past the header.
		REQUIRE(rtcpCommon::FactoryBuffer[4] == 0xaa);

		packet->AddSsrc(1111);
		packet->AddSsrc(2222);
		packet->SetReason("amazing reason, isn't it?");
		// Added once the reason is in place, so this SSRC has to be inserted ahead of it.
		packet->AddSsrc(3333);

		auto verifyBuilt = [&]()
		{
			REQUIRE(packet->GetSsrcs() == std::vector<uint32_t>{ 1111, 2222, 3333 });
			REQUIRE(packet->HasReason() == true);
			REQUIRE(packet->GetReason() == "amazing reason, isn't it?");
			REQUIRE(byteAt(packet, 1) == 0);
			REQUIRE(byteAt(packet, 2) == 0);
			REQUIRE(byteAt(packet, 3) == '?');
		};

		// The 25 characters and their length byte take 26 bytes, filled to 28 with two zeros. The
		// length field becomes 44 / 4 - 1 = 10.
		VERIFY_RTCP_PACKET(rtcpCommon::FactoryBuffer, 4 + 4 + 4 + 4 + 28);
		verifyBuilt();

		const uint8_t expected44[] = { 0x83, 0xcb, 0x00, 0x0a, 0x00, 0x00, 0x04, 0x57, 0x00, 0x00, 0x08,
			                             0xae, 0x00, 0x00, 0x0d, 0x05, 0x19, 0x61, 0x6d, 0x61, 0x7a, 0x69,
			                             0x6e, 0x67, 0x20, 0x72, 0x65, 0x61, 0x73, 0x6f, 0x6e, 0x2c, 0x20,
			                             0x69, 0x73, 0x6e, 0x27, 0x74, 0x20, 0x69, 0x74, 0x3f, 0x00, 0x00 };

		REQUIRE(std::memcmp(packet->GetBuffer(), expected44, sizeof(expected44)) == 0);

		packet->Serialize(rtcpCommon::SerializeBuffer, sizeof(rtcpCommon::SerializeBuffer));
		std::memset(rtcpCommon::FactoryBuffer, 0xff, sizeof(rtcpCommon::FactoryBuffer));

		VERIFY_RTCP_PACKET(rtcpCommon::SerializeBuffer, 44);
		verifyBuilt();

		packet.reset(packet->Clone(rtcpCommon::CloneBuffer, sizeof(rtcpCommon::CloneBuffer)));
		std::memset(rtcpCommon::SerializeBuffer, 0xff, sizeof(rtcpCommon::SerializeBuffer));

		VERIFY_RTCP_PACKET(rtcpCommon::CloneBuffer, 44);
		verifyBuilt();
	}

	SECTION("ByePacket limits")
	{
		std::unique_ptr<ByePacket> packet{ ByePacket::Factory(
			rtcpCommon::FactoryBuffer, sizeof(rtcpCommon::FactoryBuffer)) };

		for (uint32_t i{ 0 }; i < 31; ++i)
		{
			packet->AddSsrc(i);
		}

		// The count field is full; SolvarienError, not a type error.
		REQUIRE_THROWS_AS(packet->AddSsrc(31), SolvarienError);
		REQUIRE(packet->GetCount() == 31);
		REQUIRE(packet->GetLength() == 4 + (31 * 4));

		REQUIRE_THROWS_AS(packet->SetReason(std::string(256, 'x')), SolvarienTypeError);
		// 255 is the most one length byte can state. With that byte the block is 256, already a
		// multiple of 4, so no zeros follow.
		packet->SetReason(std::string(255, 'x'));
		REQUIRE(packet->GetLength() == 4 + (31 * 4) + 256);

		// Read as bytes, 262148 gives 262148 / 4 - 1 = 65536, one more than the 16-bit length
		// field holds. The next call offers less than the 4-byte header.
		REQUIRE_THROWS_AS(packet->SetLengthField(262148), SolvarienTypeError);
		REQUIRE_THROWS_AS(ByePacket::Factory(rtcpCommon::FactoryBuffer, 3), SolvarienTypeError);

		// A null value with a length.
		REQUIRE_THROWS_AS(packet->SetVariableLengthValue(nullptr, 4), SolvarienTypeError);
		REQUIRE(packet->GetLength() == 4 + (31 * 4) + 256);
	}
}

SCENARIO("RTCP buffer-based check buffers", "[serializable][rtcp]")
{
	rtcpCommon::ResetBuffers();
	// The second call runs on buffers already filled and must give the same result.
	rtcpCommon::ResetBuffers();

	REQUIRE(rtcpCommon::DataBuffer[0] == 0x00);
	REQUIRE(rtcpCommon::DataBuffer[255] == 0xff);
	REQUIRE(rtcpCommon::DataBuffer[256] == 0xdd);
	REQUIRE(rtcpCommon::FactoryBuffer[sizeof(rtcpCommon::FactoryBuffer) - 1] == 0xaa);
	REQUIRE(rtcpCommon::SerializeBuffer[0] == 0xbb);
	REQUIRE(rtcpCommon::CloneBuffer[sizeof(rtcpCommon::CloneBuffer) - 1] == 0xcc);
	REQUIRE(rtcpCommon::ThrowBuffer[0] == 0xee);
}
