// Dumps a chunk without a class of its own: the common output, then the length of its raw value
// and whether it has one, but not the value's bytes.
#define SV_CLASS "RTC::SCTP::UnknownChunk"

#include "RTC/SCTP/packet/chunks/UnknownChunk.hpp"
#include "Logger.hpp"

namespace RTC
{
	namespace SCTP
	{
		void UnknownChunk::Dump(int indentation) const
		{
			SV_DUMP("%*s<SCTP::UnknownChunk>", indentation * 2, "");
			DumpCommon(indentation);
			SV_DUMP(
			  "%*s  unknown value length: %u (has unknown value: %s)",
			  indentation * 2,
			  "",
			  GetUnknownValueLength(),
			  HasUnknownValue() ? "yes" : "no");
			SV_DUMP("%*s</SCTP::UnknownChunk>", indentation * 2, "");
		}
	} // namespace SCTP
} // namespace RTC
