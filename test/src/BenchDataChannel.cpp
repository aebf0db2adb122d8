// Data-channel throughput of a whole worker process, run by
// scripts/bench-worker.sh on an optimised build (hidden from the normal run).
//
// The worker has two plain transports with SCTP (data-channel associations):
// a data producer on the first and a data consumer of it on the second, both
// on stream 1, ordered and reliable. The far end of each transport is an SCTP
// end played by usrsctp in this process (peers::UsrsctpUdpEnd: usrsctp in
// memory, its packets carried as UDP datagrams on 127.0.0.1). One end sends
// the messages as fast as its send buffer and the transfer window take them,
// the other counts what arrives; a run ends when every byte has arrived.
//
// The worker forwards without back-pressure: its inbound association
// acknowledges a message as soon as it arrives, and when the data consumer's
// association cannot take it (its queued and unacknowledged bytes at the
// send-buffer limit) the message is dropped and the data consumer reports
// "sctpsendbufferfull". A sender that merely fills its own usrsctp buffer
// overruns that limit whenever the outbound side falls behind (a loss there
// halves its window), and the run then waits for bytes that will never come.
// So, as an application must through a forwarding server, the sender keeps at
// most `WindowBytes` sent and not yet received; the worker's buffer is set
// explicitly and the window kept well below it (what the worker counts also
// includes chunk headers and data in flight). A run in which the worker still
// refused a message is reported as such and left out of the figures.
//
// Cases: 1 KiB messages (32 MiB in all) and 64 KiB messages (128 MiB). A
// line per case and worker build gives MB/s, the worker's CPU seconds per GB
// and the share of one core it used, min/median/max over the rounds, and the
// ratios of each build's MB/s and CPU seconds per GB to the first build's in
// the same round (the transfer is bound by the round trip, so work the worker
// saves per packet shows in its CPU per GB first).
// Environment: SV_BENCH_ROUNDS (default 5); SV_BENCH_CASE runs only the cases
// whose name contains it; SV_BENCH_LAUNCHERS="name=path,name=path" runs the
// same rounds against the launchers of other builds (default: this build's
// launcher, named "this"); within a round the builds take turns in an order
// that rotates from round to round.
// SV_BENCH_LOSS_PERMILLE (default none) puts a relay between the worker's
// outbound transport and the receiving end that drops that many in a
// thousand of the worker's datagrams carrying DATA or I-DATA, chosen by a
// pseudo-random sequence seeded with SV_BENCH_LOSS_SEED (default 1) plus the
// round's index: in one round every build meets the same pattern (the n-th
// such datagram shares its fate). The relay also counts the chunk bytes the
// worker sent again for a TSN it had sent before, and the line then gives
// those retransmitted bytes per delivered payload byte.
//
// Transports bind 127.0.0.1 in the port window 25000-25099; the usrsctp ends'
// and the relay's sockets take ports the kernel picks.

#include "BenchCommon.hpp"
#include "RTC/RouterRequestBodies.hpp"
#include "RTC/TestDataChannelHelpers.hpp"
#include "RTC/TestTransportKindHelpers.hpp"
#include "Utils.hpp"
#include "WorkerHostRequests.hpp"
#include "WorkerProcessHost.hpp"
#include "peers/UsrsctpUdpEnd.hpp"
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <catch2/catch_test_macros.hpp>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

namespace
{
	using benchCommon::EnvSize;
	using benchCommon::SpreadOf;
	using benchCommon::WorkerCpuUs;

	using Method   = FBS::Request::Method;
	using Clock    = std::chrono::steady_clock;

	constexpr uint16_t StreamId{ 1u };
	// WebRTC binary message.
	constexpr uint32_t Ppid{ 53u };
	constexpr uint64_t SetupTimeoutMs{ 5000u };
	constexpr uint32_t SocketBufferBytes{ 4u * 1024u * 1024u };
	// The data consumer's send buffer in the worker (the worker's default,
	// given explicitly because the window depends on it).
	constexpr uint32_t WorkerSendBufferBytes{ 2000000u };
	// Bytes sent and not yet received at most: whatever of them sits in the
	// worker's outbound association stays below its send buffer.
	constexpr uint64_t WindowBytes{ WorkerSendBufferBytes / 4u * 3u };
	// No single message may take longer to be queued, nor the last bytes to
	// arrive after the last message was queued.
	constexpr uint64_t StallTimeoutMs{ 30000u };

	struct Case
	{
		std::string name;
		size_t messageBytes;
		size_t totalBytes;
	};

	struct Launcher
	{
		std::string name;
		std::string path;
	};

	// The UDP path from the worker's outbound transport to the receiving end
	// and back, on one socket of 127.0.0.1 in a thread of its own: what the
	// receiver sends goes on unchanged; of the worker's datagrams with DATA or
	// I-DATA, those the seeded sequence picks are dropped (see the
	// environment above).
	class LossyRelay
	{
	public:
		LossyRelay(uint64_t lossPermille, uint64_t seed) : lossPermille(lossPermille), random(seed)
		{
			this->fd = ::socket(AF_INET, SOCK_DGRAM, 0);

			if (this->fd < 0)
			{
				throw std::runtime_error("relay socket");
			}

			const int bufferBytes = static_cast<int>(SocketBufferBytes);

			::setsockopt(this->fd, SOL_SOCKET, SO_RCVBUF, &bufferBytes, sizeof(bufferBytes));
			::setsockopt(this->fd, SOL_SOCKET, SO_SNDBUF, &bufferBytes, sizeof(bufferBytes));

			sockaddr_in addr{};

			addr.sin_family      = AF_INET;
			addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);

			socklen_t addrLen = sizeof(addr);

			if (
			  ::bind(this->fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
			  ::getsockname(this->fd, reinterpret_cast<sockaddr*>(&addr), &addrLen) != 0)
			{
				::close(this->fd);

				throw std::runtime_error("relay bind");
			}

			this->port   = ntohs(addr.sin_port);
			this->thread = std::thread([this]() { Run(); });
		}

		~LossyRelay()
		{
			this->stopping.store(true);
			this->thread.join();
			::close(this->fd);
		}

		LossyRelay(const LossyRelay&)            = delete;
		LossyRelay& operator=(const LossyRelay&) = delete;

	public:
		uint16_t Port() const
		{
			return this->port;
		}
		// Before either side sends.
		void SetPorts(uint16_t workerPort, uint16_t receiverPort)
		{
			this->workerPort.store(workerPort);
			this->receiverPort.store(receiverPort);
		}
		uint64_t RetransmittedBytes() const
		{
			return this->retransmittedBytes.load();
		}
		uint64_t DroppedDatagrams() const
		{
			return this->droppedDatagrams.load();
		}

	private:
		void Run()
		{
			std::vector<uint8_t> buffer(65536u);

			while (!this->stopping.load())
			{
				pollfd pfd{ this->fd, POLLIN, 0 };

				if (::poll(&pfd, 1, 20) <= 0)
				{
					continue;
				}

				while (true)
				{
					sockaddr_in from{};
					socklen_t fromLen = sizeof(from);
					const auto length = ::recvfrom(
					  this->fd, buffer.data(), buffer.size(), MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &fromLen);

					if (length <= 0)
					{
						break;
					}

					const uint16_t fromPort = ntohs(from.sin_port);
					uint16_t toPort;

					if (fromPort == this->workerPort.load())
					{
						if (Inspect(buffer.data(), static_cast<size_t>(length)))
						{
							continue;
						}

						toPort = this->receiverPort.load();
					}
					else if (fromPort == this->receiverPort.load())
					{
						toPort = this->workerPort.load();
					}
					else
					{
						continue;
					}

					sockaddr_in to{};

					to.sin_family      = AF_INET;
					to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
					to.sin_port        = htons(toPort);

					::sendto(
					  this->fd, buffer.data(), static_cast<size_t>(length), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to));
				}
			}
		}

		// Counts the DATA and I-DATA chunks of an SCTP packet whose TSN was
		// seen before; true when the packet is to be dropped.
		bool Inspect(const uint8_t* packet, size_t length)
		{
			constexpr size_t CommonHeaderLength{ 12u };
			bool carriesData{ false };

			for (size_t offset{ CommonHeaderLength }; offset + 8u <= length;)
			{
				const uint8_t type    = packet[offset];
				const size_t chunkLen = Utils::Byte::Get2Bytes(packet, offset + 2u);
				const size_t padded   = (chunkLen + 3u) & ~size_t{ 3u };

				if (chunkLen < 4u)
				{
					break;
				}

				// DATA (0) and I-DATA (64): the TSN follows the chunk header.
				if (type == 0u || type == 64u)
				{
					const uint32_t tsn = Utils::Byte::Get4Bytes(packet, offset + 4u);

					carriesData = true;

					if (!this->sentTsns.insert(tsn).second)
					{
						this->retransmittedBytes.fetch_add(padded);
					}
				}

				offset += padded;
			}

			if (!carriesData || this->random() % 1000u >= this->lossPermille)
			{
				return false;
			}

			this->droppedDatagrams.fetch_add(1u);

			return true;
		}

	private:
		const uint64_t lossPermille;
		std::mt19937_64 random;
		int fd{ -1 };
		uint16_t port{ 0u };
		std::atomic<uint16_t> workerPort{ 0u };
		std::atomic<uint16_t> receiverPort{ 0u };
		std::atomic<bool> stopping{ false };
		std::atomic<uint64_t> retransmittedBytes{ 0u };
		std::atomic<uint64_t> droppedDatagrams{ 0u };
		// Relay thread only.
		std::unordered_set<uint32_t> sentTsns;
		std::thread thread;
	};

	struct Result
	{
		double megabytesPerSecond;
		double cpuSecondsPerGigabyte;
		double coreShare;
		// The last bytes did not arrive within StallTimeoutMs, or the worker
		// refused a message: reported, kept out of the figures.
		bool stalled{ false };
		bool refused{ false };
		// Chunk bytes the worker sent again per payload byte delivered (with
		// a lossy relay only).
		double retransmittedPerDelivered{ 0.0 };
	};

	std::vector<Launcher> Launchers()
	{
		const char* value = std::getenv("SV_BENCH_LAUNCHERS");

		if (value == nullptr || *value == '\0')
		{
			return { { "this", SV_WORKER_LAUNCHER } };
		}

		std::vector<Launcher> launchers;
		std::string list(value);
		size_t start{ 0u };

		while (start <= list.size())
		{
			const size_t end    = std::min(list.find(',', start), list.size());
			const auto entry    = list.substr(start, end - start);
			const size_t equals = entry.find('=');

			REQUIRE(equals != std::string::npos);

			launchers.push_back({ entry.substr(0u, equals), entry.substr(equals + 1u) });
			start = end + 1u;
		}

		return launchers;
	}

	const FBS::Response::Response* CreateSctpPlain(workerTest::ProcessHost& host, const std::string& id)
	{
		return host.Request(
		  Method::ROUTER_CREATE_PLAINTRANSPORT,
		  "r",
		  FBS::Request::Body::Router_CreatePlainTransportRequest,
		  [&](flatbuffers::FlatBufferBuilder& builder)
		  {
			  FBS::Transport::OptionsBuilder base(builder);

			  base.add_enableSctp(true);
			  base.add_isDataChannel(true);
			  base.add_maxSendMessageSize(262144u);
			  base.add_maxReceiveMessageSize(262144u);
			  base.add_maxSendBufferSize(WorkerSendBufferBytes);
			  base.add_perStreamSendQueueLimit(WorkerSendBufferBytes);

			  const auto baseOffset = base.Finish();
			  // Socket buffers as the README advises for bursts: with the
			  // system's default a window of usrsctp's bursts overflows them.
			  const auto listen =
			    routerTest::ListenInfo(builder, routerTest::MinPort, routerTest::MaxPort, SocketBufferBytes);

			  FBS::PlainTransport::PlainTransportOptionsBuilder options(builder);

			  options.add_base(baseOffset);
			  options.add_listen_info(listen);
			  options.add_rtcp_mux(true);

			  const auto optionsOffset = options.Finish();

			  return FBS::Router::CreateCreatePlainTransportRequestDirect(builder, id.c_str(), optionsOffset).Union();
		  });
	}

	dataChannelTest::DataSpec ReliableStream()
	{
		dataChannelTest::DataSpec spec;

		spec.stream = dataChannelTest::StreamSpec{ StreamId, true, std::nullopt, std::nullopt };

		return spec;
	}

	Result RunOnce(const Case& c, const Launcher& launcher, size_t round)
	{
		workerTest::ProcessHost host({ "--logLevel=none" }, launcher.path);

		REQUIRE(host.WaitNotification(FBS::Notification::Event::WORKER_RUNNING));
		REQUIRE(workerTest::CreateRouter(host, "r")->accepted());

		const size_t buffer = EnvSize("SV_BENCH_SCTP_BUFFER_KIB", 1024u) * 1024u;
		peers::UsrsctpUdpEnd sender(buffer);
		peers::UsrsctpUdpEnd receiver(buffer);
		const uint64_t lossPermille = EnvSize("SV_BENCH_LOSS_PERMILLE", 0u);
		std::unique_ptr<LossyRelay> relay;

		if (lossPermille > 0u)
		{
			relay = std::make_unique<LossyRelay>(lossPermille, EnvSize("SV_BENCH_LOSS_SEED", 1u) + round);
		}

		uint16_t ports[2];
		peers::UsrsctpUdpEnd* ends[2] = { &sender, &receiver };
		const char* ids[2]            = { "in", "out" };

		for (size_t i{ 0u }; i < 2u; ++i)
		{
			const auto* created = CreateSctpPlain(host, ids[i]);

			REQUIRE(created->accepted());

			ports[i] = kindTest::LocalPort(created->body_as_PlainTransport_DumpResponse()->tuple());
			ends[i]->SetRemoteUdpPort(ports[i]);
		}

		// The receiver's datagrams and the worker's toward it go through the
		// relay.
		if (relay)
		{
			relay->SetPorts(ports[1], receiver.UdpPort());
			receiver.SetRemoteUdpPort(relay->Port());
		}

		REQUIRE(
		  host
		    .Request(
		      Method::TRANSPORT_PRODUCE_DATA,
		      "in",
		      FBS::Request::Body::Transport_ProduceDataRequest,
		      [](flatbuffers::FlatBufferBuilder& builder)
		      { return dataChannelTest::WriteProduceDataRequest(builder, "dp", ReliableStream()).Union(); })
		    ->accepted());
		REQUIRE(
		  host
		    .Request(
		      Method::TRANSPORT_CONSUME_DATA,
		      "out",
		      FBS::Request::Body::Transport_ConsumeDataRequest,
		      [](flatbuffers::FlatBufferBuilder& builder)
		      { return dataChannelTest::WriteConsumeDataRequest(builder, "dc", "dp", ReliableStream()).Union(); })
		    ->accepted());

		// Connecting makes the worker initiate both associations.
		for (size_t i{ 0u }; i < 2u; ++i)
		{
			const uint16_t remotePort = relay && ends[i] == &receiver ? relay->Port() : ends[i]->UdpPort();

			REQUIRE(workerTest::ConnectPlain(host, ids[i], remotePort)->accepted());
		}

		REQUIRE(sender.WaitUp(SetupTimeoutMs));
		REQUIRE(receiver.WaitUp(SetupTimeoutMs));

		const std::vector<uint8_t> message(c.messageBytes, 0x5Au);
		const size_t messages    = c.totalBytes / c.messageBytes;
		const uint64_t total     = static_cast<uint64_t>(messages) * c.messageBytes;
		const uint64_t cpuBefore = WorkerCpuUs(host);
		const auto start         = Clock::now();

		uint64_t sent{ 0u };
		bool arrived{ true };

		for (size_t m{ 0u }; m < messages && arrived; ++m)
		{
			sent += c.messageBytes;

			// Wait for room in the window, as long as a last message may take.
			arrived = sent <= WindowBytes || receiver.WaitReceivedBytes(sent - WindowBytes, StallTimeoutMs);

			if (arrived)
			{
				INFO(launcher.name << ": message " << m << " of " << messages << ", " << receiver.ReceivedBytes() << " bytes arrived");
				REQUIRE(sender.Send(StreamId, Ppid, message, StallTimeoutMs));
			}
		}

		arrived = arrived && receiver.WaitReceivedBytes(total, StallTimeoutMs);

		// Asked after the transfer, so every refusal the worker reported has
		// been read before the answer.
		const auto* stats = host.Request(Method::DATACONSUMER_GET_STATS, "dc");

		REQUIRE(stats);

		const size_t refusals =
		  host.CountNotifications(FBS::Notification::Event::DATACONSUMER_SCTP_SENDBUFFER_FULL);

		if (!arrived || refusals > 0u)
		{
			std::printf(
			  "%s: case=%s worker=%s %llu of %llu bytes arrived; the data consumer's send buffer was full %zu "
			  "times\n",
			  refusals > 0u ? "refused" : "stall",
			  c.name.c_str(),
			  launcher.name.c_str(),
			  static_cast<unsigned long long>(receiver.ReceivedBytes()),
			  static_cast<unsigned long long>(total),
			  refusals);
			std::fflush(stdout);

			return { 0.0, 0.0, 0.0, refusals == 0u, refusals > 0u };
		}

		const double wall    = std::chrono::duration<double>(Clock::now() - start).count();
		const uint64_t cpuUs = WorkerCpuUs(host) - cpuBefore;

		REQUIRE(receiver.ReceivedMessages() == messages);

		host.Notify(FBS::Notification::Event::WORKER_CLOSE, "");
		REQUIRE(host.Wait() == 0);

		const double megabytes = static_cast<double>(total) / 1e6;
		Result result{ megabytes / wall, (static_cast<double>(cpuUs) / 1e6) / (megabytes / 1e3), cpuUs / 1e6 / wall };

		if (relay)
		{
			// Nothing lost would be no test of the repair.
			REQUIRE(relay->DroppedDatagrams() > 0u);

			result.retransmittedPerDelivered = static_cast<double>(relay->RetransmittedBytes()) / static_cast<double>(total);
		}

		return result;
	}

	void RunCase(const Case& c, const std::vector<Launcher>& launchers)
	{
		const char* only = std::getenv("SV_BENCH_CASE");

		if (only != nullptr && c.name.find(only) == std::string::npos)
		{
			return;
		}

		const size_t rounds = EnvSize("SV_BENCH_ROUNDS", 5u);
		const size_t n      = launchers.size();
		std::vector<std::vector<double>> rate(n), cpu(n), share(n), ratio(n), cpuRatio(n), rtx(n);
		const uint64_t lossPermille = EnvSize("SV_BENCH_LOSS_PERMILLE", 0u);
		std::vector<size_t> stalls(n, 0u);
		std::vector<size_t> refused(n, 0u);

		for (size_t r{ 0u }; r < rounds; ++r)
		{
			std::vector<Result> results(n);

			for (size_t k{ 0u }; k < n; ++k)
			{
				const size_t l = (r + k) % n;

				results[l] = RunOnce(c, launchers[l], r);
			}

			for (size_t l{ 0u }; l < n; ++l)
			{
				if (results[l].stalled || results[l].refused)
				{
					++(results[l].stalled ? stalls : refused)[l];

					continue;
				}

				rate[l].push_back(results[l].megabytesPerSecond);
				cpu[l].push_back(results[l].cpuSecondsPerGigabyte);
				share[l].push_back(results[l].coreShare);
				rtx[l].push_back(results[l].retransmittedPerDelivered);
				if (!results[0].stalled && !results[0].refused)
				{
					ratio[l].push_back(results[l].megabytesPerSecond / results[0].megabytesPerSecond);
					cpuRatio[l].push_back(results[l].cpuSecondsPerGigabyte / results[0].cpuSecondsPerGigabyte);
				}
			}
		}

		for (size_t l{ 0u }; l < n; ++l)
		{
			REQUIRE(!rate[l].empty());
			REQUIRE(!ratio[l].empty());

			const auto r  = SpreadOf(rate[l]);
			const auto cp = SpreadOf(cpu[l]);
			const auto sh = SpreadOf(share[l]);
			const auto ra = SpreadOf(ratio[l]);
			const auto cr = SpreadOf(cpuRatio[l]);
			const auto rt = SpreadOf(rtx[l]);
			char lossText[160]{ "" };

			if (lossPermille > 0u)
			{
				std::snprintf(
				  lossText,
				  sizeof(lossText),
				  " | loss toward the receiver %.1f%% | retransmitted bytes per delivered byte %.4f/%.4f/%.4f",
				  static_cast<double>(lossPermille) / 10.0,
				  rt.min,
				  rt.median,
				  rt.max);
			}

			std::printf(
			  "case=%s worker=%s message=%zu bytes=%zu rounds=%zu | MB/s (min/median/max) %.1f/%.1f/%.1f | worker CPU-s/GB "
			  "%.2f/%.2f/%.2f | worker core share %.2f/%.2f/%.2f | MB/s ratio to %s %.2f/%.2f/%.2f | CPU-s/GB ratio "
			  "%.3f/%.3f/%.3f | stalled runs %zu | runs with a message refused by the worker %zu%s\n",
			  c.name.c_str(),
			  launchers[l].name.c_str(),
			  c.messageBytes,
			  c.totalBytes,
			  rounds,
			  r.min,
			  r.median,
			  r.max,
			  cp.min,
			  cp.median,
			  cp.max,
			  sh.min,
			  sh.median,
			  sh.max,
			  launchers[0].name.c_str(),
			  ra.min,
			  ra.median,
			  ra.max,
			  cr.min,
			  cr.median,
			  cr.max,
			  stalls[l],
			  refused[l],
			  lossText);
		}

		std::fflush(stdout);
	}
} // namespace

TEST_CASE("Worker process data channels between two usrsctp ends", "[.][workerbench]")
{
	const std::vector<Case> cases{
		{ "datachannel-1k", 1024u, 32u * 1024u * 1024u },
		{ "datachannel-64k", 65536u, 128u * 1024u * 1024u },
	};
	const auto launchers = Launchers();

	for (const auto& c : cases)
	{
		RunCase(c, launchers);
	}
}
