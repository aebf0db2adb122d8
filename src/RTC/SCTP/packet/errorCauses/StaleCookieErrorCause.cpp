// Builds, dumps and prints a cause whose 32-bit staleness is kept in the buffer alone, at bytes 4
// to 7, right behind the code and length.
#define SV_CLASS "RTC::SCTP::StaleCookieErrorCause"

#include "RTC/SCTP/packet/errorCauses/StaleCookieErrorCause.hpp"
#include "Logger.hpp"
#include "Utils.hpp"

namespace RTC
{
	namespace SCTP
	{
		StaleCookieErrorCause::StaleCookieErrorCause(const uint8_t* buffer, size_t bufferLength)
		  : ErrorCause(buffer, bufferLength)
		{
			// Covers the header and the staleness, yet gives the staleness no value;
			// SetMeasureOfStaleness has to be called for that.
			SetLength(HeaderLength);
		}

		void StaleCookieErrorCause::Dump(int indentation) const
		{
			SV_DUMP("%*s<SCTP::StaleCookieErrorCause>", indentation * 2, "");
			DumpCommon(indentation);
			SV_DUMP("%*s  measure of staleness: %u", indentation * 2, "", GetMeasureOfStaleness());
			SV_DUMP("%*s</SCTP::StaleCookieErrorCause>", indentation * 2, "");
		}

		uint32_t StaleCookieErrorCause::GetMeasureOfStaleness() const
		{
			return Utils::Byte::Get4Bytes(GetBuffer(), 4);
		}

		void StaleCookieErrorCause::SetMeasureOfStaleness(uint32_t staleness)
		{
			Utils::Byte::Set4Bytes(GetBuffer(), 4, staleness);
		}

		std::string StaleCookieErrorCause::ContentToString() const
		{
			// Written without quotes, so 250 gives staleness:250.
			return "staleness:" + std::to_string(GetMeasureOfStaleness());
		}
	} // namespace SCTP
} // namespace RTC
