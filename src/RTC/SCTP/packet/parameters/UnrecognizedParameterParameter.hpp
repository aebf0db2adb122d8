/*
 * Presents the parameter that carries back another, unknown parameter as one opaque run of bytes.
 * Parsing, creation and cloning pass this class to templates of the Parameter base, and the
 * accessors forward to the base's variable-length value, so the class adds no data members of its
 * own. What is carried is not parsed or checked here.
 */
#ifndef SV_RTC_SCTP_UNRECOGNIZED_PARAMETER_PARAMETER_HPP
#define SV_RTC_SCTP_UNRECOGNIZED_PARAMETER_PARAMETER_HPP

#include "RTC/SCTP/packet/Parameter.hpp"

namespace RTC
{
	namespace SCTP
	{
		// Unrecognized Parameter parameter (RFC 9260 section 3.3.3), type 8: the
		// bytes of a parameter that the peer did not recognise, header included.
		class UnrecognizedParameterParameter : public Parameter
		{
		public:
			static constexpr ParameterType Type{ ParameterType::UNRECOGNIZED_PARAMETER };
			// Type and length take two bytes each, so the carried parameter starts at offset 4.
			static constexpr size_t HeaderLength{ 4 };
			static constexpr bool ExactLength{ false };
			static constexpr const char* ClassName{ "UnrecognizedParameterParameter" };

		public:
			static UnrecognizedParameterParameter* Parse(const uint8_t* buffer, size_t bufferLength)
			{
				return ParseAs<UnrecognizedParameterParameter>(buffer, bufferLength);
			}
			static UnrecognizedParameterParameter* ParseStrict(
			  const uint8_t* buffer, size_t bufferLength, uint16_t lengthField, uint8_t padding)
			{
				return ParseStrictAs<UnrecognizedParameterParameter>(
				  buffer, bufferLength, lengthField, padding);
			}
			static UnrecognizedParameterParameter* Factory(uint8_t* buffer, size_t bufferLength)
			{
				return FactoryAs<UnrecognizedParameterParameter>(buffer, bufferLength);
			}

		public:
			UnrecognizedParameterParameter(const uint8_t* buffer, size_t bufferLength);
			~UnrecognizedParameterParameter() override = default;

		public:
			void Dump(int indentation = 0) const override;
			UnrecognizedParameterParameter* Clone(uint8_t* buffer, size_t bufferLength) const override
			{
				return CloneAs<UnrecognizedParameterParameter>(buffer, bufferLength);
			}
			UnrecognizedParameterParameter* SoftClone(const uint8_t* buffer) const override
			{
				return SoftCloneAs<UnrecognizedParameterParameter>(buffer);
			}
			// Derived from the value held by the base, so there is no flag that the setter would
			// have to keep in step.
			virtual bool HasUnrecognizedParameter() const
			{
				return HasVariableLengthValue();
			}

			// Null without unrecognizedParameter.
			const uint8_t* GetUnrecognizedParameter() const
			{
				return GetVariableLengthValue();
			}

			// The carried parameter's own header counts as value: one made of 4 header bytes and 4
			// value bytes gives 8, not 4.
			uint16_t GetUnrecognizedParameterLength() const
			{
				return GetVariableLengthValueLength();
			}

			// A null pointer with length 0 removes the unrecognizedParameter.
			void SetUnrecognizedParameter(
			  const uint8_t* unrecognizedParameter, uint16_t unrecognizedParameterLength)
			{
				SetVariableLengthValue(unrecognizedParameter, unrecognizedParameterLength);
			}
		};
	} // namespace SCTP
} // namespace RTC

#endif
