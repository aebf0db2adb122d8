// Sets up this error cause over a given buffer with a length of 4 bytes, and dumps it as a tagged
// block with just the common output, as there is no value to show.
#define SV_CLASS "RTC::SCTP::InvalidMandatoryParameterErrorCause"

#include "RTC/SCTP/packet/errorCauses/InvalidMandatoryParameterErrorCause.hpp"
#include "Logger.hpp"

namespace RTC
{
	namespace SCTP
	{
		InvalidMandatoryParameterErrorCause::InvalidMandatoryParameterErrorCause(
		  const uint8_t* buffer, size_t bufferLength)
		  : ErrorCause(buffer, bufferLength)
		{
			SetLength(HeaderLength);
		}

		void InvalidMandatoryParameterErrorCause::Dump(int indentation) const
		{
			SV_DUMP("%*s<SCTP::InvalidMandatoryParameterErrorCause>", indentation * 2, "");
			DumpCommon(indentation);
			SV_DUMP("%*s</SCTP::InvalidMandatoryParameterErrorCause>", indentation * 2, "");
		}
	} // namespace SCTP
} // namespace RTC
