// Handles a list of 16-bit parameter types preceded by a 32-bit count. The count and the length of
// the list are stored apart and can disagree, so strict parsing compares them, while the readers
// stop at whichever is smaller. Adding a type brings the two back in line.
#define SV_CLASS "RTC::SCTP::MissingMandatoryParameterErrorCause"

#include "RTC/SCTP/packet/errorCauses/MissingMandatoryParameterErrorCause.hpp"
#include "Logger.hpp"
#include "Utils.hpp"

namespace RTC
{
	namespace SCTP
	{
		/* Class methods. */

		bool MissingMandatoryParameterErrorCause::HasMatchingCount(
		  const MissingMandatoryParameterErrorCause* errorCause)
		{
			// In 64 bits: twice a 32-bit count must not wrap into a match.
			const uint64_t count = errorCause->GetNumberOfMissingParameters();

			// A length field of 12 leaves 12 - 8 = 4 bytes, which matches a count of 2. In 32 bits
			// a count of 2147483650 would double to 4 as well. A length below 8 wraps to a huge
			// 64-bit number that no doubled 32-bit count can reach, so it is refused too.
			if (uint64_t{ errorCause->GetLengthField() } - HeaderLength != count * 2u)
			{
				SV_WARN_TAG(sctp, "wrong values in Number of Missing parameters field");

				return false;
			}

			return true;
		}

		/* Instance methods. */

		MissingMandatoryParameterErrorCause::MissingMandatoryParameterErrorCause(
		  const uint8_t* buffer, size_t bufferLength)
		  : ErrorCause(buffer, bufferLength)
		{
			SetLength(HeaderLength);
		}

		void MissingMandatoryParameterErrorCause::Dump(int indentation) const
		{
			SV_DUMP("%*s<SCTP::MissingMandatoryParameterErrorCause>", indentation * 2, "");
			DumpCommon(indentation);
			const uint32_t count = GetNumberOfMissingParameters();

			SV_DUMP("%*s  number of missing parameters: %u", indentation * 2, "", count);

			// The count can be larger than the list after SetNumberOfMissingParameters(), so the
			// second bound keeps padding entries of type 0 out of the dump.
			for (uint32_t idx{ 0 }; idx < count && idx < GetNumberOfListedTypes(); ++idx)
			{
				const auto parameterType = GetMissingParameterTypeAt(idx);

				SV_DUMP(
				  "%*s  - idx: %u, parameter type: %s (%u)",
				  indentation * 2,
				  "",
				  idx,
				  Parameter::ParameterTypeToString(parameterType).c_str(),
				  static_cast<uint16_t>(parameterType));
			}
			SV_DUMP("%*s</SCTP::MissingMandatoryParameterErrorCause>", indentation * 2, "");
		}

		uint32_t MissingMandatoryParameterErrorCause::GetNumberOfMissingParameters() const
		{
			return Utils::Byte::Get4Bytes(GetBuffer(), 4);
		}

		void MissingMandatoryParameterErrorCause::SetNumberOfMissingParameters(
		  uint32_t numberOfMissingParameters)
		{
			Utils::Byte::Set4Bytes(GetBuffer(), 4, numberOfMissingParameters);
		}

		Parameter::ParameterType MissingMandatoryParameterErrorCause::GetMissingParameterTypeAt(
		  uint32_t index) const
		{
			if (index >= GetNumberOfListedTypes())
			{
				return static_cast<Parameter::ParameterType>(0u);
			}

			// Types are 2 bytes each, so index 3 is read at offset 6 of the value.
			return static_cast<Parameter::ParameterType>(
			  Utils::Byte::Get2Bytes(GetVariableLengthValuePointer(), size_t{ index } * 2u));
		}

		void MissingMandatoryParameterErrorCause::AddMissingParameterType(
		  Parameter::ParameterType parameterType)
		{
			// Taken before the value grows, because the old length is the offset of the new type.
			const size_t previousValueLength = GetVariableLengthValueLength();

			// Has to come before the write, so that the 2 new bytes belong to the value by then.
			SetVariableLengthValueLength(previousValueLength + 2u);

			// After the last listed type, which is where the count points when it
			// matches the list; a count changed by SetNumberOfMissingParameters()
			// cannot send the type outside the grown value.
			Utils::Byte::Set2Bytes(
			  GetVariableLengthValuePointer(), previousValueLength, static_cast<uint16_t>(parameterType));
			// Counted again from the length, not increased by one, which also corrects a count
			// that was off: a value grown from 4 to 6 bytes gives 3.
			SetNumberOfMissingParameters(GetNumberOfListedTypes());
		}

		std::string MissingMandatoryParameterErrorCause::ContentToString() const
		{
			std::string content{ "types:[" };
			const uint32_t count = GetNumberOfMissingParameters();

			for (uint32_t idx{ 0 }; idx < count && idx < GetNumberOfListedTypes(); ++idx)
			{
				const auto parameterType = GetMissingParameterTypeAt(idx);

				if (idx > 0)
				{
					content.append(", ");
				}

				content.append(Parameter::ParameterTypeToString(parameterType))
				  .append(" (")
				  .append(std::to_string(static_cast<uint16_t>(parameterType)))
				  .append(")");
			}

			// An empty list gives "types:[]".
			return content.append("]");
		}
	} // namespace SCTP
} // namespace RTC
