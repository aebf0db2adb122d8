/*
 * Checks the chunks whose size never varies, plus the fields and flags that a few of them have.
 * The template test builds a chunk, compares its bytes with a hand-made image, parses that image
 * and repeats the checks as the chunk is serialized and cloned; it then tries wrong Length values.
 * The scenario after it covers the TSN in SHUTDOWN and the T flag, which ABORT shares with
 * SHUTDOWN COMPLETE.
 */
#include "RTC/SCTP/packet/chunks/AbortAssociationChunk.hpp"
#include "RTC/SCTP/packet/chunks/CookieAckChunk.hpp"
#include "RTC/SCTP/packet/chunks/ShutdownAckChunk.hpp"
#include "RTC/SCTP/packet/chunks/ShutdownChunk.hpp"
#include "RTC/SCTP/packet/chunks/ShutdownCompleteChunk.hpp"
#include "RTC/SCTP/sctpCommon.hpp"
#include <catch2/catch_template_test_macros.hpp>
#include <catch2/catch_test_macros.hpp>
#include <memory>
#include <vector>

using namespace RTC::SCTP;

// SHUTDOWN (8 bytes), SHUTDOWN ACK, COOKIE ACK and SHUTDOWN COMPLETE (4 bytes)
// have an exact length and no children: one road for the four.
TEMPLATE_TEST_CASE(
  "SCTP fixed-length chunks (7, 8, 11, 14)",
  "[serializable][sctp][chunk]",
  ShutdownChunk,
  ShutdownAckChunk,
  CookieAckChunk,
  ShutdownCompleteChunk)
{
	sctpCommon::ResetBuffers();

	const auto type   = static_cast<uint8_t>(TestType::Type);
	const auto length = static_cast<uint8_t>(TestType::HeaderLength);

	SECTION("Factory(), Parse() of the bytes, Serialize() and Clone()")
	{
		// One byte short must throw before anything is written, so the first byte keeps its 0xAA.
		REQUIRE_THROWS_AS(TestType::Factory(sctpCommon::FactoryBuffer, length - 1), SolvarienTypeError);
		REQUIRE(sctpCommon::FactoryBuffer[0] == 0xAA);

		std::unique_ptr<TestType> built{ TestType::Factory(sctpCommon::FactoryBuffer, 100) };
		std::vector<uint8_t> expected(length, 0x00);

		// The lengths are 4 or 8, so the low byte of Length is enough. The other bytes stay zero,
		// including the TSN field of SHUTDOWN.
		expected[0] = type;
		expected[3] = length;

		CHECK_SCTP_CHUNK(
		  built.get(),
		  sctpCommon::FactoryBuffer,
		  100,
		  length,
		  TestType::Type,
		  false,
		  Chunk::ActionForUnknownChunkType::STOP,
		  0,
		  false,
		  0,
		  false,
		  0);
		REQUIRE(helpers::areBuffersEqual(built->GetBuffer(), length, expected.data(), expected.size()) == true);

		auto copy = sctpCommon::HeapCopy(expected.data(), expected.size());
		std::unique_ptr<TestType> chunk{ TestType::Parse(copy.get(), expected.size()) };

		REQUIRE(chunk);

		sctpCommon::RequireSerializeAndClone(
		  chunk,
		  copy.get(),
		  expected.size(),
		  [length](TestType* chunk, uint8_t* expectedBuffer, size_t bufferLength)
		  {
			  CHECK_SCTP_CHUNK(
			    chunk,
			    expectedBuffer,
			    bufferLength,
			    length,
			    TestType::Type,
			    false,
			    Chunk::ActionForUnknownChunkType::STOP,
			    0,
			    false,
			    0,
			    false,
			    0);
		  });
	}

	SECTION("Parse() refuses any other Length")
	{
		// The type's own length is skipped: 8 for SHUTDOWN, 4 for the others.
		for (const uint16_t lengthField : { uint16_t{ 4 }, uint16_t{ 8 }, uint16_t{ 12 }, uint16_t{ 5 } })
		{
			if (lengthField == length)
			{
				continue;
			}

			// The buffer is padded to a multiple of 4, so Length 5 gets 8 bytes. For SHUTDOWN that
			// is the right buffer size, and the parse must still fail on Length alone.
			std::vector<uint8_t> bytes(Utils::Byte::PadTo4Bytes(size_t{ lengthField }), 0x00);

			bytes[0] = type;
			Utils::Byte::Set2Bytes(bytes.data(), 2, lengthField);

			auto copy = sctpCommon::HeapCopy(bytes.data(), bytes.size());

			CAPTURE(lengthField);
			REQUIRE(std::unique_ptr<TestType>(TestType::Parse(copy.get(), bytes.size())) == nullptr);
		}
	}
}

SCENARIO("SCTP Shutdown chunk fields and the T flag", "[serializable][sctp][chunk]")
{
	sctpCommon::ResetBuffers();

	SECTION("ShutdownChunk carries the cumulative TSN ack")
	{
		std::unique_ptr<ShutdownChunk> chunk{ ShutdownChunk::Factory(sctpCommon::FactoryBuffer, 8) };

		chunk->SetCumulativeTsnAck(0xFFFFFFFE);

		const uint8_t expected[]{ 0x07, 0x00, 0x00, 0x08, 0xFF, 0xFF, 0xFF, 0xFE };

		REQUIRE(helpers::areBuffersEqual(chunk->GetBuffer(), chunk->GetLength(), expected, sizeof(expected)) == true);
		REQUIRE(std::unique_ptr<ShutdownChunk>(ShutdownChunk::Parse(expected, sizeof(expected)))->GetCumulativeTsnAck() == 0xFFFFFFFE);
	}

	SECTION("SetT() changes flag bit 0 only")
	{
		// ABORT and SHUTDOWN COMPLETE with all flag bits set.
		for (const uint8_t type : { uint8_t{ 0x06 }, uint8_t{ 0x0E } })
		{
			uint8_t bytes[]{ type, 0xFF, 0x00, 0x04 };
			std::unique_ptr<Chunk> chunk;

			if (type == 0x06)
			{
				// The typed pointer is kept for the T accessors, while the base pointer owns the
				// chunk. Ownership is taken before the first REQUIRE, which throws on failure and
				// would otherwise leak it.
				auto* abort = AbortAssociationChunk::Parse(bytes, sizeof(bytes));

				chunk.reset(abort);
				REQUIRE(abort->GetT() == true);
				abort->SetT(false);
				REQUIRE(abort->GetT() == false);
			}
			else
			{
				auto* shutdownComplete = ShutdownCompleteChunk::Parse(bytes, sizeof(bytes));

				chunk.reset(shutdownComplete);
				REQUIRE(shutdownComplete->GetT() == true);
				shutdownComplete->SetT(false);
				REQUIRE(shutdownComplete->GetT() == false);
			}

			CAPTURE(type);
			// 0xFF without bit 0 is 0xFE, so the seven other flag bits are unchanged.
			REQUIRE(chunk->GetFlags() == 0xFE);
		}
	}
}
