// Dumps a parameter whose type has no class, showing only the common part because the value cannot
// be interpreted.
#define SV_CLASS "RTC::SCTP::UnknownParameter"

#include "RTC/SCTP/packet/parameters/UnknownParameter.hpp"
#include "Logger.hpp"

namespace RTC
{
	namespace SCTP
	{
		void UnknownParameter::Dump(int indentation) const
		{
			SV_DUMP("%*s<SCTP::UnknownParameter>", indentation * 2, "");
			DumpCommon(indentation);
			SV_DUMP("%*s</SCTP::UnknownParameter>", indentation * 2, "");
		}
	} // namespace SCTP
} // namespace RTC
