// Builds and dumps a cause that is nothing but its header, so the dump adds no line of its own
// between the common fields and the closing tag.
#define SV_CLASS "RTC::SCTP::OutOfResourceErrorCause"

#include "RTC/SCTP/packet/errorCauses/OutOfResourceErrorCause.hpp"
#include "Logger.hpp"

namespace RTC
{
	namespace SCTP
	{
		OutOfResourceErrorCause::OutOfResourceErrorCause(const uint8_t* buffer, size_t bufferLength)
		  : ErrorCause(buffer, bufferLength)
		{
			SetLength(HeaderLength);
		}

		void OutOfResourceErrorCause::Dump(int indentation) const
		{
			SV_DUMP("%*s<SCTP::OutOfResourceErrorCause>", indentation * 2, "");
			DumpCommon(indentation);
			SV_DUMP("%*s</SCTP::OutOfResourceErrorCause>", indentation * 2, "");
		}
	} // namespace SCTP
} // namespace RTC
