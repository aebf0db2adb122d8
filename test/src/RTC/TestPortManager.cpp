/*
 * Checks how listening ports are booked per protocol, address and port range, and how sockets get
 * bound to them. The first two test cases compare and hash range keys without opening a socket;
 * the next binds fixed ports to see socket flags reach the kernel; the last drives range
 * allocation through real UDP and TCP sockets. Those share the static map
 * PortManager::mapPortRanges, so its test case requires an empty map at both ends. A socket's
 * destruction gives its port back, while closing its loop handle finishes later, so the binding
 * cases end by draining the loop.
 */
#include "RTC/PortManager.hpp"
#include "RTC/TcpServer.hpp"
#include "RTC/Transport.hpp"
#include "RTC/UdpSocket.hpp"
#include "SolvarienError.hpp"
#include "Utils.hpp"
#include "handles/LoopHelpers.hpp"
#include "mocks/RTC/NullSocketListener.hpp"
#include <arpa/inet.h>
#include <catch2/catch_test_macros.hpp>
#include <catch2/matchers/catch_matchers_exception.hpp>
#include <catch2/matchers/catch_matchers_string.hpp>
#include <memory>
#include <netinet/in.h>
#include <set>
#include <stdexcept>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

// Sockets bound here use 127.0.0.1 and ::1 in the port window 21200..21299:
// no other check binds there, and it lies below the system's ephemeral
// ports, so that parallel runs do not collide.

using PortManager = RTC::PortManager;
using Protocol    = RTC::PortManager::Protocol;
using SocketFlags = RTC::Transport::SocketFlags;

namespace Catch
{
	// Printed for failed (and, when asked, passed) key comparisons.
	template<>
	struct StringMaker<RTC::PortManager::PortRangeKey>
	{
		// GetAddressInfo fills the address's own port along with family and IP. That port is left
		// out of the text because it plays no part in key equality; the two range bounds are what
		// tell keys apart.
		static std::string convert(const RTC::PortManager::PortRangeKey& key)
		{
			int family;
			std::string ip;
			uint16_t port;

			Utils::IP::GetAddressInfo(reinterpret_cast<const struct sockaddr*>(&key.ip), family, ip, port);

			return std::string("{protocol:") + (key.protocol == Protocol::UDP ? "udp" : "tcp") +
			       ", family:" + std::to_string(family) + ", ip:" + ip +
			       ", minPort:" + std::to_string(key.minPort) + ", maxPort:" + std::to_string(key.maxPort) +
			       "}";
		}
	};
} // namespace Catch

namespace
{
	// The REQUIRE stops the running test on a bad literal, so call this from inside a test case
	// and not from a static initialiser.
	struct sockaddr_storage makeIpv4Storage(const char* dottedQuad)
	{
		// Zeroing the whole storage leaves the port 0 and the unused tail bytes defined, so two
		// calls with one literal give identical content.
		struct sockaddr_storage storage{};
		auto* in = reinterpret_cast<struct sockaddr_in*>(&storage);

		in->sin_family = AF_INET;
		REQUIRE(inet_pton(AF_INET, dottedQuad, &in->sin_addr) == 1);

		return storage;
	}

	struct sockaddr_storage makeIpv6Storage(const char* literal)
	{
		struct sockaddr_storage storage{};
		auto* in6 = reinterpret_cast<struct sockaddr_in6*>(&storage);

		in6->sin6_family = AF_INET6;
		REQUIRE(inet_pton(AF_INET6, literal, &in6->sin6_addr) == 1);

		return storage;
	}

	size_t hashOf(const PortManager::PortRangeKey& key)
	{
		return PortManager::PortRangeKeyHash{}(key);
	}

	// Shared by all sockets here and given by address; at namespace scope it outlives the sockets
	// that the test cases create.
	mocks::NullSocketListener nullListener;

	// Binds some port between minPort and maxPort, both included, and lets the exception through
	// when none is left. The IP is taken by value because the socket's constructor may rewrite it.
	// The key it fills is dropped, so tests that inspect the books build an equal key themselves.
	std::unique_ptr<RTC::UdpSocket> udpInRange(std::string ip, uint16_t minPort, uint16_t maxPort)
	{
		PortManager::PortRangeKey key;

		return std::make_unique<RTC::UdpSocket>(&nullListener, ip, minPort, maxPort, SocketFlags{}, key);
	}

	// The TCP twin of udpInRange; the one null listener stands in for both listener arguments.
	std::unique_ptr<RTC::TcpServer> tcpInRange(std::string ip, uint16_t minPort, uint16_t maxPort)
	{
		PortManager::PortRangeKey key;

		return std::make_unique<RTC::TcpServer>(
		  &nullListener, &nullListener, ip, minPort, maxPort, SocketFlags{}, key);
	}

	// Returns a pointer into the map, or nullptr when the range has no entry. Look it up again
	// after each release: releasing the last port erases the entry, and an older pointer would
	// dangle.
	const PortManager::PortRange* findRange(const PortManager::PortRangeKey& key)
	{
		auto it = PortManager::mapPortRanges.find(key);

		return it == PortManager::mapPortRanges.end() ? nullptr : &it->second;
	}

	// Asks the kernel through the handle's descriptor, so the answer is what was really set on the
	// socket and not what was requested. The -1 start value differs from the 0 and 1 that the
	// callers expect.
	int getIntOption(uv_handle_t* handle, int level, int name)
	{
		uv_os_fd_t fd;
		int value{ -1 };
		socklen_t len = sizeof(value);

		REQUIRE(uv_fileno(handle, &fd) == 0);
		REQUIRE(::getsockopt(fd, level, name, &value, &len) == 0);

		return value;
	}

	// uv_close closes the descriptor at once but defers the callback to a later loop turn. The
	// port can therefore be bound again right away, while the loop must still run before the test
	// ends.
	void closeHandle(uv_handle_t* handle)
	{
		uv_close(handle, DepLibUV::OnHandleClosed);
	}
} // namespace

SCENARIO("PortManager", "[portmanager]")
{
	SECTION("identical tuples compare equal and hash equal")
	{
		const auto ip = makeIpv4Storage("192.168.1.10");
		const PortManager::PortRangeKey ka(Protocol::UDP, ip, 40000, 40099);
		const PortManager::PortRangeKey kb(Protocol::UDP, ip, 40000, 40099);

		REQUIRE(ka == kb);
		REQUIRE(RTC::PortManager::PortRangeKeyHash{}(ka) == RTC::PortManager::PortRangeKeyHash{}(kb));
	}

	SECTION("IPv4 addresses in the same /30 are NOT collapsed")
	{
		// These four addresses differ only in their last two bits, and all six pairs are compared,
		// so a key that masked or dropped low bits would fail here.
		const PortManager::PortRangeKey k0(Protocol::UDP, makeIpv4Storage("192.168.1.0"), 40000, 40099);
		const PortManager::PortRangeKey k1(Protocol::UDP, makeIpv4Storage("192.168.1.1"), 40000, 40099);
		const PortManager::PortRangeKey k2(Protocol::UDP, makeIpv4Storage("192.168.1.2"), 40000, 40099);
		const PortManager::PortRangeKey k3(Protocol::UDP, makeIpv4Storage("192.168.1.3"), 40000, 40099);

		REQUIRE(k0 != k1);
		REQUIRE(k0 != k2);
		REQUIRE(k0 != k3);
		REQUIRE(k1 != k2);
		REQUIRE(k1 != k3);
		REQUIRE(k2 != k3);
	}

	SECTION("IPv6 addresses that XOR-fold to the same value are NOT collapsed")
	{
		const PortManager::PortRangeKey ka(Protocol::UDP, makeIpv6Storage("::1"), 40000, 40099);
		const PortManager::PortRangeKey kb(Protocol::UDP, makeIpv6Storage("1::1:0:0:0"), 40000, 40099);

		REQUIRE(ka != kb);
	}

	SECTION("protocol differentiates the key (UDP/TCP on same address+range)")
	{
		const auto ip = makeIpv4Storage("10.0.0.1");
		const PortManager::PortRangeKey udp(Protocol::UDP, ip, 40000, 40099);
		const PortManager::PortRangeKey tcp(Protocol::TCP, ip, 40000, 40099);

		REQUIRE(udp != tcp);
	}

	SECTION("port-range bounds differentiate the key")
	{
		const auto ip = makeIpv4Storage("10.0.0.1");
		// Overlapping ranges are still separate keys: kb moves only the upper bound by one, kc
		// only the lower, and kb against kc differs in both.
		const PortManager::PortRangeKey ka(Protocol::UDP, ip, 40000, 40099);
		const PortManager::PortRangeKey kb(Protocol::UDP, ip, 40000, 40100);
		const PortManager::PortRangeKey kc(Protocol::UDP, ip, 40001, 40099);

		REQUIRE(ka != kb);
		REQUIRE(ka != kc);
		REQUIRE(kb != kc);
	}

	SECTION("family differentiates the key")
	{
		// Both wildcard addresses are all zero bits, so only the family can tell these keys apart.
		const PortManager::PortRangeKey k4(Protocol::UDP, makeIpv4Storage("0.0.0.0"), 40000, 40099);
		const PortManager::PortRangeKey k6(Protocol::UDP, makeIpv6Storage("::"), 40000, 40099);

		REQUIRE(k4 != k6);
	}
}

TEST_CASE("PortManager keys ignore the stored port and never match another family", "[portmanager]")
{
	auto a = makeIpv4Storage("10.0.0.1");
	auto b = makeIpv4Storage("10.0.0.1");

	// Only family and address bits count: a leftover port does not.
	reinterpret_cast<struct sockaddr_in*>(&b)->sin_port = htons(1234);

	const PortManager::PortRangeKey ka(Protocol::UDP, a, 40000, 40099);
	const PortManager::PortRangeKey kb(Protocol::UDP, b, 40000, 40099);

	REQUIRE(ka == kb);
	REQUIRE(hashOf(ka) == hashOf(kb));

	// The near IPv4 addresses differ in their hashes too (they would all land
	// in one bucket chain otherwise).
	std::set<size_t> hashes;

	for (const char* ip : { "192.168.1.0", "192.168.1.1", "192.168.1.2", "192.168.1.3" })
	{
		hashes.insert(hashOf(PortManager::PortRangeKey(Protocol::UDP, makeIpv4Storage(ip), 40000, 40099)));
	}

	// The set drops duplicates, so a size of 4 means four distinct hashes. Equality alone would
	// keep lookups correct; this guards their spread.
	REQUIRE(hashes.size() == 4);

	struct sockaddr_storage unixLike{};

	unixLike.ss_family = AF_UNIX;

	const PortManager::PortRangeKey odd(Protocol::UDP, unixLike, 40000, 40099);

	// A key of an unsupported family is not equal even to itself, so a hash lookup with it cannot
	// find an entry.
	REQUIRE_FALSE(odd == odd);
}

TEST_CASE("PortManager socket flags", "[portmanager]")
{
	SECTION("mapping to the event-loop flags")
	{
		struct Case
		{
			bool ipv6Only;
			bool reuse;
			Protocol protocol;
			int family;
			uint8_t expected;
		};

		// IPv6-only is 1 for IPv6 binds of both protocols; reuse is 4 for UDP
		// only.
		const std::vector<Case> cases{
			{ false, false, Protocol::UDP, AF_INET6, 0 }, { true, false, Protocol::UDP, AF_INET6, 1 },
			{ true, false, Protocol::TCP, AF_INET6, 1 },  { true, false, Protocol::UDP, AF_INET, 0 },
			{ true, false, Protocol::TCP, AF_INET, 0 },   { false, true, Protocol::UDP, AF_INET, 4 },
			{ false, true, Protocol::UDP, AF_INET6, 4 },  { false, true, Protocol::TCP, AF_INET, 0 },
			{ true, true, Protocol::UDP, AF_INET6, 5 },   { true, true, Protocol::TCP, AF_INET6, 1 },
			{ true, true, Protocol::UDP, AF_INET, 4 },
		};

		for (const auto& c : cases)
		{
			CAPTURE(c.ipv6Only, c.reuse, static_cast<int>(c.protocol), c.family);

			// The expected value is the sum of the flags that apply: with both set, UDP on IPv6
			// gives 1 + 4 = 5, while TCP on IPv6 keeps only the 1.
			REQUIRE(PortManager::ConvertSocketFlags(SocketFlags{ c.ipv6Only, c.reuse }, c.protocol, c.family) == c.expected);
		}

		// Pins the libuv constants behind the literals in the table, so a changed value breaks the
		// build here instead of failing rows without a clue.
		STATIC_REQUIRE(UV_UDP_IPV6ONLY == 1);
		STATIC_REQUIRE(UV_TCP_IPV6ONLY == 1);
		STATIC_REQUIRE(UV_UDP_REUSEADDR == 4);
	}

	SECTION("IPv6-only reaches the IPv6 socket of both protocols")
	{
		// The system makes a socket bound to ::1 IPv6-only by itself, so the
		// flag shows on an IPv4-mapped address instead: such a bind is refused
		// exactly when the socket is IPv6-only.
		for (const auto protocol : { Protocol::UDP, Protocol::TCP })
		{
			CAPTURE(static_cast<int>(protocol));

			std::string ip{ "::ffff:127.0.0.1" };

			// The expected text starts at "bind() failed", leaving open what precedes it, so that
			// one matcher serves both protocols.
			REQUIRE_THROWS_MATCHES(
			  PortManager::Bind(protocol, ip, 21200, SocketFlags{ true, false }),
			  SolvarienError,
			  Catch::Matchers::MessageMatches(Catch::Matchers::ContainsSubstring(
			    "bind() failed [protocol:" + std::string(PortManager::ProtocolToString(protocol)) +
			    ", ip:'::ffff:127.0.0.1', port:21200]")));

			// The same address and port bind once the flag is off, which shows that the flag
			// caused the refusal above.
			auto* handle = PortManager::Bind(protocol, ip, 21200, SocketFlags{ false, false });

			REQUIRE(getIntOption(handle, IPPROTO_IPV6, IPV6_V6ONLY) == 0);

			closeHandle(handle);
		}
	}

	SECTION("UDP address reuse lets two sockets share a fixed port; TCP ignores the flag")
	{
		std::string ip{ "127.0.0.1" };
		// Both sockets need the reuse flag; the kernel would refuse the second bind if either
		// lacked it.
		auto* first  = PortManager::Bind(Protocol::UDP, ip, 21201, SocketFlags{ false, true });
		auto* second = PortManager::Bind(Protocol::UDP, ip, 21201, SocketFlags{ false, true });

		REQUIRE(getIntOption(second, SOL_SOCKET, SO_REUSEADDR) == 1);

		// Both must be closed before the next bind, which asks for the same port without reuse.
		closeHandle(second);
		closeHandle(first);

		first = PortManager::Bind(Protocol::UDP, ip, 21201, SocketFlags{ false, false });

		REQUIRE_THROWS_MATCHES(
		  PortManager::Bind(Protocol::UDP, ip, 21201, SocketFlags{ false, false }),
		  SolvarienError,
		  Catch::Matchers::MessageMatches(
		    Catch::Matchers::StartsWith("uv_udp_bind() failed [protocol:udp, ip:'127.0.0.1', port:21201]: ")));

		closeHandle(first);

		// A second listener on a TCP port is refused whatever the flag.
		first = PortManager::Bind(Protocol::TCP, ip, 21201, SocketFlags{ false, true });

		// Only the tuple is matched, not the failing call: libuv can hold back an address-in-use
		// error from the TCP bind and report it at listen.
		REQUIRE_THROWS_MATCHES(
		  PortManager::Bind(Protocol::TCP, ip, 21201, SocketFlags{ false, true }),
		  SolvarienError,
		  Catch::Matchers::MessageMatches(Catch::Matchers::ContainsSubstring(
		    "[protocol:tcp, ip:'127.0.0.1', port:21201]")));

		closeHandle(first);
	}

	// Catch2 reruns the test case for each section, so this drains the close callbacks left by
	// whichever section just ran.
	REQUIRE(loopHelpers::Drain());
}

TEST_CASE("PortManager binds in ranges", "[portmanager]")
{
	REQUIRE(PortManager::mapPortRanges.empty());

	SECTION("every port of a range is handed out once, then no more; a released port comes back")
	{
		std::vector<std::unique_ptr<RTC::UdpSocket>> sockets;
		std::set<uint16_t> ports;

		for (int i{ 0 }; i < 3; ++i)
		{
			sockets.push_back(udpInRange("127.0.0.1", 21210, 21212));
			ports.insert(sockets.back()->GetLocalPort());
		}

		// Comparing as a set ignores the order in which ports were given out, and a port given
		// twice would leave the set too small.
		REQUIRE(ports == std::set<uint16_t>{ 21210, 21211, 21212 });

		REQUIRE_THROWS_MATCHES(
		  udpInRange("127.0.0.1", 21210, 21212),
		  SolvarienError,
		  Catch::Matchers::Message("no more available ports [protocol:udp, ip:'127.0.0.1', numAttempt:3]"));

		// Read before the erase, which destroys the socket and returns its port. That port is then
		// the only free one of the three, so the next bind must get it wherever the search starts.
		const uint16_t released = sockets[1]->GetLocalPort();

		sockets.erase(sockets.begin() + 1);
		sockets.push_back(udpInRange("127.0.0.1", 21210, 21212));

		REQUIRE(sockets.back()->GetLocalPort() == released);
	}

	SECTION("a range of one port")
	{
		auto socket = udpInRange("127.0.0.1", 21213, 21213);

		REQUIRE(socket->GetLocalPort() == 21213);
		REQUIRE_THROWS_MATCHES(
		  udpInRange("127.0.0.1", 21213, 21213),
		  SolvarienError,
		  Catch::Matchers::Message("no more available ports [protocol:udp, ip:'127.0.0.1', numAttempt:1]"));
	}

	SECTION("a port taken outside the manager costs one attempt")
	{
		// Held by a plain socket, as another process would.
		const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
		struct sockaddr_in addr{};

		addr.sin_family = AF_INET;
		addr.sin_port   = htons(21214);
		REQUIRE(inet_pton(AF_INET, "127.0.0.1", &addr.sin_addr) == 1);
		// The manager's books still show 21214 as free; it can learn otherwise only when its own
		// bind fails.
		REQUIRE(::bind(fd, reinterpret_cast<struct sockaddr*>(&addr), sizeof(addr)) == 0);

		// Whatever the random start, the free port is found.
		for (int round{ 0 }; round < 8; ++round)
		{
			auto socket = udpInRange("127.0.0.1", 21214, 21215);

			REQUIRE(socket->GetLocalPort() == 21215);

			// Both ports count as attempts, 21214 refused by the kernel and 21215 held by this
			// round's socket. That socket is destroyed at the end of the round, which frees 21215
			// for the next one.
			REQUIRE_THROWS_MATCHES(
			  udpInRange("127.0.0.1", 21214, 21215),
			  SolvarienError,
			  Catch::Matchers::Message("no more available ports [protocol:udp, ip:'127.0.0.1', numAttempt:2]"));
		}

		::close(fd);
	}

	SECTION("UDP and TCP keep separate books on the same port numbers")
	{
		auto udp1 = udpInRange("127.0.0.1", 21216, 21217);
		auto udp2 = udpInRange("127.0.0.1", 21216, 21217);
		auto tcp1 = tcpInRange("127.0.0.1", 21216, 21217);
		auto tcp2 = tcpInRange("127.0.0.1", 21216, 21217);

		REQUIRE(udp1->GetLocalPort() != udp2->GetLocalPort());
		REQUIRE(tcp1->GetLocalPort() != tcp2->GetLocalPort());
		REQUIRE(PortManager::mapPortRanges.size() == 2);

		const PortManager::PortRangeKey udpKey(Protocol::UDP, makeIpv4Storage("127.0.0.1"), 21216, 21217);
		const PortManager::PortRangeKey tcpKey(Protocol::TCP, makeIpv4Storage("127.0.0.1"), 21216, 21217);

		REQUIRE(findRange(udpKey)->numUsedPorts == 2);
		REQUIRE(findRange(tcpKey)->numUsedPorts == 2);

		// Releasing the UDP ports leaves the TCP books alone; the last one
		// released drops the range.
		udp1.reset();

		REQUIRE(findRange(udpKey)->numUsedPorts == 1);

		udp2.reset();

		REQUIRE(findRange(udpKey) == nullptr);
		REQUIRE(findRange(tcpKey)->numUsedPorts == 2);

		// ...and the next bind starts a fresh range.
		udp1 = udpInRange("127.0.0.1", 21216, 21217);

		// A count of 1 shows that nothing was carried over from the dropped range.
		REQUIRE(findRange(udpKey)->numUsedPorts == 1);
	}

	SECTION("the same range on IPv4 and IPv6 is booked apart")
	{
		// A range of one port forces both families onto the same number, which the kernel allows
		// because the addresses differ.
		auto v4 = udpInRange("127.0.0.1", 21218, 21218);
		auto v6 = udpInRange("::1", 21218, 21218);

		REQUIRE(v4->GetLocalPort() == 21218);
		REQUIRE(v6->GetLocalPort() == 21218);
		REQUIRE(v6->GetLocalIp() == "::1");
		REQUIRE(PortManager::mapPortRanges.size() == 2);
	}

	SECTION("fixed ports touch no range")
	{
		std::string ip{ "127.0.0.1" };
		// The constructors without a range take no key. UDP and TCP can hold the same number
		// together because their port spaces are separate.
		auto udp = std::make_unique<RTC::UdpSocket>(&nullListener, ip, 21219, SocketFlags{});
		auto tcp = std::make_unique<RTC::TcpServer>(&nullListener, &nullListener, ip, 21219, SocketFlags{});

		REQUIRE(udp->GetLocalPort() == 21219);
		REQUIRE(tcp->GetLocalPort() == 21219);
		REQUIRE(PortManager::mapPortRanges.empty());
	}

	SECTION("refused arguments")
	{
		PortManager::PortRangeKey key;
		std::string ip{ "not an ip" };

		// The order is checked before the IP is looked at.
		REQUIRE_THROWS_MATCHES(
		  PortManager::Bind(Protocol::UDP, ip, 21221, 21220, SocketFlags{}, key),
		  SolvarienTypeError,
		  Catch::Matchers::Message("maxPort cannot be less than minPort"));
		REQUIRE_THROWS_MATCHES(
		  PortManager::Bind(Protocol::UDP, ip, 21220, 21221, SocketFlags{}, key),
		  SolvarienTypeError,
		  Catch::Matchers::Message("invalid IP 'not an ip'"));
		// This overload returns nullptr for such a protocol value instead of throwing, even though
		// the IP is bad as well.
		REQUIRE(PortManager::Bind(static_cast<Protocol>(3), ip, 21220, SocketFlags{}) == nullptr);
		REQUIRE(PortManager::mapPortRanges.empty());
	}

	SECTION("the IP comes back normalised and the key names the range")
	{
		std::string ip{ "0:0:0:0:0:0:0:1" };
		PortManager::PortRangeKey key;
		// The constructor writes to both arguments: ip gets the short form, and key is what a
		// later Unbind needs to find the range.
		auto socket = std::make_unique<RTC::UdpSocket>(&nullListener, ip, 21222, 21223, SocketFlags{}, key);

		REQUIRE(ip == "::1");
		REQUIRE(key == PortManager::PortRangeKey(Protocol::UDP, makeIpv6Storage("::1"), 21222, 21223));
	}

	SECTION("port 0 is never handed out")
	{
		// Binding 0 would give an ephemeral port outside the range, whose
		// release would later not match the range.
		REQUIRE_THROWS_MATCHES(
		  udpInRange("127.0.0.1", 0, 0),
		  SolvarienError,
		  Catch::Matchers::Message("no more available ports [protocol:udp, ip:'127.0.0.1', numAttempt:1]"));

		// The widest range counts all of its 65536 ports.
		const PortManager::PortRangeKey widest(Protocol::UDP, makeIpv4Storage("127.0.0.1"), 0, 65535);
		auto& range = PortManager::GetOrCreatePortRange(widest, 0, 65535);

		// 65535 - 0 + 1 = 65536 is one more than a uint16_t can hold; a 16-bit count would wrap to
		// 0.
		REQUIRE(range.ports.size() == 65536);
		REQUIRE(range.numUsedPorts == 0);

		// The range was created directly with no socket behind it, so no release will drop it;
		// left in place, it would fail the empty-map check at the end.
		PortManager::mapPortRanges.clear();
	}

	SECTION("releasing what was not handed out")
	{
		auto socket = udpInRange("127.0.0.1", 21224, 21225);
		const PortManager::PortRangeKey key(Protocol::UDP, makeIpv4Storage("127.0.0.1"), 21224, 21225);
		const uint16_t other = socket->GetLocalPort() == 21224 ? 21225 : 21224;

		// An unknown range only logs.
		PortManager::Unbind(PortManager::PortRangeKey(Protocol::TCP, makeIpv4Storage("127.0.0.1"), 21224, 21225), 21224);

		REQUIRE_THROWS_WITH(PortManager::Unbind(key, other), Catch::Matchers::ContainsSubstring("port " + std::to_string(other) + " is not used"));
		// The range starts at 21224 and has two ports, so 21226 is just past its end and 21223,
		// below, just before its start.
		REQUIRE_THROWS_AS(PortManager::Unbind(key, 21226), std::out_of_range);
		REQUIRE_THROWS_AS(PortManager::Unbind(key, 21223), std::out_of_range);
		// The refused releases must leave the count alone, or the socket's own release would no
		// longer balance.
		REQUIRE(findRange(key)->numUsedPorts == 1);
	}

	REQUIRE(loopHelpers::Drain());
	// The sections' sockets went out of scope before this point, so an entry still here means a
	// port was booked and not released.
	REQUIRE(PortManager::mapPortRanges.empty());
}
