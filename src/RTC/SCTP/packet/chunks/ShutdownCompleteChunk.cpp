// Sets up a SHUTDOWN COMPLETE chunk over a given buffer with a length of 4 bytes, and dumps it
// with its T flag printed as 0 or 1.
#define SV_CLASS "RTC::SCTP::ShutdownCompleteChunk"

#include "RTC/SCTP/packet/chunks/ShutdownCompleteChunk.hpp"
#include "Logger.hpp"

namespace RTC
{
	namespace SCTP
	{
		ShutdownCompleteChunk::ShutdownCompleteChunk(const uint8_t* buffer, size_t bufferLength) : Chunk(buffer, bufferLength)
		{
			SetLength(HeaderLength);
		}

		void ShutdownCompleteChunk::Dump(int indentation) const
		{
			SV_DUMP("%*s<SCTP::ShutdownCompleteChunk>", indentation * 2, "");
			DumpCommon(indentation);
			SV_DUMP("%*s  flag T: %u", indentation * 2, "", GetT());
			SV_DUMP("%*s</SCTP::ShutdownCompleteChunk>", indentation * 2, "");
		}
	} // namespace SCTP
} // namespace RTC
