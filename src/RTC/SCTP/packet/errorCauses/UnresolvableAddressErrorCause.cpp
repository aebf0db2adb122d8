// Builds and dumps a cause that may carry one address parameter, showing its length and not the
// address.
#define SV_CLASS "RTC::SCTP::UnresolvableAddressErrorCause"

#include "RTC/SCTP/packet/errorCauses/UnresolvableAddressErrorCause.hpp"
#include "Logger.hpp"
#include "RTC/SCTP/packet/ValueDump.hpp"

namespace RTC
{
	namespace SCTP
	{
		UnresolvableAddressErrorCause::UnresolvableAddressErrorCause(
		  const uint8_t* buffer, size_t bufferLength)
		  : ErrorCause(buffer, bufferLength)
		{
			// Leaves the cause at its 4 header bytes, with no address counted yet.
			SetLength(HeaderLength);
		}

		void UnresolvableAddressErrorCause::Dump(int indentation) const
		{
			SV_DUMP("%*s<SCTP::UnresolvableAddressErrorCause>", indentation * 2, "");
			DumpCommon(indentation);
			// Passes 0 when there is no address.
			DumpValueLength(indentation, "unresolvable address", GetUnresolvableAddressLength());
			SV_DUMP("%*s</SCTP::UnresolvableAddressErrorCause>", indentation * 2, "");
		}
	} // namespace SCTP
} // namespace RTC
