// Builds and dumps a request that holds nothing but a sequence number, whose accessors come from
// the base class.
#define SV_CLASS "RTC::SCTP::SsnTsnResetRequestParameter"

#include "RTC/SCTP/packet/parameters/SsnTsnResetRequestParameter.hpp"
#include "Logger.hpp"

namespace RTC
{
	namespace SCTP
	{
		SsnTsnResetRequestParameter::SsnTsnResetRequestParameter(const uint8_t* buffer, size_t bufferLength)
		  : StreamResetRequestParameter(buffer, bufferLength)
		{
			// The base constructor sets no length, so the 8 fixed bytes are claimed here.
			SetLength(HeaderLength);
		}

		void SsnTsnResetRequestParameter::Dump(int indentation) const
		{
			SV_DUMP("%*s<SCTP::SsnTsnResetRequestParameter>", indentation * 2, "");
			DumpCommon(indentation);
			DumpRequestSequenceNumber(indentation);
			SV_DUMP("%*s</SCTP::SsnTsnResetRequestParameter>", indentation * 2, "");
		}
	} // namespace SCTP
} // namespace RTC
