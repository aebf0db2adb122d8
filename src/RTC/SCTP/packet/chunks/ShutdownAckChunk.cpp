// Sets up a SHUTDOWN ACK chunk over a given buffer with a length of 4 bytes, and dumps it as a
// tagged block holding just the common chunk output.
#define SV_CLASS "RTC::SCTP::ShutdownAckChunk"

#include "RTC/SCTP/packet/chunks/ShutdownAckChunk.hpp"
#include "Logger.hpp"

namespace RTC
{
	namespace SCTP
	{
		ShutdownAckChunk::ShutdownAckChunk(const uint8_t* buffer, size_t bufferLength) : Chunk(buffer, bufferLength)
		{
			SetLength(HeaderLength);
		}

		void ShutdownAckChunk::Dump(int indentation) const
		{
			SV_DUMP("%*s<SCTP::ShutdownAckChunk>", indentation * 2, "");
			DumpCommon(indentation);
			SV_DUMP("%*s</SCTP::ShutdownAckChunk>", indentation * 2, "");
		}
	} // namespace SCTP
} // namespace RTC
