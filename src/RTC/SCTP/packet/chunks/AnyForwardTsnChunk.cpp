// Holds the handling of skipped-stream entries that does not depend on their layout. The loops and
// offsets are here, while the size, decoding, encoding and printing of one entry come from the
// subclass through virtual calls. Entries lie back to back after the 8-byte header, and their
// number is derived from the chunk's length, not stored.
#define SV_CLASS "RTC::SCTP::AnyForwardTsnChunk"

#include "RTC/SCTP/packet/chunks/AnyForwardTsnChunk.hpp"
#include "Logger.hpp"

namespace RTC
{
	namespace SCTP
	{
		bool AnyForwardTsnChunk::CheckEntries(const AnyForwardTsnChunk* chunk)
		{
			// A Length of 20 leaves 12 bytes: fine for 4-byte entries, refused for 8-byte ones
			// (remainder 4). A Length of 8 passes as a chunk without entries. The subtraction is
			// unsigned, so the Length must be at least 8 before this is called.
			if ((chunk->GetLengthField() - HeaderLength) % chunk->GetEntryLength() != 0u)
			{
				SV_WARN_TAG(
				  sctp, "wrong length (not multiple of %zu after the header)", chunk->GetEntryLength());

				return false;
			}

			return true;
		}

		std::vector<AnyForwardTsnChunk::SkippedStream> AnyForwardTsnChunk::GetSkippedStreams() const
		{
			const size_t count       = GetNumberOfSkippedStreams();
			const size_t entryLength = GetEntryLength();
			std::vector<SkippedStream> skippedStreams;

			skippedStreams.reserve(count);

			for (size_t i{ 0 }; i < count; ++i)
			{
				// With 8-byte entries, entry 2 is read at offset 8 + 8 * 2 = 24. Wire order and
				// duplicates are kept.
				skippedStreams.push_back(ReadEntry(GetBuffer() + HeaderLength + (entryLength * i)));
			}

			return skippedStreams;
		}

		void AnyForwardTsnChunk::AddSkippedStream(const SkippedStream& skippedStream)
		{
			// Read before the chunk grows, because the old length is the new entry's offset: with
			// two 4-byte entries it is 8, so the third goes to offset 16.
			const size_t entriesLength = GetVariableLengthValueLength();

			// Throws with nothing changed when the chunk cannot grow.
			SetVariableLengthValueLength(entriesLength + GetEntryLength());

			WriteEntry(GetBuffer() + HeaderLength + entriesLength, skippedStream);
		}

		void AnyForwardTsnChunk::DumpForwardTsn(const char* className, int indentation) const
		{
			SV_DUMP("%*s<SCTP::%s>", indentation * 2, "", className);
			DumpCommon(indentation);
			SV_DUMP("%*s  new cumulative tsn: %u", indentation * 2, "", GetNewCumulativeTsn());
			SV_DUMP("%*s  number of skipped streams: %u", indentation * 2, "", GetNumberOfSkippedStreams());
			SV_DUMP("%*s  skipped streams:", indentation * 2, "");

			// The vector is a temporary that the range-based for keeps alive until the loop ends.
			for (const auto& skippedStream : GetSkippedStreams())
			{
				DumpEntry(indentation, skippedStream);
			}

			SV_DUMP("%*s</SCTP::%s>", indentation * 2, "", className);
		}

		void ForwardTsnChunk::DumpEntry(int indentation, const SkippedStream& skippedStream) const
		{
			SV_DUMP(
			  "%*s  - stream id: %u, ssn:%u", indentation * 2, "", skippedStream.streamId, skippedStream.ssn);
		}

		void IForwardTsnChunk::DumpEntry(int indentation, const SkippedStream& skippedStream) const
		{
			SV_DUMP(
			  "%*s  - unordered:%s, stream id: %u, mid:%u",
			  indentation * 2,
			  "",
			  skippedStream.unordered ? "yes" : "no",
			  skippedStream.streamId,
			  skippedStream.mid);
		}
	} // namespace SCTP
} // namespace RTC
