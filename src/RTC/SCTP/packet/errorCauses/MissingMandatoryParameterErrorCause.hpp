#ifndef SV_RTC_SCTP_MISSING_MANDATORY_PARAMETER_ERROR_CAUSE_HPP
#define SV_RTC_SCTP_MISSING_MANDATORY_PARAMETER_ERROR_CAUSE_HPP

#include "RTC/SCTP/packet/ErrorCause.hpp"
#include "RTC/SCTP/packet/Parameter.hpp"
#include <string>

namespace RTC
{
	namespace SCTP
	{
		// Missing Mandatory Parameter error cause (RFC 9260 section 3.3.10.2), code
		// 2: a 32-bit count followed by the 16-bit types of the missing parameters.
		class MissingMandatoryParameterErrorCause : public ErrorCause
		{
		public:
			static constexpr ErrorCauseCode Code{ ErrorCauseCode::MISSING_MANDATORY_PARAMETER };
			static constexpr size_t HeaderLength{ 8 };
			static constexpr bool ExactLength{ false };
			static constexpr const char* ClassName{ "MissingMandatoryParameterErrorCause" };

		public:
			static MissingMandatoryParameterErrorCause* Parse(const uint8_t* buffer, size_t bufferLength)
			{
				return ParseAs<MissingMandatoryParameterErrorCause>(buffer, bufferLength);
			}
			static MissingMandatoryParameterErrorCause* ParseStrict(
			  const uint8_t* buffer, size_t bufferLength, uint16_t lengthField, uint8_t padding)
			{
				return ParseStrictAs<MissingMandatoryParameterErrorCause>(
				  buffer, bufferLength, lengthField, padding, HasMatchingCount);
			}
			static MissingMandatoryParameterErrorCause* Factory(uint8_t* buffer, size_t bufferLength)
			{
				return FactoryAs<MissingMandatoryParameterErrorCause>(buffer, bufferLength);
			}

		public:
			MissingMandatoryParameterErrorCause(const uint8_t* buffer, size_t bufferLength);
			~MissingMandatoryParameterErrorCause() override = default;

		public:
			void Dump(int indentation = 0) const override;
			MissingMandatoryParameterErrorCause* Clone(uint8_t* buffer, size_t bufferLength) const override
			{
				return CloneAs<MissingMandatoryParameterErrorCause>(buffer, bufferLength);
			}
			MissingMandatoryParameterErrorCause* SoftClone(const uint8_t* buffer) const override
			{
				return SoftCloneAs<MissingMandatoryParameterErrorCause>(buffer);
			}
			size_t GetHeaderLength() const override
			{
				return HeaderLength;
			}
			uint32_t GetNumberOfMissingParameters() const;

			// Writes the count field alone (the listed types stay as they are).
			void SetNumberOfMissingParameters(uint32_t numberOfMissingParameters);

			// The index should be below the count; an index beyond the listed types
			// reads as type 0 instead of reading outside the cause.
			Parameter::ParameterType GetMissingParameterTypeAt(uint32_t index) const;

			// Appends the type after the listed ones and sets the count to the number
			// of listed types. Fails, leaving the cause as it was, when the buffer or
			// the 65535 limit is reached.
			void AddMissingParameterType(Parameter::ParameterType parameterType);

		protected:
			static bool HasMatchingCount(const MissingMandatoryParameterErrorCause* errorCause);
			std::string ContentToString() const final;

		private:
			// The types actually listed, whatever the count field says.
			uint32_t GetNumberOfListedTypes() const
			{
				return GetVariableLengthValueLength() / 2u;
			}
		};
	} // namespace SCTP
} // namespace RTC

#endif
