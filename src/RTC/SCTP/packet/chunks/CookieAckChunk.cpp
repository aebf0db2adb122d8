// Builds a COOKIE ACK chunk at its header length and dumps it as just the common lines between two
// tags, as it prints no fields of its own.
#define SV_CLASS "RTC::SCTP::CookieAckChunk"

#include "RTC/SCTP/packet/chunks/CookieAckChunk.hpp"
#include "Logger.hpp"

namespace RTC
{
	namespace SCTP
	{
		CookieAckChunk::CookieAckChunk(const uint8_t* buffer, size_t bufferLength) : Chunk(buffer, bufferLength)
		{
			SetLength(HeaderLength);
		}

		void CookieAckChunk::Dump(int indentation) const
		{
			SV_DUMP("%*s<SCTP::CookieAckChunk>", indentation * 2, "");
			DumpCommon(indentation);
			SV_DUMP("%*s</SCTP::CookieAckChunk>", indentation * 2, "");
		}
	} // namespace SCTP
} // namespace RTC
