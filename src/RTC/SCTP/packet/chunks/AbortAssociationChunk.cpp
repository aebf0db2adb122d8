// Builds an ABORT chunk at its bare 4-byte header and dumps it between tags, with the T flag after
// the common lines and the error causes last.
#define SV_CLASS "RTC::SCTP::AbortAssociationChunk"

#include "RTC/SCTP/packet/chunks/AbortAssociationChunk.hpp"
#include "Logger.hpp"

namespace RTC
{
	namespace SCTP
	{
		AbortAssociationChunk::AbortAssociationChunk(const uint8_t* buffer, size_t bufferLength) : Chunk(buffer, bufferLength)
		{
			SetLength(HeaderLength);
		}

		void AbortAssociationChunk::Dump(int indentation) const
		{
			SV_DUMP("%*s<SCTP::AbortAssociationChunk>", indentation * 2, "");
			DumpCommon(indentation);
			// The bool is promoted to int, so this prints 0 or 1.
			SV_DUMP("%*s  flag T: %u", indentation * 2, "", GetT());
			DumpErrorCauses(indentation);
			SV_DUMP("%*s</SCTP::AbortAssociationChunk>", indentation * 2, "");
		}
	} // namespace SCTP
} // namespace RTC
