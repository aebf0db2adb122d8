// Opens UDP and TCP sockets through libuv, on one given port or on a free port picked from a
// range. Both public Bind() forms meet in the private one, which normalises the IP, fills a socket
// address and converts the flags before BindFixedPort() or BindRangePort() takes over; these two
// leave the libuv calls to createAndBind(). Range binds are recorded in mapPortRanges, which is
// thread_local, so Unbind() has to run on the thread that bound the port, with the key that Bind()
// filled. Fixed ports leave no record. Failures are thrown, except that an unknown protocol yields
// a null handle.
#define SV_CLASS "PortManager"

#include "RTC/PortManager.hpp"
#include "DepLibUV.hpp"
#include "Logger.hpp"
#include "SolvarienError.hpp"
#include "Utils.hpp"
#include "Utils/Hash.hpp"
#include <cstdlib>

namespace
{
	// Length of the queue of connections that the kernel holds until they are accepted. The system
	// may cap it lower.
	constexpr int ListenBacklog{ 256 };

	// A listening socket made here only has to show that the port can be
	// listened on; the TCP server that wraps it installs its own callback.
	void onConnection(uv_stream_t* /*handle*/, int /*status*/)
	{
	}

	// Creates a handle of the protocol on the thread's loop and binds it (and
	// for TCP listens on it). Returns 0 and the handle, or a libuv error with
	// the name of the call that failed; a handle that was initialised is then
	// already being closed (and freed in its close callback), one that was not
	// is freed here.
	int createAndBind(
	  RTC::PortManager::Protocol protocol,
	  const struct sockaddr* addr,
	  uint8_t flags,
	  uv_handle_t*& handle,
	  const char*& failedCall,
	  bool& initFailed)
	{
		int err;

		// Set before anything can fail, so that a bind or listen error leaves a null handle and
		// initFailed false. failedCall is written on failure only.
		handle     = nullptr;
		initFailed = false;

		if (protocol == RTC::PortManager::Protocol::UDP)
		{
			// UV_UDP_RECVMMSG lets libuv read several datagrams per system call where the platform
			// has recvmmsg().
			auto* uvHandle = DepLibUV::AllocHandle<uv_udp_t>();

			err = uv_udp_init_ex(DepLibUV::loop, uvHandle, UV_UDP_RECVMMSG);

			if (err != 0)
			{
				// uv_close() may only be given an initialised handle, so here the memory is
				// released directly.
				std::free(uvHandle);
				failedCall = "uv_udp_init_ex";
				initFailed = true;

				return err;
			}

			err = uv_udp_bind(uvHandle, addr, flags);

			if (err != 0)
			{
				// Closing is asynchronous: the loop refers to the handle until the close callback
				// runs, so freeing it here would leave the loop with a dangling pointer.
				uv_close(reinterpret_cast<uv_handle_t*>(uvHandle), DepLibUV::OnHandleClosed);
				failedCall = "uv_udp_bind";

				return err;
			}

			handle = reinterpret_cast<uv_handle_t*>(uvHandle);
		}
		else
		{
			auto* uvHandle = DepLibUV::AllocHandle<uv_tcp_t>();

			err = uv_tcp_init(DepLibUV::loop, uvHandle);

			if (err != 0)
			{
				std::free(uvHandle);
				failedCall = "uv_tcp_init";
				initFailed = true;

				return err;
			}

			err = uv_tcp_bind(uvHandle, addr, flags);

			if (err != 0)
			{
				uv_close(reinterpret_cast<uv_handle_t*>(uvHandle), DepLibUV::OnHandleClosed);
				failedCall = "uv_tcp_bind";

				return err;
			}

			// A TCP bind often succeeds on a port that another socket listens on;
			// only listening tells.
			err = uv_listen(reinterpret_cast<uv_stream_t*>(uvHandle), ListenBacklog, onConnection);

			if (err != 0)
			{
				// The socket is bound by now; closing it is also what gives the port back.
				uv_close(reinterpret_cast<uv_handle_t*>(uvHandle), DepLibUV::OnHandleClosed);
				failedCall = "uv_listen";

				return err;
			}

			handle = reinterpret_cast<uv_handle_t*>(uvHandle);
		}

		return 0;
	}

	// Any family other than AF_INET is written as IPv6, which holds because FillAddress() throws
	// for the rest. The port is stored in network byte order: 40000 (0x9C40) becomes the bytes 9C
	// 40.
	void setPort(struct sockaddr_storage& addr, uint16_t port)
	{
		if (addr.ss_family == AF_INET)
		{
			reinterpret_cast<struct sockaddr_in*>(&addr)->sin_port = htons(port);
		}
		else
		{
			reinterpret_cast<struct sockaddr_in6*>(&addr)->sin6_port = htons(port);
		}
	}
} // namespace

namespace RTC
{
	/* Class variables. */

	thread_local Utils::DenseHashMap<PortManager::PortRangeKey, PortManager::PortRange, PortManager::PortRangeKeyHash>
	  PortManager::mapPortRanges;

	/* Key. */

	bool PortManager::PortRangeKey::operator==(const PortRangeKey& other) const
	{
		// Ranges are told apart by their exact bounds. 40000-40100 and 40000-40200 on one IP are
		// two keys with separate records, so a port handed out from one is still tried for the
		// other, and only the bind itself can refuse it.
		return this->protocol == other.protocol && this->minPort == other.minPort &&
		       this->maxPort == other.maxPort &&
		       Utils::Hash::IpAddressesEqual(
		         reinterpret_cast<const struct sockaddr*>(&this->ip),
		         reinterpret_cast<const struct sockaddr*>(&other.ip));
	}

	size_t PortManager::PortRangeKeyHash::operator()(const PortRangeKey& key) const
	{
		// Folds in the same four parts that operator== compares. Equal keys must hash alike, or a
		// lookup would miss a range that is in the map.
		uint64_t seed{ 0u };

		Utils::Hash::Combine(seed, uint64_t{ static_cast<uint8_t>(key.protocol) });
		Utils::Hash::CombineIpAddress(seed, reinterpret_cast<const struct sockaddr*>(&key.ip));
		Utils::Hash::Combine(seed, uint64_t{ key.minPort });
		Utils::Hash::Combine(seed, uint64_t{ key.maxPort });

		return static_cast<size_t>(seed);
	}

	/* Class methods. */

	uv_handle_t* PortManager::Bind(
	  Protocol protocol, std::string& ip, uint16_t port, const RTC::Transport::SocketFlags& flags)
	{
		// The null key selects the fixed-port path, where the two zero bounds are not read.
		return Bind(protocol, ip, port, 0u, 0u, flags, nullptr);
	}

	uv_handle_t* PortManager::Bind(
	  Protocol protocol,
	  std::string& ip,
	  uint16_t minPort,
	  uint16_t maxPort,
	  const RTC::Transport::SocketFlags& flags,
	  PortRangeKey& portRangeKey)
	{
		// With a key given, the fixed port 0 is not read.
		return Bind(protocol, ip, 0u, minPort, maxPort, flags, std::addressof(portRangeKey));
	}

	uv_handle_t* PortManager::Bind(
	  Protocol protocol,
	  std::string& ip,
	  uint16_t fixedPort,
	  uint16_t minPort,
	  uint16_t maxPort,
	  const RTC::Transport::SocketFlags& flags,
	  PortRangeKey* portRangeKey)
	{
		if (protocol != Protocol::UDP && protocol != Protocol::TCP)
		{
			return nullptr;
		}

		// Must come before the range is sized: with minPort 50 and maxPort 40 the unsigned count
		// of ports would wrap to a huge number. Equal bounds are fine and give a range of one
		// port.
		if (portRangeKey && maxPort < minPort)
		{
			SV_THROW_TYPE_ERROR("maxPort cannot be less than minPort");
		}

		// Throws on an invalid IP; the caller keeps the normalised text.
		Utils::IP::NormalizeIp(ip);

		const int family = Utils::IP::GetFamily(ip);
		struct sockaddr_storage addrStorage{};

		FillAddress(ip, family, addrStorage);

		const uint8_t uvFlags = ConvertSocketFlags(flags, protocol, family);

		if (!portRangeKey)
		{
			return BindFixedPort(protocol, ip, addrStorage, uvFlags, fixedPort);
		}

		*portRangeKey = PortRangeKey(protocol, addrStorage, minPort, maxPort);

		// The caller's key is already filled when the bind is tried, even if that throws. Only a
		// returned handle means that there is a port to release.
		return BindRangePort(*portRangeKey, ip, addrStorage, uvFlags);
	}

	// Writes the family and address; setPort() relies on this family and fills in the port
	// afterwards, once per attempt for a range.
	void PortManager::FillAddress(const std::string& ip, int family, struct sockaddr_storage& addrStorage)
	{
		int err;

		switch (family)
		{
			case AF_INET:
			{
				err = uv_ip4_addr(ip.c_str(), 0, reinterpret_cast<struct sockaddr_in*>(&addrStorage));

				if (err != 0)
				{
					SV_THROW_ERROR("uv_ip4_addr() failed: %s", uv_strerror(err));
				}

				break;
			}

			case AF_INET6:
			{
				err = uv_ip6_addr(ip.c_str(), 0, reinterpret_cast<struct sockaddr_in6*>(&addrStorage));

				if (err != 0)
				{
					SV_THROW_ERROR("uv_ip6_addr() failed: %s", uv_strerror(err));
				}

				break;
			}

			default:
			{
				SV_THROW_ERROR("unknown IP family");
			}
		}
	}

	uv_handle_t* PortManager::BindFixedPort(
	  Protocol protocol,
	  const std::string& ip,
	  struct sockaddr_storage& addrStorage,
	  uint8_t uvFlags,
	  uint16_t port)
	{
		const auto* addr = reinterpret_cast<const struct sockaddr*>(&addrStorage);
		uv_handle_t* handle{ nullptr };
		const char* failedCall{ nullptr };
		bool initFailed{ false };

		// addr points into addrStorage, so the port written here is the one that gets bound. Port
		// 0 is passed on as it is and makes the system choose an ephemeral port.
		setPort(addrStorage, port);

		const int err = createAndBind(protocol, addr, uvFlags, handle, failedCall, initFailed);

		if (err == 0)
		{
			return handle;
		}

		// Initialisation does not depend on the address, so the message leaves it out.
		if (initFailed)
		{
			SV_THROW_ERROR("%s() failed: %s", failedCall, uv_strerror(err));
		}

		SV_THROW_ERROR(
		  "%s() failed [protocol:%s, ip:'%s', port:%u]: %s",
		  failedCall,
		  ProtocolToString(protocol),
		  ip.c_str(),
		  unsigned{ port },
		  uv_strerror(err));
	}

	uv_handle_t* PortManager::BindRangePort(
	  const PortRangeKey& portRangeKey,
	  const std::string& ip,
	  struct sockaddr_storage& addrStorage,
	  uint8_t uvFlags)
	{
		const auto protocol     = portRangeKey.protocol;
		const auto minPort      = portRangeKey.minPort;
		const auto maxPort      = portRangeKey.maxPort;
		const char* protocolStr = ProtocolToString(protocol);
		const auto* addr        = reinterpret_cast<const struct sockaddr*>(&addrStorage);
		uv_handle_t* handle{ nullptr };
		const char* failedCall{ nullptr };
		bool initFailed{ false };

		// Nothing in the loop below adds to or erases from the map, so this reference holds
		// throughout.
		auto& portRange = GetOrCreatePortRange(portRangeKey, minPort, maxPort);
		// Counted wide: 0..65535 holds 65536 ports.
		const size_t numPorts = size_t{ maxPort } - size_t{ minPort } + 1u;

		// Start one past a random position, then go up with wrap-around, so
		// that every port is tried at most once.
		size_t portIdx = (Utils::Crypto::GetRandomUInt<size_t>(0u, numPorts - 1u) + 1u) % numPorts;

		// For the range 40000-40003 and a random 2, portIdx starts at 3 and the ports are tried as
		// 40003, 40000, 40001, 40002; the fourth attempt is the last.
		for (size_t numAttempt{ 1u };; ++numAttempt)
		{
			const auto port = static_cast<uint16_t>(minPort + portIdx);

			// Port 0 is never tried: binding it gives an ephemeral port outside
			// the range, whose release would not match the range.
			if (port != 0u && !portRange.ports[portIdx])
			{
				setPort(addrStorage, port);

				const int err = createAndBind(protocol, addr, uvFlags, handle, failedCall, initFailed);

				if (err == 0)
				{
					// Marked only once the bind has succeeded, so that a failed attempt leaves the
					// port free for a later call.
					portRange.ports[portIdx] = true;
					++portRange.numUsedPorts;

					return handle;
				}

				if (initFailed)
				{
					SV_THROW_ERROR("%s() failed: %s", failedCall, uv_strerror(err));
				}
				else if (err == UV_EADDRNOTAVAIL)
				{
					// The IP itself is not usable on this host, so the other ports of the range
					// would fail in the same way.
					SV_THROW_ERROR(
					  "port bind failed due to address not available [protocol:%s, ip:'%s', port:%u, attempt:%zu/%zu]",
					  protocolStr,
					  ip.c_str(),
					  unsigned{ port },
					  numAttempt,
					  numPorts);
				}
				else if (err == UV_EMFILE)
				{
					// Without a free file descriptor no other port can be opened either, so the
					// search ends here.
					SV_THROW_ERROR(
					  "port bind failed due to too many open files [protocol:%s, ip:'%s', port:%u, attempt:%zu/%zu]",
					  protocolStr,
					  ip.c_str(),
					  unsigned{ port },
					  numAttempt,
					  numPorts);
				}

				// Any other error (the port is taken by another process, for
				// instance) only fails this attempt.
			}

			// Skipped ports count as attempts too. The range 0-0 has one port, which is skipped,
			// and so throws at once.
			if (numAttempt >= numPorts)
			{
				SV_THROW_ERROR(
				  "no more available ports [protocol:%s, ip:'%s', numAttempt:%zu]",
				  protocolStr,
				  ip.c_str(),
				  numPorts);
			}

			portIdx = (portIdx + 1u) % numPorts;
		}
	}

	// Releases the record only; closing the socket handle is left to the caller.
	void PortManager::Unbind(const PortRangeKey& portRangeKey, uint16_t port)
	{
		auto it = PortManager::mapPortRanges.find(portRangeKey);

		if (it == PortManager::mapPortRanges.end())
		{
			SV_ERROR(
			  "port range key [minPort:%u, maxPort:%u] doesn't exist in the map",
			  unsigned{ portRangeKey.minPort },
			  unsigned{ portRangeKey.maxPort });

			return;
		}

		auto& portRange = it->second;
		// A port below the range wraps to a huge index, which at() refuses.
		const size_t portIdx = static_cast<size_t>(port) - static_cast<size_t>(portRange.minPort);

		// Releasing a port twice would lower numUsedPorts twice and drop the range while other
		// ports of it are still in use, hence the check.
		SV_ASSERT(portRange.ports.at(portIdx) == true, "port %u is not used", unsigned{ port });
		SV_ASSERT(portRange.numUsedPorts > 0u, "number of used ports is 0");

		// The flag and the counter change together: numUsedPorts is the number of true entries.
		portRange.ports[portIdx] = false;
		--portRange.numUsedPorts;

		if (portRange.numUsedPorts == 0u)
		{
			// portRange refers into the map and must not be used after this. The next bind on the
			// same key starts a fresh record.
			PortManager::mapPortRanges.erase(it);
		}
	}

	uint8_t PortManager::ConvertSocketFlags(
	  const RTC::Transport::SocketFlags& flags, Protocol protocol, int family)
	{
		uint8_t uvFlags{ 0u };

		// An IPv4 socket gets no IPv6-only flag, whatever the option says.
		if (flags.ipv6Only && family == AF_INET6 && (protocol == Protocol::UDP || protocol == Protocol::TCP))
		{
			// UV_UDP_IPV6ONLY and UV_TCP_IPV6ONLY share the value 1.
			uvFlags |= UV_UDP_IPV6ONLY;
		}

		if (flags.udpReusePort && protocol == Protocol::UDP)
		{
			// Several sockets that set this flag may bind the same address and port, so a
			// successful bind then does not show that the port is unused elsewhere. For TCP the
			// option is ignored.
			uvFlags |= UV_UDP_REUSEADDR;
		}

		return uvFlags;
	}

	// The bounds must be those of the key: the map finds the range by key, while Unbind() derives
	// the index from the stored minPort.
	PortManager::PortRange& PortManager::GetOrCreatePortRange(
	  const PortRangeKey& portRangeKey, uint16_t minPort, uint16_t maxPort)
	{
		auto it = PortManager::mapPortRanges.find(portRangeKey);

		if (it != PortManager::mapPortRanges.end())
		{
			return it->second;
		}

		PortRange portRange;

		portRange.ports.assign(size_t{ maxPort } - size_t{ minPort } + 1u, false);
		portRange.minPort = minPort;

		return PortManager::mapPortRanges.try_emplace(portRangeKey, std::move(portRange)).first->second;
	}

	/* Instance methods. */

	void PortManager::Dump(int indentation) const
	{
		// The width argument of %*s pads an empty string, which makes the indentation. Only the
		// ranges of the calling thread are listed.
		SV_DUMP("%*s<PortManager>", indentation * 2, "");

		for (const auto& [key, portRange] : PortManager::mapPortRanges)
		{
			SV_DUMP("%*s  <PortRange>", indentation * 2, "");
			SV_DUMP("%*s    protocol: %s", indentation * 2, "", ProtocolToString(key.protocol));
			SV_DUMP("%*s    family: %d", indentation * 2, "", static_cast<int>(key.ip.ss_family));
			SV_DUMP("%*s    minPort: %u", indentation * 2, "", unsigned{ portRange.minPort });
			// Derived from the size, which is at least 1: 40000 with 4 entries gives 40003.
			SV_DUMP(
			  "%*s    maxPort: %zu",
			  indentation * 2,
			  "",
			  size_t{ portRange.minPort } + portRange.ports.size() - 1u);
			SV_DUMP("%*s    numUsedPorts: %zu", indentation * 2, "", portRange.numUsedPorts);
			SV_DUMP("%*s  </PortRange>", indentation * 2, "");
		}

		SV_DUMP("%*s</PortManager>", indentation * 2, "");
	}
} // namespace RTC
