/*
 * Checks XR packets and two kinds of block, receiver reference time and DLRR, by parsing, building
 * and serializing them. A packet holds a list of blocks, and a DLRR block in turn holds a list of
 * 12-byte sub-blocks. The first scenario starts from a hand-written padded packet and then bends
 * its length fields. The second builds blocks with setters, parses them back and puts the built
 * and the parsed block into one packet, whose bytes must survive another round trip.
 */
#include "RTC/RTCP/XR.hpp"
#include "RTC/RTCP/XrDelaySinceLastRr.hpp"
#include "RTC/RTCP/XrReceiverReferenceTime.hpp"
#include <catch2/catch_test_macros.hpp>
#include <cstring>
#include <memory>

using namespace RTC::RTCP;

SCENARIO("RTCP XR", "[rtcp][xr]")
{
	// clang-format off
	alignas(4) uint8_t buffer[] =
	{
		0xa0, 0xcf, 0x00, 0x09, // Padding, Type: 207 (XR), Length: 9
		0x5d, 0x93, 0x15, 0x34, // Sender SSRC: 0x5d931534
		// Extended Report DLRR
		0x05, 0x00, 0x00, 0x06, // BT: 5 (DLRR), Block Length: 6
		0x11, 0x12, 0x13, 0x14, // SSRC 1
		0x00, 0x11, 0x00, 0x11, // LRR 1
		0x11, 0x00, 0x11, 0x00, // DLRR 1
		0x21, 0x22, 0x23, 0x24, // SSRC 2
		0x00, 0x22, 0x00, 0x22, // LRR 2
		0x22, 0x00, 0x22, 0x00, // DLRR 2
		0x00, 0x00, 0x00, 0x04  // Padding (4 bytes)
	};
	// clang-format on

	SECTION("alignof() RTCP structs")
	{
		REQUIRE(alignof(ExtendedReportBlock::CommonHeader) == 2);
		REQUIRE(alignof(DelaySinceLastRr::SsrcInfo::Body) == 4);
		REQUIRE(alignof(ReceiverReferenceTime::Body) == 4);
	}

	SECTION("parse XR packet")
	{
		std::unique_ptr<ExtendedReportPacket> packet{ ExtendedReportPacket::Parse(buffer, sizeof(buffer)) };

		REQUIRE(packet);
		// The padding is not counted: it ends the blocks as a block of type 0.
		REQUIRE(packet->GetSize() == 36);
		// GetCount stays 0 although the packet has a block, so XR blocks have to be counted by
		// iterating, as reportIdx does.
		REQUIRE(packet->GetCount() == 0);
		REQUIRE(packet->GetSsrc() == 0x5d931534);

		size_t reportIdx{ 0 };

		for (auto it = packet->Begin(); it != packet->End(); ++it, ++reportIdx)
		{
			// The type has to be checked before the static_cast below, which verifies nothing
			// itself.
			REQUIRE((*it)->GetType() == ExtendedReportBlock::Type::DLRR);

			auto* block = static_cast<DelaySinceLastRr*>(*it);

			// Block length 6 leaves out the block's first word: (6 + 1) * 4 = 28 bytes, a 4-byte
			// header plus 2 * 12.
			REQUIRE(block->GetSize() == 28);

			size_t ssrcInfoIdx{ 0 };

			for (auto it2 = block->Begin(); it2 != block->End(); ++it2, ++ssrcInfoIdx)
			{
				auto* ssrcInfo = *it2;

				if (ssrcInfoIdx == 0)
				{
					REQUIRE(ssrcInfo->GetSsrc() == 0x11121314);
					REQUIRE(ssrcInfo->GetLastReceiverReport() == 0x00110011);
					REQUIRE(ssrcInfo->GetDelaySinceLastReceiverReport() == 0x11001100);
				}
				else
				{
					REQUIRE(ssrcInfo->GetSsrc() == 0x21222324);
					REQUIRE(ssrcInfo->GetLastReceiverReport() == 0x00220022);
					REQUIRE(ssrcInfo->GetDelaySinceLastReceiverReport() == 0x22002200);
				}
			}

			REQUIRE(ssrcInfoIdx == 2);
		}

		// Without this an empty block list would pass, as the loop body would never run.
		REQUIRE(reportIdx == 1);

		SECTION("serialize packet instance")
		{
			// Written without padding: P=0 and length 8.
			uint8_t clonedBuffer[36];

			// Copies 36 of the 40 bytes, leaving off the padding word, and then patches the header
			// to match: 0x80 clears the padding bit and length 8 means (8 + 1) * 4 = 36.
			std::memcpy(clonedBuffer, buffer, sizeof(clonedBuffer));
			clonedBuffer[0] = 0x80;
			clonedBuffer[3] = 0x08;

			uint8_t serialized[36] = { 0 };

			REQUIRE(packet->Serialize(serialized) == 36);

			std::unique_ptr<ExtendedReportPacket> packet2{ ExtendedReportPacket::Parse(
				serialized, sizeof(serialized)) };

			REQUIRE(packet2);
			REQUIRE(packet2->GetType() == Type::XR);
			REQUIRE(packet2->GetCount() == 0);
			REQUIRE(packet2->GetSize() == 36);
			REQUIRE(std::memcmp(clonedBuffer, serialized, sizeof(serialized)) == 0);
		}
	}

	SECTION("DLRR blocks whose length says more or less than the packet holds")
	{
		// Length announces 2 sub-blocks, the packet ends after the first.
		buffer[11] = 0x06;

		// 16 bytes are the 4-byte block header plus one 12-byte sub-block. The available length
		// wins over the announced one, and the complete sub-block is kept rather than the block
		// refused.
		std::unique_ptr<DelaySinceLastRr> block{ DelaySinceLastRr::Parse(buffer + 8, 16) };

		REQUIRE(block->GetSsrcInfoCount() == 1);

		// 4 or 8 bytes after the first sub-block.
		block.reset(DelaySinceLastRr::Parse(buffer + 8, 20));
		// The 4 spare bytes, and the 8 in the next step, are too few for another 12-byte sub-block
		// and are ignored.
		REQUIRE(block->GetSsrcInfoCount() == 1);
		block.reset(DelaySinceLastRr::Parse(buffer + 8, 24));
		REQUIRE(block->GetSsrcInfoCount() == 1);

		// Length 0: no sub-block, 4 bytes.
		buffer[11] = 0x00;
		// Here the announced length is the smaller limit: 28 bytes are on offer, but nothing past
		// the block header becomes a sub-block.
		block.reset(DelaySinceLastRr::Parse(buffer + 8, 28));
		REQUIRE(block->GetSsrcInfoCount() == 0);
		REQUIRE(block->GetSize() == 4);

		// The packet goes on 4 bytes later, where it finds a block of type
		// 0x11 and stops.
		std::unique_ptr<ExtendedReportPacket> packet{ ExtendedReportPacket::Parse(buffer, 36) };

		REQUIRE(packet);
		// 8 bytes of header and SSRC plus the empty 4-byte block. What was found before the
		// unknown type is kept, and the packet is still returned.
		REQUIRE(packet->GetSize() == 12);

		// Not even the packet's SSRC.
		REQUIRE(!ExtendedReportPacket::Parse(buffer, 7));
		// An RRT block needs 12 bytes.
		REQUIRE(!ReceiverReferenceTime::Parse(buffer + 8, 11));
	}
}

SCENARIO("RTCP XrDelaySinceLastRt", "[rtcp][xr]")
{
	SECTION("create RRT")
	{
		// Created with new because packet1 takes it over further down.
		auto* report1 = new ReceiverReferenceTime();

		report1->SetNtpSec(11111111);
		report1->SetNtpFrac(22222222);

		REQUIRE(report1->GetType() == ExtendedReportBlock::Type::RRT);
		REQUIRE(report1->GetNtpSec() == 11111111);
		REQUIRE(report1->GetNtpFrac() == 22222222);

		uint8_t bufferReport1[256] = { 0 };
		// Type 4 with block length 2, so (2 + 1) * 4 = 12 bytes. 11111111 is 0x00a98ac7 and
		// 22222222 is 0x0153158e, both in network byte order.
		const uint8_t expected[] = { 0x04, 0x00, 0x00, 0x02, 0x00, 0xa9, 0x8a, 0xc7, 0x01, 0x53, 0x15, 0x8e };

		REQUIRE(report1->Serialize(bufferReport1) == 12);
		REQUIRE(std::memcmp(bufferReport1, expected, sizeof(expected)) == 0);

		auto* report2 = ReceiverReferenceTime::Parse(bufferReport1, report1->GetSize());

		REQUIRE(report2);
		REQUIRE(report1->GetType() == report2->GetType());
		REQUIRE(report1->GetNtpSec() == report2->GetNtpSec());
		REQUIRE(report1->GetNtpFrac() == report2->GetNtpFrac());

		std::unique_ptr<ExtendedReportPacket> packet1{ new ExtendedReportPacket() };

		packet1->SetSsrc(2222);
		packet1->AddReport(report1);
		// Two blocks of the same type and content may share a packet; neither is merged or
		// replaced, as the size below shows.
		packet1->AddReport(report2);

		REQUIRE(packet1->GetType() == Type::XR);
		REQUIRE(packet1->GetCount() == 0);
		REQUIRE(packet1->GetSsrc() == 2222);
		REQUIRE(packet1->GetSize() == 4 + 4 + 12 + 12);

		uint8_t bufferPacket1[256] = { 0 };

		REQUIRE(packet1->Serialize(bufferPacket1) == 32);

		std::unique_ptr<ExtendedReportPacket> packet2{ ExtendedReportPacket::Parse(
			bufferPacket1, packet1->GetSize()) };

		REQUIRE(packet2);
		REQUIRE(packet2->GetType() == packet1->GetType());
		REQUIRE(packet2->GetCount() == packet1->GetCount());
		REQUIRE(packet2->GetSsrc() == packet1->GetSsrc());
		REQUIRE(packet2->GetSize() == packet1->GetSize());

		uint8_t bufferPacket2[256] = { 0 };

		packet2->Serialize(bufferPacket2);

		REQUIRE(std::memcmp(bufferPacket1, bufferPacket2, packet1->GetSize()) == 0);
	}

	SECTION("create DLRR")
	{
		auto* report1   = new DelaySinceLastRr();
		auto* ssrcInfo1 = new DelaySinceLastRr::SsrcInfo();

		ssrcInfo1->SetSsrc(1234);
		ssrcInfo1->SetLastReceiverReport(11111111);
		ssrcInfo1->SetDelaySinceLastReceiverReport(22222222);

		REQUIRE(ssrcInfo1->GetSsrc() == 1234);
		REQUIRE(ssrcInfo1->GetLastReceiverReport() == 11111111);
		REQUIRE(ssrcInfo1->GetDelaySinceLastReceiverReport() == 22222222);
		REQUIRE(ssrcInfo1->GetSize() == sizeof(DelaySinceLastRr::SsrcInfo::Body));

		// report1 takes the sub-block over, but ssrcInfo1 stays usable while report1 lives and is
		// read again below.
		report1->AddSsrcInfo(ssrcInfo1);

		uint8_t bufferReport1[256] = { 0 };
		// Block length 3 gives (3 + 1) * 4 = 16 bytes: the header and one sub-block, which starts
		// with 1234 as 0x04d2.
		const uint8_t expected[] = { 0x05, 0x00, 0x00, 0x03, 0x00, 0x00, 0x04, 0xd2,
			                           0x00, 0xa9, 0x8a, 0xc7, 0x01, 0x53, 0x15, 0x8e };

		REQUIRE(report1->Serialize(bufferReport1) == 16);
		REQUIRE(std::memcmp(bufferReport1, expected, sizeof(expected)) == 0);

		auto* report2 = DelaySinceLastRr::Parse(bufferReport1, report1->GetSize());

		REQUIRE(report2->GetType() == report1->GetType());
		REQUIRE(report2->GetSsrcInfoCount() == 1);

		auto* ssrcInfo2 = *report2->Begin();

		REQUIRE(ssrcInfo1->GetSsrc() == ssrcInfo2->GetSsrc());
		REQUIRE(ssrcInfo1->GetLastReceiverReport() == ssrcInfo2->GetLastReceiverReport());
		REQUIRE(ssrcInfo1->GetDelaySinceLastReceiverReport() == ssrcInfo2->GetDelaySinceLastReceiverReport());
		REQUIRE(ssrcInfo1->GetSize() == ssrcInfo2->GetSize());

		std::unique_ptr<ExtendedReportPacket> packet1{ new ExtendedReportPacket() };

		packet1->SetSsrc(2222);
		packet1->AddReport(report1);
		// From here packet1 owns both blocks with their sub-blocks, so the test deletes none of
		// them.
		packet1->AddReport(report2);

		REQUIRE(packet1->GetSize() == 4 + 4 + 16 + 16);

		uint8_t bufferPacket1[256] = { 0 };

		REQUIRE(packet1->Serialize(bufferPacket1) == 40);

		std::unique_ptr<ExtendedReportPacket> packet2{ ExtendedReportPacket::Parse(
			bufferPacket1, packet1->GetSize()) };

		REQUIRE(packet2);
		REQUIRE(packet2->GetType() == packet1->GetType());
		REQUIRE(packet2->GetCount() == packet1->GetCount());
		REQUIRE(packet2->GetSsrc() == packet1->GetSsrc());
		REQUIRE(packet2->GetSize() == packet1->GetSize());

		uint8_t bufferPacket2[256] = { 0 };

		packet2->Serialize(bufferPacket2);

		REQUIRE(std::memcmp(bufferPacket1, bufferPacket2, packet1->GetSize()) == 0);
	}
}
