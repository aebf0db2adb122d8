#define SV_CLASS "RTC::SCTP::ErrorCause"

#include "RTC/SCTP/packet/ErrorCause.hpp"
#include "RTC/SCTP/packet/errorCauses/UnknownErrorCause.hpp"

namespace RTC
{
	namespace SCTP
	{
		// The one place that maps error cause codes to classes, used by the
		// ABORT and OPERATION ERROR chunks. An error cause class is hooked in
		// with its header above and one case line below:
		//   case ErrorCauseCode::INVALID_STREAM_IDENTIFIER:
		//     return InvalidStreamIdentifierErrorCause::ParseStrict(buffer, bufferLength, lengthField, padding);
		// A code without a case (0 and codes above 13 always) is kept as
		// UnknownErrorCause.
		ErrorCause* ErrorCause::ParseStrictAnyCode(
		  ErrorCauseCode code, const uint8_t* buffer, size_t bufferLength, uint16_t lengthField, uint8_t padding)
		{
			switch (code)
			{
				default:
					return UnknownErrorCause::ParseStrict(buffer, bufferLength, lengthField, padding);
			}
		}
	} // namespace SCTP
} // namespace RTC
