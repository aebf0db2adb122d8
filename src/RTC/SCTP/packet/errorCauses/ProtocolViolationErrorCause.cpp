// Builds, dumps and prints a cause that may carry free text. The dump passes on just the length of
// the text, while ContentToString puts the text itself in its result.
#define SV_CLASS "RTC::SCTP::ProtocolViolationErrorCause"

#include "RTC/SCTP/packet/errorCauses/ProtocolViolationErrorCause.hpp"
#include "Logger.hpp"
#include "RTC/SCTP/packet/ValueDump.hpp"

namespace RTC
{
	namespace SCTP
	{
		ProtocolViolationErrorCause::ProtocolViolationErrorCause(const uint8_t* buffer, size_t bufferLength)
		  : ErrorCause(buffer, bufferLength)
		{
			SetLength(HeaderLength);
		}

		void ProtocolViolationErrorCause::Dump(int indentation) const
		{
			SV_DUMP("%*s<SCTP::ProtocolViolationErrorCause>", indentation * 2, "");
			DumpCommon(indentation);
			DumpValueLength(indentation, "additional information", GetAdditionalInformationLength());
			SV_DUMP("%*s</SCTP::ProtocolViolationErrorCause>", indentation * 2, "");
		}

		std::string ProtocolViolationErrorCause::ContentToString() const
		{
			// Without this check the string below would be built from a null pointer.
			if (!HasAdditionalInformation())
			{
				return {};
			}

			// The pointer and length bound the copy because the bytes in the buffer have no
			// terminator. The three bytes of bad give info::"bad".
			return "info::\"" +
			       std::string(
			         reinterpret_cast<const char*>(GetAdditionalInformation()),
			         GetAdditionalInformationLength()) +
			       "\"";
		}
	} // namespace SCTP
} // namespace RTC
