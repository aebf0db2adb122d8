// Prints one user data fragment as indented, tagged text; the payload is shown by its length
// alone, not its bytes.
#define SV_CLASS "RTC::SCTP::UserData"

#include "RTC/SCTP/packet/UserData.hpp"
#include "Logger.hpp"

namespace RTC
{
	namespace SCTP
	{
		void UserData::Dump(int indentation) const
		{
			// indentation counts levels of two columns: 3 gives a width of 6 here, and the field
			// lines add two more spaces.
			SV_DUMP("%*s<SCTP::UserData>", indentation * 2, "");
			SV_DUMP("%*s  stream id: %u", indentation * 2, "", this->streamId);
			SV_DUMP("%*s  ssn: %u", indentation * 2, "", this->ssn);
			SV_DUMP("%*s  mid: %u", indentation * 2, "", this->mid);
			SV_DUMP("%*s  fsn: %u", indentation * 2, "", this->fsn);
			SV_DUMP("%*s  ppid: %u", indentation * 2, "", this->ppid);
			// size() returns a size_t, hence %zu.
			SV_DUMP("%*s  payload length: %zu", indentation * 2, "", this->payload.size());
			SV_DUMP("%*s  is beginning: %s", indentation * 2, "", this->isBeginning ? "yes" : "no");
			SV_DUMP("%*s  is end: %s", indentation * 2, "", this->isEnd ? "yes" : "no");
			SV_DUMP("%*s  is unordered: %s", indentation * 2, "", this->isUnordered ? "yes" : "no");
			SV_DUMP("%*s</SCTP::UserData>", indentation * 2, "");
		}
	} // namespace SCTP
} // namespace RTC
