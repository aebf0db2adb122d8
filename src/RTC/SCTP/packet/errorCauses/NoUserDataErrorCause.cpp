// Builds, dumps and reads a cause whose TSN has no field of its own: getter, setter, dump and text
// form all work on bytes 4 to 7 of the buffer.
#define SV_CLASS "RTC::SCTP::NoUserDataErrorCause"

#include "RTC/SCTP/packet/errorCauses/NoUserDataErrorCause.hpp"
#include "Logger.hpp"
#include "Utils.hpp"

namespace RTC
{
	namespace SCTP
	{
		NoUserDataErrorCause::NoUserDataErrorCause(const uint8_t* buffer, size_t bufferLength)
		  : ErrorCause(buffer, bufferLength)
		{
			// Counts the fixed 8 bytes only; the TSN bytes are left alone until SetTsn writes
			// them.
			SetLength(HeaderLength);
		}

		void NoUserDataErrorCause::Dump(int indentation) const
		{
			SV_DUMP("%*s<SCTP::NoUserDataErrorCause>", indentation * 2, "");
			DumpCommon(indentation);
			SV_DUMP("%*s  tsn: %u", indentation * 2, "", GetTsn());
			SV_DUMP("%*s</SCTP::NoUserDataErrorCause>", indentation * 2, "");
		}

		uint32_t NoUserDataErrorCause::GetTsn() const
		{
			return Utils::Byte::Get4Bytes(GetBuffer(), 4);
		}

		void NoUserDataErrorCause::SetTsn(uint32_t tsn)
		{
			Utils::Byte::Set4Bytes(GetBuffer(), 4, tsn);
		}

		std::string NoUserDataErrorCause::ContentToString() const
		{
			// A TSN of 7 gives tsn:"7".
			return "tsn:\"" + std::to_string(GetTsn()) + "\"";
		}
	} // namespace SCTP
} // namespace RTC
