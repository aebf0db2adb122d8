// Builds and dumps a parameter whose value is itself a parameter, one that was not recognized; the
// dump treats it as plain bytes and passes on only its length.
#define SV_CLASS "RTC::SCTP::UnrecognizedParameterParameter"

#include "RTC/SCTP/packet/parameters/UnrecognizedParameterParameter.hpp"
#include "Logger.hpp"
#include "RTC/SCTP/packet/ValueDump.hpp"

namespace RTC
{
	namespace SCTP
	{
		UnrecognizedParameterParameter::UnrecognizedParameterParameter(
		  const uint8_t* buffer, size_t bufferLength)
		  : Parameter(buffer, bufferLength)
		{
			// Header only: the value is empty until an unrecognized parameter is put in.
			SetLength(HeaderLength);
		}

		void UnrecognizedParameterParameter::Dump(int indentation) const
		{
			SV_DUMP("%*s<SCTP::UnrecognizedParameterParameter>", indentation * 2, "");
			DumpCommon(indentation);
			DumpValueLength(indentation, "unrecognized parameter", GetUnrecognizedParameterLength());
			SV_DUMP("%*s</SCTP::UnrecognizedParameterParameter>", indentation * 2, "");
		}
	} // namespace SCTP
} // namespace RTC
