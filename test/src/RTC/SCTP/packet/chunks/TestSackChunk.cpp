/*
 * Tests the SACK chunk as a 16-byte fixed part followed by two lists, gap ack blocks first and
 * duplicate TSNs second, whose lengths are given by two counters. Parsing must reject a Length
 * that disagrees with the counters, and adding items must keep the two lists in order whatever the
 * order of the calls. Blocks are kept on the wire as given, even when they break the rules; the
 * validated getter returns a repaired list instead. A helper builds such chunks for a table of
 * cases.
 */
#include "RTC/SCTP/packet/chunks/SackChunk.hpp"
#include "RTC/SCTP/sctpCommon.hpp"
#include <catch2/catch_test_macros.hpp>
#include <catch2/catch_tostring.hpp>
#include <memory>
#include <vector>

using namespace RTC::SCTP;

namespace
{
	using Block  = SackChunk::GapAckBlock;
	using Blocks = std::vector<Block>;
	using Action = Chunk::ActionForUnknownChunkType;

	// A SACK with the given blocks on the wire, owned with its buffer.
	struct BuiltSack
	{
		// The buffer fits the blocks exactly, for example 16 + 4 * 3 = 28 bytes for three, so one
		// block more would not fit.
		explicit BuiltSack(const Blocks& blocks) : buffer(16u + (4u * blocks.size()))
		{
			chunk.reset(SackChunk::Factory(buffer.data(), buffer.size()));

			for (const auto& block : blocks)
			{
				chunk->AddAckBlock(block.start, block.end);
			}
		}

		// Must stay declared before the chunk: it is then created first and destroyed last, and
		// the chunk never outlives the memory it lies in.
		std::vector<uint8_t> buffer;
		std::unique_ptr<SackChunk> chunk;
	};
} // namespace

namespace Catch
{
	// Lets Catch2 print a block, also inside a vector, when a comparison fails. It has to be
	// declared before the first check that prints one.
	template<>
	struct StringMaker<SackChunk::GapAckBlock>
	{
		static std::string convert(const SackChunk::GapAckBlock& block)
		{
			return "{" + std::to_string(block.start) + ", " + std::to_string(block.end) + "}";
		}
	};
} // namespace Catch

SCENARIO("Selective Acknowledgement Chunk (3)", "[serializable][sctp][chunk]")
{
	sctpCommon::ResetBuffers();

	SECTION("SackChunk::Parse() succeeds, and the chunk moves and clones")
	{
		// clang-format off
		uint8_t buffer[] =
		{
			0x03, 0x00, 0x00, 0x24, // Length 36
			0x11, 0x22, 0x33, 0x44, // cumulative TSN ack
			0x00, 0x01, 0x00, 0x00, // a_rwnd 65536
			0x00, 0x02, 0x00, 0x03, // 2 blocks, 3 duplicate TSNs
			0x00, 0x02, 0x00, 0x05, 0x00, 0x08, 0x00, 0x09,
			0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x02, 0xFF, 0xFF, 0xFF, 0xFF
		};
		// clang-format on

		std::unique_ptr<SackChunk> chunk{ SackChunk::Parse(buffer, sizeof(buffer)) };

		REQUIRE(chunk);

		sctpCommon::RequireSerializeAndClone(
		  chunk,
		  buffer,
		  sizeof(buffer),
		  [](SackChunk* chunk, uint8_t* expectedBuffer, size_t bufferLength)
		  {
			  CHECK_SCTP_CHUNK(
			    chunk, expectedBuffer, bufferLength, 36, Chunk::ChunkType::SACK, false, Action::STOP, 0, false, 0, false, 0);
			  REQUIRE(chunk->GetCumulativeTsnAck() == 0x11223344);
			  REQUIRE(chunk->GetAdvertisedReceiverWindowCredit() == 65536);
			  // Blocks are offsets from the cumulative TSN ack, so { 2, 5 } stands for 0x11223346
			  // to 0x11223349.
			  REQUIRE(chunk->GetGapAckBlocks() == Blocks{ { 2, 5 }, { 8, 9 } });
			  REQUIRE(chunk->ValidateGapAckBlocks() == true);
			  REQUIRE(chunk->GetValidatedGapAckBlocks() == Blocks{ { 2, 5 }, { 8, 9 } });
			  REQUIRE(chunk->GetDuplicateTsns() == std::vector<uint32_t>{ 1, 2, 0xFFFFFFFF });
		  });
	}

	SECTION("SackChunk::Parse() refuses inconsistent counts and short chunks")
	{
		// A sound SACK has Length 16 + 4 * (G + D). With both counts 0 that is 16 and with both 1
		// it is 24, so a Length of 20 fits neither.
		const std::vector<std::vector<uint8_t>> malformed{
			// Length 12.
			{ 0x03, 0x00, 0x00, 0x0C, 0, 0, 0, 0, 0, 0, 0, 0 },
			// Length 20 with G = 0, D = 0.
			{ 0x03, 0x00, 0x00, 0x14, 0, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x00, 0x00, 0x00, 0, 0, 0, 0 },
			// Length 20 with G = 1, D = 1.
			{ 0x03, 0x00, 0x00, 0x14, 0, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x01, 0x00, 0x01, 0, 0, 0, 0 },
			// Counts whose sum would wrap a 16-bit total: G = D = 0x8000.
			{ 0x03, 0x00, 0x00, 0x10, 0, 0, 0, 0, 0, 0, 0, 0, 0x80, 0x00, 0x80, 0x00 },
		};

		for (const auto& bytes : malformed)
		{
			// The copy has the exact size, so a memory checker can notice a read past the last
			// byte.
			auto copy = sctpCommon::HeapCopy(bytes.data(), bytes.size());

			CAPTURE(bytes);
			REQUIRE(std::unique_ptr<SackChunk>(SackChunk::Parse(copy.get(), bytes.size())) == nullptr);
		}

		// A 16-byte SACK without blocks nor duplicates parses.
		const uint8_t bare[]{ 0x03, 0x00, 0x00, 0x10, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 0 };
		auto copy = sctpCommon::HeapCopy(bare, sizeof(bare));
		std::unique_ptr<SackChunk> chunk{ SackChunk::Parse(copy.get(), sizeof(bare)) };

		REQUIRE(chunk);
		REQUIRE(chunk->GetGapAckBlocks().empty());
		REQUIRE(chunk->GetValidatedGapAckBlocks().empty());
		REQUIRE(chunk->GetDuplicateTsns().empty());
	}

	SECTION("blocks and duplicate TSNs added in any order keep the blocks first")
	{
		// 28 bytes hold the fixed part and exactly three 4-byte items.
		std::unique_ptr<SackChunk> chunk{ SackChunk::Factory(sctpCommon::FactoryBuffer, 28) };

		chunk->SetCumulativeTsnAck(100);
		chunk->SetAdvertisedReceiverWindowCredit(200);
		chunk->AddDuplicateTsn(0xAAAAAAAA);
		// The block has to go in at offset 16, which moves the duplicate TSN already there to
		// offset 20.
		chunk->AddAckBlock(3, 4);
		chunk->AddDuplicateTsn(0xBBBBBBBB);

		const uint8_t expected[]{ 0x03, 0x00, 0x00, 0x1C, 0x00, 0x00, 0x00, 0x64, 0x00, 0x00, 0x00, 0xC8, 0x00, 0x01,
			                        0x00, 0x02, 0x00, 0x03, 0x00, 0x04, 0xAA, 0xAA, 0xAA, 0xAA, 0xBB, 0xBB, 0xBB, 0xBB };

		CHECK_SCTP_CHUNK(
		  chunk.get(), sctpCommon::FactoryBuffer, 28, 28, Chunk::ChunkType::SACK, false, Action::STOP, 0, false, 0, false, 0);
		REQUIRE(helpers::areBuffersEqual(chunk->GetBuffer(), chunk->GetLength(), expected, sizeof(expected)) == true);

		// The buffer is full: nothing changes.
		REQUIRE_THROWS_AS(chunk->AddAckBlock(10, 11), SolvarienTypeError);
		REQUIRE_THROWS_AS(chunk->AddDuplicateTsn(1), SolvarienTypeError);
		// Compares the counters and the Length as well, so a failed add must not have raised them
		// before finding the buffer full.
		REQUIRE(helpers::areBuffersEqual(chunk->GetBuffer(), chunk->GetLength(), expected, sizeof(expected)) == true);

		// The bytes parse back to the same lists.
		std::unique_ptr<SackChunk> parsed{ SackChunk::Parse(sctpCommon::FactoryBuffer, 28) };

		REQUIRE(parsed->GetGapAckBlocks() == Blocks{ { 3, 4 } });
		REQUIRE(parsed->GetDuplicateTsns() == std::vector<uint32_t>{ 0xAAAAAAAA, 0xBBBBBBBB });
	}

	SECTION("GetValidatedGapAckBlocks() repairs blocks that break the rules")
	{
		struct Row
		{
			Blocks wire;
			bool valid;
			Blocks validated;
		};

		// Valid means ascending blocks with a start above 1, no reversed ends and at least one
		// missing TSN between neighbours. { 5, 10 } and { 12, 20 } stay apart because 11 is
		// missing, while 1999 and 2000 touch and merge. When { 5, 50 } swallows { 30, 40 }, the
		// merged end must stay 50 and not become 40.
		const std::vector<Row> rows{
			{ {}, true, {} },
			{ { { 2, 3 }, { 5, 5 } }, true, { { 2, 3 }, { 5, 5 } } },
			// Adjacent blocks merge.
			{ { { 1000, 1999 }, { 2000, 2999 } }, false, { { 1000, 2999 } } },
			// Reversed blocks are dropped, the rest sorted.
			{ { { 60000, 60999 }, { 10000, 20999 }, { 15000, 14000 } }, false, { { 10000, 20999 }, { 60000, 60999 } } },
			// Overlapping blocks merge; separated ones stay apart.
			{ { { 5, 10 }, { 8, 20 } }, false, { { 5, 20 } } },
			{ { { 12, 20 }, { 5, 10 } }, false, { { 5, 10 }, { 12, 20 } } },
			// A block starting at 1 is invalid but kept.
			{ { { 1, 3 } }, false, { { 1, 3 } } },
			// Blocks inside another block vanish into it.
			{ { { 5, 50 }, { 10, 20 }, { 30, 40 } }, false, { { 5, 50 } } },
			// The end of the range does not wrap.
			{ { { 65534, 65535 }, { 2, 3 } }, false, { { 2, 3 }, { 65534, 65535 } } },
		};

		for (const auto& row : rows)
		{
			BuiltSack sack(row.wire);

			CAPTURE(row.wire.size());
			// The raw getter must return even broken blocks untouched, so AddAckBlock() neither
			// sorts nor rejects them.
			REQUIRE(sack.chunk->GetGapAckBlocks() == row.wire);
			REQUIRE(sack.chunk->ValidateGapAckBlocks() == row.valid);
			REQUIRE(sack.chunk->GetValidatedGapAckBlocks() == row.validated);
		}
	}
}
