/*
 * Models an error cause that carries no data beyond its code and length. The class therefore has
 * no accessors, and only names its constants and passes parsing, building and cloning on to
 * ErrorCause templates. It leaves GetHeaderLength and ContentToString as inherited.
 */
#ifndef SV_RTC_SCTP_OUT_OF_RESOURCE_ERROR_CAUSE_HPP
#define SV_RTC_SCTP_OUT_OF_RESOURCE_ERROR_CAUSE_HPP

#include "RTC/SCTP/packet/ErrorCause.hpp"

namespace RTC
{
	namespace SCTP
	{
		// Out of Resource error cause (RFC 9260 section 3.3.10.4), code 4; no value.
		class OutOfResourceErrorCause : public ErrorCause
		{
		public:
			static constexpr ErrorCauseCode Code{ ErrorCauseCode::OUT_OF_RESOURCE };
			// 2 bytes of code and 2 bytes of length, which together are the whole cause.
			static constexpr size_t HeaderLength{ 4 };
			// True as there is no value, so 4 is the one size this cause has.
			static constexpr bool ExactLength{ true };
			static constexpr const char* ClassName{ "OutOfResourceErrorCause" };

		public:
			static OutOfResourceErrorCause* Parse(const uint8_t* buffer, size_t bufferLength)
			{
				return ParseAs<OutOfResourceErrorCause>(buffer, bufferLength);
			}
			// The length field and padding come in as arguments, already worked out by the caller.
			static OutOfResourceErrorCause* ParseStrict(
			  const uint8_t* buffer, size_t bufferLength, uint16_t lengthField, uint8_t padding)
			{
				return ParseStrictAs<OutOfResourceErrorCause>(buffer, bufferLength, lengthField, padding);
			}
			static OutOfResourceErrorCause* Factory(uint8_t* buffer, size_t bufferLength)
			{
				return FactoryAs<OutOfResourceErrorCause>(buffer, bufferLength);
			}

		public:
			OutOfResourceErrorCause(const uint8_t* buffer, size_t bufferLength);
			~OutOfResourceErrorCause() override = default;

		public:
			void Dump(int indentation = 0) const override;
			OutOfResourceErrorCause* Clone(uint8_t* buffer, size_t bufferLength) const override
			{
				return CloneAs<OutOfResourceErrorCause>(buffer, bufferLength);
			}
			OutOfResourceErrorCause* SoftClone(const uint8_t* buffer) const override
			{
				return SoftCloneAs<OutOfResourceErrorCause>(buffer);
			}
		};
	} // namespace SCTP
} // namespace RTC

#endif
