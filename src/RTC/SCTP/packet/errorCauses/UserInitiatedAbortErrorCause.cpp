// Builds, dumps and prints a cause that may carry a textual reason. Unlike a bare length, the dump
// shows the text itself.
#define SV_CLASS "RTC::SCTP::UserInitiatedAbortErrorCause"

#include "RTC/SCTP/packet/errorCauses/UserInitiatedAbortErrorCause.hpp"
#include "Logger.hpp"

namespace RTC
{
	namespace SCTP
	{
		UserInitiatedAbortErrorCause::UserInitiatedAbortErrorCause(const uint8_t* buffer, size_t bufferLength)
		  : ErrorCause(buffer, bufferLength)
		{
			SetLength(HeaderLength);
		}

		void UserInitiatedAbortErrorCause::Dump(int indentation) const
		{
			SV_DUMP("%*s<SCTP::UserInitiatedAbortErrorCause>", indentation * 2, "");
			DumpCommon(indentation);
			if (HasUpperLayerAbortReason())
			{
				// A view into the buffer, so it is used up within this block and nothing is
				// copied.
				const auto reason = GetUpperLayerAbortReason();

				SV_DUMP("%*s  has upper layer abort reason: yes", indentation * 2, "");
				// The precision bounds the output, since the text has no terminator; it must be an
				// int, hence the cast.
				SV_DUMP(
				  "%*s  upper layer abort reason: \"%.*s\"",
				  indentation * 2,
				  "",
				  static_cast<int>(reason.size()),
				  reason.data());
			}
			else
			{
				SV_DUMP("%*s  has upper layer abort reason: no", indentation * 2, "");
			}
			SV_DUMP("%*s</SCTP::UserInitiatedAbortErrorCause>", indentation * 2, "");
		}

		std::string UserInitiatedAbortErrorCause::ContentToString() const
		{
			// Gives an empty string for a missing reason, not reason::"" with empty quotes.
			if (!HasUpperLayerAbortReason())
			{
				return {};
			}

			return "reason::\"" + std::string(GetUpperLayerAbortReason()) + "\"";
		}
	} // namespace SCTP
} // namespace RTC
