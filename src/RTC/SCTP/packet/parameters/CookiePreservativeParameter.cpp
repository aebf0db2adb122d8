// Reads and writes the life-span increment directly in the wrapped buffer and prints it. The
// getter goes back to the buffer on each call, so it sees what the setter last wrote.
#define SV_CLASS "RTC::SCTP::CookiePreservativeParameter"

#include "RTC/SCTP/packet/parameters/CookiePreservativeParameter.hpp"
#include "Logger.hpp"
#include "Utils.hpp"

namespace RTC
{
	namespace SCTP
	{
		CookiePreservativeParameter::CookiePreservativeParameter(const uint8_t* buffer, size_t bufferLength)
		  : Parameter(buffer, bufferLength)
		{
			SetLength(HeaderLength);
		}

		void CookiePreservativeParameter::Dump(int indentation) const
		{
			SV_DUMP("%*s<SCTP::CookiePreservativeParameter>", indentation * 2, "");
			DumpCommon(indentation);
			SV_DUMP(
			  "%*s  suggested cookie life-span increment: %u", indentation * 2, "", GetLifeSpanIncrement());
			SV_DUMP("%*s</SCTP::CookiePreservativeParameter>", indentation * 2, "");
		}

		uint32_t CookiePreservativeParameter::GetLifeSpanIncrement() const
		{
			// Offset 4 skips the 2-byte type and the 2-byte length.
			return Utils::Byte::Get4Bytes(GetBuffer(), 4);
		}

		void CookiePreservativeParameter::SetLifeSpanIncrement(uint32_t increment)
		{
			// Needs a buffer that may be written, with at least 8 bytes.
			Utils::Byte::Set4Bytes(GetBuffer(), 4, increment);
		}
	} // namespace SCTP
} // namespace RTC
