// Dumps an error cause whose code has no class, with nothing but the common fields between the two
// tags.
#define SV_CLASS "RTC::SCTP::UnknownErrorCause"

#include "RTC/SCTP/packet/errorCauses/UnknownErrorCause.hpp"
#include "Logger.hpp"

namespace RTC
{
	namespace SCTP
	{
		void UnknownErrorCause::Dump(int indentation) const
		{
			SV_DUMP("%*s<SCTP::UnknownErrorCause>", indentation * 2, "");
			DumpCommon(indentation);
			SV_DUMP("%*s</SCTP::UnknownErrorCause>", indentation * 2, "");
		}
	} // namespace SCTP
} // namespace RTC
