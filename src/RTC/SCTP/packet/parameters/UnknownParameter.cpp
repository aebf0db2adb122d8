#define SV_CLASS "RTC::SCTP::UnknownParameter"

#include "RTC/SCTP/packet/parameters/UnknownParameter.hpp"
#include "Logger.hpp"

namespace RTC
{
	namespace SCTP
	{
		/* Class methods. */

		UnknownParameter* UnknownParameter::Parse(const uint8_t* buffer, size_t bufferLength)
		{
			ParameterType type;
			uint16_t lengthField;
			uint8_t padding;

			if (!Parameter::IsParameter(buffer, bufferLength, type, lengthField, padding))
			{
				return nullptr;
			}

			return UnknownParameter::ParseStrict(buffer, bufferLength, lengthField, padding);
		}

		UnknownParameter* UnknownParameter::ParseStrict(
		  const uint8_t* buffer, size_t bufferLength, uint16_t lengthField, uint8_t padding)
		{
			auto* parameter = new UnknownParameter(buffer, bufferLength);

			parameter->SetLength(size_t{ lengthField } + padding);

			return parameter;
		}

		/* Instance methods. */

		UnknownParameter::UnknownParameter(const uint8_t* buffer, size_t bufferLength)
		  : Parameter(buffer, bufferLength)
		{
			SetLength(TLVHeaderLength);
		}

		void UnknownParameter::Dump(int indentation) const
		{
			SV_DUMP("%*s<SCTP::UnknownParameter>", indentation * 2, "");
			DumpCommon(indentation);
			SV_DUMP("%*s</SCTP::UnknownParameter>", indentation * 2, "");
		}

		UnknownParameter* UnknownParameter::Clone(uint8_t* buffer, size_t bufferLength) const
		{
			auto* parameter = new UnknownParameter(buffer, bufferLength);

			CloneInto(parameter);
			SoftCloneInto(parameter);

			return parameter;
		}

		UnknownParameter* UnknownParameter::SoftClone(const uint8_t* buffer) const
		{
			auto* parameter = new UnknownParameter(buffer, GetLength());

			SoftCloneInto(parameter);

			return parameter;
		}
	} // namespace SCTP
} // namespace RTC
