// Sets up a SHUTDOWN chunk over a given buffer and dumps it, with the cumulative TSN ack read from
// the buffer at the time of the dump.
#define SV_CLASS "RTC::SCTP::ShutdownChunk"

#include "RTC/SCTP/packet/chunks/ShutdownChunk.hpp"
#include "Logger.hpp"

namespace RTC
{
	namespace SCTP
	{
		ShutdownChunk::ShutdownChunk(const uint8_t* buffer, size_t bufferLength) : Chunk(buffer, bufferLength)
		{
			// 8 bytes, so the TSN field is counted from the start.
			SetLength(HeaderLength);
		}

		void ShutdownChunk::Dump(int indentation) const
		{
			SV_DUMP("%*s<SCTP::ShutdownChunk>", indentation * 2, "");
			DumpCommon(indentation);
			SV_DUMP("%*s  cumulative tsn ack : %u", indentation * 2, "", GetCumulativeTsnAck());
			SV_DUMP("%*s</SCTP::ShutdownChunk>", indentation * 2, "");
		}
	} // namespace SCTP
} // namespace RTC
