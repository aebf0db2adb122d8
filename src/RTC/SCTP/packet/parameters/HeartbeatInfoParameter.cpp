// Starts the parameter without info and prints it with the size of its info.
#define SV_CLASS "RTC::SCTP::HeartbeatInfoParameter"

#include "RTC/SCTP/packet/parameters/HeartbeatInfoParameter.hpp"
#include "Logger.hpp"
#include "RTC/SCTP/packet/ValueDump.hpp"

namespace RTC
{
	namespace SCTP
	{
		HeartbeatInfoParameter::HeartbeatInfoParameter(const uint8_t* buffer, size_t bufferLength)
		  : Parameter(buffer, bufferLength)
		{
			SetLength(HeaderLength);
		}

		void HeartbeatInfoParameter::Dump(int indentation) const
		{
			SV_DUMP("%*s<SCTP::HeartbeatInfoParameter>", indentation * 2, "");
			DumpCommon(indentation);
			// Passes on the length and not the pointer, so the opaque bytes themselves stay out of
			// the dump.
			DumpValueLength(indentation, "info", GetInfoLength());
			SV_DUMP("%*s</SCTP::HeartbeatInfoParameter>", indentation * 2, "");
		}
	} // namespace SCTP
} // namespace RTC
