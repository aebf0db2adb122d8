#ifndef SV_UTILS_HASH_HPP
#define SV_UTILS_HASH_HPP

#include <cstdint>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>

namespace Utils
{
	// Hash combining and address hashing for the keys of the network edge
	// (transport tuples, port ranges). Only address contents enter a hash,
	// never where an address is stored, so that a key pointing at a transient
	// address and one pointing at a stored copy of it hash alike.
	class Hash
	{
	public:
		// Folds the 128-bit product of the value and the 64-bit golden ratio:
		// every input bit reaches every output bit.
		static uint64_t Mix(uint64_t value)
		{
			const unsigned __int128 product =
			  static_cast<unsigned __int128>(value) * 0x9e3779b97f4a7c15ull;

			return static_cast<uint64_t>(product >> 64) ^ static_cast<uint64_t>(product);
		}
		static void Combine(uint64_t& seed, uint64_t value)
		{
			seed ^= Mix(value) + 0x9e3779b9ull + (seed << 6) + (seed >> 2);
		}
		// Combines the family and, for AF_INET and AF_INET6, the address bits as
		// stored (all 128 of an IPv6 address). The port is left to the caller.
		static void CombineIpAddress(uint64_t& seed, const struct sockaddr* addr)
		{
			Combine(seed, uint64_t{ addr->sa_family });

			switch (addr->sa_family)
			{
				case AF_INET:
				{
					uint32_t ip;

					std::memcpy(
					  &ip, &reinterpret_cast<const struct sockaddr_in*>(addr)->sin_addr, sizeof(ip));
					Combine(seed, uint64_t{ ip });

					break;
				}

				case AF_INET6:
				{
					uint64_t halves[2];

					std::memcpy(
					  halves, &reinterpret_cast<const struct sockaddr_in6*>(addr)->sin6_addr, sizeof(halves));
					Combine(seed, halves[0]);
					Combine(seed, halves[1]);

					break;
				}

				default:;
			}
		}
		// The equality that goes with CombineIpAddress(): same family, AF_INET or
		// AF_INET6, and the same address bits. Addresses of any other family are
		// equal to nothing.
		static bool IpAddressesEqual(const struct sockaddr* a, const struct sockaddr* b)
		{
			if (a->sa_family != b->sa_family)
			{
				return false;
			}

			switch (a->sa_family)
			{
				case AF_INET:
				{
					return std::memcmp(
					         &reinterpret_cast<const struct sockaddr_in*>(a)->sin_addr,
					         &reinterpret_cast<const struct sockaddr_in*>(b)->sin_addr,
					         sizeof(struct in_addr)) == 0;
				}

				case AF_INET6:
				{
					return std::memcmp(
					         &reinterpret_cast<const struct sockaddr_in6*>(a)->sin6_addr,
					         &reinterpret_cast<const struct sockaddr_in6*>(b)->sin6_addr,
					         sizeof(struct in6_addr)) == 0;
				}

				default:
				{
					return false;
				}
			}
		}
		// Port as stored (network byte order) of an AF_INET or AF_INET6 address,
		// 0 for any other family.
		static uint16_t GetStoredPort(const struct sockaddr* addr)
		{
			switch (addr->sa_family)
			{
				case AF_INET:
				{
					return reinterpret_cast<const struct sockaddr_in*>(addr)->sin_port;
				}

				case AF_INET6:
				{
					return reinterpret_cast<const struct sockaddr_in6*>(addr)->sin6_port;
				}

				default:
				{
					return 0u;
				}
			}
		}
	};
} // namespace Utils

#endif
