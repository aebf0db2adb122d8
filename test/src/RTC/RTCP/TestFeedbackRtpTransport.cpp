/*
 * Exercises the RTCP transport-wide feedback packet from both ends: building one from arrival
 * times, and parsing one from bytes. The building tests call SetBase() once, AddPacket() in
 * sequence order and Finish() last, since statuses may stay pending until then. VerifyResults()
 * then compares the decoded statuses with the inputs, and SerializeAndParseBack() sends the packet
 * through its wire form and back. The parsing tests start from captured or handmade bytes, compare
 * decoded fields with known values, and check that inconsistent chunks, deltas and lengths give a
 * null packet.
 */
#include "RTC/RTCP/FeedbackRtpTransport.hpp"
#include <catch2/catch_test_macros.hpp>
#include <cstring>
#include <memory>
#include <vector>

using namespace RTC::RTCP;

namespace
{
	using Result = FeedbackRtpTransportPacket::AddPacketResult;

	// An exact multiple of 64 ms (15625000 × 64), so offset 0 falls on a reference time tick and
	// the first delta equals the first offset.
	constexpr uint64_t TimeBase{ 1000000000 };
	// The size limit given to AddPacket() unless a test needs the limit to strike at once or not
	// at all.
	constexpr size_t MaxRtcpPacketLen{ 1200 };

	// One arrival, or the base when it is first in a list. The base is never reported as received;
	// it only fixes where counting and timing start.
	struct Input
	{
		uint16_t sequenceNumber;
		// Offset in ms from TimeBase.
		int64_t timestampOffset;

		// The sum is done in signed arithmetic because offsets may be negative: 13 - 128 = -115
		// gives 999999885.
		uint64_t Timestamp() const
		{
			return static_cast<uint64_t>(static_cast<int64_t>(TimeBase) + this->timestampOffset);
		}
	};

	// Builds a packet from a list whose first input is the base (SetBase gets
	// its sequence number plus 1) and whose others are arrivals.
	std::unique_ptr<FeedbackRtpTransportPacket> Build(
	  const std::vector<Input>& inputs, uint8_t feedbackPacketCount, size_t maxRtcpPacketLen = MaxRtcpPacketLen)
	{
		std::unique_ptr<FeedbackRtpTransportPacket> packet{ new FeedbackRtpTransportPacket(1111, 2222) };

		packet->SetFeedbackPacketCount(feedbackPacketCount);
		// The base is the first sequence number to report, one after the front input: 999 gives
		// 1000. The front timestamp is what the first arrival is measured against.
		packet->SetBase(inputs.front().sequenceNumber + 1, inputs.front().Timestamp());

		// Starts at 1 because the front input is the base, not an arrival. The inputs must be in
		// ascending sequence order, as AddPacket() ignores older numbers while still returning
		// SUCCESS.
		for (size_t i{ 1 }; i < inputs.size(); ++i)
		{
			REQUIRE(
			  packet->AddPacket(inputs[i].sequenceNumber, inputs[i].Timestamp(), maxRtcpPacketLen) ==
			  Result::SUCCESS);
		}

		// Flushes statuses not yet put into a chunk. It has to follow the last AddPacket() and
		// come before the packet is counted or serialized.
		packet->Finish();

		return packet;
	}

	// One result per sequence number from the first arrival to the last,
	// received exactly where an input arrived, at the arrival time (the
	// reference time keeps 23 bits of 64 ms units, so 29 bits of ms).
	void VerifyResults(const std::vector<Input>& inputs, const FeedbackRtpTransportPacket* packet)
	{
		const auto results = packet->GetPacketResults();
		const auto first   = static_cast<uint16_t>(inputs.front().sequenceNumber + 1);
		// Missing numbers are counted too: 999 to 1017 gives 18 statuses even when only six
		// packets arrived. The cast keeps the difference right across a 16-bit wrap.
		const auto count   = static_cast<uint16_t>(inputs.back().sequenceNumber - inputs.front().sequenceNumber);

		REQUIRE(results.size() == count);
		REQUIRE(packet->GetPacketStatusCount() == count);

		// Points at the next arrival expected in the results; index 0 is the base and has no
		// result.
		size_t inputIdx{ 1 };

		for (size_t i{ 0 }; i < results.size(); ++i)
		{
			const auto& result = results[i];

			REQUIRE(result.sequenceNumber == static_cast<uint16_t>(first + i));

			if (inputIdx < inputs.size() && inputs[inputIdx].sequenceNumber == result.sequenceNumber)
			{
				REQUIRE(result.received);
				// Both sides are cut to 29 bits because the higher bits of the time do not
				// survive. For TimeBase itself both come to 463129088, which is 1000000000 modulo
				// 2^29.
				REQUIRE(
				  (static_cast<uint64_t>(result.receivedAtMs) & 0x1FFFFFFF) ==
				  (inputs[inputIdx].Timestamp() & 0x1FFFFFFF));

				++inputIdx;
			}
			else
			{
				// A gap between arrivals must show as lost, with a zero time rather than a
				// leftover or interpolated one.
				REQUIRE(!result.received);
				REQUIRE(result.receivedAtMs == 0);
			}
		}

		// Catches an arrival that matched no result, for instance one listed out of order, which
		// would leave the index stuck before the end.
		REQUIRE(inputIdx == inputs.size());
	}

	// Serializes, parses the bytes back, requires the same fields, and
	// requires that the parsed packet serializes to the same bytes.
	std::vector<uint8_t> SerializeAndParseBack(FeedbackRtpTransportPacket* packet)
	{
		// The 16 spare bytes take a small overrun so that the length check can report it. The 0xaa
		// filling marks bytes that Serialize() does not write, which zeros would hide.
		std::vector<uint8_t> buffer(packet->GetSize() + 16, 0xaa);
		const size_t len = packet->Serialize(buffer.data());

		REQUIRE(len == packet->GetSize());
		// The RTCP length field counts 32-bit words, so a packet of any other size could not be
		// described.
		REQUIRE(len % 4 == 0);

		buffer.resize(len);
		// Asks for an allocation that ends with the packet, so that a memory checker can notice
		// Parse() reading beyond it.
		buffer.shrink_to_fit();

		// Parse() gives back a raw pointer, null on failure, which the caller has to own.
		std::unique_ptr<FeedbackRtpTransportPacket> packet2{ FeedbackRtpTransportPacket::Parse(
			buffer.data(), buffer.size()) };

		REQUIRE(packet2);
		REQUIRE(packet2->GetBaseSequenceNumber() == packet->GetBaseSequenceNumber());
		REQUIRE(packet2->GetPacketStatusCount() == packet->GetPacketStatusCount());
		REQUIRE(packet2->GetFeedbackPacketCount() == packet->GetFeedbackPacketCount());
		REQUIRE(packet2->GetReferenceTime() == packet->GetReferenceTime());
		// The loss fraction is derived from the statuses, so this compares the builder's
		// bookkeeping with what the parser works out from the chunks.
		REQUIRE(packet2->GetPacketFractionLost() == packet->GetPacketFractionLost());

		const auto results  = packet->GetPacketResults();
		const auto results2 = packet2->GetPacketResults();

		REQUIRE(results.size() == results2.size());

		for (size_t i{ 0 }; i < results.size(); ++i)
		{
			REQUIRE(results[i].sequenceNumber == results2[i].sequenceNumber);
			REQUIRE(results[i].received == results2[i].received);
			// Deltas are compared in their raw quarter-millisecond units, so an error too small to
			// show in milliseconds is still seen.
			REQUIRE(results[i].delta == results2[i].delta);
			REQUIRE(results[i].receivedAtMs == results2[i].receivedAtMs);
		}

		// Starts as zeros while the first buffer started as 0xaa, so a byte that Serialize() skips
		// would differ between the two.
		std::vector<uint8_t> buffer2(len);

		REQUIRE(packet2->Serialize(buffer2.data()) == len);
		REQUIRE(packet2->GetSize() == len);
		REQUIRE(buffer2 == buffer);

		return buffer;
	}
} // namespace

// Catch2 runs the scenario body again from the top for each leaf section, so the tables and locals
// here are fresh every time and sections cannot affect one another.
SCENARIO("RTCP Feedback RTP Transport", "[rtcp][feedback-rtp][transport]")
{
	struct BuildCase
	{
		const char* name;
		uint8_t feedbackPacketCount;
		std::vector<Input> inputs;
		// Whether sequence numbers are missing between the inputs; it selects the expected loss
		// fraction.
		bool lossy;
	};

	// clang-format off
	const std::vector<BuildCase> buildCases{
		{
			// 1010 and 1014 arrive before their predecessors.
			"small delta run length chunk and single large delta status packet", 1,
			{ { 999, 0 }, { 1000, 0 }, { 1001, 1 }, { 1002, 12 }, { 1003, 15 }, { 1004, 17 }, { 1005, 18 },
			  { 1006, 18 }, { 1007, 18 }, { 1008, 18 }, { 1009, 19 }, { 1010, 10 }, { 1011, 11 }, { 1012, 11 },
			  { 1013, 13 }, { 1014, 13 - 128 }, { 1015, 15 } },
			false,
		},
		{ "run length chunk (2)", 10, { { 999, 0 }, { 1000, 0 }, { 1050, 216 } }, true },
		{
			"mixed chunks", 1,
			{ { 999, 0 }, { 1000, 0 }, { 1001, 100 }, { 1002, 200 }, { 1015, 300 }, { 1016, 400 }, { 1017, 500 } },
			true,
		},
		// Two large deltas still pending at Finish().
		{ "incomplete two bit vector chunk", 1, { { 999, 0 }, { 1000, 100 }, { 1001, 700 } }, false },
	};
	// clang-format on

	for (const auto& testCase : buildCases)
	{
		// Catch2 tells sections created in a loop apart by name, so each case name has to be
		// unique.
		DYNAMIC_SECTION("create FeedbackRtpTransportPacket, " << testCase.name)
		{
			auto packet = Build(testCase.inputs, testCase.feedbackPacketCount);

			VerifyResults(testCase.inputs, packet.get());

			// Holds for the whole table because each case starts with 999.
			REQUIRE(packet->GetBaseSequenceNumber() == 1000);
			REQUIRE(packet->GetFeedbackPacketCount() == testCase.feedbackPacketCount);
			REQUIRE(packet->GetLatestSequenceNumber() == testCase.inputs.back().sequenceNumber);
			// The latest timestamp belongs to the highest sequence number and is not the largest
			// time seen: the first case ends at offset 15 although 1009 arrived at 19.
			REQUIRE(packet->GetLatestTimestamp() == testCase.inputs.back().Timestamp());

			if (testCase.lossy)
			{
				// Only the sign of loss is checked here. The run length case loses 49 of 51
				// packets and the mixed case 12 of 18.
				REQUIRE(packet->GetPacketFractionLost() > 0);
			}
			else
			{
				REQUIRE(packet->GetPacketFractionLost() == 0);
			}

			SerializeAndParseBack(packet.get());
		}
	}

	SECTION("create two sequential FeedbackRtpTransportPackets")
	{
		const std::vector<Input> inputs{ { 999, 0 }, { 1000, 0 }, { 1001, 3 }, { 1002, 3 }, { 1003, 3 },
			                               { 1004, 4 }, { 1005, 5 }, { 1006, 5 }, { 1007, 7 } };
		auto packet = Build(inputs, 1);

		VerifyResults(inputs, packet.get());
		// From 1000 to 1007, both included.
		REQUIRE(packet->GetPacketStatusCount() == 8);
		SerializeAndParseBack(packet.get());

		// The next packet starts where the first stopped.
		const std::vector<Input> inputs2{
			{ packet->GetLatestSequenceNumber(),
			  static_cast<int64_t>(packet->GetLatestTimestamp()) - static_cast<int64_t>(TimeBase) },
			{ 1008, 8 },
			{ 1009, 9 },
			{ 1010, 10 },
			{ 1011, 10 },
			{ 1012, 10 },
			{ 1013, 14 },
			{ 1014, 14 }
		};
		// The base input is 1007 at offset 7, so this packet starts at 1008 and leaves no number
		// unreported or reported twice between the two.
		auto packet2 = Build(inputs2, 2);

		// The base time is 7 ms past a 64 ms tick, which the reference time cannot express.
		// Arrival times come out right only if the deltas make up for those 7 ms.
		VerifyResults(inputs2, packet2.get());
		REQUIRE(packet2->GetBaseSequenceNumber() == 1008);
		REQUIRE(packet2->GetPacketStatusCount() == 7);
		REQUIRE(packet2->GetFeedbackPacketCount() == 2);
		REQUIRE(packet2->GetLatestTimestamp() == TimeBase + 14);
		SerializeAndParseBack(packet2.get());
	}

	SECTION("chunk choice")
	{
		// Chunks start at byte 20 of the serialized packet.
		auto chunkAt = [](const std::vector<uint8_t>& buffer, size_t i)
		{
			// Chunks are 16-bit big-endian words, so chunk 1 is read from bytes 22 and 23.
			return static_cast<uint16_t>((buffer[20 + (2 * i)] << 8) | buffer[21 + (2 * i)]);
		};

		// 16 small deltas: one run-length chunk of SD.
		std::vector<Input> inputs{ { 999, 0 } };

		// Arrivals are 1 ms apart, which is 4 delta units, so each delta fits in one byte.
		for (uint16_t i{ 0 }; i < 16; ++i)
		{
			inputs.push_back({ static_cast<uint16_t>(1000 + i), i });
		}

		auto packet = Build(inputs, 0);

		// 20 fixed bytes, one 2-byte chunk and 16 one-byte deltas make 38, padded to 40.
		REQUIRE(packet->GetSize() == 40);

		auto buffer = SerializeAndParseBack(packet.get());

		// The top bit 0 means a run, the next two bits 01 mean small delta, and the low 13 bits
		// hold the length, 0x10 = 16.
		REQUIRE(chunkAt(buffer, 0) == 0x2010);

		// 15 small ones and one negative: the run, then a two-bit vector with
		// one LD, whose delta takes two bytes.
		inputs.back().timestampOffset = 13;
		packet                        = Build(inputs, 0);
		buffer                        = SerializeAndParseBack(packet.get());

		// 20 fixed bytes, two chunks, 15 one-byte deltas and one two-byte delta make 41, padded to
		// 44.
		REQUIRE(packet->GetSize() == 44);
		REQUIRE(chunkAt(buffer, 0) == 0x200f);
		// In binary this begins 11 10: a vector of two-bit symbols whose first symbol is a large
		// delta. The six unused symbols stay 00.
		REQUIRE(chunkAt(buffer, 1) == 0xe000);

		// 1000 and 1010: SD and six NR, then NR x 3, then SD x 1.
		packet = Build({ { 999, 0 }, { 1000, 0 }, { 1010, 1 } }, 0);
		buffer = SerializeAndParseBack(packet.get());

		REQUIRE(packet->GetPacketStatusCount() == 11);
		// 11 01 followed by zeros: one small delta and six not received. Of the nine lost numbers,
		// 1001 to 1009, three are left for the next chunk.
		REQUIRE(chunkAt(buffer, 0) == 0xd000);
		REQUIRE(chunkAt(buffer, 1) == 0x0003);
		REQUIRE(chunkAt(buffer, 2) == 0x2001);

		// 63 ms is a small delta (252 units), 64 ms and -1 ms are large.
		packet = Build({ { 999, 0 }, { 1000, 63 }, { 1001, 127 }, { 1002, 126 } }, 0);
		buffer = SerializeAndParseBack(packet.get());

		// 11 01 10 10: one small and two large deltas. 64 ms would be 256 units, one more than a
		// byte holds, and a negative delta has no one-byte form.
		REQUIRE(chunkAt(buffer, 0) == 0xda00);
		// Fixed fields, chunk, the 63 ms delta, the 64 ms delta, the -1 ms delta and one byte of
		// padding: 28 in all.
		REQUIRE(packet->GetSize() == 20 + 2 + 1 + 2 + 2 + 1);
	}

	SECTION("AddPacket() limits")
	{
		FeedbackRtpTransportPacket packet(1, 2);

		// With base 1 the last number seen counts as 0, so adding 8192 next leaves 8191 numbers
		// missing.
		packet.SetBase(1, TimeBase);

		// A gap of 8191 is the largest.
		REQUIRE(packet.AddPacket(8192, TimeBase, MaxRtcpPacketLen) == Result::SUCCESS);
		// From 8192 to 16385 there are 8192 missing numbers, one more than the 13-bit length of a
		// run can hold.
		REQUIRE(packet.AddPacket(16385, TimeBase, MaxRtcpPacketLen) == Result::FATAL);
		// A refused packet must leave the state untouched, otherwise the next gap would be
		// measured from a number that was never recorded.
		REQUIRE(packet.GetLatestSequenceNumber() == 8192);

		// So is a delta of 8191 ms, either way.
		REQUIRE(packet.AddPacket(8193, TimeBase + 8192, MaxRtcpPacketLen) == Result::FATAL);
		// 8191 ms is 32764 quarter-millisecond units and fits a signed 16-bit delta; 8192 ms would
		// be 32768 and does not. The same sequence number can be used again since the refused call
		// recorded nothing.
		REQUIRE(packet.AddPacket(8193, TimeBase + 8191, MaxRtcpPacketLen) == Result::SUCCESS);
		// This is 8192 ms before the last arrival. The limit is the same in both directions,
		// although -32768 units would fit 16 bits.
		REQUIRE(packet.AddPacket(8194, TimeBase - 1, MaxRtcpPacketLen) == Result::FATAL);
		REQUIRE(packet.AddPacket(8194, TimeBase, MaxRtcpPacketLen) == Result::SUCCESS);

		// Duplicates and older packets change nothing.
		REQUIRE(packet.AddPacket(8194, TimeBase + 5, MaxRtcpPacketLen) == Result::SUCCESS);
		// Number 100 is far behind 8194. Old packets are ignored with SUCCESS, so a caller cannot
		// tell from the result that nothing was added.
		REQUIRE(packet.AddPacket(100, TimeBase + 5, MaxRtcpPacketLen) == Result::SUCCESS);
		REQUIRE(packet.GetLatestSequenceNumber() == 8194);
		// Still the time of the first 8194, not the 5 ms later one of the duplicate.
		REQUIRE(packet.GetLatestTimestamp() == TimeBase);

		// No room for more bytes.
		REQUIRE(packet.AddPacket(8195, TimeBase, 20) == Result::MAX_SIZE_EXCEEDED);
		// The refused number is not recorded, so a caller can finish this packet and report 8195
		// in the next one.
		REQUIRE(packet.GetLatestSequenceNumber() == 8194);

		packet.Finish();
		// Covers 1 to 8194, with the lost numbers 1 to 8191 included.
		REQUIRE(packet.GetPacketStatusCount() == 8194);
		SerializeAndParseBack(&packet);
	}

	SECTION("the 16-bit status count never wraps")
	{
		// Gaps of 8191 make 8192 statuses per added packet in a few bytes.
		FeedbackRtpTransportPacket packet(1, 2);
		// One before the base, so that the first step of 8192 also makes a gap of 8191.
		uint16_t sequenceNumber{ 0 };

		packet.SetBase(1, TimeBase);

		size_t accepted{ 0 };
		Result result{ Result::SUCCESS };

		// The bound of 10 ends the loop if the limit is never reported, so the test fails instead
		// of hanging.
		while (result == Result::SUCCESS && accepted < 10)
		{
			// The eighth step goes from 57344 to 65536, which wraps to 0. That is still newer than
			// 57344 in 16-bit sequence order, so the refusal comes from the count and not from
			// age.
			sequenceNumber = static_cast<uint16_t>(sequenceNumber + 8192);
			result         = packet.AddPacket(sequenceNumber, TimeBase, MaxRtcpPacketLen);

			if (result == Result::SUCCESS)
			{
				++accepted;
			}
		}

		// 7 × 8192 = 57344 fit; 65536 would not.
		REQUIRE(result == Result::MAX_SIZE_EXCEEDED);
		REQUIRE(accepted == 7);

		packet.Finish();

		// The refused packet must not have left its 8191 missing numbers behind, which would raise
		// this count.
		REQUIRE(packet.GetPacketStatusCount() == 57344);
		REQUIRE(packet.GetPacketResults().size() == 57344);
		SerializeAndParseBack(&packet);
	}

	SECTION("a run of equal statuses longer than a run-length chunk can say")
	{
		FeedbackRtpTransportPacket packet(1, 2);

		packet.SetBase(1, TimeBase);

		for (uint16_t i{ 1 }; i <= 9000; ++i)
		{
			// 9000 one-byte deltas would not fit in the usual 1200 bytes, so the size limit is
			// raised to leave only the run length in play.
			REQUIRE(packet.AddPacket(i, TimeBase, 65536) == Result::SUCCESS);
		}

		packet.Finish();

		REQUIRE(packet.GetPacketStatusCount() == 9000);

		// A run-length chunk holds 8191 statuses at most, so 9000 need more than one chunk; the
		// round trip shows that none is lost or repeated where they meet.
		SerializeAndParseBack(&packet);

		for (const auto& result : packet.GetPacketResults())
		{
			REQUIRE(result.received);
		}
	}

	SECTION("a packet is full at 65528 statuses, pending ones included")
	{
		FeedbackRtpTransportPacket packet(1, 2);
		uint16_t sequenceNumber{ 0 };

		packet.SetBase(1, TimeBase);

		// IsFull() is asked before each AddPacket(), and Finish() has not been called yet, so
		// statuses not written to a chunk have to be counted for the loop to stop in time.
		while (!packet.IsFull())
		{
			// The limit of 1 MiB is far above the roughly 64 KiB needed, so only the status count
			// can end the loop.
			REQUIRE(packet.AddPacket(++sequenceNumber, TimeBase, 1u << 20) == Result::SUCCESS);
		}

		REQUIRE(sequenceNumber == 65528);

		packet.Finish();

		// Finish() writes the pending statuses out without adding to those already counted, which
		// keeps the total below the 16-bit maximum of 65535.
		REQUIRE(packet.GetPacketStatusCount() == 65528);
		SerializeAndParseBack(&packet);
	}

	SECTION("misuse of the builder breaks invariants")
	{
		FeedbackRtpTransportPacket packet(1, 2);

		// Without a base there is no sequence number or time to measure from, so the call throws
		// instead of returning a result code.
		REQUIRE_THROWS_AS(packet.AddPacket(1, TimeBase, MaxRtcpPacketLen), std::runtime_error);

		packet.SetBase(1, TimeBase);

		// A second base would change the meaning of what was already added, so it is refused even
		// with identical values.
		REQUIRE_THROWS_AS(packet.SetBase(1, TimeBase), std::runtime_error);
	}

	struct ParseCase
	{
		const char* name;
		std::vector<uint8_t> bytes;
		uint16_t baseSequenceNumber;
		uint16_t packetStatusCount;
		// The 24-bit wire value read as signed: 0xfffffe is -2.
		int32_t referenceTime;
		uint8_t feedbackPacketCount;
		// How many of the counted statuses are received. In the first case the vector has ten ones
		// among its first 13 symbols, and ten delta bytes follow.
		size_t received;
	};

	// clang-format off
	const std::vector<ParseCase> parseCases{
		{
			// One-bit vector: 1111111 000 111, and a 14th symbol beyond the count.
			"one bit vector chunk",
			{ 0x8f, 0xcd, 0x00, 0x07, 0xfa, 0x17, 0xfa, 0x17, 0x09, 0xfa, 0xff, 0x67,
			  0x00, 0x27, 0x00, 0x0d, 0x5f, 0xc2, 0xf1, 0x03, 0xbf, 0x8e, 0x10, 0x00,
			  0x00, 0x00, 0x00, 0x00, 0x00, 0x1c, 0x04, 0x00 },
			39, 13, 6275825, 3, 10,
		},
		{
			"with negative reference time",
			{ 0x8f, 0xcd, 0x00, 0x04, 0xfa, 0x17, 0xfa, 0x17, 0x09, 0xfa, 0xff, 0x67,
			  0x00, 0x27, 0x00, 0x00, 0xff, 0xff, 0xfe, 0x01 },
			39, 0, -2, 1, 0,
		},
		{
			"generated by Chrome",
			{ 0x8f, 0xcd, 0x00, 0x05, 0xfa, 0x17, 0xfa, 0x17, 0x39, 0xe9, 0x42, 0x38,
			  0x00, 0x01, 0x00, 0x02, 0xbd, 0x57, 0xaa, 0x00, 0x20, 0x02, 0x8c, 0x44 },
			1, 2, -4368470, 0, 2,
		},
	};
	// clang-format on

	for (const auto& testCase : parseCases)
	{
		DYNAMIC_SECTION("parse FeedbackRtpTransportPacket " << testCase.name)
		{
			// Declared before the packet, so the bytes outlive it.
			std::vector<uint8_t> data = testCase.bytes;
			std::unique_ptr<FeedbackRtpTransportPacket> packet{ FeedbackRtpTransportPacket::Parse(
				data.data(), data.size()) };

			REQUIRE(packet);
			REQUIRE(packet->GetSize() == data.size());
			REQUIRE(packet->GetBaseSequenceNumber() == testCase.baseSequenceNumber);
			REQUIRE(packet->GetPacketStatusCount() == testCase.packetStatusCount);
			REQUIRE(packet->GetReferenceTime() == testCase.referenceTime);
			// The added period keeps the result positive for negative reference times: -2 gives
			// 1073741824 - 128 = 1073741696.
			REQUIRE(
			  packet->GetReferenceTimestamp() ==
			  FeedbackRtpTransportPacket::TimeWrapPeriod +
			    (static_cast<int64_t>(testCase.referenceTime) * FeedbackRtpTransportPacket::BaseTimeTick));
			REQUIRE(packet->GetFeedbackPacketCount() == testCase.feedbackPacketCount);

			const auto results = packet->GetPacketResults();
			size_t received{ 0 };

			// Lost packets have results too, so the size follows the status count and not the
			// number of deltas.
			REQUIRE(results.size() == testCase.packetStatusCount);

			for (const auto& result : results)
			{
				received += result.received ? 1 : 0;
			}

			REQUIRE(received == testCase.received);

			SECTION("serialize packet")
			{
				uint8_t buffer[1024];
				const size_t len = packet->Serialize(buffer);

				REQUIRE(len == data.size());
				// The bytes must match in full, the unused 14th symbol of the one-bit vector
				// included.
				REQUIRE(std::memcmp(data.data(), buffer, len) == 0);
			}
		}
	}

	SECTION("parse FeedbackRtpTransportPacket generated by Chrome: arrival times")
	{
		// Taken by position: the Chrome capture has to stay third in the table.
		std::vector<uint8_t> data = parseCases[2].bytes;
		std::unique_ptr<FeedbackRtpTransportPacket> packet{ FeedbackRtpTransportPacket::Parse(
			data.data(), data.size()) };
		const auto results = packet->GetPacketResults();

		REQUIRE(results.size() == 2);
		REQUIRE(results[0].sequenceNumber == 1);
		REQUIRE(results[1].sequenceNumber == 2);
		// The first delta byte is 0x8c = 140 units, or 35 ms. Unlike GetReferenceTimestamp(), this
		// time has no wrap period added, so it is negative here.
		REQUIRE(results[0].receivedAtMs == (-4368470LL * 64) + 35);
		// The second delta byte is 0x44 = 68 units, or 17 ms, counted from the previous arrival
		// and not from the reference time.
		REQUIRE(results[1].receivedAtMs - results[0].receivedAtMs == 17);
	}

	SECTION("parse FeedbackRtpTransportPacket generated by Chrome with libwebrtc as a reference")
	{
		struct FeedbackPacketsMeta
		{
			int32_t baseTimeRaw;
			uint16_t baseSequence;
			size_t packetStatusCount;
			// Expected deltas in whole milliseconds, whereas the packet stores quarters.
			std::vector<int16_t> deltas;
			// Where the first byte is 0xaf the padding bit is set and the last byte gives the
			// padding length; with 0x8f the deltas end on a word boundary.
			std::vector<uint8_t> packetBuffer;
		};

		// clang-format off
		const std::vector<FeedbackPacketsMeta> feedbackPacketsMeta{
			{ 35504, 13, 1, { 57 },
			  { 0xaf, 0xcd, 0x00, 0x05, 0xfa, 0x17, 0xfa, 0x17, 0x00, 0x00, 0x04, 0xd2, 0x00, 0x0d, 0x00, 0x01,
			    0x00, 0x8a, 0xb0, 0x00, 0x20, 0x01, 0xe4, 0x01 } },
			{ 35504, 14, 4, { 58, 2, 3, 55 },
			  { 0xaf, 0xcd, 0x00, 0x06, 0xfa, 0x17, 0xfa, 0x17, 0x1c, 0xb7, 0xda, 0xf3, 0x00, 0x0e, 0x00, 0x04,
			    0x00, 0x8a, 0xb0, 0x01, 0x20, 0x04, 0xe8, 0x08, 0x0c, 0xdc, 0x00, 0x02 } },
			{ 35505, 18, 5, { 60, 6, 5, 9, 22 },
			  { 0xaf, 0xcd, 0x00, 0x06, 0xfa, 0x17, 0xfa, 0x17, 0x1c, 0xb7, 0xda, 0xf3, 0x00, 0x12, 0x00, 0x05,
			    0x00, 0x8a, 0xb1, 0x02, 0x20, 0x05, 0xf0, 0x18, 0x14, 0x24, 0x58, 0x01 } },
			{ 617873, 2924, 22, { 3, 5, 5, 0, 10, 0, 0, 4, 0, 1, 0, 2, 0, 2, 0, 2, 0, 2, 0, 1, 0, 4 },
			  { 0x8f, 0xcd, 0x00, 0x0a, 0xfa, 0x17, 0xfa, 0x17, 0x06, 0xf5, 0x11, 0x4c, 0x0b, 0x6c, 0x00, 0x16,
			    0x09, 0x6d, 0x91, 0xee, 0x20, 0x16, 0x0c, 0x14, 0x14, 0x00, 0x28, 0x00, 0x00, 0x10, 0x00, 0x04,
			    0x00, 0x08, 0x00, 0x08, 0x00, 0x08, 0x00, 0x08, 0x00, 0x04, 0x00, 0x10 } },
			{ -4368470, 1, 2, { 35, 17 },
			  { 0x8f, 0xcd, 0x00, 0x05, 0xfa, 0x17, 0xfa, 0x17, 0x39, 0xe9, 0x42, 0x38, 0x00, 0x01, 0x00, 0x02,
			    0xbd, 0x57, 0xaa, 0x00, 0x20, 0x02, 0x8c, 0x44 } },
			{ 818995, 930, 5, { 62, 18, 5, 6, 19 },
			  { 0xaf, 0xcd, 0x00, 0x06, 0xfa, 0x17, 0xfa, 0x17, 0x26, 0x9e, 0x8e, 0x50, 0x03, 0xa2, 0x00, 0x05,
			    0x0c, 0x7f, 0x33, 0x9f, 0x20, 0x05, 0xf8, 0x48, 0x14, 0x18, 0x4c, 0x01 } },
			{ 818996, 921, 7, { 14, 5, 6, 6, 7, 14, 5 },
			  { 0xaf, 0xcd, 0x00, 0x07, 0xfa, 0x17, 0xfa, 0x17, 0x33, 0xb0, 0x4a, 0xe8, 0x03, 0x99, 0x00, 0x07,
			    0x0c, 0x7f, 0x34, 0x9f, 0x20, 0x07, 0x38, 0x14, 0x18, 0x18, 0x1c, 0x38, 0x14, 0x00, 0x00, 0x03 } },
			{ 818996, 935, 7, { 57, 0, 6, 5, 5, 24, 0 },
			  { 0xaf, 0xcd, 0x00, 0x07, 0xfa, 0x17, 0xfa, 0x17, 0x26, 0x9e, 0x8e, 0x50, 0x03, 0xa7, 0x00, 0x07,
			    0x0c, 0x7f, 0x34, 0xa0, 0x20, 0x07, 0xe4, 0x00, 0x18, 0x14, 0x14, 0x60, 0x00, 0x00, 0x00, 0x03 } },
			{ 818996, 928, 5, { 63, 11, 21, 6, 0 },
			  { 0xaf, 0xcd, 0x00, 0x06, 0xfa, 0x17, 0xfa, 0x17, 0x33, 0xb0, 0x4a, 0xe8, 0x03, 0xa0, 0x00, 0x05,
			    0x0c, 0x7f, 0x34, 0xa0, 0x20, 0x05, 0xfc, 0x2c, 0x54, 0x18, 0x00, 0x01 } },
			{ 818997, 942, 6, { 39, 13, 9, 5, 4, 13 },
			  { 0x8f, 0xcd, 0x00, 0x06, 0xfa, 0x17, 0xfa, 0x17, 0x26, 0x9e, 0x8e, 0x50, 0x03, 0xae, 0x00, 0x06,
			    0x0c, 0x7f, 0x35, 0xa1, 0x20, 0x06, 0x9c, 0x34, 0x24, 0x14, 0x10, 0x34 } },
			{ 821523, 10, 7, { 25, 2, 2, 3, 1, 1, 3 },
			  { 0xaf, 0xcd, 0x00, 0x07, 0xfa, 0x17, 0xfa, 0x17, 0x00, 0x00, 0x04, 0xd2, 0x00, 0x0a, 0x00, 0x07,
			    0x0c, 0x89, 0x13, 0x00, 0x20, 0x07, 0x64, 0x08, 0x08, 0x0c, 0x04, 0x04, 0x0c, 0x00, 0x00, 0x03 } },
			{ 821524, 17, 2, { 44, 18 },
			  { 0x8f, 0xcd, 0x00, 0x05, 0xfa, 0x17, 0xfa, 0x17, 0x08, 0xeb, 0x06, 0xd7, 0x00, 0x11, 0x00, 0x02,
			    0x0c, 0x89, 0x14, 0x01, 0x20, 0x02, 0xb0, 0x48 } },
			{ 821524, 17, 1, { 62 },
			  { 0xaf, 0xcd, 0x00, 0x05, 0xfa, 0x17, 0xfa, 0x17, 0x20, 0x92, 0x5e, 0xb7, 0x00, 0x11, 0x00, 0x01,
			    0x0c, 0x89, 0x14, 0x00, 0x20, 0x01, 0xf8, 0x01 } },
			{ 821526, 19, 4, { 4, 0, 4, 0 },
			  { 0xaf, 0xcd, 0x00, 0x06, 0xfa, 0x17, 0xfa, 0x17, 0x08, 0xeb, 0x06, 0xd7, 0x00, 0x13, 0x00, 0x04,
			    0x0c, 0x89, 0x16, 0x02, 0x20, 0x04, 0x10, 0x00, 0x10, 0x00, 0x00, 0x02 } },
		};
		// clang-format on

		for (const auto& packetMeta : feedbackPacketsMeta)
		{
			std::vector<uint8_t> buffer = packetMeta.packetBuffer;
			std::unique_ptr<FeedbackRtpTransportPacket> feedback{ FeedbackRtpTransportPacket::Parse(
				buffer.data(), buffer.size()) };

			REQUIRE(feedback);
			REQUIRE(feedback->GetReferenceTime() == packetMeta.baseTimeRaw);
			REQUIRE(
			  feedback->GetReferenceTimestamp() ==
			  FeedbackRtpTransportPacket::TimeWrapPeriod +
			    (static_cast<int64_t>(packetMeta.baseTimeRaw) * FeedbackRtpTransportPacket::BaseTimeTick));
			REQUIRE(feedback->GetBaseSequenceNumber() == packetMeta.baseSequence);
			REQUIRE(feedback->GetPacketStatusCount() == packetMeta.packetStatusCount);

			const auto results = feedback->GetPacketResults();

			REQUIRE(results.size() == packetMeta.deltas.size());

			for (size_t i{ 0 }; i < packetMeta.deltas.size(); ++i)
			{
				// In the first entry the delta byte 0xe4 is 228 units, and 228 / 4 = 57.
				REQUIRE(static_cast<int16_t>(results[i].delta / 4) == packetMeta.deltas[i]);
			}

			// The padding is written back as zeros up to the received length.
			std::vector<uint8_t> serialized(buffer.size());

			// Only the length is compared, because a padding count such as the final 0x01 does not
			// come back as it was received.
			REQUIRE(feedback->Serialize(serialized.data()) == buffer.size());
		}
	}

	SECTION("check GetBaseDelta() wraparound")
	{
		auto packet1 = std::make_unique<FeedbackRtpTransportPacket>(1111, 2222);
		auto packet2 = std::make_unique<FeedbackRtpTransportPacket>(1111, 2222);
		auto packet3 = std::make_unique<FeedbackRtpTransportPacket>(1111, 2222);

		// The value is in 64 ms ticks, and this is the last one before the 24-bit counter returns
		// to 0.
		packet1->SetReferenceTime(16777215); // 2^24 - 1
		packet2->SetReferenceTime(0);
		packet3->SetReferenceTime(1);

		REQUIRE(packet1->GetReferenceTime() == 16777215);
		REQUIRE(packet2->GetReferenceTime() == 0);
		REQUIRE(packet3->GetReferenceTime() == 1);
		// 1073741824 + 16777215 × 64.
		REQUIRE(packet1->GetReferenceTimestamp() == 2147483584);
		REQUIRE(packet2->GetReferenceTimestamp() == 1073741824);
		REQUIRE(packet3->GetReferenceTimestamp() == 1073741888);
		REQUIRE(packet1->GetBaseDelta(packet1->GetReferenceTimestamp()) == 0);
		// The argument is the earlier packet's timestamp. Plain subtraction gives 1073741824 -
		// 2147483584 = -1073741760, and adding one wrap period of 1073741824 turns that into the
		// true step of 64 ms.
		REQUIRE(packet2->GetBaseDelta(packet1->GetReferenceTimestamp()) == 64);
		REQUIRE(packet3->GetBaseDelta(packet2->GetReferenceTimestamp()) == 64);
		REQUIRE(packet3->GetBaseDelta(packet1->GetReferenceTimestamp()) == 128);
		// And backwards.
		REQUIRE(packet1->GetBaseDelta(packet3->GetReferenceTimestamp()) == -128);
	}
}

SCENARIO("RTCP Feedback RTP Transport malformed input", "[rtcp][feedback-rtp][transport][malformed]")
{
	// Feedback header (length field filled in by the helper), base 1, the
	// given status count, reference time 0, feedback packet count 0.
	auto makePacket = [](uint16_t statusCount, const std::vector<uint8_t>& body)
	{
		// The 20 fixed bytes: common header, sender SSRC 1, media SSRC 2, base sequence number,
		// status count, then reference time and feedback count.
		std::vector<uint8_t> bytes{ 0x8f, 0xcd, 0x00, 0x00, 0, 0, 0, 1, 0, 0, 0, 2, 0x00, 0x01,
			                          static_cast<uint8_t>(statusCount >> 8),
			                          static_cast<uint8_t>(statusCount), 0, 0, 0, 0 };

		bytes.insert(bytes.end(), body.begin(), body.end());

		// The zeros added here can pass for delta bytes, so a body meant to be too short has to be
		// a multiple of 4 already.
		while (bytes.size() % 4 != 0)
		{
			bytes.push_back(0);
		}

		// The field holds the number of 32-bit words minus one: a 2-byte body gives 24 bytes and a
		// value of 5.
		const size_t lengthField = (bytes.size() / 4) - 1;

		bytes[2] = static_cast<uint8_t>(lengthField >> 8);
		bytes[3] = static_cast<uint8_t>(lengthField);
		bytes.shrink_to_fit();

		return bytes;
	};

	auto parse = [](std::vector<uint8_t>& bytes)
	{
		return std::unique_ptr<FeedbackRtpTransportPacket>(
		  FeedbackRtpTransportPacket::Parse(bytes.data(), bytes.size()));
	};

	SECTION("chunks announcing more statuses than the status count")
	{
		// A run of 3 not-received statuses where 2 are counted.
		auto bytes = makePacket(2, { 0x00, 0x03 });

		REQUIRE(!parse(bytes));

		// With 2 it is fine: everything lost.
		bytes = makePacket(2, { 0x00, 0x02 });

		auto packet = parse(bytes);

		REQUIRE(packet);
		// Two lost of two would be 256/256, which does not fit in 8 bits, so the value stops at
		// 255.
		REQUIRE(packet->GetPacketFractionLost() == 255);

		// Half of them lost.
		bytes  = makePacket(2, { 0x00, 0x01, 0x20, 0x01, 0x04 });
		packet = parse(bytes);

		REQUIRE(packet);
		// One lost of two is 256 / 2. The byte 0x04 is the 1 ms delta of the packet that arrived.
		REQUIRE(packet->GetPacketFractionLost() == 128);
	}

	SECTION("chunks whose statuses wrap a 16-bit counter onto the status count")
	{
		// 16 runs of 8191 and one of 15: 131071 statuses, which a 16-bit count
		// would take for 65535.
		std::vector<uint8_t> body;

		for (int i{ 0 }; i < 16; ++i)
		{
			// 0x1fff is a run of 8191 not-received statuses. They need no delta bytes, so missing
			// deltas cannot be why the packet is refused.
			body.push_back(0x1f);
			body.push_back(0xff);
		}

		body.push_back(0x00);
		body.push_back(0x0f);

		auto bytes = makePacket(65535, body);

		REQUIRE(!parse(bytes));
	}

	SECTION("a parsed packet never gives more results than its status count")
	{
		// A vector chunk keeps only the statuses still counted.
		auto bytes  = makePacket(3, { 0xbf, 0xff, 0x01, 0x02, 0x03 });
		// 0xbfff marks 14 packets as received, but only three are counted and three deltas are
		// present. Parsing works only if the other 11 symbols ask for no delta.
		auto packet = parse(bytes);

		REQUIRE(packet);
		REQUIRE(packet->GetPacketResults().size() == 3);

		// The two-bit form of the same rule: 0xd555 holds seven small deltas, of which two are
		// counted.
		bytes  = makePacket(2, { 0xd5, 0x55, 0x01, 0x02 });
		packet = parse(bytes);

		REQUIRE(packet);
		REQUIRE(packet->GetPacketResults().size() == 2);
	}

	SECTION("deltas and chunks cut short")
	{
		// Bodies are a multiple of 4 bytes so that no padding adds bytes.
		struct Case
		{
			const char* name;
			uint16_t statusCount;
			std::vector<uint8_t> body;
			bool valid;
		};

		// Each short case asks for more than its body has: 0xe800 is 11 10 10, two large deltas
		// needing 4 bytes where 2 are left. The valid cases show that leftover bytes and empty
		// runs are no error in themselves.
		const std::vector<Case> cases{
			{ "run of 3 large deltas with 2 bytes", 3, { 0x40, 0x03, 0x01, 0x02 }, false },
			{ "run of 3 small deltas with 2 bytes", 3, { 0x20, 0x03, 0x01, 0x02 }, false },
			{ "two-bit vector of 2 large deltas with 2 bytes", 2, { 0xe8, 0x00, 0x01, 0x02 }, false },
			{ "one-bit vector of 14 small deltas with 2 bytes", 14, { 0xbf, 0xff, 0x01, 0x02 }, false },
			{ "status count not covered by the chunks", 3, { 0x20, 0x01, 0x05, 0x00 }, false },
			// Zero-length runs cover nothing; the area ends first.
			{ "zero-length runs", 1, { 0x00, 0x00, 0x00, 0x00 }, false },
			{ "bytes after the deltas are padding", 1, { 0x00, 0x01, 0x01, 0x02 }, true },
			{ "a zero-length run before a real one", 1, { 0x00, 0x00, 0x20, 0x01, 0x05, 0x00, 0x00, 0x00 }, true },
		};

		for (const auto& testCase : cases)
		{
			DYNAMIC_SECTION(testCase.name)
			{
				auto bytes  = makePacket(testCase.statusCount, testCase.body);
				auto packet = parse(bytes);

				REQUIRE(static_cast<bool>(packet) == testCase.valid);
			}
		}
	}

	SECTION("a length field below the fixed fields or past the buffer")
	{
		auto bytes = makePacket(0, {});

		// Length field 3 (16 bytes) in a 20-byte buffer.
		bytes[3] = 3;
		REQUIRE(!parse(bytes));

		// Length field 5 (24 bytes) in a 20-byte buffer.
		bytes[3] = 5;
		REQUIRE(!parse(bytes));

		// The right value, (4 + 1) × 4 = 20 bytes. Accepting it shows that the two refusals above
		// came from the length field alone.
		bytes[3] = 4;
		REQUIRE(parse(bytes));

		// The header still says 20 bytes while the caller offers 19, so the declared length must
		// be checked against the size passed in.
		REQUIRE(!FeedbackRtpTransportPacket::Parse(bytes.data(), 19));
	}
}
