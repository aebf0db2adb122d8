// Builds and dumps a cause that may carry a copy of a chunk, of which the dump reports only the
// length.
#define SV_CLASS "RTC::SCTP::UnrecognizedChunkTypeErrorCause"

#include "RTC/SCTP/packet/errorCauses/UnrecognizedChunkTypeErrorCause.hpp"
#include "Logger.hpp"
#include "RTC/SCTP/packet/ValueDump.hpp"

namespace RTC
{
	namespace SCTP
	{
		UnrecognizedChunkTypeErrorCause::UnrecognizedChunkTypeErrorCause(
		  const uint8_t* buffer, size_t bufferLength)
		  : ErrorCause(buffer, bufferLength)
		{
			// The header alone; the chunk is no part of the length set here.
			SetLength(HeaderLength);
		}

		void UnrecognizedChunkTypeErrorCause::Dump(int indentation) const
		{
			SV_DUMP("%*s<SCTP::UnrecognizedChunkTypeErrorCause>", indentation * 2, "");
			DumpCommon(indentation);
			// A length of 0 is passed when no chunk is present.
			DumpValueLength(indentation, "unrecognized chunk", GetUnrecognizedChunkLength());
			SV_DUMP("%*s</SCTP::UnrecognizedChunkTypeErrorCause>", indentation * 2, "");
		}
	} // namespace SCTP
} // namespace RTC
