#define SV_CLASS "RTC::SCTP::UnresolvableAddressErrorCause"

#include "RTC/SCTP/packet/errorCauses/UnresolvableAddressErrorCause.hpp"
#include "Logger.hpp"

namespace RTC
{
	namespace SCTP
	{
		UnresolvableAddressErrorCause::UnresolvableAddressErrorCause(
		  const uint8_t* buffer, size_t bufferLength)
		  : ErrorCause(buffer, bufferLength)
		{
			SetLength(HeaderLength);
		}

		void UnresolvableAddressErrorCause::Dump(int indentation) const
		{
			SV_DUMP("%*s<SCTP::UnresolvableAddressErrorCause>", indentation * 2, "");
			DumpCommon(indentation);
			SV_DUMP(
			  "%*s  unresolvable address length: %u (has unresolvable address: %s)",
			  indentation * 2,
			  "",
			  GetUnresolvableAddressLength(),
			  HasUnresolvableAddress() ? "yes" : "no");
			SV_DUMP("%*s</SCTP::UnresolvableAddressErrorCause>", indentation * 2, "");
		}
	} // namespace SCTP
} // namespace RTC
