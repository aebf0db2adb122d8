#ifndef SV_RTC_SCTP_VALUE_DUMP_HPP
#define SV_RTC_SCTP_VALUE_DUMP_HPP

#include "Logger.hpp"
#include <cstdint>

namespace RTC
{
	namespace SCTP
	{
		// The dump line of an item whose value is opaque bytes, for instance
		// "  info length: 5 (has info: yes)".
		inline void DumpValueLength(int indentation, const char* label, uint16_t valueLength)
		{
			SV_DUMP(
			  "%*s  %s length: %u (has %s: %s)",
			  indentation * 2,
			  "",
			  label,
			  valueLength,
			  label,
			  valueLength > 0 ? "yes" : "no");
		}
	} // namespace SCTP
} // namespace RTC

#endif
