#define SV_CLASS "RTC::SCTP::Parameter"

#include "RTC/SCTP/packet/Parameter.hpp"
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
			switch (type)
			{
				default:
					return UnknownParameter::ParseStrict(buffer, bufferLength, lengthField, padding);
			}
		}
	} // namespace SCTP
} // namespace RTC
