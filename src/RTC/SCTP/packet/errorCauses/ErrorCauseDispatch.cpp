// Turns an error cause code into an object of the matching class by handing the buffer, length
// field and padding, unchanged, to that class's ParseStrict(). The code comes from the caller and
// is not read from the buffer here, so it must belong to the same bytes as the other arguments.
// The checks on the content are left to the chosen class, and its result goes back to the caller
// as it is.
#define SV_CLASS "RTC::SCTP::ErrorCause"

#include "RTC/SCTP/packet/ErrorCause.hpp"
#include "RTC/SCTP/packet/errorCauses/InvalidStreamIdentifierErrorCause.hpp"
#include "RTC/SCTP/packet/errorCauses/MissingMandatoryParameterErrorCause.hpp"
#include "RTC/SCTP/packet/errorCauses/StaleCookieErrorCause.hpp"
#include "RTC/SCTP/packet/errorCauses/OutOfResourceErrorCause.hpp"
#include "RTC/SCTP/packet/errorCauses/UnresolvableAddressErrorCause.hpp"
#include "RTC/SCTP/packet/errorCauses/UnrecognizedChunkTypeErrorCause.hpp"
#include "RTC/SCTP/packet/errorCauses/InvalidMandatoryParameterErrorCause.hpp"
#include "RTC/SCTP/packet/errorCauses/UnrecognizedParametersErrorCause.hpp"
#include "RTC/SCTP/packet/errorCauses/NoUserDataErrorCause.hpp"
#include "RTC/SCTP/packet/errorCauses/CookieReceivedWhileShuttingDownErrorCause.hpp"
#include "RTC/SCTP/packet/errorCauses/RestartOfAnAssociationWithNewAddressesErrorCause.hpp"
#include "RTC/SCTP/packet/errorCauses/UserInitiatedAbortErrorCause.hpp"
#include "RTC/SCTP/packet/errorCauses/ProtocolViolationErrorCause.hpp"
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
			// Each branch returns, so nothing falls through and no code is needed after the
			// switch. A known code whose class turns the bytes down does not get a second try as
			// UnknownErrorCause: code 2 with a count that contradicts its list ends with the
			// result of MissingMandatoryParameterErrorCause.
			switch (code)
			{
				// A fixed 8-byte cause: the stream identifier and the reserved bits follow the
				// 4-byte header.
				case ErrorCauseCode::INVALID_STREAM_IDENTIFIER:
					return InvalidStreamIdentifierErrorCause::ParseStrict(buffer, bufferLength, lengthField, padding);
				// Variable in length, and the one whose ParseStrict() also has its count field
				// compared with the length, in HasMatchingCount().
				case ErrorCauseCode::MISSING_MANDATORY_PARAMETER:
					return MissingMandatoryParameterErrorCause::ParseStrict(buffer, bufferLength, lengthField, padding);
				case ErrorCauseCode::STALE_COOKIE:
					return StaleCookieErrorCause::ParseStrict(buffer, bufferLength, lengthField, padding);
				case ErrorCauseCode::OUT_OF_RESOURCE:
					return OutOfResourceErrorCause::ParseStrict(buffer, bufferLength, lengthField, padding);
				case ErrorCauseCode::UNRESOLVABLE_ADDRESS:
					return UnresolvableAddressErrorCause::ParseStrict(buffer, bufferLength, lengthField, padding);
				case ErrorCauseCode::UNRECOGNIZED_CHUNK_TYPE:
					return UnrecognizedChunkTypeErrorCause::ParseStrict(buffer, bufferLength, lengthField, padding);
				// A fixed 4-byte cause, as is the one for a cookie received while shutting down;
				// the code is all they carry.
				case ErrorCauseCode::INVALID_MANDATORY_PARAMETER:
					return InvalidMandatoryParameterErrorCause::ParseStrict(buffer, bufferLength, lengthField, padding);
				case ErrorCauseCode::UNRECOGNIZED_PARAMETERS:
					return UnrecognizedParametersErrorCause::ParseStrict(buffer, bufferLength, lengthField, padding);
				case ErrorCauseCode::NO_USER_DATA:
					return NoUserDataErrorCause::ParseStrict(buffer, bufferLength, lengthField, padding);
				case ErrorCauseCode::COOKIE_RECEIVED_WHILE_SHUTTING_DOWN:
					return CookieReceivedWhileShuttingDownErrorCause::ParseStrict(buffer, bufferLength, lengthField, padding);
				case ErrorCauseCode::RESTART_OF_AN_ASSOCIATION_WITH_NEW_ADDRESSES:
					return RestartOfAnAssociationWithNewAddressesErrorCause::ParseStrict(buffer, bufferLength, lengthField, padding);
				case ErrorCauseCode::USER_INITIATED_ABORT:
					return UserInitiatedAbortErrorCause::ParseStrict(buffer, bufferLength, lengthField, padding);
				case ErrorCauseCode::PROTOCOL_VIOLATION:
					return ProtocolViolationErrorCause::ParseStrict(buffer, bufferLength, lengthField, padding);
				// Keeps causes with other codes instead of dropping them. Code 14, for example,
				// matches no case and comes here. A class hooked in without its case line would
				// also end up here, with its code treated as unknown.
				default:
					return UnknownErrorCause::ParseStrict(buffer, bufferLength, lengthField, padding);
			}
		}
	} // namespace SCTP
} // namespace RTC
