/*
 * Copies UDP datagrams between loopback sockets on a dedicated thread and counts what passes. The
 * constructor opens the sockets and the wake pipe on the caller's thread, then starts Run(), which
 * polls them and sends each datagram on to its leg's destinations. From then on the socket list
 * stays fixed and the threads share only atomic counters, so Stats() and CpuMicroseconds() need no
 * lock. The destructor wakes Run() through the pipe and joins it before closing the descriptors.
 */
#include "peers/UdpRelay.hpp"
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace peers
{
	namespace
	{
		struct sockaddr_in Loopback(uint16_t port)
		{
			struct sockaddr_in addr{};

			addr.sin_family      = AF_INET;
			addr.sin_port        = htons(port);
			addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);

			return addr;
		}

		template<typename S>
		bool IsDestination(const S& socket, uint16_t port)
		{
			for (const uint16_t dest : socket.destPorts)
			{
				if (dest == port)
				{
					return true;
				}
			}

			return false;
		}

		// A non-blocking UDP socket on 127.0.0.1 (port 0: a free one) with large
		// buffers, so that a burst of a key frame is not dropped here; -1 on
		// failure (errno set).
		int BindLoopback(uint16_t port)
		{
			const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);

			if (fd < 0)
			{
				return -1;
			}

			const int size = 4 * 1024 * 1024;

			// Both sizes are requests: the kernel may grant less, and the socket is used with
			// whatever it got.
			setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof(size));
			setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof(size));

			const struct sockaddr_in addr = Loopback(port);

			if (bind(fd, reinterpret_cast<const struct sockaddr*>(&addr), sizeof(addr)) != 0)
			{
				// close() may overwrite errno, from which the constructor builds its error text.
				const int code = errno;

				close(fd);
				errno = code;

				return -1;
			}

			return fd;
		}

		// The clock is that of the calling thread, so Run() takes the reading itself. 2 s and
		// 345678 ns give 2000345.
		uint64_t ThreadCpuMicroseconds()
		{
			struct timespec ts{};

			clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);

			return static_cast<uint64_t>(ts.tv_sec) * 1000000u + static_cast<uint64_t>(ts.tv_nsec) / 1000u;
		}
	} // namespace

	UdpRelay::UdpRelay(const std::vector<Leg>& legs)
	{
		auto fail = [this](const std::string& what)
		{
			const std::string text = what + ": " + std::strerror(errno);

			// Closed here: the destructor does not run for a throwing constructor.
			for (auto& socket : this->sockets)
			{
				close(socket->fd);

				for (const int fd : socket->sendFds)
				{
					close(fd);
				}
			}

			throw std::runtime_error("UdpRelay: " + text);
		};

		for (const auto& leg : legs)
		{
			auto socket = std::make_unique<Socket>();

			socket->destPorts = leg.destPorts;
			socket->fd        = BindLoopback(leg.listenPort);

			if (socket->fd < 0)
			{
				fail("bind port " + std::to_string(leg.listenPort));
			}

			struct sockaddr_in addr{};
			socklen_t len = sizeof(addr);

			getsockname(socket->fd, reinterpret_cast<struct sockaddr*>(&addr), &len);
			socket->port = ntohs(addr.sin_port);

			auto* raw = socket.get();

			// Stored before the send sockets are opened, so that fail() also closes this leg's
			// descriptors. `raw` stays valid because the vector holds a pointer to the Socket, not
			// the Socket itself.
			this->sockets.push_back(std::move(socket));

			if (leg.socketPerDestination)
			{
				for (size_t i = 0; i < leg.destPorts.size(); ++i)
				{
					const int fd = BindLoopback(0);

					if (fd < 0)
					{
						fail("bind send socket");
					}

					raw->sendFds.push_back(fd);
				}
			}
		}

		if (pipe2(this->wakeFds, O_CLOEXEC | O_NONBLOCK) != 0)
		{
			fail("pipe");
		}

		this->thread = std::thread([this]() { Run(); });
	}

	UdpRelay::~UdpRelay()
	{
		const char byte = 0;

		(void)!write(this->wakeFds[1], &byte, 1);
		this->thread.join();

		for (auto& socket : this->sockets)
		{
			close(socket->fd);

			for (const int fd : socket->sendFds)
			{
				close(fd);
			}
		}

		close(this->wakeFds[0]);
		close(this->wakeFds[1]);
	}

	uint16_t UdpRelay::ListenPort(size_t leg) const
	{
		return this->sockets.at(leg)->port;
	}

	// Each counter is loaded on its own, so the set is not one snapshot: while a datagram is being
	// copied, packetsIn may already include it and packetsOut not yet. An index past the last leg
	// throws std::out_of_range.
	UdpRelay::LegStats UdpRelay::Stats(size_t leg) const
	{
		const auto& socket = *this->sockets.at(leg);

		return {
			socket.packetsIn.load(),
			socket.bytesIn.load(),
			socket.packetsOut.load(),
			socket.sendErrors.load(),
			socket.packetsBack.load(),
			socket.lastSourcePort.load(),
		};
	}

	uint64_t UdpRelay::CpuMicroseconds() const
	{
		return this->cpuMicroseconds.load();
	}

	void UdpRelay::Run()
	{
		std::vector<struct pollfd> fds;

		for (const auto& socket : this->sockets)
		{
			fds.push_back({ socket->fd, POLLIN, 0 });
		}

		// Kept last: the entries before it share their index with `sockets`, and back() is the
		// wake pipe.
		fds.push_back({ this->wakeFds[0], POLLIN, 0 });

		// Larger than any UDP payload over IPv4, so no datagram is cut short.
		std::vector<uint8_t> buffer(65536);

		while (true)
		{
			this->cpuMicroseconds = ThreadCpuMicroseconds();

			// The 100 ms limit keeps cpuMicroseconds fresh even when nothing arrives.
			if (poll(fds.data(), fds.size(), 100) < 0 && errno != EINTR)
			{
				break;
			}

			if (fds.back().revents != 0)
			{
				break;
			}

			for (size_t i = 0; i < this->sockets.size(); ++i)
			{
				if (fds[i].revents == 0)
				{
					continue;
				}

				auto& socket = *this->sockets[i];

				// Drain the socket: one wake-up may cover many datagrams.
				while (true)
				{
					struct sockaddr_in from{};
					socklen_t fromLen = sizeof(from);
					const ssize_t len = recvfrom(
					  socket.fd, buffer.data(), buffer.size(), 0, reinterpret_cast<struct sockaddr*>(&from), &fromLen);

					// Normally EAGAIN, once the socket is empty. An empty datagram gives 0 instead
					// and is relayed like any other.
					if (len < 0)
					{
						break;
					}

					// What a destination sends back (its RTCP reports) is not
					// reflected to it.
					if (IsDestination(socket, ntohs(from.sin_port)))
					{
						socket.packetsBack++;

						continue;
					}

					socket.packetsIn++;
					socket.lastSourcePort = ntohs(from.sin_port);
					socket.bytesIn += static_cast<uint64_t>(len);

					for (size_t d = 0; d < socket.destPorts.size(); ++d)
					{
						const struct sockaddr_in to = Loopback(socket.destPorts[d]);
						// When filled, sendFds runs parallel to destPorts, so `d` selects the
						// destination's own socket.
						const int fd                = socket.sendFds.empty() ? socket.fd : socket.sendFds[d];

						// Counted per copy: with three destinations and one refused send, a
						// datagram adds 1 to packetsIn, 2 to packetsOut and 1 to sendErrors.
						if (
						  sendto(
						    fd,
						    buffer.data(),
						    static_cast<size_t>(len),
						    0,
						    reinterpret_cast<const struct sockaddr*>(&to),
						    sizeof(to)) == len)
						{
							socket.packetsOut++;
						}
						else
						{
							socket.sendErrors++;
						}
					}
				}
			}
		}

		this->cpuMicroseconds = ThreadCpuMicroseconds();
	}
} // namespace peers
