#define SV_CLASS "RTC::SCTP::UnknownChunk"

#include "RTC/SCTP/packet/chunks/UnknownChunk.hpp"
#include "Logger.hpp"

namespace RTC
{
	namespace SCTP
	{
		/* Class methods. */

		UnknownChunk* UnknownChunk::Parse(const uint8_t* buffer, size_t bufferLength)
		{
			ChunkType type;
			uint16_t lengthField;
			uint8_t padding;

			if (!Chunk::IsChunk(buffer, bufferLength, type, lengthField, padding))
			{
				return nullptr;
			}

			return UnknownChunk::ParseStrict(buffer, bufferLength, lengthField, padding);
		}

		UnknownChunk* UnknownChunk::ParseStrict(
		  const uint8_t* buffer, size_t bufferLength, uint16_t lengthField, uint8_t padding)
		{
			auto* chunk = new UnknownChunk(buffer, bufferLength);

			chunk->SetLength(size_t{ lengthField } + padding);

			return chunk;
		}

		/* Instance methods. */

		UnknownChunk::UnknownChunk(const uint8_t* buffer, size_t bufferLength) : Chunk(buffer, bufferLength)
		{
			SetLength(TLVHeaderLength);
		}

		void UnknownChunk::Dump(int indentation) const
		{
			SV_DUMP("%*s<SCTP::UnknownChunk>", indentation * 2, "");
			DumpCommon(indentation);
			SV_DUMP(
			  "%*s  unknown value length: %u (has unknown value: %s)",
			  indentation * 2,
			  "",
			  GetUnknownValueLength(),
			  HasUnknownValue() ? "yes" : "no");
			SV_DUMP("%*s</SCTP::UnknownChunk>", indentation * 2, "");
		}

		UnknownChunk* UnknownChunk::Clone(uint8_t* buffer, size_t bufferLength) const
		{
			auto* chunk = new UnknownChunk(buffer, bufferLength);

			CloneInto(chunk);
			SoftCloneInto(chunk);

			return chunk;
		}

		UnknownChunk* UnknownChunk::SoftClone(const uint8_t* buffer) const
		{
			auto* chunk = new UnknownChunk(buffer, GetLength());

			SoftCloneInto(chunk);

			return chunk;
		}
	} // namespace SCTP
} // namespace RTC
