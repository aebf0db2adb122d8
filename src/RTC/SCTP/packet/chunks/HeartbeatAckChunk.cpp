// Gives the heartbeat answer its starting length and prints it as common fields followed by
// parameters.
#define SV_CLASS "RTC::SCTP::HeartbeatAckChunk"

#include "RTC/SCTP/packet/chunks/HeartbeatAckChunk.hpp"
#include "Logger.hpp"

namespace RTC
{
	namespace SCTP
	{
		HeartbeatAckChunk::HeartbeatAckChunk(const uint8_t* buffer, size_t bufferLength) : Chunk(buffer, bufferLength)
		{
			// A bare header comes first; parameters lengthen the chunk beyond these 4 bytes.
			SetLength(HeaderLength);
		}

		void HeartbeatAckChunk::Dump(int indentation) const
		{
			SV_DUMP("%*s<SCTP::HeartbeatAckChunk>", indentation * 2, "");
			DumpCommon(indentation);
			DumpParameters(indentation);
			SV_DUMP("%*s</SCTP::HeartbeatAckChunk>", indentation * 2, "");
		}
	} // namespace SCTP
} // namespace RTC
