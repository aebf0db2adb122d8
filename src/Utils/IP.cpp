// Classifies, prints and normalizes IP addresses on top of libuv's conversion functions. Text is
// judged by GetFamily() first, which tells IPv4, IPv6 and neither apart; NormalizeIp() then parses
// it into a socket address and prints it back, so that different spellings of one address end up
// as the same text. The functions taking a sockaddr choose the structure to read by its family
// field and abort on any family but the two IP ones.
#define SV_CLASS "Utils::IP"

#include "Logger.hpp"
#include "SolvarienError.hpp"
#include "Utils.hpp"
#include <netinet/in.h>
#include <sys/socket.h>
#include <uv.h>

namespace
{
	// Longest text form of an address: an IPv6 address with an IPv4 tail.
	constexpr size_t MaxIpLength{ 45 };
	// INET6_ADDRSTRLEN: the text plus its terminating NUL.
	constexpr size_t IpBufferLength{ MaxIpLength + 1 };
} // namespace

namespace Utils
{
	int IP::GetFamily(const std::string& ip)
	{
		// The parser reads up to the first NUL: a text with one inside would
		// be judged by its prefix only.
		if (ip.size() > MaxIpLength || ip.find('\0') != std::string::npos)
		{
			return 0;
		}

		// Sized for the 16 bytes of IPv6; an IPv4 parse fills only the first 4. The bytes are
		// dropped, as only the success of the parse matters.
		uint8_t addr[sizeof(struct in6_addr)];

		if (uv_inet_pton(AF_INET, ip.c_str(), addr) == 0)
		{
			return AF_INET;
		}
		else if (uv_inet_pton(AF_INET6, ip.c_str(), addr) == 0)
		{
			return AF_INET6;
		}
		else
		{
			return 0;
		}
	}

	void IP::GetAddressInfo(const struct sockaddr* addr, int& family, std::string& ip, uint16_t& port)
	{
		char ipBuffer[IpBufferLength]{};
		int err;

		switch (addr->sa_family)
		{
			case AF_INET:
			{
				const auto* addr4 = reinterpret_cast<const struct sockaddr_in*>(addr);

				err = uv_inet_ntop(AF_INET, &addr4->sin_addr, ipBuffer, sizeof(ipBuffer));

				SV_ASSERT(err == 0, "uv_inet_ntop() failed: %s", uv_strerror(err));

				port = ntohs(addr4->sin_port);

				break;
			}

			case AF_INET6:
			{
				const auto* addr6 = reinterpret_cast<const struct sockaddr_in6*>(addr);

				err = uv_inet_ntop(AF_INET6, &addr6->sin6_addr, ipBuffer, sizeof(ipBuffer));

				SV_ASSERT(err == 0, "uv_inet_ntop() failed: %s", uv_strerror(err));

				port = ntohs(addr6->sin6_port);

				break;
			}

			default:
			{
				SV_ABORT("unknown network family: %d", static_cast<int>(addr->sa_family));
			}
		}

		family = addr->sa_family;
		ip.assign(ipBuffer);
	}

	size_t IP::GetAddressLen(const struct sockaddr* addr)
	{
		switch (addr->sa_family)
		{
			case AF_INET:
			{
				return sizeof(struct sockaddr_in);
			}

			case AF_INET6:
			{
				return sizeof(struct sockaddr_in6);
			}

			default:
			{
				SV_ABORT("unknown network family: %d", static_cast<int>(addr->sa_family));
			}
		}
	}

	// Rewrites the argument in place and returns a copy of it: "2001:DB8:0:0:0:0:0:1" becomes
	// "2001:db8::1". The argument is assigned only at the end, so it keeps its old text when this
	// throws.
	std::string IP::NormalizeIp(std::string& ip)
	{
		char ipBuffer[IpBufferLength]{};
		int err;

		switch (IP::GetFamily(ip))
		{
			case AF_INET:
			{
				struct sockaddr_in addr4{};

				// Port 0 is a filler: uv_ip4_name() prints the address alone.
				err = uv_ip4_addr(ip.c_str(), 0, &addr4);

				if (err != 0)
				{
					SV_THROW_TYPE_ERROR("uv_ip4_addr() failed [ip:'%s']: %s", ip.c_str(), uv_strerror(err));
				}

				err = uv_ip4_name(&addr4, ipBuffer, sizeof(ipBuffer));

				if (err != 0)
				{
					SV_THROW_TYPE_ERROR("uv_ipv4_name() failed [ip:'%s']: %s", ip.c_str(), uv_strerror(err));
				}

				break;
			}

			case AF_INET6:
			{
				struct sockaddr_in6 addr6{};

				err = uv_ip6_addr(ip.c_str(), 0, &addr6);

				if (err != 0)
				{
					SV_THROW_TYPE_ERROR("uv_ip6_addr() failed [ip:'%s']: %s", ip.c_str(), uv_strerror(err));
				}

				err = uv_ip6_name(&addr6, ipBuffer, sizeof(ipBuffer));

				if (err != 0)
				{
					SV_THROW_TYPE_ERROR("uv_ipv6_name() failed [ip:'%s']: %s", ip.c_str(), uv_strerror(err));
				}

				break;
			}

			default:
			{
				SV_THROW_TYPE_ERROR("invalid IP '%s'", ip.c_str());
			}
		}

		ip.assign(ipBuffer);

		return ip;
	}
} // namespace Utils
