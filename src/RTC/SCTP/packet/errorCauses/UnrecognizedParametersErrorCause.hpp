/*
 * Models an error cause made of a 4-byte header and one or more parameters behind it. They are
 * held as a single variable-length value, so this class does not tell where one ends and the next
 * begins; a reader must follow the length in each parameter. The work on the buffer is done by
 * ErrorCause.
 */
#ifndef SV_RTC_SCTP_UNRECOGNIZED_PARAMETERS_ERROR_CAUSE_HPP
#define SV_RTC_SCTP_UNRECOGNIZED_PARAMETERS_ERROR_CAUSE_HPP

#include "RTC/SCTP/packet/ErrorCause.hpp"

namespace RTC
{
	namespace SCTP
	{
		// Unrecognized Parameters error cause (RFC 9260 section 3.3.10.8), code 8:
		// the unrecognised parameters as they were received.
		class UnrecognizedParametersErrorCause : public ErrorCause
		{
		public:
			static constexpr ErrorCauseCode Code{ ErrorCauseCode::UNRECOGNIZED_PARAMETERS };
			// Code and length of the cause; the first parameter's own type and length follow at
			// offset 4.
			static constexpr size_t HeaderLength{ 4 };
			// False since neither the number nor the size of the parameters is fixed.
			static constexpr bool ExactLength{ false };
			static constexpr const char* ClassName{ "UnrecognizedParametersErrorCause" };

		public:
			static UnrecognizedParametersErrorCause* Parse(const uint8_t* buffer, size_t bufferLength)
			{
				return ParseAs<UnrecognizedParametersErrorCause>(buffer, bufferLength);
			}
			// Skips no check itself and makes none: the given length field and padding go straight
			// to the template.
			static UnrecognizedParametersErrorCause* ParseStrict(
			  const uint8_t* buffer, size_t bufferLength, uint16_t lengthField, uint8_t padding)
			{
				return ParseStrictAs<UnrecognizedParametersErrorCause>(
				  buffer, bufferLength, lengthField, padding);
			}
			static UnrecognizedParametersErrorCause* Factory(uint8_t* buffer, size_t bufferLength)
			{
				return FactoryAs<UnrecognizedParametersErrorCause>(buffer, bufferLength);
			}

		public:
			UnrecognizedParametersErrorCause(const uint8_t* buffer, size_t bufferLength);
			~UnrecognizedParametersErrorCause() override = default;

		public:
			void Dump(int indentation = 0) const override;
			UnrecognizedParametersErrorCause* Clone(uint8_t* buffer, size_t bufferLength) const override
			{
				return CloneAs<UnrecognizedParametersErrorCause>(buffer, bufferLength);
			}
			UnrecognizedParametersErrorCause* SoftClone(const uint8_t* buffer) const override
			{
				return SoftCloneAs<UnrecognizedParametersErrorCause>(buffer);
			}
			virtual bool HasUnrecognizedParameters() const
			{
				return HasVariableLengthValue();
			}

			// Null without unrecognized parameters.
			const uint8_t* GetUnrecognizedParameters() const
			{
				return GetVariableLengthValue();
			}

			// Total for all the parameters together, so it is the bound for walking them from
			// GetUnrecognizedParameters.
			uint16_t GetUnrecognizedParametersLength() const
			{
				return GetVariableLengthValueLength();
			}

			// A null pointer with length 0 removes the unrecognized parameters.
			void SetUnrecognizedParameters(
			  const uint8_t* unrecognizedParameters, uint16_t unrecognizedParametersLength)
			{
				SetVariableLengthValue(unrecognizedParameters, unrecognizedParametersLength);
			}
		};
	} // namespace SCTP
} // namespace RTC

#endif
