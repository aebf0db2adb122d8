// Starts an incoming-streams request at its fixed size and prints it as a tagged block; reading
// and printing the request's own fields is left to the base class.
#define SV_CLASS "RTC::SCTP::AddIncomingStreamsRequestParameter"

#include "RTC/SCTP/packet/parameters/AddIncomingStreamsRequestParameter.hpp"
#include "Logger.hpp"

namespace RTC
{
	namespace SCTP
	{
		AddIncomingStreamsRequestParameter::AddIncomingStreamsRequestParameter(
		  const uint8_t* buffer, size_t bufferLength)
		  : AddStreamsRequestParameter(buffer, bufferLength)
		{
			// HeaderLength is inherited here, since this class declares none of its own.
			SetLength(HeaderLength);
		}

		void AddIncomingStreamsRequestParameter::Dump(int indentation) const
		{
			SV_DUMP("%*s<SCTP::AddIncomingStreamsRequestParameter>", indentation * 2, "");
			DumpCommon(indentation);
			DumpFields(indentation);
			SV_DUMP("%*s</SCTP::AddIncomingStreamsRequestParameter>", indentation * 2, "");
		}
	} // namespace SCTP
} // namespace RTC
