// Prints the dump lines shared by the data chunk classes in two helpers, flags with TSN and stream
// identifier in one and the payload length in the other, so that a subclass can print its own
// fields between them.
#define SV_CLASS "RTC::SCTP::AnyDataChunk"

#include "RTC/SCTP/packet/chunks/AnyDataChunk.hpp"
#include "Logger.hpp"

namespace RTC
{
	namespace SCTP
	{
		void AnyDataChunk::DumpUserDataFlags(int indentation) const
		{
			SV_DUMP("%*s  flag I: %u", indentation * 2, "", GetI());
			SV_DUMP("%*s  flag U: %u", indentation * 2, "", GetU());
			SV_DUMP("%*s  flag B: %u", indentation * 2, "", GetB());
			SV_DUMP("%*s  flag E: %u", indentation * 2, "", GetE());
			SV_DUMP("%*s  tsn: %u", indentation * 2, "", GetTsn());
			SV_DUMP("%*s  stream id: %u", indentation * 2, "", GetStreamId());
		}

		void AnyDataChunk::DumpUserDataLength(int indentation) const
		{
			SV_DUMP(
			  "%*s  user data length: %u (has user data: %s)",
			  indentation * 2,
			  "",
			  GetUserDataPayloadLength(),
			  HasUserDataPayload() ? "yes" : "no");
		}
	} // namespace SCTP
} // namespace RTC
