/*
 * Checks that receiver reports survive the trip between wire bytes and objects in both directions.
 * A hand-written packet is parsed, compared with constants through a shared lambda, written out
 * and parsed again, while reports built with setters go the opposite way. Other sections cover
 * counts that disagree with the data, splitting past 31 reports and clamping of jitter. Catch2
 * reruns the scenario for each leaf section, so changes to the buffer do not leak into other
 * sections.
 */
#include "RTC/RTCP/ReceiverReport.hpp"
#include <catch2/catch_test_macros.hpp>
#include <cstring>
#include <arpa/inet.h>
#include <memory>

using namespace RTC::RTCP;

SCENARIO("RTCP ReceiverReport", "[rtcp][receiver-report]")
{
	// clang-format off
	alignas(4) uint8_t buffer[] =
	{
		0x81, 0xc9, 0x00, 0x07, // Type: 201 (Receiver Report), Count: 1, Length: 7
		0x5d, 0x93, 0x15, 0x34, // Sender SSRC: 0x5d931534
		// Receiver Report
		0x01, 0x93, 0x2d, 0xb4, // SSRC. 0x01932db4
		0x00, 0xff, 0xff, 0xff, // Fraction lost: 0, Total lost: -1
		0x00, 0x00, 0x00, 0x00, // Extended highest sequence number: 0
		0x00, 0x00, 0x00, 0x00, // Jitter: 0
		0x00, 0x00, 0x00, 0x00, // Last SR: 0
		0x00, 0x00, 0x00, 0x05  // DLSR: 0
	};
	// clang-format on

	const uint32_t ssrc{ 26422708 };
	const uint8_t fractionLost{ 0 };
	// Total lost is a signed 24-bit field, so the wire bytes ff ff ff must be sign-extended to
	// give -1 and not 16777215.
	const int32_t totalLost{ -1 };
	const uint32_t lastSeq{ 0 };
	const uint32_t jitter{ 0 };
	const uint32_t lastSenderReport{ 0 };
	const uint32_t delaySinceLastSenderReport{ 5 };

	auto verify = [&](const ReceiverReport* report)
	{
		REQUIRE(report->GetSsrc() == ssrc);
		REQUIRE(report->GetFractionLost() == fractionLost);
		REQUIRE(report->GetTotalLost() == totalLost);
		REQUIRE(report->GetLastSeq() == lastSeq);
		REQUIRE(report->GetJitter() == jitter);
		REQUIRE(report->GetLastSenderReport() == lastSenderReport);
		REQUIRE(report->GetDelaySinceLastSenderReport() == delaySinceLastSenderReport);
	};

	SECTION("alignof() RTCP structs")
	{
		REQUIRE(alignof(ReceiverReport::Header) == 4);
		// Equal sizes show that the struct has no padding, which would shift its fields away from
		// their wire offsets.
		REQUIRE(sizeof(ReceiverReport::Header) == ReceiverReport::HeaderSize);
	}

	SECTION("parse RR packet with a single report")
	{
		std::unique_ptr<ReceiverReportPacket> packet{ ReceiverReportPacket::Parse(buffer, sizeof(buffer)) };

		REQUIRE(packet);
		REQUIRE(packet->GetCount() == 1);
		REQUIRE(packet->GetSsrc() == 0x5d931534);

		verify(*packet->Begin());

		SECTION("serialize packet instance")
		{
			uint8_t serialized[sizeof(buffer)] = { 0 };

			packet->Serialize(serialized);

			std::unique_ptr<ReceiverReportPacket> packet2{ ReceiverReportPacket::Parse(
				serialized, sizeof(serialized)) };

			REQUIRE(packet2);
			REQUIRE(packet2->GetType() == Type::RR);
			REQUIRE(packet2->GetCount() == 1);
			REQUIRE(packet2->GetSize() == 32);
			REQUIRE(ntohs(reinterpret_cast<Packet::CommonHeader*>(buffer)->length) == 7);

			verify(*packet2->Begin());

			SECTION("compare serialized packet with original buffer")
			{
				REQUIRE(std::memcmp(buffer, serialized, sizeof(buffer)) == 0);
			}
		}
	}

	SECTION("parse RR")
	{
		// Skips the 4-byte common header and the 4-byte sender SSRC, since this Parse expects the
		// bare 24-byte block.
		std::unique_ptr<ReceiverReport> report{ ReceiverReport::Parse(buffer + 8, ReceiverReport::HeaderSize) };

		REQUIRE(report);

		verify(report.get());
	}

	SECTION("counted blocks that are not all there")
	{
		// Count 2 with one block: the block is kept, whatever the count says.
		buffer[0] = 0x82;

		std::unique_ptr<ReceiverReportPacket> packet{ ReceiverReportPacket::Parse(buffer, sizeof(buffer)) };

		REQUIRE(packet);
		// GetCount gives the number of blocks kept, not the count field, which says 2 here.
		REQUIRE(packet->GetCount() == 1);

		// Count 0: trailing bytes are not read.
		buffer[0] = 0x80;
		packet.reset(ReceiverReportPacket::Parse(buffer, sizeof(buffer)));

		REQUIRE(packet);
		REQUIRE(packet->GetCount() == 0);

		// Below the header and sender SSRC.
		REQUIRE(!ReceiverReportPacket::Parse(buffer, 7));
	}

	SECTION("create RR packet with more than 31 reports")
	{
		// 33 is two more than the 5-bit count field can express, which forces a second packet.
		const size_t count{ 33 };
		ReceiverReportPacket packet;

		for (uint32_t i{ 1 }; i <= count; ++i)
		{
			// Allocated on the heap and not deleted here, because the packet takes the report over
			// in AddReport.
			auto* report = new ReceiverReport();

			report->SetSsrc(i);
			report->SetFractionLost(i);
			report->SetTotalLost(static_cast<int32_t>(i));
			report->SetLastSeq(i);
			report->SetJitter(i);
			report->SetLastSenderReport(i);
			report->SetDelaySinceLastSenderReport(i);

			packet.AddReport(report);
		}

		REQUIRE(packet.GetCount() == count);
		// Two headers with sender SSRC, 33 blocks.
		REQUIRE(packet.GetSize() == 808);

		uint8_t buffer1[1500] = { 0 };

		REQUIRE(packet.Serialize(buffer1) == 808);

		// 0x9f is version 2 with count 31. The packet takes 8 + 31 * 24 = 752 bytes, so its length
		// field is 752 / 4 - 1 = 187, or 0xbb.
		const uint8_t header1[] = { 0x9f, 0xc9, 0x00, 0xbb };
		// Count 2 gives 8 + 2 * 24 = 56 bytes and length 56 / 4 - 1 = 13, or 0x0d. This header
		// starts at byte 752, right behind the first packet.
		const uint8_t header2[] = { 0x82, 0xc9, 0x00, 0x0d };

		REQUIRE(std::memcmp(buffer1, header1, 4) == 0);
		REQUIRE(std::memcmp(buffer1 + 752, header2, 4) == 0);

		// The whole zero-filled buffer is passed, not just the 808 bytes written, so parsing has
		// to find the end itself. The static_cast relies on the first packet being a receiver
		// report.
		std::unique_ptr<ReceiverReportPacket> packet2{ static_cast<ReceiverReportPacket*>(
			Packet::Parse(buffer1, sizeof(buffer1))) };

		REQUIRE(packet2 != nullptr);
		REQUIRE(packet2->GetCount() == 31);

		auto reportIt = packet2->Begin();

		for (uint32_t i{ 1 }; i <= 31; ++i, ++reportIt)
		{
			auto* report = *reportIt;

			REQUIRE(report->GetSsrc() == i);
			REQUIRE(report->GetFractionLost() == i);
			REQUIRE(report->GetTotalLost() == static_cast<int32_t>(i));
			REQUIRE(report->GetLastSeq() == i);
			REQUIRE(report->GetJitter() == i);
			REQUIRE(report->GetLastSenderReport() == i);
			REQUIRE(report->GetDelaySinceLastSenderReport() == i);
		}

		std::unique_ptr<ReceiverReportPacket> packet3{ static_cast<ReceiverReportPacket*>(
			packet2->GetNext()) };

		REQUIRE(packet3 != nullptr);
		REQUIRE(packet3->GetCount() == 2);
		REQUIRE(packet3->GetNext() == nullptr);

		reportIt = packet3->Begin();

		for (uint32_t i{ 1 }; i <= 2; ++i, ++reportIt)
		{
			auto* report = *reportIt;

			// Numbering carries on across the split: the first report here is 31 + 1 = 32, the
			// last 33.
			REQUIRE(report->GetSsrc() == 31 + i);
			REQUIRE(report->GetFractionLost() == 31 + i);
			REQUIRE(report->GetTotalLost() == static_cast<int32_t>(31 + i));
			REQUIRE(report->GetLastSeq() == 31 + i);
			REQUIRE(report->GetJitter() == 31 + i);
			REQUIRE(report->GetLastSenderReport() == 31 + i);
			REQUIRE(report->GetDelaySinceLastSenderReport() == 31 + i);
		}
	}

	SECTION("create RR report")
	{
		ReceiverReport report;

		report.SetSsrc(ssrc);
		report.SetFractionLost(fractionLost);
		report.SetTotalLost(totalLost);
		report.SetLastSeq(lastSeq);
		report.SetJitter(jitter);
		report.SetLastSenderReport(lastSenderReport);
		report.SetDelaySinceLastSenderReport(delaySinceLastSenderReport);

		verify(&report);

		// -1 travels as ff ff ff.
		REQUIRE(std::memcmp(reinterpret_cast<uint8_t*>(report.GetHeader()) + 5, buffer + 13, 3) == 0);

		SECTION("create a report out of the existing one")
		{
			ReceiverReport report2(report.GetHeader());

			verify(&report2);
		}
	}

	SECTION("jitter keeps the integer part and stays within 32 bits")
	{
		ReceiverReport report;

		// The fraction is dropped, not rounded: 12.9 gives 12 and not 13.
		report.SetJitter(12.9);
		REQUIRE(report.GetJitter() == 12);

		// Converting a negative double to an unsigned integer is undefined in C++, so the value
		// has to be clamped to 0 first.
		report.SetJitter(-3.0);
		REQUIRE(report.GetJitter() == 0);

		// 1e12 exceeds the 32-bit maximum of 4294967295, so the value saturates there instead of
		// wrapping.
		report.SetJitter(1e12);
		REQUIRE(report.GetJitter() == 0xffffffff);
	}
}
