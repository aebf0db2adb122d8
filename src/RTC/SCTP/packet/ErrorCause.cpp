// Gives SCTP error causes their common behaviour over a byte buffer: recognizing one, reading and
// writing its code, and describing it as text. The code is the first two bytes of the item, and
// the rest of the header is left to TLV. An error cause holds no child objects, so moving or
// cloning it involves just its own buffer pointer and length.
#define SV_CLASS "RTC::SCTP::ErrorCause"

#include "RTC/SCTP/packet/ErrorCause.hpp"
#include "Logger.hpp"
#include "Utils.hpp"
#include <unordered_map>

namespace RTC
{
	namespace SCTP
	{
		namespace
		{
			using Code = ErrorCause::ErrorCauseCode;

			const std::unordered_map<Code, std::string> ErrorCauseCodeNames{
				{ Code::INVALID_STREAM_IDENTIFIER, "INVALID-STREAM-IDENTIFIER" },
				{ Code::MISSING_MANDATORY_PARAMETER, "MISSING-MANDATORY-PARAMETER" },
				{ Code::STALE_COOKIE, "STALE-COOKIE" },
				{ Code::OUT_OF_RESOURCE, "OUT-OF-RESOURCE" },
				{ Code::UNRESOLVABLE_ADDRESS, "UNRESOLVABLE-ADDRESS" },
				{ Code::UNRECOGNIZED_CHUNK_TYPE, "UNRECOGNIZED-CHUNK-TYPE" },
				{ Code::INVALID_MANDATORY_PARAMETER, "INVALID-MANDATORY-PARAMETER" },
				{ Code::UNRECOGNIZED_PARAMETERS, "UNRECOGNIZED-PARAMETERS" },
				{ Code::NO_USER_DATA, "NO-USER-DATA" },
				{ Code::COOKIE_RECEIVED_WHILE_SHUTTING_DOWN, "COOKIE-RECEIVED-WHILE-SHUTTING-DOWN" },
				{ Code::RESTART_OF_AN_ASSOCIATION_WITH_NEW_ADDRESSES,
				  "RESTART-OF-AN-ASSOCIATION-WITH-NEW-ADDRESSES" },
				{ Code::USER_INITIATED_ABORT, "USER-INITIATED-ABORT" },
				{ Code::PROTOCOL_VIOLATION, "PROTOCOL-VIOLATION" }
			};
			const std::string UnknownName{ "UNKNOWN" };
		} // namespace

		/* Class methods. */

		bool ErrorCause::IsErrorCause(
		  const uint8_t* buffer, size_t bufferLength, ErrorCauseCode& code, uint16_t& lengthField, uint8_t& padding)
		{
			// The code is read only after TLV has accepted the bytes, and it is left untouched on
			// failure. No check is made that the code has a name, so unknown causes pass too.
			if (!TLV::IsTLV(buffer, bufferLength, lengthField, padding))
			{
				return false;
			}

			code = static_cast<ErrorCauseCode>(Utils::Byte::Get2Bytes(buffer, 0));

			return true;
		}

		const std::string& ErrorCause::ErrorCauseCodeToString(ErrorCauseCode code)
		{
			const auto it = ErrorCauseCodeNames.find(code);

			// An unlisted code yields the shared fallback string. Both strings live at namespace
			// level, which keeps the returned reference valid after the call.
			return it != ErrorCauseCodeNames.end() ? it->second : UnknownName;
		}

		/* Instance methods. */

		ErrorCause::ErrorCause(const uint8_t* buffer, size_t bufferLength) : TLV(buffer, bufferLength)
		{
		}

		void ErrorCause::DumpCommon(int indentation) const
		{
			SV_DUMP(
			  "%*s  code: %u (%s) (unknown: %s)",
			  indentation * 2,
			  "",
			  static_cast<uint16_t>(GetCode()),
			  ErrorCauseCodeToString(GetCode()).c_str(),
			  HasUnknownCode() ? "yes" : "no");

			TLV::DumpCommon(indentation);
		}

		ErrorCause::ErrorCauseCode ErrorCause::GetCode() const
		{
			return static_cast<ErrorCauseCode>(Utils::Byte::Get2Bytes(GetBuffer(), 0));
		}

		std::string ErrorCause::ToString() const
		{
			const std::string content = ContentToString();
			// A copy of the shared name, since the appends below must not touch the table's
			// string. A code 999 without a name and with no content gives "UNKNOWN (999)";
			// content, when present, follows after a space.
			std::string text          = ErrorCauseCodeToString(GetCode());

			text.append(" (").append(std::to_string(static_cast<uint16_t>(GetCode()))).append(")");

			if (!content.empty())
			{
				text.append(" ").append(content);
			}

			return text;
		}

		void ErrorCause::SoftSerialize(const uint8_t* buffer)
		{
			// Only the pointer changes. The bytes must already be in the given buffer, which is
			// how Chunk uses this after moving itself.
			SetBuffer(const_cast<uint8_t*>(buffer));
		}

		void ErrorCause::SoftCloneInto(ErrorCause* errorCause) const
		{
			// The clone already has its buffer, so the length is the only state carried over here.
			errorCause->SetLength(GetLength());
		}

		void ErrorCause::InitializeHeader(ErrorCauseCode code, uint16_t lengthField)
		{
			// The code fills bytes 0 and 1, where a chunk has its type and flags; the Length field
			// is then set through TLV as for chunks.
			SetCode(code);
			InitializeTLVHeader(lengthField);
		}

		void ErrorCause::SetCode(ErrorCauseCode code)
		{
			Utils::Byte::Set2Bytes(GetBuffer(), 0, static_cast<uint16_t>(code));
		}
	} // namespace SCTP
} // namespace RTC
