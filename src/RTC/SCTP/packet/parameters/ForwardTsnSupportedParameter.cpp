// Starts the parameter at its bare header size and prints it; with no value to show, the dump
// holds the common part alone.
#define SV_CLASS "RTC::SCTP::ForwardTsnSupportedParameter"

#include "RTC/SCTP/packet/parameters/ForwardTsnSupportedParameter.hpp"
#include "Logger.hpp"

namespace RTC
{
	namespace SCTP
	{
		ForwardTsnSupportedParameter::ForwardTsnSupportedParameter(const uint8_t* buffer, size_t bufferLength)
		  : Parameter(buffer, bufferLength)
		{
			// 4 bytes, which is already the complete parameter.
			SetLength(HeaderLength);
		}

		void ForwardTsnSupportedParameter::Dump(int indentation) const
		{
			SV_DUMP("%*s<SCTP::ForwardTsnSupportedParameter>", indentation * 2, "");
			DumpCommon(indentation);
			SV_DUMP("%*s</SCTP::ForwardTsnSupportedParameter>", indentation * 2, "");
		}
	} // namespace SCTP
} // namespace RTC
