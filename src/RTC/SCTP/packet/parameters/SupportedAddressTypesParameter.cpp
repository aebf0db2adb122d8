// Treats the parameter value as an array of 16-bit address types kept in the buffer. There is no
// separate counter: the number of entries and the place of a new one both follow from the value
// length. Strict parsing refuses an odd length, so a received list holds whole entries only.
#define SV_CLASS "RTC::SCTP::SupportedAddressTypesParameter"

#include "RTC/SCTP/packet/parameters/SupportedAddressTypesParameter.hpp"
#include "Logger.hpp"
#include "Utils.hpp"

namespace RTC
{
	namespace SCTP
	{
		/* Class methods. */

		bool SupportedAddressTypesParameter::IsLengthFieldEven(
		  const SupportedAddressTypesParameter* parameter)
		{
			// The length field counts the 4-byte header too; as 4 is even, the test holds for the
			// list itself. Two types give 8, which passes, while 7 is refused.
			if (parameter->GetLengthField() % 2 != 0)
			{
				SV_WARN_TAG(sctp, "wrong length value (not even)");

				return false;
			}

			return true;
		}

		/* Instance methods. */

		SupportedAddressTypesParameter::SupportedAddressTypesParameter(
		  const uint8_t* buffer, size_t bufferLength)
		  : Parameter(buffer, bufferLength)
		{
			// Header only, so the list starts empty.
			SetLength(HeaderLength);
		}

		void SupportedAddressTypesParameter::Dump(int indentation) const
		{
			SV_DUMP("%*s<SCTP::SupportedAddressTypesParameter>", indentation * 2, "");
			DumpCommon(indentation);
			SV_DUMP("%*s  number of address types: %u", indentation * 2, "", GetNumberOfAddressTypes());

			for (uint16_t idx{ 0 }; idx < GetNumberOfAddressTypes(); ++idx)
			{
				SV_DUMP("%*s  - idx: %u, address type: %u", indentation * 2, "", idx, GetAddressTypeAt(idx));
			}
			SV_DUMP("%*s</SCTP::SupportedAddressTypesParameter>", indentation * 2, "");
		}

		uint16_t SupportedAddressTypesParameter::GetAddressTypeAt(uint16_t index) const
		{
			// Entry 3 is at value bytes 6 and 7. The index is not checked here; Dump() keeps it in
			// range through its loop bound.
			return Utils::Byte::Get2Bytes(GetVariableLengthValuePointer(), size_t{ index } * 2u);
		}

		void SupportedAddressTypesParameter::AddAddressType(uint16_t addressType)
		{
			// The old length is the offset of the new entry, so it is read before the resize
			// changes it.
			const size_t previousValueLength = GetVariableLengthValueLength();

			SetVariableLengthValueLength(previousValueLength + 2u);

			// A received list of odd length is refused, so the value length is
			// even here; rounding down keeps the types aligned in any case.
			Utils::Byte::Set2Bytes(
			  GetVariableLengthValuePointer(), previousValueLength & ~size_t{ 1u }, addressType);
		}
	} // namespace SCTP
} // namespace RTC
