// Sets up this error cause over a given buffer with a length of 4 bytes, and dumps it as a tagged
// block. The common output is all there is to print, since the cause has no value.
#define SV_CLASS "RTC::SCTP::CookieReceivedWhileShuttingDownErrorCause"

#include "RTC/SCTP/packet/errorCauses/CookieReceivedWhileShuttingDownErrorCause.hpp"
#include "Logger.hpp"

namespace RTC
{
	namespace SCTP
	{
		CookieReceivedWhileShuttingDownErrorCause::CookieReceivedWhileShuttingDownErrorCause(
		  const uint8_t* buffer, size_t bufferLength)
		  : ErrorCause(buffer, bufferLength)
		{
			SetLength(HeaderLength);
		}

		void CookieReceivedWhileShuttingDownErrorCause::Dump(int indentation) const
		{
			SV_DUMP("%*s<SCTP::CookieReceivedWhileShuttingDownErrorCause>", indentation * 2, "");
			DumpCommon(indentation);
			SV_DUMP("%*s</SCTP::CookieReceivedWhileShuttingDownErrorCause>", indentation * 2, "");
		}
	} // namespace SCTP
} // namespace RTC
