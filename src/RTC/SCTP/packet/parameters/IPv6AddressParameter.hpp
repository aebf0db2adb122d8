/*
 * Describes a fixed 20-byte parameter that carries one IPv6 address. It follows the pattern of the
 * IPv4 class with a longer value: raw bytes in the buffer, accessors at offset 4, and inherited
 * templates for parsing, building and cloning.
 */
#ifndef SV_RTC_SCTP_IPV6_ADDRESS_PARAMETER_HPP
#define SV_RTC_SCTP_IPV6_ADDRESS_PARAMETER_HPP

#include "RTC/SCTP/packet/Parameter.hpp"

namespace RTC
{
	namespace SCTP
	{
		// IPv6 Address parameter (RFC 9260 section 3.3.2.1), type 6: the sender's
		// IPv6 address in network order.
		class IPv6AddressParameter : public Parameter
		{
		public:
			static constexpr ParameterType Type{ ParameterType::IPV6_ADDRESS };
			// 4 bytes of type and length plus the 16 address bytes.
			static constexpr size_t HeaderLength{ 20 };
			// The address has one size, so a well-formed length field is 20.
			static constexpr bool ExactLength{ true };
			static constexpr const char* ClassName{ "IPv6AddressParameter" };

		public:
			static IPv6AddressParameter* Parse(const uint8_t* buffer, size_t bufferLength)
			{
				return ParseAs<IPv6AddressParameter>(buffer, bufferLength);
			}
			static IPv6AddressParameter* ParseStrict(
			  const uint8_t* buffer, size_t bufferLength, uint16_t lengthField, uint8_t padding)
			{
				return ParseStrictAs<IPv6AddressParameter>(buffer, bufferLength, lengthField, padding);
			}
			static IPv6AddressParameter* Factory(uint8_t* buffer, size_t bufferLength)
			{
				return FactoryAs<IPv6AddressParameter>(buffer, bufferLength);
			}

		public:
			IPv6AddressParameter(const uint8_t* buffer, size_t bufferLength);
			~IPv6AddressParameter() override = default;

		public:
			void Dump(int indentation = 0) const override;
			IPv6AddressParameter* Clone(uint8_t* buffer, size_t bufferLength) const override
			{
				return CloneAs<IPv6AddressParameter>(buffer, bufferLength);
			}
			IPv6AddressParameter* SoftClone(const uint8_t* buffer) const override
			{
				return SoftCloneAs<IPv6AddressParameter>(buffer);
			}
			// Reports 20 to code that holds a plain Parameter pointer.
			size_t GetHeaderLength() const override
			{
				return HeaderLength;
			}
			// The 16 address bytes in network order.
			const uint8_t* GetIPv6Address() const
			{
				// Points into the buffer, not to a copy, so it must not outlive that memory.
				return GetBuffer() + 4;
			}

			void SetIPv6Address(const uint8_t* address);

			// Leaves the all-zero address, written ::, and keeps the length of 20.
			void ResetIPv6Address();
		};
	} // namespace SCTP
} // namespace RTC

#endif
