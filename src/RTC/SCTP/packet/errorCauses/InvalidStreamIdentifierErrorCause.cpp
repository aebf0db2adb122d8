// Reads and writes the fields of the Invalid Stream Identifier cause straight in its buffer: the
// stream at offset 4 and the reserved bits at offset 6. Both the dump and the text form read the
// stream through the same getter.
#define SV_CLASS "RTC::SCTP::InvalidStreamIdentifierErrorCause"

#include "RTC/SCTP/packet/errorCauses/InvalidStreamIdentifierErrorCause.hpp"
#include "Logger.hpp"
#include "Utils.hpp"

namespace RTC
{
	namespace SCTP
	{
		InvalidStreamIdentifierErrorCause::InvalidStreamIdentifierErrorCause(
		  const uint8_t* buffer, size_t bufferLength)
		  : ErrorCause(buffer, bufferLength)
		{
			// 8 bytes, so both 16-bit fields are inside the cause before a setter is called.
			SetLength(HeaderLength);
		}

		void InvalidStreamIdentifierErrorCause::Dump(int indentation) const
		{
			SV_DUMP("%*s<SCTP::InvalidStreamIdentifierErrorCause>", indentation * 2, "");
			DumpCommon(indentation);
			SV_DUMP("%*s  stream identifier: %u", indentation * 2, "", GetStreamIdentifier());
			SV_DUMP("%*s</SCTP::InvalidStreamIdentifierErrorCause>", indentation * 2, "");
		}

		uint16_t InvalidStreamIdentifierErrorCause::GetStreamIdentifier() const
		{
			return Utils::Byte::Get2Bytes(GetBuffer(), 4);
		}

		void InvalidStreamIdentifierErrorCause::SetStreamIdentifier(uint16_t streamIdentifier)
		{
			Utils::Byte::Set2Bytes(GetBuffer(), 4, streamIdentifier);
		}

		void InvalidStreamIdentifierErrorCause::SetReserved()
		{
			Utils::Byte::Set2Bytes(GetBuffer(), 6, 0u);
		}

		// Stream 5, for example, gives "stream:5"; the reserved bits are left out.
		std::string InvalidStreamIdentifierErrorCause::ContentToString() const
		{
			return "stream:" + std::to_string(GetStreamIdentifier());
		}
	} // namespace SCTP
} // namespace RTC
