/*
 * Declares a parameter whose value is a growing list of 16-bit entries, with static functions that
 * parse or build it through the shared templates. A list being built starts empty and is extended
 * with AddAddressType(); a parsed one is read by index, up to GetNumberOfAddressTypes().
 */
#ifndef SV_RTC_SCTP_SUPPORTED_ADDRESS_TYPES_PARAMETER_HPP
#define SV_RTC_SCTP_SUPPORTED_ADDRESS_TYPES_PARAMETER_HPP

#include "RTC/SCTP/packet/Parameter.hpp"

namespace RTC
{
	namespace SCTP
	{
		// Supported Address Types parameter (RFC 9260 section 3.3.2.1), type 12: a
		// list of 16-bit address types (parameter types of address parameters).
		class SupportedAddressTypesParameter : public Parameter
		{
		public:
			static constexpr ParameterType Type{ ParameterType::SUPPORTED_ADDRESS_TYPES };
			// Type and length fields only; the first address type is at byte 4.
			static constexpr size_t HeaderLength{ 4 };
			static constexpr bool ExactLength{ false };
			static constexpr const char* ClassName{ "SupportedAddressTypesParameter" };

		public:
			static SupportedAddressTypesParameter* Parse(const uint8_t* buffer, size_t bufferLength)
			{
				return ParseAs<SupportedAddressTypesParameter>(buffer, bufferLength);
			}
			// For a caller that has already taken the length field and the padding from the
			// header.
			static SupportedAddressTypesParameter* ParseStrict(
			  const uint8_t* buffer, size_t bufferLength, uint16_t lengthField, uint8_t padding)
			{
				return ParseStrictAs<SupportedAddressTypesParameter>(
				  buffer, bufferLength, lengthField, padding, IsLengthFieldEven);
			}
			// Takes a writable buffer, unlike the parse functions, because the parameter is built
			// in it.
			static SupportedAddressTypesParameter* Factory(uint8_t* buffer, size_t bufferLength)
			{
				return FactoryAs<SupportedAddressTypesParameter>(buffer, bufferLength);
			}

		public:
			SupportedAddressTypesParameter(const uint8_t* buffer, size_t bufferLength);
			~SupportedAddressTypesParameter() override = default;

		public:
			void Dump(int indentation = 0) const override;
			// The narrower return type spares a caller that holds this class a cast.
			SupportedAddressTypesParameter* Clone(uint8_t* buffer, size_t bufferLength) const override
			{
				return CloneAs<SupportedAddressTypesParameter>(buffer, bufferLength);
			}
			SupportedAddressTypesParameter* SoftClone(const uint8_t* buffer) const override
			{
				return SoftCloneAs<SupportedAddressTypesParameter>(buffer);
			}
			uint16_t GetNumberOfAddressTypes() const
			{
				// Two bytes per type: a length field of 10 means 6 value bytes and so 3 types.
				return GetVariableLengthValueLength() / 2;
			}

			// The index must be below the number of address types.
			uint16_t GetAddressTypeAt(uint16_t index) const;

			// Appends without looking for duplicates, so a type added twice is listed twice.
			void AddAddressType(uint16_t addressType);

		protected:
			// Static and taking a pointer, so that ParseStrict() can pass it on as the extra
			// check.
			static bool IsLengthFieldEven(const SupportedAddressTypesParameter* parameter);
		};
	} // namespace SCTP
} // namespace RTC

#endif
