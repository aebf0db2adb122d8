// Forwarding cost of a whole worker process beside a raw UDP relay, run by
// scripts/bench-worker.sh on an optimised build (hidden from the normal run).
//
// One UDP sender feeds a plain transport (one Opus producer); 1 and then 10
// consumers on plain transports send to UDP receivers of the check. The raw
// relay (peers::UdpRelay) gets the same datagrams on the same kind of socket
// and sends the same number of copies to the same receivers. Both are fed in
// the same paced bursts (fewer packets per burst with more consumers); the
// figures are CPU time per forwarded packet of the worker process (its own
// resource usage) and of the relay thread, and forwarded packets per second
// of wall time.
//
// Transports bind 127.0.0.1 in the port window 25000-25199.

#include "RTC/RouterRequestBodies.hpp"
#include "RTC/TestTransportKindHelpers.hpp"
#include "WorkerHostRequests.hpp"
#include "WorkerProcessHost.hpp"
#include "peers/UdpRelay.hpp"
#include <catch2/catch_test_macros.hpp>
#include <sys/socket.h>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace routerTest;

namespace
{
	using Method   = FBS::Request::Method;
	using Event    = FBS::Notification::Event;
	using BodyType = FBS::Request::Body;

	constexpr size_t Packets{ 20000u };
	// Packets sent per burst, one burst every 0.5 ms: fewer with more
	// consumers, so that the worker's input socket does not overflow.
	constexpr size_t BurstCopies{ 50u };
	constexpr size_t PayloadBytes{ 160u };

	struct Receivers
	{
		explicit Receivers(size_t n)
		{
			for (size_t i{ 0u }; i < n; ++i)
			{
				auto peer      = std::make_unique<kindTest::UdpPeer>();
				const int size = 4 * 1024 * 1024;

				setsockopt(peer->fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof(size));
				this->peers.push_back(std::move(peer));
			}
		}

		// RTP datagrams received so far (RTCP is not counted).
		size_t Drain()
		{
			for (auto& peer : this->peers)
			{
				while (auto bytes = peer->Receive())
				{
					if (bytes->size() > 12u && (bytes->at(1) & 0x7Fu) == 100u)
					{
						++this->received;
						this->lastReceived = std::chrono::steady_clock::now();
					}
				}
			}

			return this->received;
		}

		std::vector<std::unique_ptr<kindTest::UdpPeer>> peers;
		size_t received{ 0u };
		std::chrono::steady_clock::time_point lastReceived{};
	};

	std::vector<uint8_t> Packet(uint16_t seq)
	{
		const auto head = AudioRtp(seq, 40u);
		std::vector<uint8_t> rtp(head.size() + PayloadBytes, 0xAAu);

		std::copy(head.begin(), head.end(), rtp.begin());

		return rtp;
	}

	// Sends every packet in paced bursts, draining the receivers between
	// bursts; returns the wall time in seconds from the first packet sent to
	// the last one received.
	double Feed(kindTest::UdpPeer& sender, uint16_t port, Receivers& receivers, size_t expected)
	{
		const auto start  = std::chrono::steady_clock::now();
		const size_t burst = std::max<size_t>(1u, BurstCopies / receivers.peers.size());

		for (size_t i{ 0u }; i < Packets; ++i)
		{
			sender.SendTo(port, Packet(static_cast<uint16_t>(i + 1u)));

			if ((i + 1u) % burst == 0u)
			{
				std::this_thread::sleep_for(std::chrono::microseconds(500));
				receivers.Drain();
			}
		}

		for (int i{ 0 }; i < 200 && receivers.Drain() < expected; ++i)
		{
			std::this_thread::sleep_for(std::chrono::milliseconds(10));
		}

		return std::chrono::duration<double>(receivers.lastReceived - start).count();
	}

	uint64_t WorkerCpuUs(workerTest::ProcessHost& host)
	{
		const auto* usage = host.Request(Method::WORKER_GET_RESOURCE_USAGE, "")->body_as_Worker_ResourceUsageResponse();

		return (usage->ruUtime() + usage->ruStime()) * 1000u;
	}

	struct Result
	{
		double cpuUsPerPacket;
		double packetsPerSecond;
		size_t forwarded;
	};

	Result RunWorker(size_t consumers)
	{
		workerTest::ProcessHost host({ "--logLevel=none" });

		REQUIRE(host.WaitNotification(Event::WORKER_RUNNING));
		REQUIRE(workerTest::CreateRouter(host, "r")->accepted());

		const auto* in = workerTest::CreatePlain(host, "r", "in", true);

		REQUIRE(in->accepted());

		const uint16_t inPort = kindTest::LocalPort(in->body_as_PlainTransport_DumpResponse()->tuple());

		REQUIRE(
		  workerTest::Produce(host, "in", "mic", FBS::RtpParameters::MediaKind::AUDIO, workerTest::Opus(1111u), 100u, 9991u)
		    ->accepted());

		Receivers receivers(consumers);

		for (size_t i{ 0u }; i < consumers; ++i)
		{
			const auto suffix     = std::to_string(i);
			const auto id         = std::string("out").append(suffix);
			const auto consumerId = std::string("c").append(suffix);
			const auto port       = receivers.peers[i]->port;

			REQUIRE(workerTest::CreatePlain(host, "r", id)->accepted());
			REQUIRE(workerTest::ConnectPlain(host, id, port)->accepted());
			REQUIRE(workerTest::Consume(
			          host,
			          id,
			          consumerId,
			          "mic",
			          FBS::RtpParameters::MediaKind::AUDIO,
			          workerTest::Opus(static_cast<uint32_t>(5000u + i)),
			          9991u)
			          ->accepted());
		}

		kindTest::UdpPeer sender;
		const uint64_t cpuBefore = WorkerCpuUs(host);
		const double wall        = Feed(sender, inPort, receivers, Packets * consumers);
		const uint64_t cpuUs     = WorkerCpuUs(host) - cpuBefore;

		host.Notify(Event::WORKER_CLOSE, "");
		REQUIRE(host.Wait() == 0);

		const size_t forwarded = receivers.received;

		REQUIRE(forwarded > 0u);

		return { static_cast<double>(cpuUs) / static_cast<double>(forwarded), forwarded / wall, forwarded };
	}

	Result RunRelay(size_t copies)
	{
		Receivers receivers(copies);
		std::vector<uint16_t> ports;

		for (const auto& peer : receivers.peers)
		{
			ports.push_back(peer->port);
		}

		peers::UdpRelay relay({ peers::UdpRelay::Leg{ 0u, ports } });
		kindTest::UdpPeer sender;
		const uint64_t cpuBefore = relay.CpuMicroseconds();
		const double wall        = Feed(sender, relay.ListenPort(0u), receivers, Packets * copies);
		const uint64_t cpuUs     = relay.CpuMicroseconds() - cpuBefore;
		const size_t forwarded   = receivers.received;

		REQUIRE(forwarded > 0u);

		return { static_cast<double>(cpuUs) / static_cast<double>(forwarded), forwarded / wall, forwarded };
	}
} // namespace

TEST_CASE("Worker process forwarding beside a raw UDP relay", "[.][workerbench]")
{
	for (const size_t consumers : { 1u, 10u })
	{
		const auto worker = RunWorker(consumers);
		const auto relay  = RunRelay(consumers);

		std::printf(
		  "consumers=%zu packets_in=%zu | worker: forwarded=%zu %.3f us CPU/packet %.0f packets/s | "
		  "raw relay: forwarded=%zu %.3f us CPU/packet %.0f packets/s | ratio (worker/relay CPU per packet) %.2f\n",
		  consumers,
		  Packets,
		  worker.forwarded,
		  worker.cpuUsPerPacket,
		  worker.packetsPerSecond,
		  relay.forwarded,
		  relay.cpuUsPerPacket,
		  relay.packetsPerSecond,
		  worker.cpuUsPerPacket / relay.cpuUsPerPacket);
		std::fflush(stdout);
	}
}
