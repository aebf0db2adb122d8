#define SV_CLASS "RTC::SCTP::UnknownErrorCause"

#include "RTC/SCTP/packet/errorCauses/UnknownErrorCause.hpp"
#include "Logger.hpp"

namespace RTC
{
	namespace SCTP
	{
		/* Class methods. */

		UnknownErrorCause* UnknownErrorCause::Parse(const uint8_t* buffer, size_t bufferLength)
		{
			ErrorCauseCode code;
			uint16_t lengthField;
			uint8_t padding;

			if (!ErrorCause::IsErrorCause(buffer, bufferLength, code, lengthField, padding))
			{
				return nullptr;
			}

			return UnknownErrorCause::ParseStrict(buffer, bufferLength, lengthField, padding);
		}

		UnknownErrorCause* UnknownErrorCause::ParseStrict(
		  const uint8_t* buffer, size_t bufferLength, uint16_t lengthField, uint8_t padding)
		{
			auto* errorCause = new UnknownErrorCause(buffer, bufferLength);

			errorCause->SetLength(size_t{ lengthField } + padding);

			return errorCause;
		}

		/* Instance methods. */

		UnknownErrorCause::UnknownErrorCause(const uint8_t* buffer, size_t bufferLength)
		  : ErrorCause(buffer, bufferLength)
		{
			SetLength(TLVHeaderLength);
		}

		void UnknownErrorCause::Dump(int indentation) const
		{
			SV_DUMP("%*s<SCTP::UnknownErrorCause>", indentation * 2, "");
			DumpCommon(indentation);
			SV_DUMP("%*s</SCTP::UnknownErrorCause>", indentation * 2, "");
		}

		UnknownErrorCause* UnknownErrorCause::Clone(uint8_t* buffer, size_t bufferLength) const
		{
			auto* errorCause = new UnknownErrorCause(buffer, bufferLength);

			CloneInto(errorCause);
			SoftCloneInto(errorCause);

			return errorCause;
		}

		UnknownErrorCause* UnknownErrorCause::SoftClone(const uint8_t* buffer) const
		{
			auto* errorCause = new UnknownErrorCause(buffer, GetLength());

			SoftCloneInto(errorCause);

			return errorCause;
		}
	} // namespace SCTP
} // namespace RTC
