// The plain relay with ordinary sockets on 127.0.0.1 (ports the kernel picks).
#include "peers/Subprocess.hpp"
#include "peers/UdpRelay.hpp"
#include "testHelpers.hpp"
#include <arpa/inet.h>
#include <catch2/catch_test_macros.hpp>
#include <cstdint>
#include <filesystem>
#include <iterator>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

using namespace peers;

namespace
{
	struct Socket
	{
		Socket()
		{
			this->fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);

			struct sockaddr_in addr = To(0);
			socklen_t len           = sizeof(addr);

			REQUIRE(bind(this->fd, reinterpret_cast<struct sockaddr*>(&addr), sizeof(addr)) == 0);
			REQUIRE(getsockname(this->fd, reinterpret_cast<struct sockaddr*>(&addr), &len) == 0);
			this->port = ntohs(addr.sin_port);
		}
		~Socket()
		{
			close(this->fd);
		}
		Socket(const Socket&)            = delete;
		Socket& operator=(const Socket&) = delete;

		static struct sockaddr_in To(uint16_t port)
		{
			struct sockaddr_in addr{};

			addr.sin_family      = AF_INET;
			addr.sin_port        = htons(port);
			addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);

			return addr;
		}

		void Send(uint16_t to, const std::string& data) const
		{
			const auto addr = To(to);

			REQUIRE(
			  sendto(this->fd, data.data(), data.size(), 0, reinterpret_cast<const struct sockaddr*>(&addr), sizeof(addr)) ==
			  static_cast<ssize_t>(data.size()));
		}

		// Every datagram that arrives within `ms` after the last one, up to
		// `most` of them (then it returns at once).
		std::vector<std::string> Drain(int ms, size_t most = SIZE_MAX) const
		{
			std::vector<std::string> got;
			char buf[2048];
			struct pollfd pfd{ this->fd, POLLIN, 0 };

			while (got.size() < most && poll(&pfd, 1, ms) > 0)
			{
				const ssize_t n = recv(this->fd, buf, sizeof(buf), 0);

				if (n >= 0)
				{
					got.emplace_back(buf, static_cast<size_t>(n));
				}
			}

			return got;
		}

		int fd{ -1 };
		uint16_t port{ 0 };
	};
} // namespace

TEST_CASE("UdpRelay sends each datagram unchanged to every destination", "[peers]")
{
	const Socket sender;
	const std::vector<Socket> receivers(3);
	const Socket other;
	UdpRelay relay({
	  { 0, { receivers[0].port, receivers[1].port, receivers[2].port } },
	  { 0, { other.port } },
	});

	std::vector<std::string> sent;

	for (int i = 0; i < 50; ++i)
	{
		// Sizes up to a jumbo datagram, with bytes of every value.
		std::string data(static_cast<size_t>(1 + i * 29), '\0');

		for (size_t j = 0; j < data.size(); ++j)
		{
			data[j] = static_cast<char>((i * 7 + j) & 0xFF);
		}

		sender.Send(relay.ListenPort(0), data);
		sent.push_back(data);
	}

	// Drain() returns as soon as every datagram is in: the bound only has to
	// outlast a relay thread that a busy machine has not run for a while.
	for (const auto& receiver : receivers)
	{
		REQUIRE(receiver.Drain(5000, sent.size()) == sent);
	}

	// A destination's answer (an RTCP report) is not reflected to anyone;
	// and nothing came twice. The relay counts the report once it has read
	// it, on its own thread: wait for that before looking for a reflection.
	receivers[1].Send(relay.ListenPort(0), "report");
	REQUIRE(helpers::WaitUntil([&relay]() { return relay.Stats(0).packetsBack == 1; }));
	REQUIRE(receivers[1].Drain(200).empty());

	for (const auto& receiver : receivers)
	{
		REQUIRE(receiver.Drain(0).empty());
	}

	// The other leg is apart.
	REQUIRE(other.Drain(0).empty());

	const auto stats = relay.Stats(0);

	REQUIRE(stats.packetsIn == 50);
	REQUIRE(stats.packetsOut == 150);
	REQUIRE(stats.sendErrors == 0);
	REQUIRE(stats.packetsBack == 1);
	REQUIRE(stats.lastSourcePort == sender.port);
	REQUIRE(relay.Stats(1).packetsIn == 0);

	// A port in use is refused, and nothing is left open by the refusal.
	const auto openFds = []() { return std::distance(std::filesystem::directory_iterator("/proc/self/fd"), {}); };
	const auto before  = openFds();

	REQUIRE_THROWS_AS(UdpRelay({ { 0, {} }, { relay.ListenPort(1), {} } }), std::runtime_error);
	REQUIRE(openFds() == before);
}

TEST_CASE("UdpRelay with a socket per destination sends each copy from its own port", "[peers]")
{
	const Socket sender;
	const std::vector<Socket> receivers(3);
	UdpRelay relay({ { 0, { receivers[0].port, receivers[1].port, receivers[2].port }, true } });

	sender.Send(relay.ListenPort(0), "media");

	std::vector<uint16_t> sources;

	for (const auto& receiver : receivers)
	{
		char buf[64];
		struct sockaddr_in from{};
		socklen_t fromLen = sizeof(from);
		struct pollfd pfd{ receiver.fd, POLLIN, 0 };

		REQUIRE(poll(&pfd, 1, 5000) == 1);

		const ssize_t n = recvfrom(receiver.fd, buf, sizeof(buf), 0, reinterpret_cast<struct sockaddr*>(&from), &fromLen);

		REQUIRE(std::string(buf, static_cast<size_t>(n)) == "media");
		REQUIRE(ntohs(from.sin_port) != relay.ListenPort(0));
		sources.push_back(ntohs(from.sin_port));
	}

	REQUIRE(sources[0] != sources[1]);
	REQUIRE(sources[1] != sources[2]);
	REQUIRE(sources[0] != sources[2]);
	// The relay counts a copy once `sendto` has returned, so the last
	// receiver may read its copy before the count moves: wait for it.
	REQUIRE(helpers::WaitUntil([&relay]() { return relay.Stats(0).packetsOut == 3; }));
	REQUIRE(relay.Stats(0).sendErrors == 0);
}
