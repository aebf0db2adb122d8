#ifndef SV_TEST_PEERS_UDP_RELAY_HPP
#define SV_TEST_PEERS_UDP_RELAY_HPP

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

namespace peers
{
	// A plain UDP relay on 127.0.0.1 that runs in its own thread: every
	// datagram received on a leg's port is sent unchanged, from that same
	// socket, to each of the leg's destination ports. Nothing is parsed or
	// rewritten, which makes it the baseline a forwarding worker is compared
	// with: the same sockets, receive then send the same number of copies.
	// Datagrams that a destination sends back to the leg's port (e.g. RTCP
	// receiver reports) are counted and dropped, not reflected.
	// A leg may instead send each destination's copies from a socket of its
	// own (bound to a free port), as a forwarding worker does with one
	// transport per receiver; what is sent back to those sockets is not read.
	class UdpRelay
	{
	public:
		struct Leg
		{
			// 0 picks a free port (see ListenPort()).
			uint16_t listenPort{ 0 };
			std::vector<uint16_t> destPorts;
			// Send from one socket per destination instead of the listen socket.
			bool socketPerDestination{ false };
		};

		struct LegStats
		{
			uint64_t packetsIn{ 0 };
			uint64_t bytesIn{ 0 };
			uint64_t packetsOut{ 0 };
			uint64_t sendErrors{ 0 };
			uint64_t packetsBack{ 0 };
			// Source port of the last datagram relayed (0 before the first).
			uint16_t lastSourcePort{ 0 };
		};

	public:
		// Binds every leg (throws std::runtime_error when a port is taken) and
		// starts relaying.
		explicit UdpRelay(const std::vector<Leg>& legs);
		// Stops the thread and closes the sockets.
		~UdpRelay();
		UdpRelay(const UdpRelay&)            = delete;
		UdpRelay& operator=(const UdpRelay&) = delete;

	public:
		uint16_t ListenPort(size_t leg) const;
		// Counters of a leg, readable while the relay runs.
		LegStats Stats(size_t leg) const;
		// CPU time (user + system, microseconds) the relay thread used so far.
		uint64_t CpuMicroseconds() const;

	private:
		void Run();

	private:
		struct Socket
		{
			int fd{ -1 };
			uint16_t port{ 0 };
			std::vector<uint16_t> destPorts;
			// One per destination, or empty when `fd` sends every copy.
			std::vector<int> sendFds;
			std::atomic<uint64_t> packetsIn{ 0 };
			std::atomic<uint64_t> bytesIn{ 0 };
			std::atomic<uint64_t> packetsOut{ 0 };
			std::atomic<uint64_t> sendErrors{ 0 };
			std::atomic<uint64_t> packetsBack{ 0 };
			std::atomic<uint16_t> lastSourcePort{ 0 };
		};

		std::vector<std::unique_ptr<Socket>> sockets;
		int wakeFds[2]{ -1, -1 };
		std::atomic<uint64_t> cpuMicroseconds{ 0 };
		std::thread thread;
	};
} // namespace peers

#endif
