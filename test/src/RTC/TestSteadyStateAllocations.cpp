// A running router in steady state: producers on one transport fed VP8 at a
// steady frame rate, their
// consumers on two other transports, every timer firing when due (RTCP
// reports, NACK retries, stream inactivity), and endpoints that send what
// browsers send every second: receiver reports, a NACK and a PLI from the
// consumers' side, sender reports from the producers' side. Over whole RTCP
// report cycles such a worker must make no heap allocation at all, and the
// block pool must stop growing once the retransmission windows are full.

#include "AllocationCounter.hpp"
#include "RTC/RTP/BlockPool.hpp"
#include "RTC/TestTransportHelpers.hpp"
#include "Utils.hpp"
#include <catch2/catch_test_macros.hpp>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

using namespace transportTest;

namespace
{
	constexpr uint64_t FrameIntervalMs{ 33u };
	constexpr uint32_t TsPerFrame{ 2970u };
	// Packets per frame and their payload. As a browser does, a stream starts
	// with a key frame and sends delta frames after it. (The producer's NACK
	// generator keeps the key frames of the last 10000 packets: key frames
	// every few seconds would grow that list for minutes, as they do in a
	// real worker, before it reaches its plateau.)
	constexpr size_t PacketsPerFrame{ 2u };
	constexpr size_t PayloadLength{ 1000u };
	constexpr size_t BufferLength{ 1500u };

	void PutU32(uint8_t* data, size_t& offset, uint32_t value)
	{
		Utils::Byte::Set4Bytes(data, offset, value);
		offset += 4u;
	}

	// One endpoint's RTCP datagram, written into the template once and copied
	// into a fresh buffer for each delivery (the transport parses in place).
	struct Datagram
	{
		alignas(4) uint8_t bytes[BufferLength];
		size_t len{ 0u };
	};

	class SteadyWorker : public RouterFixture
	{
	public:
		struct Source
		{
			uint32_t ssrc;
			// A packet of a key frame and of a delta frame.
			alignas(4) uint8_t packet[2][BufferLength];
			size_t len[2];
			uint64_t frames{ 0u };
			uint16_t seq{ 1000u };
			uint32_t timestamp{ 90000u };
		};

		struct ConsumerSide
		{
			TestTransport* transport;
			std::vector<uint32_t> ssrcs;
			Datagram receiverReports;
		};

	public:
		SteadyWorker(size_t numProducers, size_t consumersPerProducer)
		{
			this->in = AddTransport("in");
			this->out[0].transport = AddTransport("out0");
			this->out[1].transport = AddTransport("out1");

			for (auto* transport : { this->in, this->out[0].transport, this->out[1].transport })
			{
				transport->SetConnected(true);
			}

			this->sources.resize(numProducers);

			for (size_t i{ 0u }; i < numProducers; ++i)
			{
				const auto ssrc       = static_cast<uint32_t>(1000u + (10u * i));
				const auto mappedSsrc = static_cast<uint32_t>(5000u + i);
				const auto mid        = "p" + std::to_string(i);
				const auto producerId = "producer" + std::to_string(i);

				REQUIRE(ErrorOf(Produce("in", producerId, VideoProduceSpec(ssrc, mappedSsrc, mid))) == "");

				for (size_t k{ 0u }; k < consumersPerProducer; ++k)
				{
					auto& side          = this->out[k % 2u];
					const auto consumer = static_cast<uint32_t>(100000u + (100u * i) + (10u * k));

					REQUIRE(
					  ErrorOf(Consume(
					    side.transport->id,
					    producerId + "-" + std::to_string(k),
					    producerId,
					    VideoConsumerSpec(consumer, "c" + std::to_string(k), true, mappedSsrc))) == "");

					side.ssrcs.push_back(consumer);
				}

				auto& source = this->sources[i];

				source.ssrc = ssrc;

				for (const bool keyFrame : { true, false })
				{
					auto spec = VideoPacket(ssrc, 0u, mid);

					spec.payload = Vp8Payload(keyFrame);
					spec.payload.resize(PayloadLength, 0xA5);

					const auto bytes = BuildPacketBytes(spec);

					std::memcpy(source.packet[keyFrame ? 0 : 1], bytes.data(), bytes.size());
					source.len[keyFrame ? 0 : 1] = bytes.size();
				}
			}

			for (auto& side : this->out)
			{
				BuildReceiverReports(side);
			}

			BuildSenderReports();

			// What the transports send is only counted from here on.
			for (auto* transport : { this->in, this->out[0].transport, this->out[1].transport })
			{
				transport->record = false;
			}
		}

	public:
		// Advances the clock by durationMs, one millisecond at a time.
		void Run(uint64_t durationMs)
		{
			for (uint64_t i{ 0u }; i < durationMs; ++i)
			{
				++this->nowMs;

				for (size_t s{ 0u }; s < this->sources.size(); ++s)
				{
					// The streams' frames are spread over the interval.
					if ((this->nowMs + s) % FrameIntervalMs == 0u)
					{
						SendFrame(this->sources[s]);
					}
				}

				// Each endpoint reports once a second, at its own instant.
				const uint64_t phase = this->nowMs % 1000u;

				if (phase == 100u)
				{
					Deliver(this->in, this->senderReports);
				}
				else if (phase == 300u || phase == 600u)
				{
					auto& side = this->out[phase == 300u ? 0u : 1u];

					Deliver(side.transport, side.receiverReports);
					SendNackAndPli(side);
				}

				this->shared.FireDueTimers();
			}
		}
		// The network stalls for durationMs (less than the streams' inactivity
		// time): nothing arrives and no timer runs; then the overdue ones fire
		// together. Every consumer of a transport is then due a report in the
		// same cycle: the largest set of report objects alive at once, which
		// the block pool must have seen before its steady state.
		void Stall(uint64_t durationMs)
		{
			this->nowMs += durationMs;
		}
		// Compound RTCP packets the worker sent on all transports so far.
		size_t CountSentCompounds() const
		{
			return this->in->sentCompoundCount + this->out[0].transport->sentCompoundCount +
			       this->out[1].transport->sentCompoundCount;
		}
		size_t CountSentRtp() const
		{
			return this->out[0].transport->sentRtpCount + this->out[1].transport->sentRtpCount;
		}
		size_t CountSentRtcp() const
		{
			return this->in->sentRtcpCount + this->out[0].transport->sentRtcpCount +
			       this->out[1].transport->sentRtcpCount;
		}

	private:
		void SendFrame(Source& source)
		{
			const size_t kind = source.frames++ == 0u ? 0u : 1u;

			for (size_t p{ 0u }; p < PacketsPerFrame; ++p)
			{
				const uint16_t seq = source.seq++;

				std::memcpy(this->datagram, source.packet[kind], source.len[kind]);
				Utils::Byte::Set2Bytes(this->datagram, 2u, seq);
				Utils::Byte::Set4Bytes(this->datagram, 4u, source.timestamp);

				this->in->ReceiveRtp(this->datagram, source.len[kind], BufferLength);
			}

			source.timestamp += TsPerFrame;
		}

		void Deliver(TestTransport* transport, const Datagram& rtcp)
		{
			std::memcpy(this->datagram, rtcp.bytes, rtcp.len);

			transport->ReceiveRtcp(this->datagram, rtcp.len);
		}

		// A NACK of the last packet sent on a media SSRC of that side (and the
		// one before), and a PLI of its first consumer.
		void SendNackAndPli(ConsumerSide& side)
		{
			Datagram feedback;
			size_t offset{ 0u };

			for (const uint32_t ssrc : side.ssrcs)
			{
				if (ssrc == side.transport->lastSentSsrc)
				{
					feedback.bytes[offset]      = 0x81;
					feedback.bytes[offset + 1u] = 205u;
					Utils::Byte::Set2Bytes(feedback.bytes, offset + 2u, 3u);
					offset += 4u;
					PutU32(feedback.bytes, offset, 4321u);
					PutU32(feedback.bytes, offset, ssrc);
					Utils::Byte::Set2Bytes(feedback.bytes, offset, static_cast<uint16_t>(side.transport->lastSentSeq - 1u));
					Utils::Byte::Set2Bytes(feedback.bytes, offset + 2u, 0x0001);
					offset += 4u;
				}
			}

			feedback.bytes[offset]      = 0x81;
			feedback.bytes[offset + 1u] = 206u;
			Utils::Byte::Set2Bytes(feedback.bytes, offset + 2u, 2u);
			offset += 4u;
			PutU32(feedback.bytes, offset, 4321u);
			PutU32(feedback.bytes, offset, side.ssrcs.front());

			feedback.len = offset;

			Deliver(side.transport, feedback);
		}

		// One RR packet per consumer (report block on its media SSRC).
		static void BuildReceiverReports(ConsumerSide& side)
		{
			auto& rtcp = side.receiverReports;

			for (const uint32_t ssrc : side.ssrcs)
			{
				rtcp.bytes[rtcp.len]      = 0x81;
				rtcp.bytes[rtcp.len + 1u] = 201u;
				Utils::Byte::Set2Bytes(rtcp.bytes, rtcp.len + 2u, 7u);
				rtcp.len += 4u;
				PutU32(rtcp.bytes, rtcp.len, 4321u);
				PutU32(rtcp.bytes, rtcp.len, ssrc);
				// 1/256 lost, 2 lost in all, highest sequence number, jitter,
				// LSR, DLSR.
				PutU32(rtcp.bytes, rtcp.len, 0x01000002u);
				PutU32(rtcp.bytes, rtcp.len, 100u);
				PutU32(rtcp.bytes, rtcp.len, 3u);
				PutU32(rtcp.bytes, rtcp.len, 0u);
				PutU32(rtcp.bytes, rtcp.len, 0u);
			}
		}

		// One SR packet per producer stream.
		void BuildSenderReports()
		{
			auto& rtcp = this->senderReports;

			for (const auto& source : this->sources)
			{
				rtcp.bytes[rtcp.len]      = 0x80;
				rtcp.bytes[rtcp.len + 1u] = 200u;
				Utils::Byte::Set2Bytes(rtcp.bytes, rtcp.len + 2u, 6u);
				rtcp.len += 4u;
				PutU32(rtcp.bytes, rtcp.len, source.ssrc);
				PutU32(rtcp.bytes, rtcp.len, 3900000000u);
				PutU32(rtcp.bytes, rtcp.len, 0x80000000u);
				PutU32(rtcp.bytes, rtcp.len, 90000u);
				PutU32(rtcp.bytes, rtcp.len, 10u);
				PutU32(rtcp.bytes, rtcp.len, 10000u);
			}
		}

	private:
		TestTransport* in{ nullptr };
		ConsumerSide out[2];
		std::vector<Source> sources;
		Datagram senderReports;
		alignas(4) uint8_t datagram[BufferLength];
	};
} // namespace

SCENARIO("the allocation counter sees the allocations of its thread", "[allocations]")
{
	allocationCounter::Start();

	auto value = std::make_unique<uint64_t>(1u);
	std::vector<uint8_t> bytes(100u);

	const uint64_t allocations = allocationCounter::Stop();

	REQUIRE(allocations == 2u);
	REQUIRE(*value + bytes.size() == 101u);
}

SCENARIO("a running worker makes no heap allocation in steady state over RTCP report cycles", "[allocations][rtcp]")
{
	SteadyWorker worker(/*numProducers*/ 4u, /*consumersPerProducer*/ 3u);

	// Streams created, retransmission windows filled, every report sent,
	// the largest report burst made once.
	worker.Run(5000u);
	worker.Stall(1200u);
	worker.Run(5000u);

	const size_t compoundsBefore = worker.CountSentCompounds();
	const size_t rtpBefore       = worker.CountSentRtp();
	const size_t rtcpBefore      = worker.CountSentRtcp();

	allocationCounter::Start();
	worker.Run(10000u);
	const uint64_t allocations = allocationCounter::Stop();

	// Ten report cycles on each of the three transports, media forwarded and
	// feedback (NACKs, PLIs) sent.
	REQUIRE(worker.CountSentCompounds() - compoundsBefore >= 3u * 7u);
	REQUIRE(worker.CountSentRtp() > rtpBefore);
	REQUIRE(worker.CountSentRtcp() > rtcpBefore);
	REQUIRE(allocations == 0u);
}

SCENARIO("the block pool stops growing under steady traffic", "[allocations][blockpool]")
{
	// 16 streams into 64 consumers: thousands of stored packets and
	// retransmission entries at any time.
	SteadyWorker worker(/*numProducers*/ 16u, /*consumersPerProducer*/ 4u);

	// Longer than the retransmission windows (2 s of video), with the largest
	// report burst made once.
	worker.Run(2500u);
	worker.Stall(1200u);
	worker.Run(2500u);

	const int64_t afterN = RTC::RTP::BlockPool::CountHeapBlocks();

	worker.Run(5000u);

	const int64_t after2N = RTC::RTP::BlockPool::CountHeapBlocks();

	worker.Run(10000u);

	const int64_t after4N = RTC::RTP::BlockPool::CountHeapBlocks();

	INFO("pool blocks after 5 s: " << afterN << ", 10 s: " << after2N << ", 20 s: " << after4N);

	// The stored packets come from the pool in the first place.
	REQUIRE(afterN > 1000);
	REQUIRE(after2N == afterN);
	REQUIRE(after4N == afterN);
}
