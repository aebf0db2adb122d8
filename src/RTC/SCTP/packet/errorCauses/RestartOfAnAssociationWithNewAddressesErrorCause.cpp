#define SV_CLASS "RTC::SCTP::RestartOfAnAssociationWithNewAddressesErrorCause"

#include "RTC/SCTP/packet/errorCauses/RestartOfAnAssociationWithNewAddressesErrorCause.hpp"
#include "Logger.hpp"

namespace RTC
{
	namespace SCTP
	{
		RestartOfAnAssociationWithNewAddressesErrorCause::RestartOfAnAssociationWithNewAddressesErrorCause(
		  const uint8_t* buffer, size_t bufferLength)
		  : ErrorCause(buffer, bufferLength)
		{
			SetLength(HeaderLength);
		}

		void RestartOfAnAssociationWithNewAddressesErrorCause::Dump(int indentation) const
		{
			SV_DUMP("%*s<SCTP::RestartOfAnAssociationWithNewAddressesErrorCause>", indentation * 2, "");
			DumpCommon(indentation);
			SV_DUMP(
			  "%*s  new address tlvs length: %u (has new address tlvs: %s)",
			  indentation * 2,
			  "",
			  GetNewAddressTlvsLength(),
			  HasNewAddressTlvs() ? "yes" : "no");
			SV_DUMP("%*s</SCTP::RestartOfAnAssociationWithNewAddressesErrorCause>", indentation * 2, "");
		}
	} // namespace SCTP
} // namespace RTC
