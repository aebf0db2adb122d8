/*
 * Sends one datagram each way between the socket under test and a plain blocking one on loopback.
 * The incoming datagram reaches the listener, which keeps a tuple of socket and sender address;
 * the answer then goes out through that tuple. Receiving depends on the event loop, so the check
 * runs the loop while it waits. Teardown must leave no entry in the shared port map.
 */
#include "RTC/PortManager.hpp"
#include "RTC/Transport.hpp"
#include "RTC/TransportTuple.hpp"
#include "RTC/UdpSocket.hpp"
#include "handles/LoopHelpers.hpp"
#include <arpa/inet.h>
#include <catch2/catch_test_macros.hpp>
#include <memory>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

// Sockets bound here use 127.0.0.1 in the port window 21310..21319: no other
// check binds there, and it lies below the system's ephemeral ports.

namespace
{
	// Keeps a stored copy of the path of the first datagram, as the ICE server
	// keeps the tuples it validated.
	class Receiver : public RTC::UdpSocket::Listener
	{
	public:
		void OnUdpSocketPacketReceived(
		  RTC::UdpSocket* socket,
		  const uint8_t* data,
		  size_t len,
		  size_t bufferLen,
		  const struct sockaddr* remoteAddr) override
		{
			this->received.assign(reinterpret_cast<const char*>(data), len);
			this->bufferLen = bufferLen;

			const RTC::TransportTuple transient(socket, remoteAddr);

			// The tuple is used after this callback returns, so it needs its own copy of the
			// address instead of relying on remoteAddr staying valid.
			this->tuple = std::make_unique<RTC::TransportTuple>(transient);
			this->tuple->StoreRemoteAddress();
		}

	public:
		std::string received;
		size_t bufferLen{ 0 };
		std::unique_ptr<RTC::TransportTuple> tuple;
	};

	struct PlainUdpPeer
	{
		PlainUdpPeer()
		{
			this->fd = ::socket(AF_INET, SOCK_DGRAM, 0);
			REQUIRE(this->fd >= 0);

			// Zeroed, so sin_port stays 0 and bind lets the system pick a free port, which
			// getsockname reads back below.
			struct sockaddr_in addr{};

			addr.sin_family = AF_INET;
			REQUIRE(inet_pton(AF_INET, "127.0.0.1", &addr.sin_addr) == 1);
			REQUIRE(::bind(this->fd, reinterpret_cast<struct sockaddr*>(&addr), sizeof(addr)) == 0);

			socklen_t len = sizeof(addr);

			REQUIRE(::getsockname(this->fd, reinterpret_cast<struct sockaddr*>(&addr), &len) == 0);
			this->port = ntohs(addr.sin_port);
		}
		~PlainUdpPeer()
		{
			::close(this->fd);
		}

		void SendTo(uint16_t toPort, const std::string& data) const
		{
			struct sockaddr_in addr{};

			addr.sin_family = AF_INET;
			addr.sin_port   = htons(toPort);
			REQUIRE(inet_pton(AF_INET, "127.0.0.1", &addr.sin_addr) == 1);
			REQUIRE(
			  ::sendto(this->fd, data.data(), data.size(), 0, reinterpret_cast<struct sockaddr*>(&addr), sizeof(addr)) ==
			  static_cast<ssize_t>(data.size()));
		}
		// Returns at once when nothing is waiting, so the caller can go on running the loop. On
		// false, data is left as it was; an empty datagram also counts as nothing.
		bool TryReceive(std::string& data) const
		{
			char chunk[2048];
			const ssize_t n = ::recv(this->fd, chunk, sizeof(chunk), MSG_DONTWAIT);

			if (n <= 0)
			{
				return false;
			}

			data.assign(chunk, static_cast<size_t>(n));

			return true;
		}

		int fd{ -1 };
		uint16_t port{ 0 };
	};
} // namespace

TEST_CASE("UdpSocket hands datagrams up and answers through a stored tuple", "[udp][transporttuple]")
{
	// Declared before the socket, which holds a pointer to it, so that it is destroyed after it.
	Receiver receiver;
	RTC::PortManager::PortRangeKey key;
	std::string ip{ "127.0.0.1" };
	auto socket = std::make_unique<RTC::UdpSocket>(
	  &receiver, ip, 21310, 21319, RTC::Transport::SocketFlags{}, key);
	PlainUdpPeer peer;

	REQUIRE(socket->GetLocalIp() == "127.0.0.1");
	REQUIRE(socket->GetLocalPort() >= 21310);
	REQUIRE(socket->GetLocalPort() <= 21319);

	peer.SendTo(socket->GetLocalPort(), "hello");

	REQUIRE(loopHelpers::RunUntil([&]() { return receiver.tuple != nullptr; }));
	REQUIRE(receiver.received == "hello");
	// This is the size of the whole read buffer, not of the 5 bytes received.
	REQUIRE(receiver.bufferLen == 65536);

	const auto* remote = reinterpret_cast<const struct sockaddr_in*>(receiver.tuple->GetRemoteAddress());

	REQUIRE(ntohs(remote->sin_port) == peer.port);

	bool sent{ false };
	std::string answer;

	receiver.tuple->Send(
	  reinterpret_cast<const uint8_t*>("world"), 5, new std::function<void(bool)>([&sent](bool ok) { sent = ok; }));

	// The predicate is asked again at the end: it must not lose what it read.
	REQUIRE(loopHelpers::RunUntil([&]() { return !answer.empty() || peer.TryReceive(answer); }));
	REQUIRE(answer == "world");
	REQUIRE(sent);

	// The tuple refers to the socket, so it goes first.
	receiver.tuple.reset();
	socket.reset();

	// Closing a handle finishes on a later turn of the loop, so the loop is run until nothing is
	// left.
	REQUIRE(loopHelpers::Drain());
	// An entry still here would mean that the socket's port was not given back.
	REQUIRE(RTC::PortManager::mapPortRanges.empty());
}
