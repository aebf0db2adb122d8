// Keeps the list of supported chunk types as plain bytes in the parameter value, one per type, so
// the value length is also the number of entries. Searching and dumping walk that list by index,
// and adding extends it by one byte.
#define SV_CLASS "RTC::SCTP::SupportedExtensionsParameter"

#include "RTC/SCTP/packet/parameters/SupportedExtensionsParameter.hpp"
#include "Logger.hpp"

namespace RTC
{
	namespace SCTP
	{
		SupportedExtensionsParameter::SupportedExtensionsParameter(const uint8_t* buffer, size_t bufferLength)
		  : Parameter(buffer, bufferLength)
		{
			// Header only, so no extension is listed at first.
			SetLength(HeaderLength);
		}

		void SupportedExtensionsParameter::Dump(int indentation) const
		{
			SV_DUMP("%*s<SCTP::SupportedExtensionsParameter>", indentation * 2, "");
			DumpCommon(indentation);
			SV_DUMP("%*s  number of chunk types: %u", indentation * 2, "", GetNumberOfChunkTypes());

			for (uint16_t idx{ 0 }; idx < GetNumberOfChunkTypes(); ++idx)
			{
				const auto chunkType = GetChunkTypeAt(idx);

				// The number appears along with the name, so that a type without a known name can
				// still be told.
				SV_DUMP(
				  "%*s  - idx: %u, chunk type: %u (%s)",
				  indentation * 2,
				  "",
				  idx,
				  static_cast<uint8_t>(chunkType),
				  Chunk::ChunkTypeToString(chunkType).c_str());
			}
			SV_DUMP("%*s</SCTP::SupportedExtensionsParameter>", indentation * 2, "");
		}

		bool SupportedExtensionsParameter::IncludesChunkType(Chunk::ChunkType chunkType) const
		{
			for (uint16_t idx{ 0 }; idx < GetNumberOfChunkTypes(); ++idx)
			{
				if (GetChunkTypeAt(idx) == chunkType)
				{
					return true;
				}
			}

			// Also the answer for an empty list.
			return false;
		}

		void SupportedExtensionsParameter::AddChunkType(Chunk::ChunkType chunkType)
		{
			// The old length is the index of the new byte: with 3 types present, the fourth goes
			// to index 3 after the value has grown to 4.
			const size_t previousValueLength = GetVariableLengthValueLength();

			SetVariableLengthValueLength(previousValueLength + 1u);

			GetVariableLengthValuePointer()[previousValueLength] = static_cast<uint8_t>(chunkType);
		}
	} // namespace SCTP
} // namespace RTC
