/*
 * Gives error cause code 7 its class. It says that a mandatory parameter was invalid but has no
 * field to tell which one, so it offers no accessors. Parsing, building and cloning go to the
 * templates of ErrorCause with this class as argument.
 */
#ifndef SV_RTC_SCTP_INVALID_MANDATORY_PARAMETER_ERROR_CAUSE_HPP
#define SV_RTC_SCTP_INVALID_MANDATORY_PARAMETER_ERROR_CAUSE_HPP

#include "RTC/SCTP/packet/ErrorCause.hpp"

namespace RTC
{
	namespace SCTP
	{
		// Invalid Mandatory Parameter error cause (RFC 9260 section 3.3.10.7), code
		// 7; no value.
		class InvalidMandatoryParameterErrorCause : public ErrorCause
		{
		public:
			static constexpr ErrorCauseCode Code{ ErrorCauseCode::INVALID_MANDATORY_PARAMETER };
			static constexpr size_t HeaderLength{ 4 };
			// An exact length, not a minimum: nothing follows the 4 header bytes.
			static constexpr bool ExactLength{ true };
			static constexpr const char* ClassName{ "InvalidMandatoryParameterErrorCause" };

		public:
			static InvalidMandatoryParameterErrorCause* Parse(const uint8_t* buffer, size_t bufferLength)
			{
				return ParseAs<InvalidMandatoryParameterErrorCause>(buffer, bufferLength);
			}
			// Used by ErrorCause::ParseStrictAnyCode(), which already has the length field and
			// padding and passes them on.
			static InvalidMandatoryParameterErrorCause* ParseStrict(
			  const uint8_t* buffer, size_t bufferLength, uint16_t lengthField, uint8_t padding)
			{
				return ParseStrictAs<InvalidMandatoryParameterErrorCause>(
				  buffer, bufferLength, lengthField, padding);
			}
			static InvalidMandatoryParameterErrorCause* Factory(uint8_t* buffer, size_t bufferLength)
			{
				return FactoryAs<InvalidMandatoryParameterErrorCause>(buffer, bufferLength);
			}

		public:
			// Sets the length to 4, the whole of the cause, so a newly built one needs no further
			// setter.
			InvalidMandatoryParameterErrorCause(const uint8_t* buffer, size_t bufferLength);
			~InvalidMandatoryParameterErrorCause() override = default;

		public:
			void Dump(int indentation = 0) const override;
			InvalidMandatoryParameterErrorCause* Clone(uint8_t* buffer, size_t bufferLength) const override
			{
				return CloneAs<InvalidMandatoryParameterErrorCause>(buffer, bufferLength);
			}
			InvalidMandatoryParameterErrorCause* SoftClone(const uint8_t* buffer) const override
			{
				return SoftCloneAs<InvalidMandatoryParameterErrorCause>(buffer);
			}
		};
	} // namespace SCTP
} // namespace RTC

#endif
