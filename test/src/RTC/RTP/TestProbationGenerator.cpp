/*
 * Exercises a generator that hands out RTP probation packets of a requested size, using Catch2
 * sections that each build their own generators. The first section checks how requested sizes map
 * to packet lengths and how sequence number and timestamp advance from call to call, including
 * wraparound. The second runs two generators side by side and checks that calls and extension
 * writes on one leave the other's packet unchanged. Packets are reached through raw pointers that
 * the tests never free, so the generators must outlive their use.
 */
#include "RTC/RTP/Packet.hpp"
#include "RTC/RTP/ProbationGenerator.hpp"
#include <catch2/catch_test_macros.hpp>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

using RTC::RTP::ProbationGenerator;

SCENARIO("RTP ProbationGenerator", "[rtp][probation-generator]")
{
	SECTION("ProbationGenerator generates RTP Packets of the requested length")
	{
		ProbationGenerator probationGenerator;

		REQUIRE(probationGenerator.GetProbationPacketMinLength() == 32);

		auto* packet       = probationGenerator.GetNextPacket(1000);
		// The starting values are read rather than assumed, so later checks are relative to them.
		const uint16_t seq = packet->GetSequenceNumber();
		const uint32_t ts  = packet->GetTimestamp();
		std::string mid;

		REQUIRE(packet->GetSsrc() == ProbationGenerator::Ssrc);
		REQUIRE(packet->GetPayloadType() == ProbationGenerator::PayloadType);
		REQUIRE(packet->GetLength() == 1000);
		REQUIRE(packet->IsPaddedTo4Bytes());
		REQUIRE(packet->ReadMid(mid));
		REQUIRE(mid == "probator");
		REQUIRE(packet->Validate(false));

		// Requested size, expected length.
		const std::vector<std::pair<size_t, size_t>> sizes{
			{ 1410, ProbationGenerator::ProbationPacketMaxLength },
			{ probationGenerator.GetProbationPacketMinLength() - 10,
			  probationGenerator.GetProbationPacketMinLength() },
			{ 1001, 1004 },
			{ 1, 32 },
			{ 0, 32 },
			{ 1397, 1400 },
			{ 5000, 1400 },
			{ std::numeric_limits<size_t>::max(), 1400 },
		};

		// Lengths round up to a multiple of 4 and stay within 32 to 1400: 1001 gives 1004, 0 gives
		// 32 and 5000 gives 1400. The size_t maximum guards against rounding before clamping,
		// where adding 3 would wrap to a tiny value.
		for (size_t i = 0; i < sizes.size(); ++i)
		{
			INFO("requested " << sizes[i].first);

			packet = probationGenerator.GetNextPacket(sizes[i].first);

			// The sum is computed in a wider type, so the cast brings it back to 16 bits in case
			// the sequence wraps mid-loop.
			REQUIRE(packet->GetSequenceNumber() == static_cast<uint16_t>(seq + i + 1));
			REQUIRE(packet->GetTimestamp() == static_cast<uint32_t>(ts + 20 * (i + 1)));
			REQUIRE(packet->GetLength() == sizes[i].second);
			REQUIRE(packet->IsPaddedTo4Bytes());
			REQUIRE(packet->Validate(false));
		}

		// Sequence numbers and timestamps wrap.
		packet->SetSequenceNumber(65535);
		packet->SetTimestamp(0xFFFFFFF0);
		// The next packet continues from the values just set: 65535 + 1 wraps to 0, and 0xFFFFFFF0
		// + 20 wraps to 4.
		packet = probationGenerator.GetNextPacket(100);

		REQUIRE(packet->GetSequenceNumber() == 0);
		REQUIRE(packet->GetTimestamp() == 4);
	}

	SECTION("ProbationGenerator instances own independent packets and extensions")
	{
		ProbationGenerator firstGenerator;
		auto* firstPacket = firstGenerator.GetNextPacket(1000);

		REQUIRE(firstPacket->UpdateAbsSendTime(1234));
		REQUIRE(firstPacket->UpdateTransportWideCc01(4321));

		const uint16_t firstSequence = firstPacket->GetSequenceNumber();
		const uint32_t firstTimestamp = firstPacket->GetTimestamp();
		const size_t firstLength      = firstPacket->GetLength();
		// A copy of the bytes is needed, as comparing the live buffer with itself later would
		// prove nothing.
		const std::vector<uint8_t> firstBytes(
		  firstPacket->GetBuffer(), firstPacket->GetBuffer() + firstPacket->GetLength());
		std::string firstMid;
		uint32_t firstAbsSendTime{ 0 };
		uint16_t firstWideSequence{ 0 };

		REQUIRE(firstPacket->ReadMid(firstMid));
		REQUIRE(firstPacket->ReadAbsSendTime(firstAbsSendTime));
		REQUIRE(firstPacket->ReadTransportWideCc01(firstWideSequence));
		REQUIRE(firstWideSequence == 4321);

		ProbationGenerator secondGenerator;
		auto* secondPacket = secondGenerator.GetNextPacket(700);

		REQUIRE(secondPacket != firstPacket);
		REQUIRE(secondPacket->UpdateAbsSendTime(5678));
		REQUIRE(secondPacket->UpdateTransportWideCc01(8765));

		// The extensions are written before this call, so the final reads also prove that their
		// values survive a new packet of another length.
		secondPacket = secondGenerator.GetNextPacket(1200);

		REQUIRE(firstPacket->GetSequenceNumber() == firstSequence);
		REQUIRE(firstPacket->GetTimestamp() == firstTimestamp);
		REQUIRE(firstPacket->GetLength() == firstLength);
		REQUIRE(
		  std::vector<uint8_t>(firstPacket->GetBuffer(), firstPacket->GetBuffer() + firstPacket->GetLength()) ==
		  firstBytes);

		std::string retainedMid;
		uint32_t retainedAbsSendTime{ 0 };
		uint16_t retainedWideSequence{ 0 };

		REQUIRE(firstPacket->ReadMid(retainedMid));
		REQUIRE(firstPacket->ReadAbsSendTime(retainedAbsSendTime));
		REQUIRE(firstPacket->ReadTransportWideCc01(retainedWideSequence));
		REQUIRE(retainedMid == firstMid);
		REQUIRE(retainedAbsSendTime == firstAbsSendTime);
		REQUIRE(retainedWideSequence == firstWideSequence);

		firstGenerator.GetNextPacket(1100);

		REQUIRE(secondPacket->GetLength() == 1200);
		REQUIRE(secondPacket->ReadAbsSendTime(retainedAbsSendTime));
		REQUIRE(secondPacket->ReadTransportWideCc01(retainedWideSequence));
		// The retained variables now hold the second packet's values, which must differ from the
		// first's.
		REQUIRE(retainedAbsSendTime != firstAbsSendTime);
		REQUIRE(retainedWideSequence == 8765);
	}
}
