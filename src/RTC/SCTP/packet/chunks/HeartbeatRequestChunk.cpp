// Gives the heartbeat request its starting length and prints it, with no look at which parameters
// are present.
#define SV_CLASS "RTC::SCTP::HeartbeatRequestChunk"

#include "RTC/SCTP/packet/chunks/HeartbeatRequestChunk.hpp"
#include "Logger.hpp"

namespace RTC
{
	namespace SCTP
	{
		HeartbeatRequestChunk::HeartbeatRequestChunk(const uint8_t* buffer, size_t bufferLength) : Chunk(buffer, bufferLength)
		{
			SetLength(HeaderLength);
		}

		void HeartbeatRequestChunk::Dump(int indentation) const
		{
			SV_DUMP("%*s<SCTP::HeartbeatRequestChunk>", indentation * 2, "");
			DumpCommon(indentation);
			// Everything beyond the header is parameters, so this covers the rest of the chunk.
			DumpParameters(indentation);
			SV_DUMP("%*s</SCTP::HeartbeatRequestChunk>", indentation * 2, "");
		}
	} // namespace SCTP
} // namespace RTC
