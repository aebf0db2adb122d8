/*
 * Describes a fixed 8-byte parameter that carries one IPv4 address. The address is kept as raw
 * bytes in the buffer, with no conversion to an integer, so it can go to and from socket
 * structures unchanged. Parsing, building and cloning use the inherited templates.
 */
#ifndef SV_RTC_SCTP_IPV4_ADDRESS_PARAMETER_HPP
#define SV_RTC_SCTP_IPV4_ADDRESS_PARAMETER_HPP

#include "RTC/SCTP/packet/Parameter.hpp"

namespace RTC
{
	namespace SCTP
	{
		// IPv4 Address parameter (RFC 9260 section 3.3.2.1), type 5: the sender's
		// IPv4 address in network order.
		class IPv4AddressParameter : public Parameter
		{
		public:
			static constexpr ParameterType Type{ ParameterType::IPV4_ADDRESS };
			// 4 bytes of type and length plus the 4 address bytes.
			static constexpr size_t HeaderLength{ 8 };
			static constexpr bool ExactLength{ true };
			static constexpr const char* ClassName{ "IPv4AddressParameter" };

		public:
			static IPv4AddressParameter* Parse(const uint8_t* buffer, size_t bufferLength)
			{
				return ParseAs<IPv4AddressParameter>(buffer, bufferLength);
			}
			static IPv4AddressParameter* ParseStrict(
			  const uint8_t* buffer, size_t bufferLength, uint16_t lengthField, uint8_t padding)
			{
				return ParseStrictAs<IPv4AddressParameter>(buffer, bufferLength, lengthField, padding);
			}
			static IPv4AddressParameter* Factory(uint8_t* buffer, size_t bufferLength)
			{
				return FactoryAs<IPv4AddressParameter>(buffer, bufferLength);
			}

		public:
			IPv4AddressParameter(const uint8_t* buffer, size_t bufferLength);
			~IPv4AddressParameter() override = default;

		public:
			void Dump(int indentation = 0) const override;
			IPv4AddressParameter* Clone(uint8_t* buffer, size_t bufferLength) const override
			{
				return CloneAs<IPv4AddressParameter>(buffer, bufferLength);
			}
			IPv4AddressParameter* SoftClone(const uint8_t* buffer) const override
			{
				return SoftCloneAs<IPv4AddressParameter>(buffer);
			}
			// Reports 8 to code that holds a plain Parameter pointer.
			size_t GetHeaderLength() const override
			{
				return HeaderLength;
			}
			// The 4 address bytes in network order.
			const uint8_t* GetIPv4Address() const
			{
				// Points into the buffer itself: it is valid as long as that memory is, and a
				// later SetIPv4Address shows through it.
				return GetBuffer() + 4;
			}

			void SetIPv4Address(const uint8_t* address);

			void ResetIPv4Address();
		};
	} // namespace SCTP
} // namespace RTC

#endif
