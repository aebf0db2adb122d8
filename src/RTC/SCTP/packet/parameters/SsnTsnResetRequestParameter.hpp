/*
 * Binds the SSN/TSN reset request to the shared templates that parse, build and clone parameters.
 * The sequence number accessors are inherited as public methods, while the stream identifier
 * helpers of the base stay protected, since this request has no such list.
 */
#ifndef SV_RTC_SCTP_SSN_TSN_RESET_REQUEST_PARAMETER_HPP
#define SV_RTC_SCTP_SSN_TSN_RESET_REQUEST_PARAMETER_HPP

#include "RTC/SCTP/packet/parameters/StreamResetRequestParameter.hpp"

namespace RTC
{
	namespace SCTP
	{
		// SSN/TSN Reset Request parameter (RFC 6525 section 4.3), type 15.
		class SsnTsnResetRequestParameter : public StreamResetRequestParameter
		{
		public:
			static constexpr ParameterType Type{ ParameterType::SSN_TSN_RESET_REQUEST };
			// 4 bytes of type and length, then the 4-byte request sequence number.
			static constexpr size_t HeaderLength{ 8 };
			static constexpr bool ExactLength{ true };
			static constexpr const char* ClassName{ "SsnTsnResetRequestParameter" };

		public:
			static SsnTsnResetRequestParameter* Parse(const uint8_t* buffer, size_t bufferLength)
			{
				return ParseAs<SsnTsnResetRequestParameter>(buffer, bufferLength);
			}
			static SsnTsnResetRequestParameter* ParseStrict(
			  const uint8_t* buffer, size_t bufferLength, uint16_t lengthField, uint8_t padding)
			{
				// No extra check is passed, as the class has no length rule beyond its constants.
				return ParseStrictAs<SsnTsnResetRequestParameter>(buffer, bufferLength, lengthField, padding);
			}
			static SsnTsnResetRequestParameter* Factory(uint8_t* buffer, size_t bufferLength)
			{
				return FactoryAs<SsnTsnResetRequestParameter>(buffer, bufferLength);
			}

		public:
			SsnTsnResetRequestParameter(const uint8_t* buffer, size_t bufferLength);
			~SsnTsnResetRequestParameter() override = default;

		public:
			void Dump(int indentation = 0) const override;
			SsnTsnResetRequestParameter* Clone(uint8_t* buffer, size_t bufferLength) const override
			{
				return CloneAs<SsnTsnResetRequestParameter>(buffer, bufferLength);
			}
			SsnTsnResetRequestParameter* SoftClone(const uint8_t* buffer) const override
			{
				return SoftCloneAs<SsnTsnResetRequestParameter>(buffer);
			}
			// Gives the fixed size to code that holds only a base pointer and cannot name the
			// constant.
			size_t GetHeaderLength() const override
			{
				return HeaderLength;
			}
		};
	} // namespace SCTP
} // namespace RTC

#endif
