// Stores, clears and prints the 16 address bytes that follow the type and length in the wrapped
// buffer.
#define SV_CLASS "RTC::SCTP::IPv6AddressParameter"

#include "RTC/SCTP/packet/parameters/IPv6AddressParameter.hpp"
#include "Logger.hpp"
#include <uv.h>
#include <cstring>

namespace RTC
{
	namespace SCTP
	{
		IPv6AddressParameter::IPv6AddressParameter(const uint8_t* buffer, size_t bufferLength)
		  : Parameter(buffer, bufferLength)
		{
			SetLength(HeaderLength);
		}

		void IPv6AddressParameter::Dump(int indentation) const
		{
			SV_DUMP("%*s<SCTP::IPv6AddressParameter>", indentation * 2, "");
			DumpCommon(indentation);
			// Sized for the longest IPv6 text with its terminator, and zero-filled so that
			// printing it is well defined even if the conversion writes nothing.
			char address[INET6_ADDRSTRLEN]{};

			uv_inet_ntop(AF_INET6, GetIPv6Address(), address, sizeof(address));

			SV_DUMP("%*s  ipv6 address: %s", indentation * 2, "", address);
			SV_DUMP("%*s</SCTP::IPv6AddressParameter>", indentation * 2, "");
		}

		void IPv6AddressParameter::SetIPv6Address(const uint8_t* address)
		{
			// Copies exactly 16 bytes, so address must not be null.
			std::memcpy(GetBuffer() + 4, address, 16);
		}

		void IPv6AddressParameter::ResetIPv6Address()
		{
			std::memset(GetBuffer() + 4, 0, 16);
		}
	} // namespace SCTP
} // namespace RTC
