/*
 * Checks when two transport tuples count as the same network path, as told by three things that
 * must agree: the tuple key, the hash of that key and Compare. UDP tuples are built from a bound
 * socket and a remote address owned by the test, TCP tuples from a connection. A UDP tuple reads
 * the caller's address until StoreRemoteAddress gives it a copy of its own, so an address has to
 * outlive the use of the tuples built on it. Where sockets are opened, they are destroyed first
 * and the loop is drained afterwards. The last test case covers the conversion to the control
 * schema.
 */
#include "FBS/transport_generated.h"
#include "RTC/PortManager.hpp"
#include "RTC/TcpConnection.hpp"
#include "RTC/Transport.hpp"
#include "RTC/TransportTuple.hpp"
#include "RTC/UdpSocket.hpp"
#include "handles/LoopHelpers.hpp"
#include "mocks/RTC/NullSocketListener.hpp"
#include <catch2/catch_test_macros.hpp>
#include <catch2/matchers/catch_matchers_string.hpp>
#include <flatbuffers/flatbuffers.h>
#include <cstring>
#include <memory>
#include <netinet/in.h>
#include <stdexcept>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <uv.h>

// Real UDP sockets on 127.0.0.1 in the port window 21100..21139: no other
// check binds there, and it lies below the system's ephemeral ports, so that
// parallel runs do not collide.

namespace
{
	// Shared by all sockets made below, which keep being tied to its address; at namespace scope
	// it outlives them.
	mocks::NullSocketListener udpSocketListener;

	// The caller owns the returned socket and has to delete it before draining the loop. The port
	// comes from the given range, so a test that needs two different local ports passes two ranges
	// that do not overlap.
	RTC::UdpSocket* createUdpSocket(std::string ip, uint16_t minPort, uint16_t maxPort)
	{
		RTC::Transport::SocketFlags flags{ /*ipv6Only*/ false, /*udpReusePort*/ false };
		RTC::PortManager::PortRangeKey portRangeKey;

		return new RTC::UdpSocket(std::addressof(udpSocketListener), ip, minPort, maxPort, flags, portRangeKey);
	}

	// Allocates the address on the heap, and the caller deletes it once no tuple reads it any
	// more. The port is stored in network byte order, so 1234 (0x04D2) lies in memory as 04 D2.
	struct sockaddr_in* createRemoteAddress(const std::string& ip, uint16_t port)
	{
		auto* addr = new struct sockaddr_in;

		std::memset(addr, 0, sizeof(*addr));
		addr->sin_family = AF_INET;
		addr->sin_port   = htons(port);

		// uv_inet_pton returns 0 on success, unlike the POSIX inet_pton, which returns 1. The
		// address is freed before the throw because the caller would never receive the pointer.
		if (uv_inet_pton(AF_INET, ip.c_str(), std::addressof(addr->sin_addr)) != 0)
		{
			delete addr;

			throw std::runtime_error("invalid IPv4 address");
		}

		return addr;
	}

	// Returns by value, so a tuple built on the result points at the caller's variable. The braces
	// zero the flow info and scope id, which leaves address and port as the only differences
	// between two results.
	struct sockaddr_in6 makeRemoteAddress6(const std::string& ip, uint16_t port)
	{
		struct sockaddr_in6 addr{};

		addr.sin6_family = AF_INET6;
		addr.sin6_port   = htons(port);
		REQUIRE(uv_inet_pton(AF_INET6, ip.c_str(), std::addressof(addr.sin6_addr)) == 0);

		return addr;
	}

	// Takes a void pointer so that one helper serves IPv4, IPv6 and Unix addresses. The address
	// family at the start of the structure tells the reader which one it is.
	const struct sockaddr* asSockaddr(const void* addr)
	{
		return static_cast<const struct sockaddr*>(addr);
	}

	size_t hashOf(const RTC::TransportTuple& tuple)
	{
		return RTC::TransportTuple::TupleKeyHash{}(tuple.GetTupleKey());
	}
} // namespace

SCENARIO("TransportTuple", "[transporttuple]")
{
	SECTION("2 tuples with same local and remote IP:port have the same hash")
	{
		auto* udpSocket      = createUdpSocket("127.0.0.1", 21100, 21119);
		// Two separate allocations with the same contents, so equality has to come from the
		// address and port and not from the pointer.
		auto* udpRemoteAddr1 = createRemoteAddress("1.2.3.4", 1234);
		auto* udpRemoteAddr2 = createRemoteAddress("1.2.3.4", 1234);

		RTC::TransportTuple udpTuple1(udpSocket, asSockaddr(udpRemoteAddr1));
		RTC::TransportTuple udpTuple2(udpSocket, asSockaddr(udpRemoteAddr2));

		// Equal keys must have equal hashes, or a lookup in a hash container would miss an entry
		// that is there.
		REQUIRE(
		  RTC::TransportTuple::TupleKeyHash{}(udpTuple1.GetTupleKey()) ==
		  RTC::TransportTuple::TupleKeyHash{}(udpTuple2.GetTupleKey()));
		REQUIRE(udpTuple1.GetTupleKey() == udpTuple2.GetTupleKey());
		REQUIRE(udpTuple1.Compare(std::addressof(udpTuple2)));

		// Freed after the last use of the tuples, which point at these addresses.
		delete udpRemoteAddr2;
		delete udpRemoteAddr1;
		delete udpSocket;
	}

	SECTION("2 tuples with same local IP:port, same remote IP and different remote port")
	{
		auto* udpSocket      = createUdpSocket("127.0.0.1", 21100, 21119);
		auto* udpRemoteAddr1 = createRemoteAddress("1.2.3.4", 10001);
		auto* udpRemoteAddr2 = createRemoteAddress("1.2.3.4", 10002);

		RTC::TransportTuple udpTuple1(udpSocket, asSockaddr(udpRemoteAddr1));
		RTC::TransportTuple udpTuple2(udpSocket, asSockaddr(udpRemoteAddr2));

		REQUIRE(udpTuple1.GetTupleKey() != udpTuple2.GetTupleKey());
		REQUIRE(!udpTuple1.Compare(std::addressof(udpTuple2)));

		// Every other remote port gives another path.
		for (uint32_t port{ 1u }; port <= 65534u; ++port)
		{
			// This is the port of udpTuple1 itself, the one value for which the keys are equal.
			if (port == 10001u)
			{
				continue;
			}

			// The counter is wider than a port but stops at 65534, so the cast loses nothing. Each
			// round builds a new address and tuple and compares them with the unchanged udpTuple1.
			auto* udpRemoteAddr3 = createRemoteAddress("1.2.3.4", static_cast<uint16_t>(port));
			RTC::TransportTuple udpTuple3(udpSocket, asSockaddr(udpRemoteAddr3));

			REQUIRE(udpTuple1.GetTupleKey() != udpTuple3.GetTupleKey());
			REQUIRE(!udpTuple1.Compare(std::addressof(udpTuple3)));

			delete udpRemoteAddr3;
		}

		delete udpRemoteAddr2;
		delete udpRemoteAddr1;
		delete udpSocket;
	}

	SECTION("2 tuples with same local IP:port, different remote IP and same remote port")
	{
		auto* udpSocket      = createUdpSocket("127.0.0.1", 21100, 21119);
		auto* udpRemoteAddr1 = createRemoteAddress("1.2.3.4", 10001);
		auto* udpRemoteAddr2 = createRemoteAddress("1.2.3.5", 10001);

		RTC::TransportTuple udpTuple1(udpSocket, asSockaddr(udpRemoteAddr1));
		RTC::TransportTuple udpTuple2(udpSocket, asSockaddr(udpRemoteAddr2));

		REQUIRE(udpTuple1.GetTupleKey() != udpTuple2.GetTupleKey());
		REQUIRE(!udpTuple1.Compare(std::addressof(udpTuple2)));

		delete udpRemoteAddr2;
		delete udpRemoteAddr1;
		delete udpSocket;
	}

	SECTION("2 tuples with same remote IP:port, same local IP and different local port")
	{
		// The ranges do not overlap, which guarantees two different local ports on the same IP.
		auto* udpSocket1     = createUdpSocket("127.0.0.1", 21100, 21119);
		auto* udpSocket2     = createUdpSocket("127.0.0.1", 21120, 21139);
		auto* udpRemoteAddr1 = createRemoteAddress("5.4.3.2", 22222);
		auto* udpRemoteAddr2 = createRemoteAddress("5.4.3.2", 22222);

		RTC::TransportTuple udpTuple1(udpSocket1, asSockaddr(udpRemoteAddr1));
		RTC::TransportTuple udpTuple2(udpSocket2, asSockaddr(udpRemoteAddr2));

		REQUIRE(udpTuple1.GetTupleKey() != udpTuple2.GetTupleKey());
		REQUIRE(!udpTuple1.Compare(std::addressof(udpTuple2)));

		delete udpRemoteAddr2;
		delete udpRemoteAddr1;
		delete udpSocket2;
		delete udpSocket1;
	}

	// The same case as the second section, high in the port space and
	// without the sweep.
	SECTION("2 tuples with same local IP:port, same remote IP and different remote port")
	{
		auto* udpSocket      = createUdpSocket("127.0.0.1", 21100, 21119);
		auto* udpRemoteAddr1 = createRemoteAddress("1.2.3.4", 40001);
		auto* udpRemoteAddr2 = createRemoteAddress("1.2.3.4", 40002);

		RTC::TransportTuple udpTuple1(udpSocket, asSockaddr(udpRemoteAddr1));
		RTC::TransportTuple udpTuple2(udpSocket, asSockaddr(udpRemoteAddr2));

		REQUIRE(udpTuple1.GetTupleKey() != udpTuple2.GetTupleKey());
		REQUIRE(!udpTuple1.Compare(std::addressof(udpTuple2)));

		delete udpRemoteAddr2;
		delete udpRemoteAddr1;
		delete udpSocket;
	}

	// Catch2 runs the body again for each section, so this follows every one of them. libuv
	// finishes closing a handle in a later turn of the loop, so the deleted sockets need the loop
	// to run before the next check.
	REQUIRE(loopHelpers::Drain());
}

TEST_CASE("TransportTuple stored copies and keys", "[transporttuple]")
{
	// Opened anew for each section, and held by a unique_ptr so that a failed REQUIRE, which
	// throws, still closes it.
	std::unique_ptr<RTC::UdpSocket> udpSocket(createUdpSocket("127.0.0.1", 21100, 21119));

	SECTION("a stored copy keeps its own remote address and keys like the transient tuple")
	{
		auto* transientAddr = createRemoteAddress("1.2.3.4", 1234);
		RTC::TransportTuple transient(udpSocket.get(), asSockaddr(transientAddr));
		RTC::TransportTuple stored(transient);

		// After this call the copy must no longer read transientAddr; the change of port further
		// down proves it.
		stored.StoreRemoteAddress();

		REQUIRE(stored.GetRemoteAddress() != asSockaddr(transientAddr));
		REQUIRE(stored.GetTupleKey() == transient.GetTupleKey());
		REQUIRE(hashOf(stored) == hashOf(transient));
		REQUIRE(stored.Compare(std::addressof(transient)));

		// The socket layer reuses its address area for the next datagram.
		transientAddr->sin_port = htons(999);

		// The transient tuple reads through its pointer and now sees port 999, while the stored
		// one still has 1234.
		REQUIRE(stored.GetTupleKey() != transient.GetTupleKey());

		auto* sameAgain = createRemoteAddress("1.2.3.4", 1234);
		RTC::TransportTuple next(udpSocket.get(), asSockaddr(sameAgain));

		// This is the lookup that matters in use: a later datagram from the first sender has to
		// match the stored tuple in both key and hash, although its address lies elsewhere in
		// memory.
		REQUIRE(stored.GetTupleKey() == next.GetTupleKey());
		REQUIRE(hashOf(stored) == hashOf(next));

		// Storing twice changes nothing.
		stored.StoreRemoteAddress();

		REQUIRE(stored.GetTupleKey() == next.GetTupleKey());

		delete sameAgain;
		delete transientAddr;
	}

	SECTION("a copy of a stored tuple does not depend on the original")
	{
		auto* remoteAddr = createRemoteAddress("1.2.3.4", 1234);
		// On the heap so that it can be destroyed while its copies live on.
		auto* original   = new RTC::TransportTuple(udpSocket.get(), asSockaddr(remoteAddr));

		original->StoreRemoteAddress();

		RTC::TransportTuple copied(*original);
		RTC::TransportTuple assigned(udpSocket.get(), asSockaddr(remoteAddr));

		// Before this line `assigned` refers to remoteAddr; the assignment has to replace that
		// with an address of its own, just as copy construction does.
		assigned = *original;

		// Tuples are kept in containers that copy and destroy them.
		delete original;

		RTC::TransportTuple probe(udpSocket.get(), asSockaddr(remoteAddr));

		REQUIRE(copied.GetTupleKey() == probe.GetTupleKey());
		REQUIRE(assigned.GetTupleKey() == probe.GetTupleKey());
		REQUIRE(copied.Compare(std::addressof(probe)));
		REQUIRE(assigned.Compare(std::addressof(probe)));
		// Different pointers show that the two copies do not share storage, so destroying one
		// cannot affect the other.
		REQUIRE(copied.GetRemoteAddress() != assigned.GetRemoteAddress());

		delete remoteAddr;
	}

	SECTION("IPv6 remote addresses go by all 128 bits and the port")
	{
		// a1 and a2 are equal in separate variables, and c differs from them in the port alone.
		// The groups of b are 1, 0, 0, 0, 1, 0, 0, 0, so it differs from ::1 in both 64-bit
		// halves. v4 has the same number 1 and the same port as a1, which leaves the address
		// family to tell them apart.
		auto a1 = makeRemoteAddress6("::1", 5000);
		auto a2 = makeRemoteAddress6("::1", 5000);
		auto b  = makeRemoteAddress6("1::1:0:0:0", 5000);
		auto c  = makeRemoteAddress6("::1", 5001);
		auto v4 = createRemoteAddress("0.0.0.1", 5000);

		RTC::TransportTuple tA1(udpSocket.get(), asSockaddr(&a1));
		RTC::TransportTuple tA2(udpSocket.get(), asSockaddr(&a2));
		RTC::TransportTuple tB(udpSocket.get(), asSockaddr(&b));
		RTC::TransportTuple tC(udpSocket.get(), asSockaddr(&c));
		RTC::TransportTuple tV4(udpSocket.get(), asSockaddr(v4));

		REQUIRE(tA1.GetTupleKey() == tA2.GetTupleKey());
		REQUIRE(hashOf(tA1) == hashOf(tA2));
		REQUIRE(tA1.GetTupleKey() != tB.GetTupleKey());
		REQUIRE(tA1.GetTupleKey() != tC.GetTupleKey());
		REQUIRE(tA1.GetTupleKey() != tV4.GetTupleKey());
		REQUIRE(!tA1.Compare(std::addressof(tV4)));

		RTC::TransportTuple stored(tA1);

		// An IPv6 socket address is larger than an IPv4 one, so this checks that storing keeps the
		// whole of it.
		stored.StoreRemoteAddress();

		REQUIRE(stored.GetTupleKey() == tA2.GetTupleKey());
		REQUIRE(hashOf(stored) == hashOf(tA2));

		delete v4;
	}

	SECTION("a key of another address family is invalid and equals nothing, not even itself")
	{
		struct sockaddr_un unixAddr{};

		// A valid address family, but neither IPv4 nor IPv6, so no key can be formed from it.
		unixAddr.sun_family = AF_UNIX;

		RTC::TransportTuple odd(udpSocket.get(), asSockaddr(&unixAddr));
		auto* remoteAddr = createRemoteAddress("1.2.3.4", 1234);
		RTC::TransportTuple normal(udpSocket.get(), asSockaddr(remoteAddr));

		REQUIRE_FALSE(odd.GetTupleKey().IsValid());
		// Written as a negated == because that operator is what a container uses: an invalid key
		// behaves like NaN and matches no entry. The normal tuple below shows that a valid key
		// does equal itself.
		REQUIRE_FALSE(odd.GetTupleKey() == odd.GetTupleKey());
		REQUIRE(normal.GetTupleKey().IsValid());
		REQUIRE(normal.GetTupleKey() == normal.GetTupleKey());

		delete remoteAddr;
	}

	SECTION("UDP and TCP tuples; TCP tuples go by their connection")
	{
		// Declared before the connections, so it is destroyed after them.
		mocks::NullSocketListener connListener;
		// Never accepted: enough to stand for two connections of one server.
		RTC::TcpConnection connection1(std::addressof(connListener), 65536);
		RTC::TcpConnection connection2(std::addressof(connListener), 65536);
		auto* remoteAddr = createRemoteAddress("1.2.3.4", 1234);

		RTC::TransportTuple udpTuple(udpSocket.get(), asSockaddr(remoteAddr));
		RTC::TransportTuple tcpTuple1(std::addressof(connection1));
		// A second tuple on the same connection, to show that identity comes from the connection
		// and not from the tuple object.
		RTC::TransportTuple tcpTuple1Again(std::addressof(connection1));
		RTC::TransportTuple tcpTuple2(std::addressof(connection2));

		REQUIRE(tcpTuple1.GetProtocol() == RTC::TransportTuple::Protocol::TCP);
		REQUIRE(udpTuple.GetProtocol() == RTC::TransportTuple::Protocol::UDP);
		REQUIRE(tcpTuple1.GetTupleKey() == tcpTuple1Again.GetTupleKey());
		REQUIRE(hashOf(tcpTuple1) == hashOf(tcpTuple1Again));
		REQUIRE(tcpTuple1.Compare(std::addressof(tcpTuple1Again)));
		REQUIRE(tcpTuple1.GetTupleKey() != tcpTuple2.GetTupleKey());
		REQUIRE(!tcpTuple1.Compare(std::addressof(tcpTuple2)));
		REQUIRE(udpTuple.GetTupleKey() != tcpTuple1.GetTupleKey());
		// Compared in both directions, since the answer must not depend on which of the two
		// protocols is on the left.
		REQUIRE(!udpTuple.Compare(std::addressof(tcpTuple1)));
		REQUIRE(!tcpTuple1.Compare(std::addressof(udpTuple)));

		RTC::TransportTuple storedTcp(tcpTuple1);

		// Storing is allowed on a TCP tuple too and must leave the key alone, as the key goes by
		// the connection.
		storedTcp.StoreRemoteAddress();

		REQUIRE(storedTcp.GetTupleKey() == tcpTuple1.GetTupleKey());
		REQUIRE(hashOf(storedTcp) == hashOf(tcpTuple1));

		delete remoteAddr;
	}

	SECTION("closing the connection of a UDP tuple is fatal")
	{
		auto* remoteAddr = createRemoteAddress("1.2.3.4", 1234);
		RTC::TransportTuple udpTuple(udpSocket.get(), asSockaddr(remoteAddr));

		// A UDP tuple has no connection of its own to close: its socket serves other remote
		// addresses as well and belongs to the unique_ptr here. The call therefore throws.
		REQUIRE_THROWS_WITH(
		  udpTuple.CloseTcpConnection(), Catch::Matchers::ContainsSubstring("cannot delete a UDP socket"));

		delete remoteAddr;
	}

	// Reset by hand, because at the end of the scope it would be too late: the close has to begin
	// before the loop is drained.
	udpSocket.reset();

	REQUIRE(loopHelpers::Drain());
}

TEST_CASE("TransportTuple control-schema forms", "[transporttuple]")
{
	SECTION("protocol conversions")
	{
		REQUIRE(
		  RTC::TransportTuple::ProtocolFromFbs(FBS::Transport::Protocol::UDP) ==
		  RTC::TransportTuple::Protocol::UDP);

		// Each of these values has to come back as TCP, even one as far out as 255, so the
		// conversion gives a result instead of an error for them.
		for (const uint8_t value : { 0, 2, 3, 255 })
		{
			REQUIRE(
			  RTC::TransportTuple::ProtocolFromFbs(static_cast<FBS::Transport::Protocol>(value)) ==
			  RTC::TransportTuple::Protocol::TCP);
		}

		REQUIRE(
		  RTC::TransportTuple::ProtocolToFbs(RTC::TransportTuple::Protocol::UDP) ==
		  FBS::Transport::Protocol::UDP);
		REQUIRE(
		  RTC::TransportTuple::ProtocolToFbs(RTC::TransportTuple::Protocol::TCP) ==
		  FBS::Transport::Protocol::TCP);
	}

	SECTION("a UDP tuple writes the announced address, the ports and leaves the default protocol out")
	{
		std::unique_ptr<RTC::UdpSocket> udpSocket(createUdpSocket("127.0.0.1", 21100, 21119));
		auto* remoteAddr = createRemoteAddress("1.2.3.4", 1234);
		RTC::TransportTuple udpTuple(udpSocket.get(), asSockaddr(remoteAddr));

		for (const std::string announced : { "", "media.example.com" })
		{
			udpTuple.SetAnnouncedAddress(announced);

			flatbuffers::FlatBufferBuilder builder;

			// FillBuffer adds the table to the builder and returns its offset; Finish then makes
			// it the root, without which GetRoot below could not find it.
			builder.Finish(udpTuple.FillBuffer(builder));

			const auto* table = flatbuffers::GetRoot<FBS::Transport::Tuple>(builder.GetBufferPointer());
			// The typed accessor returns the schema's default for a missing field, so it cannot
			// tell "left out" from "written as UDP". The check therefore looks at the raw table,
			// reached by a cast because the generated type inherits from it privately.
			const auto* raw   = reinterpret_cast<const flatbuffers::Table*>(table);

			// An announced address takes the place of the local one in the table; without it the
			// IP the socket is bound to is written. The port stays that of the socket in both
			// rounds.
			REQUIRE(table->local_address()->str() == (announced.empty() ? "127.0.0.1" : announced));
			REQUIRE(table->local_port() == udpSocket->GetLocalPort());
			REQUIRE(table->remote_ip()->str() == "1.2.3.4");
			REQUIRE(table->remote_port() == 1234);
			REQUIRE_FALSE(raw->CheckField(FBS::Transport::Tuple::VT_PROTOCOL));
		}

		delete remoteAddr;
		// Drained inside this section, as the other section of this test case opens no socket.
		udpSocket.reset();

		REQUIRE(loopHelpers::Drain());
	}
}
