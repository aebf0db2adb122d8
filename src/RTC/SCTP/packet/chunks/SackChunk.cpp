// Checks, builds and reads selective acknowledgements. After the 16-byte header come 4-byte
// entries, first the gap ack blocks and then the duplicate TSNs, so the block count decides where
// the TSNs start. ParseStrict() ties both counts to the length, and the readers rely on that when
// they walk the entries. Block contents are checked separately and, where needed, repaired on a
// copy.
#define SV_CLASS "RTC::SCTP::SackChunk"

#include "RTC/SCTP/packet/chunks/SackChunk.hpp"
#include "Logger.hpp"
#include <algorithm>
#include <cstring>

namespace RTC
{
	namespace SCTP
	{
		/* Class methods. */

		SackChunk* SackChunk::ParseStrict(
		  const uint8_t* buffer, size_t bufferLength, uint16_t lengthField, uint8_t padding)
		{
			return ParseStrictAs<SackChunk>(
			  buffer,
			  bufferLength,
			  lengthField,
			  padding,
			  [](const SackChunk* chunk)
			  {
				  const size_t entriesLength =
				    4u * (size_t{ chunk->GetNumberOfGapAckBlocks() } + chunk->GetNumberOfDuplicateTsns());

				  // With 2 blocks and 1 duplicate, 4 * 3 = 12 must equal 28 - 16. A length below
				  // 16 would wrap to a huge value and fail to match too.
				  if (entriesLength != chunk->GetLengthField() - HeaderLength)
				  {
					  SV_WARN_TAG(sctp, "wrong values in Number of Gap Ack Blocks and/or Number of Duplicate TSNs fields");

					  return false;
				  }

				  return true;
			  });
		}

		/* Instance methods. */

		SackChunk::SackChunk(const uint8_t* buffer, size_t bufferLength) : Chunk(buffer, bufferLength)
		{
			SetLength(HeaderLength);
		}

		void SackChunk::Dump(int indentation) const
		{
			SV_DUMP("%*s<SCTP::SackChunk>", indentation * 2, "");
			DumpCommon(indentation);
			SV_DUMP("%*s  cumulative tsn ack: %u", indentation * 2, "", GetCumulativeTsnAck());
			SV_DUMP(
			  "%*s  advertised receiver window credit: %u", indentation * 2, "", GetAdvertisedReceiverWindowCredit());
			SV_DUMP("%*s  validated gap ack blocks:", indentation * 2, "");

			// Shows the repaired list, which can differ from the blocks in the buffer.
			for (const auto& block : GetValidatedGapAckBlocks())
			{
				SV_DUMP("%*s  - start: %u, end:%u", indentation * 2, "", block.start, block.end);
			}

			SV_DUMP("%*s  duplicate tsns:", indentation * 2, "");

			for (const auto tsn : GetDuplicateTsns())
			{
				SV_DUMP("%*s  - tsn: %u", indentation * 2, "", tsn);
			}

			SV_DUMP("%*s</SCTP::SackChunk>", indentation * 2, "");
		}

		void SackChunk::AddAckBlock(uint16_t start, uint16_t end)
		{
			const size_t gapAckBlocks  = GetNumberOfGapAckBlocks();
			const size_t duplicateTsns = GetNumberOfDuplicateTsns();
			// The first byte after the existing blocks, where the duplicate TSNs begin: with 2
			// blocks, 16 + 8 = 24.
			const size_t slotOffset    = HeaderLength + (4u * gapAckBlocks);

			// Throws with nothing changed when the chunk cannot grow.
			SetVariableLengthValueLength(4u * (gapAckBlocks + duplicateTsns + 1u));

			uint8_t* buffer = GetBuffer();

			// Needs the room gained above. With 2 blocks and 1 duplicate, the TSN moves from 24 to
			// 28 and the new block takes 24 to 27. Source and destination overlap from two
			// duplicates on, hence memmove.
			std::memmove(buffer + slotOffset + 4u, buffer + slotOffset, 4u * duplicateTsns);
			Utils::Byte::Set2Bytes(buffer, slotOffset, start);
			Utils::Byte::Set2Bytes(buffer, slotOffset + 2u, end);
			Utils::Byte::Set2Bytes(buffer, 12, static_cast<uint16_t>(gapAckBlocks + 1u));
		}

		void SackChunk::AddDuplicateTsn(uint32_t tsn)
		{
			const size_t gapAckBlocks  = GetNumberOfGapAckBlocks();
			const size_t duplicateTsns = GetNumberOfDuplicateTsns();

			// Throws with nothing changed when the chunk cannot grow.
			SetVariableLengthValueLength(4u * (gapAckBlocks + duplicateTsns + 1u));

			// The last slot needs no shifting: with 2 blocks and 1 duplicate it lies at 16 + 12 =
			// 28.
			Utils::Byte::Set4Bytes(GetBuffer(), HeaderLength + (4u * (gapAckBlocks + duplicateTsns)), tsn);
			Utils::Byte::Set2Bytes(GetBuffer(), 14, static_cast<uint16_t>(duplicateTsns + 1u));
		}

		std::vector<SackChunk::GapAckBlock> SackChunk::GetGapAckBlocks() const
		{
			const size_t count = GetNumberOfGapAckBlocks();
			std::vector<GapAckBlock> blocks;

			blocks.reserve(count);

			for (size_t i{ 0 }; i < count; ++i)
			{
				const size_t offset = HeaderLength + (4u * i);

				blocks.emplace_back(
				  Utils::Byte::Get2Bytes(GetBuffer(), offset), Utils::Byte::Get2Bytes(GetBuffer(), offset + 2u));
			}

			return blocks;
		}

		std::vector<uint32_t> SackChunk::GetDuplicateTsns() const
		{
			const size_t count  = GetNumberOfDuplicateTsns();
			const size_t offset = HeaderLength + (4u * size_t{ GetNumberOfGapAckBlocks() });
			std::vector<uint32_t> tsns;

			tsns.reserve(count);

			for (size_t i{ 0 }; i < count; ++i)
			{
				tsns.push_back(Utils::Byte::Get4Bytes(GetBuffer(), offset + (4u * i)));
			}

			return tsns;
		}

		bool SackChunk::ValidateGapAckBlocks() const
		{
			// Zero stands for the cumulative TSN ack, so the first block must start at 2 or later.
			// The 32-bit type keeps 65535 + 1 from wrapping.
			uint32_t previousEnd{ 0 };

			for (const auto& block : GetGapAckBlocks())
			{
				// After a block 2-3, a start of 4 fails because 3 + 1 >= 4, while 5 passes. An
				// empty list is valid.
				if (block.end < block.start || previousEnd + 1u >= block.start)
				{
					return false;
				}

				previousEnd = block.end;
			}

			return true;
		}

		std::vector<SackChunk::GapAckBlock> SackChunk::GetValidatedGapAckBlocks() const
		{
			auto blocks = GetGapAckBlocks();

			if (ValidateGapAckBlocks())
			{
				return blocks;
			}

			std::erase_if(blocks, [](const GapAckBlock& block) { return block.end < block.start; });

			// Also covers the empty list, for which front() below would be undefined.
			if (blocks.size() <= 1u)
			{
				return blocks;
			}

			// Merging compares neighbours only, so it needs ascending starts. Blocks with equal
			// starts may come in either order, as they end up merged.
			std::sort(
			  blocks.begin(),
			  blocks.end(),
			  [](const GapAckBlock& a, const GapAckBlock& b) { return a.start < b.start; });

			std::vector<GapAckBlock> merged{ blocks.front() };

			for (size_t i{ 1 }; i < blocks.size(); ++i)
			{
				// Fetched anew each round, since push_back() may move the elements.
				auto& current    = merged.back();
				const auto& next = blocks[i];

				// A gap of at least one TSN keeps blocks apart. For 5-7, 2-3, 4-4 the sorted list
				// gives 2-3, then 2-4, then 2-7.
				if (uint32_t{ current.end } + 1u < next.start)
				{
					merged.push_back(next);
				}
				else
				{
					// The larger end wins because the next block may lie inside the current one:
					// 2-9 followed by 3-4 stays 2-9.
					current.end = std::max(current.end, next.end);
				}
			}

			return merged;
		}
	} // namespace SCTP
} // namespace RTC
