// Turns a parameter type into an object of the matching class. The caller supplies the type, the
// length field and the padding; the switch picks a class, and that class's ParseStrict builds the
// result, which goes back as a Parameter pointer. No state is kept between calls, and the length
// values are passed on unchecked at this level.
#define SV_CLASS "RTC::SCTP::Parameter"

#include "RTC/SCTP/packet/Parameter.hpp"
#include "RTC/SCTP/packet/parameters/HeartbeatInfoParameter.hpp"
#include "RTC/SCTP/packet/parameters/IPv4AddressParameter.hpp"
#include "RTC/SCTP/packet/parameters/IPv6AddressParameter.hpp"
#include "RTC/SCTP/packet/parameters/StateCookieParameter.hpp"
#include "RTC/SCTP/packet/parameters/UnrecognizedParameterParameter.hpp"
#include "RTC/SCTP/packet/parameters/CookiePreservativeParameter.hpp"
#include "RTC/SCTP/packet/parameters/SupportedAddressTypesParameter.hpp"
#include "RTC/SCTP/packet/parameters/OutgoingSsnResetRequestParameter.hpp"
#include "RTC/SCTP/packet/parameters/IncomingSsnResetRequestParameter.hpp"
#include "RTC/SCTP/packet/parameters/SsnTsnResetRequestParameter.hpp"
#include "RTC/SCTP/packet/parameters/ReconfigurationResponseParameter.hpp"
#include "RTC/SCTP/packet/parameters/AddOutgoingStreamsRequestParameter.hpp"
#include "RTC/SCTP/packet/parameters/AddIncomingStreamsRequestParameter.hpp"
#include "RTC/SCTP/packet/parameters/ZeroChecksumAcceptableParameter.hpp"
#include "RTC/SCTP/packet/parameters/SupportedExtensionsParameter.hpp"
#include "RTC/SCTP/packet/parameters/ForwardTsnSupportedParameter.hpp"
#include "RTC/SCTP/packet/parameters/UnknownParameter.hpp"

namespace RTC
{
	namespace SCTP
	{
		// The one place that maps parameter types to classes, used by every
		// chunk that carries parameters. A parameter class is hooked in with
		// its header above and one case line below:
		//   case ParameterType::HEARTBEAT_INFO:
		//     return HeartbeatInfoParameter::ParseStrict(buffer, bufferLength, lengthField, padding);
		// A type without a case is kept as UnknownParameter.
		Parameter* Parameter::ParseStrictAnyType(
		  ParameterType type, const uint8_t* buffer, size_t bufferLength, uint16_t lengthField, uint8_t padding)
		{
			// The type selects the class but is not handed on, so buffer must start at the
			// parameter's own type field. For an IPv4 address the call has type 5, lengthField 8
			// and padding 0, and ends in IPv4AddressParameter.
			switch (type)
			{
				// The returned pointer converts to Parameter*, which needs the full class
				// definition and not just a forward declaration; hence the include for each class
				// used.
				case ParameterType::HEARTBEAT_INFO:
					return HeartbeatInfoParameter::ParseStrict(buffer, bufferLength, lengthField, padding);
				case ParameterType::IPV4_ADDRESS:
					return IPv4AddressParameter::ParseStrict(buffer, bufferLength, lengthField, padding);
				case ParameterType::IPV6_ADDRESS:
					return IPv6AddressParameter::ParseStrict(buffer, bufferLength, lengthField, padding);
				// Whatever ParseStrict returns goes to the caller unchanged, here as in the other
				// cases.
				case ParameterType::STATE_COOKIE:
					return StateCookieParameter::ParseStrict(buffer, bufferLength, lengthField, padding);
				case ParameterType::UNRECOGNIZED_PARAMETER:
					return UnrecognizedParameterParameter::ParseStrict(buffer, bufferLength, lengthField, padding);
				case ParameterType::COOKIE_PRESERVATIVE:
					return CookiePreservativeParameter::ParseStrict(buffer, bufferLength, lengthField, padding);
				case ParameterType::SUPPORTED_ADDRESS_TYPES:
					return SupportedAddressTypesParameter::ParseStrict(buffer, bufferLength, lengthField, padding);
				// The two SSN reset requests have fixed parts of different size, 16 bytes here and
				// 8 for the incoming one, so swapping their classes would misread the stream ids.
				case ParameterType::OUTGOING_SSN_RESET_REQUEST:
					return OutgoingSsnResetRequestParameter::ParseStrict(buffer, bufferLength, lengthField, padding);
				case ParameterType::INCOMING_SSN_RESET_REQUEST:
					return IncomingSsnResetRequestParameter::ParseStrict(buffer, bufferLength, lengthField, padding);
				case ParameterType::SSN_TSN_RESET_REQUEST:
					return SsnTsnResetRequestParameter::ParseStrict(buffer, bufferLength, lengthField, padding);
				case ParameterType::RECONFIGURATION_RESPONSE:
					return ReconfigurationResponseParameter::ParseStrict(buffer, bufferLength, lengthField, padding);
				// Both add-streams classes share their layout through a common base, so a mix-up
				// of these two cases would not show in the fields, just in the class and its Type.
				case ParameterType::ADD_OUTGOING_STREAMS_REQUEST:
					return AddOutgoingStreamsRequestParameter::ParseStrict(buffer, bufferLength, lengthField, padding);
				case ParameterType::ADD_INCOMING_STREAMS_REQUEST:
					return AddIncomingStreamsRequestParameter::ParseStrict(buffer, bufferLength, lengthField, padding);
				case ParameterType::ZERO_CHECKSUM_ACCEPTABLE:
					return ZeroChecksumAcceptableParameter::ParseStrict(buffer, bufferLength, lengthField, padding);
				case ParameterType::SUPPORTED_EXTENSIONS:
					return SupportedExtensionsParameter::ParseStrict(buffer, bufferLength, lengthField, padding);
				// Here the length field of a well-formed parameter is 4, the header alone.
				case ParameterType::FORWARD_TSN_SUPPORTED:
					return ForwardTsnSupportedParameter::ParseStrict(buffer, bufferLength, lengthField, padding);
				// Also takes type values that have no enumerator, which can come from a peer with
				// newer extensions. Because of this label, compilers do not normally warn about an
				// enumerator without a case, so a forgotten case shows up as an UnknownParameter
				// at run time.
				default:
					return UnknownParameter::ParseStrict(buffer, bufferLength, lengthField, padding);
			}
		}
	} // namespace SCTP
} // namespace RTC
