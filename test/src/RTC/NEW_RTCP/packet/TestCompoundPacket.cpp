/*
 * Checks a compound packet whose members are built directly in its free space. Each BYE is created
 * at the compound's current end, announced with HandleInPlacePacket, filled in and then
 * consolidated, which makes it a member and moves the end past it. Until that last step the
 * compound counts as unfinished and refuses to be serialized. The finished compound is then moved,
 * cloned and parsed, with the same member checks after each.
 */
#include "RTC/NEW_RTCP/packet/CompoundPacket.hpp"
#include "RTC/NEW_RTCP/packet/ByePacket.hpp"
#include "RTC/NEW_RTCP/rtcpCommon.hpp"
#include "SolvarienError.hpp"
#include <catch2/catch_test_macros.hpp>
#include <cstring>
#include <memory>
#include <vector>

using namespace RTC::NEW_RTCP;

SCENARIO("RTCP buffer-based compound packet", "[serializable][rtcp][compound]")
{
	rtcpCommon::ResetBuffers();

	std::unique_ptr<CompoundPacket> compound{ new CompoundPacket(
		rtcpCommon::FactoryBuffer, sizeof(rtcpCommon::FactoryBuffer)) };

	// Builds a BYE in the compound's free space and consolidates it.
	auto addBye = [&](uint32_t ssrc, std::string_view reason)
	{
		// The start address is the compound's current end, so the previous member must be
		// consolidated before the next is created.
		std::unique_ptr<ByePacket> bye{ ByePacket::Factory(
			compound->GetBuffer() + compound->GetLength(), compound->GetAvailableLength()) };

		compound->HandleInPlacePacket(bye.get());

		REQUIRE_THROWS_AS(compound->AssertDoesNotNeedConsolidation(), SolvarienError);

		bye->AddSsrc(ssrc);
		bye->SetReason(reason);
		// Must come after the edits: it cuts the BYE's buffer down to its length, leaving no room
		// for more. The caller still owns the returned object.
		bye->Consolidate();

		REQUIRE_NOTHROW(compound->AssertDoesNotNeedConsolidation());

		return bye;
	};

	// Takes raw pointers so that it serves the original, the clone and the parsed compound. The
	// first member is 4 + 4 + 4 = 12 bytes ("ab" and its length byte, filled to 4), the second 4 +
	// 4 + 8 = 16. The casts hold because both members are BYE packets.
	auto verifyMembers = [](const CompoundPacket* compound, const uint8_t* buffer)
	{
		REQUIRE(compound->GetBuffer() == buffer);
		REQUIRE(compound->GetLength() == 12 + 16);
		REQUIRE(compound->GetPackets().size() == 2);

		auto* bye1 = static_cast<ByePacket*>(compound->GetPackets()[0]);
		auto* bye2 = static_cast<ByePacket*>(compound->GetPackets()[1]);

		REQUIRE(bye1->GetBuffer() == buffer);
		REQUIRE(bye1->GetSsrcs() == std::vector<uint32_t>{ 1 });
		REQUIRE(bye1->GetReason() == "ab");
		REQUIRE(bye2->GetBuffer() == buffer + 12);
		REQUIRE(bye2->GetSsrcs() == std::vector<uint32_t>{ 2 });
		REQUIRE(bye2->GetReason() == "cdefg");
	};

	SECTION("members built in place, serialized, cloned and parsed")
	{
		auto bye1 = addBye(1, "ab");
		auto bye2 = addBye(2, "cdefg");

		// A consolidated member cannot grow over the next one.
		REQUIRE(bye1->GetBufferLength() == bye1->GetLength());
		REQUIRE_THROWS_AS(bye1->AddSsrc(3), SolvarienTypeError);

		verifyMembers(compound.get(), rtcpCommon::FactoryBuffer);

		compound->Serialize(rtcpCommon::SerializeBuffer, sizeof(rtcpCommon::SerializeBuffer));
		std::memset(rtcpCommon::FactoryBuffer, 0xff, sizeof(rtcpCommon::FactoryBuffer));

		verifyMembers(compound.get(), rtcpCommon::SerializeBuffer);

		// Too small a target: nothing changes.
		REQUIRE_THROWS_AS(compound->Serialize(rtcpCommon::ThrowBuffer, 27), SolvarienTypeError);
		// 27 is one byte less than the compound's 28.
		REQUIRE_THROWS_AS(compound->Clone(rtcpCommon::ThrowBuffer, 27), SolvarienTypeError);

		std::unique_ptr<CompoundPacket> clone{ compound->Clone(
			rtcpCommon::CloneBuffer, sizeof(rtcpCommon::CloneBuffer)) };

		std::memset(rtcpCommon::SerializeBuffer, 0xff, sizeof(rtcpCommon::SerializeBuffer));

		verifyMembers(clone.get(), rtcpCommon::CloneBuffer);

		// Given the exact 28 bytes, since the rest of the buffer holds fill, not packets.
		std::unique_ptr<CompoundPacket> parsed{ CompoundPacket::Parse(rtcpCommon::CloneBuffer, 28) };

		REQUIRE(parsed);
		verifyMembers(parsed.get(), rtcpCommon::CloneBuffer);
	}

	SECTION("a member outside the free space is refused")
	{
		std::unique_ptr<ByePacket> bye{ ByePacket::Factory(rtcpCommon::DataBuffer, sizeof(rtcpCommon::DataBuffer)) };

		compound->HandleInPlacePacket(bye.get());

		// The BYE lives in DataBuffer, not at the compound's end. The refusal must also drop the
		// pending state and add no member.
		REQUIRE_THROWS_AS(bye->Consolidate(), SolvarienError);
		REQUIRE_NOTHROW(compound->AssertDoesNotNeedConsolidation());
		REQUIRE(compound->GetPackets().empty());
	}

	SECTION("serializing with a member still being built is refused")
	{
		std::unique_ptr<ByePacket> bye{ ByePacket::Factory(
			compound->GetBuffer(), compound->GetAvailableLength()) };

		compound->HandleInPlacePacket(bye.get());

		REQUIRE_THROWS_AS(
		  compound->Serialize(rtcpCommon::SerializeBuffer, sizeof(rtcpCommon::SerializeBuffer)), SolvarienError);
	}

	SECTION("parsing refuses what it cannot take whole")
	{
		auto bye1 = addBye(1, "ab");
		auto bye2 = addBye(2, "cdefg");

		// One byte short, not a multiple of 4.
		REQUIRE(!CompoundPacket::Parse(rtcpCommon::FactoryBuffer, 27));
		// The second member cut: its length field announces more.
		REQUIRE(!CompoundPacket::Parse(rtcpCommon::FactoryBuffer, 24));

		// A member of a type this model does not parse yet.
		rtcpCommon::FactoryBuffer[13] = 200;
		// Byte 13 is the type of the second member, which starts at 12.
		REQUIRE(!CompoundPacket::Parse(rtcpCommon::FactoryBuffer, 28));

		// A member with a reason running past it.
		rtcpCommon::FactoryBuffer[13] = 203;
		// Byte 8 is the first member's reason length. 0x7f puts the reason's end at 9 + 127 = 136,
		// past the member's 12 bytes.
		rtcpCommon::FactoryBuffer[8]  = 0x7f;
		REQUIRE(!CompoundPacket::Parse(rtcpCommon::FactoryBuffer, 28));
	}
}
