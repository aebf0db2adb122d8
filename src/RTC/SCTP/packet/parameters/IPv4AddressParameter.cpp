// Stores, clears and prints the 4 address bytes that follow the type and length in the wrapped
// buffer.
#define SV_CLASS "RTC::SCTP::IPv4AddressParameter"

#include "RTC/SCTP/packet/parameters/IPv4AddressParameter.hpp"
#include "Logger.hpp"
#include <uv.h>
#include <cstring>

namespace RTC
{
	namespace SCTP
	{
		IPv4AddressParameter::IPv4AddressParameter(const uint8_t* buffer, size_t bufferLength)
		  : Parameter(buffer, bufferLength)
		{
			SetLength(HeaderLength);
		}

		void IPv4AddressParameter::Dump(int indentation) const
		{
			SV_DUMP("%*s<SCTP::IPv4AddressParameter>", indentation * 2, "");
			DumpCommon(indentation);
			char address[INET_ADDRSTRLEN]{};

			uv_inet_ntop(AF_INET, GetIPv4Address(), address, sizeof(address));

			SV_DUMP("%*s  ipv4 address: %s", indentation * 2, "", address);
			SV_DUMP("%*s</SCTP::IPv4AddressParameter>", indentation * 2, "");
		}

		void IPv4AddressParameter::SetIPv4Address(const uint8_t* address)
		{
			// Copies exactly 4 bytes, so address must not be null.
			std::memcpy(GetBuffer() + 4, address, 4);
		}

		void IPv4AddressParameter::ResetIPv4Address()
		{
			std::memset(GetBuffer() + 4, 0, 4);
		}
	} // namespace SCTP
} // namespace RTC
