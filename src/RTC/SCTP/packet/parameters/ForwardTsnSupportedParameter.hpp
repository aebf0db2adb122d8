/*
 * Describes a parameter that consists of its 4-byte header and nothing else, so there are no
 * accessors for a value. Finding an object of this class among the parsed parameters is the whole
 * message. Parsing, building and cloning use the inherited templates.
 */
#ifndef SV_RTC_SCTP_FORWARD_TSN_SUPPORTED_PARAMETER_HPP
#define SV_RTC_SCTP_FORWARD_TSN_SUPPORTED_PARAMETER_HPP

#include "RTC/SCTP/packet/Parameter.hpp"

namespace RTC
{
	namespace SCTP
	{
		// Forward-TSN-Supported parameter (RFC 3758 section 3.1), type 0xC000: its
		// presence announces partial reliability; it has no value.
		class ForwardTsnSupportedParameter : public Parameter
		{
		public:
			static constexpr ParameterType Type{ ParameterType::FORWARD_TSN_SUPPORTED };
			// The 2-byte type plus the 2-byte length; GetHeaderLength is not overridden, so the
			// inherited version answers for it.
			static constexpr size_t HeaderLength{ 4 };
			// Nothing may follow the header, so the length field of a well-formed parameter is 4.
			static constexpr bool ExactLength{ true };
			static constexpr const char* ClassName{ "ForwardTsnSupportedParameter" };

		public:
			static ForwardTsnSupportedParameter* Parse(const uint8_t* buffer, size_t bufferLength)
			{
				return ParseAs<ForwardTsnSupportedParameter>(buffer, bufferLength);
			}
			static ForwardTsnSupportedParameter* ParseStrict(
			  const uint8_t* buffer, size_t bufferLength, uint16_t lengthField, uint8_t padding)
			{
				return ParseStrictAs<ForwardTsnSupportedParameter>(
				  buffer, bufferLength, lengthField, padding);
			}
			static ForwardTsnSupportedParameter* Factory(uint8_t* buffer, size_t bufferLength)
			{
				return FactoryAs<ForwardTsnSupportedParameter>(buffer, bufferLength);
			}

		public:
			ForwardTsnSupportedParameter(const uint8_t* buffer, size_t bufferLength);
			~ForwardTsnSupportedParameter() override = default;

		public:
			void Dump(int indentation = 0) const override;
			ForwardTsnSupportedParameter* Clone(uint8_t* buffer, size_t bufferLength) const override
			{
				return CloneAs<ForwardTsnSupportedParameter>(buffer, bufferLength);
			}
			// Without a length argument, the caller has to know that the buffer holds these 4
			// bytes.
			ForwardTsnSupportedParameter* SoftClone(const uint8_t* buffer) const override
			{
				return SoftCloneAs<ForwardTsnSupportedParameter>(buffer);
			}
		};
	} // namespace SCTP
} // namespace RTC

#endif
