// Starts an outgoing-streams request at its fixed size and prints it as a tagged block; reading
// and printing the request's own fields is left to the base class.
#define SV_CLASS "RTC::SCTP::AddOutgoingStreamsRequestParameter"

#include "RTC/SCTP/packet/parameters/AddOutgoingStreamsRequestParameter.hpp"
#include "Logger.hpp"

namespace RTC
{
	namespace SCTP
	{
		AddOutgoingStreamsRequestParameter::AddOutgoingStreamsRequestParameter(
		  const uint8_t* buffer, size_t bufferLength)
		  : AddStreamsRequestParameter(buffer, bufferLength)
		{
			// Resolves to the inherited HeaderLength, because this class does not declare one.
			SetLength(HeaderLength);
		}

		void AddOutgoingStreamsRequestParameter::Dump(int indentation) const
		{
			SV_DUMP("%*s<SCTP::AddOutgoingStreamsRequestParameter>", indentation * 2, "");
			DumpCommon(indentation);
			DumpFields(indentation);
			SV_DUMP("%*s</SCTP::AddOutgoingStreamsRequestParameter>", indentation * 2, "");
		}
	} // namespace SCTP
} // namespace RTC
