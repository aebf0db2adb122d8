// Builds and dumps a cause that may carry parameters, which the dump treats as one block and
// describes by its length.
#define SV_CLASS "RTC::SCTP::UnrecognizedParametersErrorCause"

#include "RTC/SCTP/packet/errorCauses/UnrecognizedParametersErrorCause.hpp"
#include "Logger.hpp"
#include "RTC/SCTP/packet/ValueDump.hpp"

namespace RTC
{
	namespace SCTP
	{
		UnrecognizedParametersErrorCause::UnrecognizedParametersErrorCause(
		  const uint8_t* buffer, size_t bufferLength)
		  : ErrorCause(buffer, bufferLength)
		{
			// Sets the length to the header's 4 bytes, as for a cause without parameters.
			SetLength(HeaderLength);
		}

		void UnrecognizedParametersErrorCause::Dump(int indentation) const
		{
			SV_DUMP("%*s<SCTP::UnrecognizedParametersErrorCause>", indentation * 2, "");
			DumpCommon(indentation);
			// Bytes in the block, not the number of parameters.
			DumpValueLength(indentation, "unrecognized parameters", GetUnrecognizedParametersLength());
			SV_DUMP("%*s</SCTP::UnrecognizedParametersErrorCause>", indentation * 2, "");
		}
	} // namespace SCTP
} // namespace RTC
