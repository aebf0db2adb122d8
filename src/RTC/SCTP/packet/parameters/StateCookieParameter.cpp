#define SV_CLASS "RTC::SCTP::StateCookieParameter"

#include "RTC/SCTP/packet/parameters/StateCookieParameter.hpp"
#include "Logger.hpp"

namespace RTC
{
	namespace SCTP
	{
		StateCookieParameter::StateCookieParameter(const uint8_t* buffer, size_t bufferLength)
		  : Parameter(buffer, bufferLength)
		{
			SetLength(HeaderLength);
		}

		void StateCookieParameter::Dump(int indentation) const
		{
			SV_DUMP("%*s<SCTP::StateCookieParameter>", indentation * 2, "");
			DumpCommon(indentation);
			SV_DUMP(
			  "%*s  cookie length: %u (has cookie: %s)",
			  indentation * 2,
			  "",
			  GetCookieLength(),
			  HasCookie() ? "yes" : "no");
			SV_DUMP("%*s</SCTP::StateCookieParameter>", indentation * 2, "");
		}
	} // namespace SCTP
} // namespace RTC
