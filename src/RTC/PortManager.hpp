#ifndef SV_RTC_PORT_MANAGER_HPP
#define SV_RTC_PORT_MANAGER_HPP

#include "RTC/Transport.hpp"
#include "Utils/DenseHashMap.hpp"
#include <cstddef>
#include <cstdint>
#include <string>
#include <uv.h>
#include <vector>

namespace RTC
{
	// Creates and binds the listening sockets of the transports, on a named
	// port or on a free port of a range. Per thread it remembers which ports
	// of each range it handed out, so that the sockets of many transports
	// spread over a range without colliding.
	class PortManager
	{
	public:
		enum class Protocol : uint8_t
		{
			UDP = 1,
			TCP = 2
		};

		// One port range of one protocol on one IP. Only the family and the
		// address bits of `ip` take part in comparisons and hashing.
		struct PortRangeKey
		{
			PortRangeKey() = default;
			PortRangeKey(
			  Protocol protocol, const struct sockaddr_storage& ip, uint16_t minPort, uint16_t maxPort)
			  : protocol(protocol), ip(ip), minPort(minPort), maxPort(maxPort)
			{
			}

			// Keys of a family other than AF_INET and AF_INET6 are never equal.
			bool operator==(const PortRangeKey& other) const;

			Protocol protocol{ Protocol::UDP };
			struct sockaddr_storage ip{};
			uint16_t minPort{ 0u };
			uint16_t maxPort{ 0u };
		};

		struct PortRangeKeyHash
		{
			size_t operator()(const PortRangeKey& key) const;
		};

		struct PortRange
		{
			// One entry per port of the range (index 0 is minPort), true while
			// the port is handed out. Counts are held wider than 16 bits so that
			// the full range 0..65535 (65536 ports) neither wraps nor overflows.
			std::vector<bool> ports;
			uint16_t minPort{ 0u };
			size_t numUsedPorts{ 0u };
		};

	public:
		// Binds exactly the given port (no bookkeeping). Returns the bound
		// uv_udp_t, or the bound and listening uv_tcp_t, as a handle the caller
		// owns. The IP comes back normalised.
		static uv_handle_t* Bind(
		  Protocol protocol, std::string& ip, uint16_t port, const RTC::Transport::SocketFlags& flags);
		// Binds a free port of [minPort, maxPort], marks it used and fills
		// `portRangeKey`, which the caller keeps to release the port with
		// Unbind(). Port 0 is never handed out.
		static uv_handle_t* Bind(
		  Protocol protocol,
		  std::string& ip,
		  uint16_t minPort,
		  uint16_t maxPort,
		  const RTC::Transport::SocketFlags& flags,
		  PortRangeKey& portRangeKey);
		static void Unbind(const PortRangeKey& portRangeKey, uint16_t port);
		static uint8_t ConvertSocketFlags(
		  const RTC::Transport::SocketFlags& flags, Protocol protocol, int family);
		static PortRange& GetOrCreatePortRange(
		  const PortRangeKey& portRangeKey, uint16_t minPort, uint16_t maxPort);
		static const char* ProtocolToString(Protocol protocol)
		{
			return protocol == Protocol::UDP ? "udp" : "tcp";
		}

	public:
		void Dump(int indentation = 0) const;

	private:
		// The one implementation behind both public forms: a fixed port when
		// `portRangeKey` is null, else a port of [minPort, maxPort].
		static uv_handle_t* Bind(
		  Protocol protocol,
		  std::string& ip,
		  uint16_t fixedPort,
		  uint16_t minPort,
		  uint16_t maxPort,
		  const RTC::Transport::SocketFlags& flags,
		  PortRangeKey* portRangeKey);
		// Converts the (normalised) IP of the given family; port 0.
		static void FillAddress(const std::string& ip, int family, struct sockaddr_storage& addrStorage);
		static uv_handle_t* BindFixedPort(
		  Protocol protocol,
		  const std::string& ip,
		  struct sockaddr_storage& addrStorage,
		  uint8_t uvFlags,
		  uint16_t port);
		// Tries the free ports of the key's range in turn; the first that
		// binds is marked used.
		static uv_handle_t* BindRangePort(
		  const PortRangeKey& portRangeKey, const std::string& ip, struct sockaddr_storage& addrStorage, uint8_t uvFlags);

	public:
		// Dumped in the order the ranges were created.
		thread_local static Utils::DenseHashMap<PortRangeKey, PortRange, PortRangeKeyHash> mapPortRanges;
	};
} // namespace RTC

#endif
