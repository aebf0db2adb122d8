/*
 * Models an error cause made of a 4-byte header and the address parameter that could not be
 * resolved. The parameter stays raw: this class does not look at its type or turn it into an
 * address. Its accessors rename the variable-length value of ErrorCause, which also supplies the
 * templates for parsing, building and cloning.
 */
#ifndef SV_RTC_SCTP_UNRESOLVABLE_ADDRESS_ERROR_CAUSE_HPP
#define SV_RTC_SCTP_UNRESOLVABLE_ADDRESS_ERROR_CAUSE_HPP

#include "RTC/SCTP/packet/ErrorCause.hpp"

namespace RTC
{
	namespace SCTP
	{
		// Unresolvable Address error cause (RFC 9260 section 3.3.10.5), code 5: the
		// address parameter that could not be resolved, kept as it came.
		class UnresolvableAddressErrorCause : public ErrorCause
		{
		public:
			static constexpr ErrorCauseCode Code{ ErrorCauseCode::UNRESOLVABLE_ADDRESS };
			// Only the cause's code and length, so the parameter's own type and length are part of
			// the value.
			static constexpr size_t HeaderLength{ 4 };
			// False because the size depends on the kind of address, and a host name has no fixed
			// length.
			static constexpr bool ExactLength{ false };
			static constexpr const char* ClassName{ "UnresolvableAddressErrorCause" };

		public:
			static UnresolvableAddressErrorCause* Parse(const uint8_t* buffer, size_t bufferLength)
			{
				return ParseAs<UnresolvableAddressErrorCause>(buffer, bufferLength);
			}
			// Relies on the caller for the length field and padding instead of reading them from
			// the buffer.
			static UnresolvableAddressErrorCause* ParseStrict(
			  const uint8_t* buffer, size_t bufferLength, uint16_t lengthField, uint8_t padding)
			{
				return ParseStrictAs<UnresolvableAddressErrorCause>(
				  buffer, bufferLength, lengthField, padding);
			}
			static UnresolvableAddressErrorCause* Factory(uint8_t* buffer, size_t bufferLength)
			{
				return FactoryAs<UnresolvableAddressErrorCause>(buffer, bufferLength);
			}

		public:
			UnresolvableAddressErrorCause(const uint8_t* buffer, size_t bufferLength);
			~UnresolvableAddressErrorCause() override = default;

		public:
			void Dump(int indentation = 0) const override;
			UnresolvableAddressErrorCause* Clone(uint8_t* buffer, size_t bufferLength) const override
			{
				return CloneAs<UnresolvableAddressErrorCause>(buffer, bufferLength);
			}
			UnresolvableAddressErrorCause* SoftClone(const uint8_t* buffer) const override
			{
				return SoftCloneAs<UnresolvableAddressErrorCause>(buffer);
			}
			virtual bool HasUnresolvableAddress() const
			{
				return HasVariableLengthValue();
			}

			// Null without unresolvable address.
			const uint8_t* GetUnresolvableAddress() const
			{
				return GetVariableLengthValue();
			}

			// Includes the parameter's own header: an IPv4 address parameter counts as 8 bytes,
			// not 4.
			uint16_t GetUnresolvableAddressLength() const
			{
				return GetVariableLengthValueLength();
			}

			// A null pointer with length 0 removes the unresolvable address.
			void SetUnresolvableAddress(
			  const uint8_t* unresolvableAddress, uint16_t unresolvableAddressLength)
			{
				SetVariableLengthValue(unresolvableAddress, unresolvableAddressLength);
			}
		};
	} // namespace SCTP
} // namespace RTC

#endif
