/*
 * Checks sender reports against a hand-written 28-byte packet and against objects filled through
 * setters. Parsed data passes through one shared lambda and is serialized back for a byte
 * comparison. The packet class holds a list of reports, yet writes one complete RTCP packet per
 * report, so three reports come back as a chain of three packets walked with GetNext.
 */
#include "RTC/RTCP/SenderReport.hpp"
#include <catch2/catch_test_macros.hpp>
#include <cstring>
#include <memory>

using namespace RTC::RTCP;

SCENARIO("RTCP SenderReport", "[rtcp][sender-report]")
{
	// clang-format off
	alignas(4) uint8_t buffer[] =
	{
		0x80, 0xc8, 0x00, 0x06, // Type: 200 (Sender Report), Count: 0, Length: 6
		0x5d, 0x93, 0x15, 0x34, // SSRC: 0x5d931534
		0xdd, 0x3a, 0xc1, 0xb4, // NTP Sec: 3711615412
		0x76, 0x54, 0x71, 0x71, // NTP Frac: 1985245553
		0x00, 0x08, 0xcf, 0x00, // RTP timestamp: 577280
		0x00, 0x00, 0x0e, 0x18, // Packet count: 3608
		0x00, 0x08, 0xcf, 0x00  // Octet count: 577280
	};
	// clang-format on

	uint8_t* srBuffer = buffer + Packet::CommonHeaderSize;

	const uint32_t ssrc{ 1569920308 };
	const uint32_t ntpSec{ 3711615412 };
	const uint32_t ntpFrac{ 1985245553 };
	const uint32_t rtpTs{ 577280 };
	const uint32_t packetCount{ 3608 };
	const uint32_t octetCount{ 577280 };

	auto verify = [&](const SenderReport* report)
	{
		REQUIRE(report->GetSsrc() == ssrc);
		REQUIRE(report->GetNtpSec() == ntpSec);
		REQUIRE(report->GetNtpFrac() == ntpFrac);
		REQUIRE(report->GetRtpTs() == rtpTs);
		REQUIRE(report->GetPacketCount() == packetCount);
		REQUIRE(report->GetOctetCount() == octetCount);
	};

	SECTION("alignof() RTCP structs")
	{
		REQUIRE(alignof(SenderReport::Header) == 4);
		// No padding may creep into the struct, or its fields would miss their wire offsets: six
		// 32-bit values make 24 bytes.
		REQUIRE(sizeof(SenderReport::Header) == SenderReport::HeaderSize);
	}

	SECTION("parse SR packet")
	{
		std::unique_ptr<SenderReportPacket> packet{ SenderReportPacket::Parse(buffer, sizeof(buffer)) };

		REQUIRE(packet);
		// The count field in the buffer is 0, yet GetCount answers 1, because it counts the sender
		// reports held by the object.
		REQUIRE(packet->GetCount() == 1);

		verify(*packet->Begin());

		SECTION("serialize packet instance")
		{
			uint8_t serialized[sizeof(buffer)] = { 0 };

			REQUIRE(packet->Serialize(serialized) == sizeof(buffer));

			SECTION("compare serialized packet with original buffer")
			{
				REQUIRE(std::memcmp(buffer, serialized, sizeof(buffer)) == 0);
			}
		}
	}

	SECTION("parse SR")
	{
		std::unique_ptr<SenderReport> report{ SenderReport::Parse(srBuffer, SenderReport::HeaderSize) };

		REQUIRE(report);

		verify(report.get());

		SECTION("serialize SenderReport instance")
		{
			uint8_t serialized[SenderReport::HeaderSize] = { 0 };

			report->Serialize(serialized);

			SECTION("compare serialized SenderReport with original buffer")
			{
				REQUIRE(std::memcmp(srBuffer, serialized, SenderReport::HeaderSize) == 0);
			}
		}
	}

	SECTION("a sender report packet without room for its sender information keeps no report")
	{
		// 27 bytes are one short of the 4-byte header plus 24 bytes of sender information. The
		// packet is still returned, so callers must look at GetCount before they dereference
		// Begin.
		std::unique_ptr<SenderReportPacket> packet{ SenderReportPacket::Parse(buffer, 27) };

		REQUIRE(packet);
		REQUIRE(packet->GetCount() == 0);
		// The bare report is stricter: one byte below its 24 gives null.
		REQUIRE(!SenderReport::Parse(srBuffer, 23));
		// Not even a common header.
		REQUIRE(!SenderReportPacket::Parse(buffer, 3));
	}

	SECTION("create SR packet multiple reports")
	{
		const size_t count{ 3 };
		SenderReportPacket packet;

		for (uint32_t i{ 1 }; i <= count; ++i)
		{
			auto* report = new SenderReport();

			report->SetSsrc(i);
			report->SetNtpSec(i);
			report->SetNtpFrac(i);
			report->SetRtpTs(i);
			report->SetPacketCount(i);
			report->SetOctetCount(i);

			// Ownership of the heap report passes to the packet; nothing here deletes it.
			packet.AddReport(report);
		}

		// Each report brings its own common header: 3 * (4 + 24) = 84 bytes.
		REQUIRE(packet.GetSize() == 3 * 28);

		uint8_t buffer1[1500] = { 0 };

		REQUIRE(packet.Serialize(buffer1) == 3 * 28);

		// One SR packet per report, each with count 0 and length 6.
		for (size_t i{ 0 }; i < count; ++i)
		{
			// 0x80 is version 2 with count 0, and length 6 stands for (6 + 1) * 4 = 28 bytes, the
			// stride of this loop.
			REQUIRE(buffer1[i * 28] == 0x80);
			REQUIRE(buffer1[(i * 28) + 1] == 200);
			REQUIRE(buffer1[(i * 28) + 2] == 0);
			REQUIRE(buffer1[(i * 28) + 3] == 6);
		}

		std::unique_ptr<SenderReportPacket> packet2{ static_cast<SenderReportPacket*>(
			Packet::Parse(buffer1, sizeof(buffer1))) };

		REQUIRE(packet2);

		std::unique_ptr<SenderReportPacket> packet3{ static_cast<SenderReportPacket*>(packet2->GetNext()) };

		REQUIRE(packet3);

		std::unique_ptr<SenderReportPacket> packet4{ static_cast<SenderReportPacket*>(packet3->GetNext()) };

		REQUIRE(packet4);
		// The zero bytes behind the third packet end the list.
		REQUIRE(packet4->GetNext() == nullptr);

		uint32_t i{ 1 };

		// Loops over raw pointers because a unique_ptr cannot be copied into the braced list. The
		// number i runs on across the packets, so the checks also prove their order.
		for (auto* parsed : { packet2.get(), packet3.get(), packet4.get() })
		{
			REQUIRE(parsed->GetCount() == 1);

			auto* report = *parsed->Begin();

			REQUIRE(report != nullptr);
			REQUIRE(report->GetSsrc() == i);
			REQUIRE(report->GetNtpSec() == i);
			REQUIRE(report->GetNtpFrac() == i);
			REQUIRE(report->GetRtpTs() == i);
			REQUIRE(report->GetPacketCount() == i);
			REQUIRE(report->GetOctetCount() == i);

			++i;
		}
	}

	SECTION("create SR")
	{
		SenderReport report;

		report.SetSsrc(ssrc);
		report.SetNtpSec(ntpSec);
		report.SetNtpFrac(ntpFrac);
		report.SetRtpTs(rtpTs);
		report.SetPacketCount(packetCount);
		report.SetOctetCount(octetCount);

		verify(&report);

		SECTION("create a report out of the existing one")
		{
			// report2 works on the header that report hands out, so report must outlive it.
			SenderReport report2(report.GetHeader());

			verify(&report2);

			// A view, not a copy.
			report.SetSsrc(1234);
			REQUIRE(report2.GetSsrc() == 1234);
		}
	}
}
