// Starts the request with no stream ids and prints it: the common part, then the sequence number,
// then the ids, which is their order in the buffer.
#define SV_CLASS "RTC::SCTP::IncomingSsnResetRequestParameter"

#include "RTC/SCTP/packet/parameters/IncomingSsnResetRequestParameter.hpp"
#include "Logger.hpp"

namespace RTC
{
	namespace SCTP
	{
		IncomingSsnResetRequestParameter::IncomingSsnResetRequestParameter(
		  const uint8_t* buffer, size_t bufferLength)
		  : StreamResetRequestParameter(buffer, bufferLength)
		{
			// Covers the fixed part alone; stream ids come on top of it.
			SetLength(HeaderLength);
		}

		void IncomingSsnResetRequestParameter::Dump(int indentation) const
		{
			SV_DUMP("%*s<SCTP::IncomingSsnResetRequestParameter>", indentation * 2, "");
			DumpCommon(indentation);
			DumpRequestSequenceNumber(indentation);
			DumpStreamIds(indentation);
			SV_DUMP("%*s</SCTP::IncomingSsnResetRequestParameter>", indentation * 2, "");
		}
	} // namespace SCTP
} // namespace RTC
