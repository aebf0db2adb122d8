// Builds and dumps a cause that may carry address parameters. The dump reports how many bytes they
// take and does not look inside them.
#define SV_CLASS "RTC::SCTP::RestartOfAnAssociationWithNewAddressesErrorCause"

#include "RTC/SCTP/packet/errorCauses/RestartOfAnAssociationWithNewAddressesErrorCause.hpp"
#include "Logger.hpp"
#include "RTC/SCTP/packet/ValueDump.hpp"

namespace RTC
{
	namespace SCTP
	{
		RestartOfAnAssociationWithNewAddressesErrorCause::RestartOfAnAssociationWithNewAddressesErrorCause(
		  const uint8_t* buffer, size_t bufferLength)
		  : ErrorCause(buffer, bufferLength)
		{
			// Starts with the bare 4-byte header; address bytes are added to the length only when
			// there is a value.
			SetLength(HeaderLength);
		}

		void RestartOfAnAssociationWithNewAddressesErrorCause::Dump(int indentation) const
		{
			SV_DUMP("%*s<SCTP::RestartOfAnAssociationWithNewAddressesErrorCause>", indentation * 2, "");
			DumpCommon(indentation);
			DumpValueLength(indentation, "new address tlvs", GetNewAddressTlvsLength());
			SV_DUMP("%*s</SCTP::RestartOfAnAssociationWithNewAddressesErrorCause>", indentation * 2, "");
		}
	} // namespace SCTP
} // namespace RTC
