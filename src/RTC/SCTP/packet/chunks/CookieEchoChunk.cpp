// Gives the cookie-carrying chunk its starting length and prints it, reporting the cookie's size
// but not its bytes.
#define SV_CLASS "RTC::SCTP::CookieEchoChunk"

#include "RTC/SCTP/packet/chunks/CookieEchoChunk.hpp"
#include "Logger.hpp"

namespace RTC
{
	namespace SCTP
	{
		CookieEchoChunk::CookieEchoChunk(const uint8_t* buffer, size_t bufferLength) : Chunk(buffer, bufferLength)
		{
			// Starts at the 4 header bytes; a cookie set later with SetCookie() comes on top.
			SetLength(HeaderLength);
		}

		void CookieEchoChunk::Dump(int indentation) const
		{
			SV_DUMP("%*s<SCTP::CookieEchoChunk>", indentation * 2, "");
			DumpCommon(indentation);
			SV_DUMP(
			  "%*s  cookie length: %u (has cookie: %s)",
			  indentation * 2,
			  "",
			  GetCookieLength(),
			  HasCookie() ? "yes" : "no");
			SV_DUMP("%*s</SCTP::CookieEchoChunk>", indentation * 2, "");
		}
	} // namespace SCTP
} // namespace RTC
