// Forwarding cost of a whole worker process beside a raw UDP relay, run by
// scripts/bench-worker.sh on an optimised build (hidden from the normal run).
//
// Two kinds of traffic:
// - burst: one Opus stream of 200-byte packets sent in paced bursts (fewer
//   packets per burst with more consumers), 1 and 10 consumers; each wake-up
//   of the worker then serves many packets of one hot stream.
// - streams: what an SFU carries: many VP8-like video streams (NACK on) of
//   1200-byte packets, one packet per frame at 30 frames/s each, the
//   streams' packets evenly spread; each receiving transport consumes every
//   stream.
//
// The worker gets its input on a plain transport and sends from one plain
// transport (one socket) per receiver. The raw relay (peers::UdpRelay) gets
// the same datagrams and sends the same copies to the same receivers, once
// from its one listen socket and once from one socket per receiver (like the
// worker). Each round runs the worker and both relays in turn; a ratio is
// worker / relay CPU time per forwarded copy (the worker process's own
// resource usage, the relay thread's CPU clock) within one round, so that a
// drift of the machine's speed between rounds does not enter it.
// Environment: SV_BENCH_ROUNDS (default 5); SV_BENCH_CASE runs only the
// cases whose name contains it; SV_BENCH_WORKER_ONLY=1 skips the relays (for
// profiling the worker).
//
// Transports bind 127.0.0.1 in the port window 25000-25199; the check's own
// sockets take ports the kernel picks.

#include "BenchCommon.hpp"
#include "RTC/RouterRequestBodies.hpp"
#include "RTC/TestTransportKindHelpers.hpp"
#include "WorkerHostRequests.hpp"
#include "WorkerProcessHost.hpp"
#include "peers/UdpRelay.hpp"
#include <catch2/catch_test_macros.hpp>
#include <sys/socket.h>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace routerTest;

namespace
{
	using benchCommon::EnvSize;
	using benchCommon::SpreadOf;
	using benchCommon::WorkerCpuUs;

	using Method   = FBS::Request::Method;
	using Event    = FBS::Notification::Event;
	using BodyType = FBS::Request::Body;
	using Clock    = std::chrono::steady_clock;

	constexpr uint8_t AudioPayloadType{ 100u };
	constexpr uint8_t VideoPayloadType{ 101u };

	struct Case
	{
		std::string name;
		// Paced video streams, or one audio stream in bursts.
		bool video;
		size_t streams;
		// Receiving transports, each consuming every stream.
		size_t receivers;
	};

	// Burst case: packets in all, and packets per burst (one burst every 0.5 ms)
	// with one receiver, fewer with more so that the worker's input socket does
	// not overflow.
	constexpr size_t BurstPackets{ 20000u };
	constexpr size_t BurstCopies{ 50u };
	constexpr size_t AudioPayloadBytes{ 160u };
	// Streams case: 30 packets per second per stream over this many seconds.
	constexpr size_t StreamSeconds{ 2u };
	constexpr size_t FramesPerSecond{ 30u };
	constexpr size_t VideoPacketBytes{ 1200u };

	size_t PacketsIn(const Case& c)
	{
		return c.video ? c.streams * FramesPerSecond * StreamSeconds : BurstPackets;
	}

	uint32_t InputSsrc(size_t stream)
	{
		return static_cast<uint32_t>(1000u + stream);
	}

	uint32_t MappedSsrc(size_t stream)
	{
		return static_cast<uint32_t>(50000u + stream);
	}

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
			uint8_t buffer[2048];

			for (auto& peer : this->peers)
			{
				while (true)
				{
					const ssize_t len = recv(peer->fd, buffer, sizeof(buffer), MSG_DONTWAIT);

					if (len < 0)
					{
						break;
					}

					const uint8_t payloadType = buffer[1] & 0x7Fu;

					if (len > 12 && (payloadType == AudioPayloadType || payloadType == VideoPayloadType))
					{
						++this->received;
						this->lastReceived = Clock::now();
					}
				}
			}

			return this->received;
		}

		std::vector<uint16_t> Ports() const
		{
			std::vector<uint16_t> ports;

			for (const auto& peer : this->peers)
			{
				ports.push_back(peer->port);
			}

			return ports;
		}

		std::vector<std::unique_ptr<kindTest::UdpPeer>> peers;
		size_t received{ 0u };
		Clock::time_point lastReceived{};
	};

	std::vector<uint8_t> AudioPacket(uint16_t seq)
	{
		const auto head = AudioRtp(seq, 40u);
		std::vector<uint8_t> rtp(head.size() + AudioPayloadBytes, 0xAAu);

		std::copy(head.begin(), head.end(), rtp.begin());

		return rtp;
	}

	// The `frame`-th packet of a video stream: a whole frame (marker set) with
	// a VP8 payload descriptor (start of partition, 15-bit picture id); the
	// first frame is a key frame, so that consumers start at once.
	std::vector<uint8_t> VideoPacket(size_t stream, size_t frame)
	{
		std::vector<uint8_t> rtp(VideoPacketBytes, 0xA5u);
		const auto seq       = static_cast<uint16_t>(frame + 1u);
		const auto timestamp = static_cast<uint32_t>(3000u * frame);
		const uint32_t ssrc  = InputSsrc(stream);
		const auto pictureId = static_cast<uint16_t>(frame & 0x7FFFu);

		rtp[0]  = 0x80u;
		rtp[1]  = 0x80u | VideoPayloadType;
		rtp[2]  = static_cast<uint8_t>(seq >> 8);
		rtp[3]  = static_cast<uint8_t>(seq);
		rtp[4]  = static_cast<uint8_t>(timestamp >> 24);
		rtp[5]  = static_cast<uint8_t>(timestamp >> 16);
		rtp[6]  = static_cast<uint8_t>(timestamp >> 8);
		rtp[7]  = static_cast<uint8_t>(timestamp);
		rtp[8]  = static_cast<uint8_t>(ssrc >> 24);
		rtp[9]  = static_cast<uint8_t>(ssrc >> 16);
		rtp[10] = static_cast<uint8_t>(ssrc >> 8);
		rtp[11] = static_cast<uint8_t>(ssrc);
		rtp[12] = 0x90u; // X, S.
		rtp[13] = 0x80u; // I.
		rtp[14] = static_cast<uint8_t>(0x80u | (pictureId >> 8));
		rtp[15] = static_cast<uint8_t>(pictureId);
		rtp[16] = frame == 0u ? 0x00u : 0x01u; // P = 0: key frame.

		return rtp;
	}

	// Waits for the last copies; returns the wall time in seconds from `start`
	// to the last copy received.
	double Settle(Receivers& receivers, size_t expected, Clock::time_point start)
	{
		for (int i{ 0 }; i < 200 && receivers.Drain() < expected; ++i)
		{
			std::this_thread::sleep_for(std::chrono::milliseconds(10));
		}

		return std::chrono::duration<double>(receivers.lastReceived - start).count();
	}

	// Sends the case's traffic to `port`, draining the receivers meanwhile;
	// returns the wall time from the first packet sent to the last copy
	// received.
	double Feed(const Case& c, kindTest::UdpPeer& sender, uint16_t port, Receivers& receivers)
	{
		const size_t packets  = PacketsIn(c);
		const size_t expected = packets * receivers.peers.size();
		const auto start      = Clock::now();

		if (!c.video)
		{
			const size_t burst = std::max<size_t>(1u, BurstCopies / receivers.peers.size());

			for (size_t i{ 0u }; i < packets; ++i)
			{
				sender.SendTo(port, AudioPacket(static_cast<uint16_t>(i + 1u)));

				if ((i + 1u) % burst == 0u)
				{
					std::this_thread::sleep_for(std::chrono::microseconds(500));
					receivers.Drain();
				}
			}

			return Settle(receivers, expected, start);
		}

		// The streams' frames evenly spread: one packet every 1/(30 streams) s,
		// stream after stream.
		const auto interval = std::chrono::nanoseconds(1000000000u / (c.streams * FramesPerSecond));
		auto nextDrain      = start;

		for (size_t i{ 0u }; i < packets; ++i)
		{
			const auto due = start + i * interval;

			if (Clock::now() >= nextDrain)
			{
				receivers.Drain();
				nextDrain = Clock::now() + std::chrono::milliseconds(1);
			}

			std::this_thread::sleep_until(due);
			sender.SendTo(port, VideoPacket(i % c.streams, i / c.streams));
		}

		return Settle(receivers, expected, start);
	}

	struct Result
	{
		double cpuUsPerCopy;
		double copiesPerSecond;
		size_t forwarded;
	};

	prodconsTest::RtpParametersSpec Video(uint32_t ssrc)
	{
		prodconsTest::RtpParametersSpec parameters;

		parameters.codecs = { prodconsTest::CodecSpec{
		  "video/VP8", VideoPayloadType, 90000u, std::nullopt, { { "nack", "" }, { "nack", "pli" } } } };
		parameters.encodings = { prodconsTest::EncodingSpec{ ssrc } };

		return parameters;
	}

	Result RunWorker(const Case& c)
	{
		workerTest::ProcessHost host({ "--logLevel=none" });

		REQUIRE(host.WaitNotification(Event::WORKER_RUNNING));
		REQUIRE(workerTest::CreateRouter(host, "r")->accepted());

		const auto* in = workerTest::CreatePlain(host, "r", "in", true);

		REQUIRE(in->accepted());

		const uint16_t inPort = kindTest::LocalPort(in->body_as_PlainTransport_DumpResponse()->tuple());
		const auto kind       = c.video ? FBS::RtpParameters::MediaKind::VIDEO : FBS::RtpParameters::MediaKind::AUDIO;
		const auto parameters = [&](uint32_t ssrc)
		{ return c.video ? Video(ssrc) : workerTest::Opus(ssrc, AudioPayloadType); };

		for (size_t s{ 0u }; s < c.streams; ++s)
		{
			const uint32_t ssrc = c.video ? InputSsrc(s) : 1111u;

			REQUIRE(
			  workerTest::Produce(
			    host, "in", "p" + std::to_string(s), kind, parameters(ssrc), c.video ? VideoPayloadType : AudioPayloadType, MappedSsrc(s))
			    ->accepted());
		}

		Receivers receivers(c.receivers);

		for (size_t t{ 0u }; t < c.receivers; ++t)
		{
			const auto id = "out" + std::to_string(t);

			REQUIRE(workerTest::CreatePlain(host, "r", id)->accepted());
			REQUIRE(workerTest::ConnectPlain(host, id, receivers.peers[t]->port)->accepted());

			for (size_t s{ 0u }; s < c.streams; ++s)
			{
				const auto consumerId = "c" + std::to_string(t) + "-" + std::to_string(s);
				const auto ssrc       = static_cast<uint32_t>(100000u + t * 1000u + s);

				REQUIRE(
				  workerTest::Consume(host, id, consumerId, "p" + std::to_string(s), kind, parameters(ssrc), MappedSsrc(s))
				    ->accepted());
			}
		}

		kindTest::UdpPeer sender;
		const uint64_t cpuBefore = WorkerCpuUs(host);
		const double wall        = Feed(c, sender, inPort, receivers);
		const uint64_t cpuUs     = WorkerCpuUs(host) - cpuBefore;

		host.Notify(Event::WORKER_CLOSE, "");
		REQUIRE(host.Wait() == 0);

		const size_t forwarded = receivers.received;

		REQUIRE(forwarded > 0u);

		return { static_cast<double>(cpuUs) / static_cast<double>(forwarded), forwarded / wall, forwarded };
	}

	Result RunRelay(const Case& c, bool socketPerDestination)
	{
		Receivers receivers(c.receivers);
		peers::UdpRelay relay({ peers::UdpRelay::Leg{ 0u, receivers.Ports(), socketPerDestination } });
		kindTest::UdpPeer sender;
		const uint64_t cpuBefore = relay.CpuMicroseconds();
		const double wall        = Feed(c, sender, relay.ListenPort(0u), receivers);
		const uint64_t cpuUs     = relay.CpuMicroseconds() - cpuBefore;
		const size_t forwarded   = receivers.received;

		REQUIRE(forwarded > 0u);

		return { static_cast<double>(cpuUs) / static_cast<double>(forwarded), forwarded / wall, forwarded };
	}

	void RunCase(const Case& c)
	{
		const char* only = std::getenv("SV_BENCH_CASE");

		if (only != nullptr && c.name.find(only) == std::string::npos)
		{
			return;
		}

		const size_t rounds    = EnvSize("SV_BENCH_ROUNDS", 5u);
		const bool workerOnly  = EnvSize("SV_BENCH_WORKER_ONLY", 0u) != 0u;
		const size_t expected  = PacketsIn(c) * c.receivers;
		std::vector<double> worker, relayOne, relayEach, ratioOne, ratioEach;
		size_t leastForwarded = expected;

		for (size_t r{ 0u }; r < rounds; ++r)
		{
			const auto w = RunWorker(c);

			worker.push_back(w.cpuUsPerCopy);
			leastForwarded = std::min(leastForwarded, w.forwarded);

			if (workerOnly)
			{
				continue;
			}

			const auto one  = RunRelay(c, false);
			const auto each = RunRelay(c, true);

			relayOne.push_back(one.cpuUsPerCopy);
			relayEach.push_back(each.cpuUsPerCopy);
			ratioOne.push_back(w.cpuUsPerCopy / one.cpuUsPerCopy);
			ratioEach.push_back(w.cpuUsPerCopy / each.cpuUsPerCopy);
		}

		const auto w = SpreadOf(worker);

		std::printf(
		  "case=%s streams=%zu receivers=%zu copies=%zu rounds=%zu | us CPU/copy (min/median/max) worker %.3f/%.3f/%.3f "
		  "(fewest forwarded %zu)",
		  c.name.c_str(),
		  c.streams,
		  c.receivers,
		  expected,
		  rounds,
		  w.min,
		  w.median,
		  w.max,
		  leastForwarded);

		if (!workerOnly)
		{
			const auto one   = SpreadOf(relayOne);
			const auto each  = SpreadOf(relayEach);
			const auto rOne  = SpreadOf(ratioOne);
			const auto rEach = SpreadOf(ratioEach);

			std::printf(
			  " relay-one-socket %.3f/%.3f/%.3f relay-socket-per-dest %.3f/%.3f/%.3f | worker/relay ratio "
			  "(min/median/max) vs one socket %.2f/%.2f/%.2f vs socket per dest %.2f/%.2f/%.2f",
			  one.min,
			  one.median,
			  one.max,
			  each.min,
			  each.median,
			  each.max,
			  rOne.min,
			  rOne.median,
			  rOne.max,
			  rEach.min,
			  rEach.median,
			  rEach.max);
		}

		std::printf("\n");
		std::fflush(stdout);
	}
} // namespace

TEST_CASE("Worker process forwarding beside a raw UDP relay", "[.][workerbench]")
{
	const std::vector<Case> cases{
		{ "burst-1x1", false, 1u, 1u },
		{ "burst-1x10", false, 1u, 10u },
		{ "streams-100x1", true, 100u, 1u },
		{ "streams-100x10", true, 100u, 10u },
		{ "streams-100x50", true, 100u, 50u },
		{ "streams-50x50", true, 50u, 50u },
	};

	for (const auto& c : cases)
	{
		RunCase(c);
	}
}
