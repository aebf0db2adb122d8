// Prints the dump shared by INIT and INIT ACK: the common lines, the fixed fields in the order
// they have in the chunk, then the parameters. The caller passes its class name, which both the
// opening and the closing tag show.
#define SV_CLASS "RTC::SCTP::AnyInitChunk"

#include "RTC/SCTP/packet/chunks/AnyInitChunk.hpp"
#include "Logger.hpp"

namespace RTC
{
	namespace SCTP
	{
		void AnyInitChunk::DumpInit(const char* className, int indentation) const
		{
			SV_DUMP("%*s<SCTP::%s>", indentation * 2, "", className);
			DumpCommon(indentation);
			SV_DUMP("%*s  initiate tag: %u", indentation * 2, "", GetInitiateTag());
			SV_DUMP(
			  "%*s  advertised receiver window credit: %u", indentation * 2, "", GetAdvertisedReceiverWindowCredit());
			SV_DUMP("%*s  number of outbound streams: %u", indentation * 2, "", GetNumberOfOutboundStreams());
			SV_DUMP("%*s  number of inbound streams: %u", indentation * 2, "", GetNumberOfInboundStreams());
			SV_DUMP("%*s  initial tsn: %u", indentation * 2, "", GetInitialTsn());
			DumpParameters(indentation);
			SV_DUMP("%*s</SCTP::%s>", indentation * 2, "", className);
		}
	} // namespace SCTP
} // namespace RTC
