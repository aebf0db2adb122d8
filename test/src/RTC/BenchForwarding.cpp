// Cost of the media path: a VP8 packet parsed, taken in by a real producer
// and fanned out to real consumers, as the transport and the router do for
// every packet. The benchmarks are hidden: run them with "[benchmark]" on an
// optimised build without sanitizers.
//
// The heap allocations made per forwarded packet are read (by the
// benchmarks) and bounded (by a check that runs with the others).

#include "AllocationCounter.hpp"
#include "RTC/Consumer.hpp"
#include "RTC/Producer.hpp"
#include "RTC/RTP/Packet.hpp"
#include "RTC/RTP/SharedPacket.hpp"
#include "RTC/TestProducerConsumerHelpers.hpp"
#include "mocks/MockShared.hpp"
#include <catch2/benchmark/catch_benchmark.hpp>
#include <catch2/catch_test_macros.hpp>
#include <flatbuffers/flatbuffers.h>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>


using namespace prodconsTest;

using ExtUri = FBS::RtpParameters::RtpHeaderExtensionUri;

namespace
{
	uint64_t nowMs{ 1000000u };

	// Endpoint-side header-extension ids of the benchmark's producers.
	constexpr uint8_t MidExtId{ 1u };
	constexpr uint8_t AbsSendTimeExtId{ 3u };
	constexpr uint8_t TransportWideCcExtId{ 5u };
	// A usual video packet: a 1200-byte payload after the VP8 descriptor.
	constexpr size_t Vp8PayloadLength{ 1200u };
	constexpr uint16_t PacketsPerFrame{ 8u };
	// Temporal layer of consecutive frames.
	constexpr uint8_t TemporalLayers[4] = { 0u, 2u, 1u, 2u };

	// What a consumer's transport would do with the packet: only counts it.
	class CountingConsumerListener : public RTC::Consumer::Listener
	{
	public:
		void OnConsumerSendRtpPacket(RTC::Consumer* /*consumer*/, RTC::RTP::Packet* packet) override
		{
			++this->sent;
			this->bytes += packet->GetLength();
		}
		void OnConsumerRetransmitRtpPacket(RTC::Consumer* /*consumer*/, RTC::RTP::Packet* /*packet*/) override
		{
			++this->retransmitted;
		}
		void OnConsumerKeyFrameRequested(RTC::Consumer* /*consumer*/, uint32_t /*mappedSsrc*/) override
		{
		}
		void OnConsumerNeedBitrateChange(RTC::Consumer* /*consumer*/) override
		{
		}
		void OnConsumerNeedZeroBitrate(RTC::Consumer* /*consumer*/) override
		{
		}
		void OnConsumerProducerClosed(RTC::Consumer* /*consumer*/) override
		{
		}

	public:
		uint64_t sent{ 0u };
		uint64_t bytes{ 0u };
		uint64_t retransmitted{ 0u };
	};

	// The router's part: every accepted packet goes to each consumer with one
	// shared packet, each consumer's MID written first.
	class Router : public FanOutRouter
	{
	public:
		void OnProducerRtpPacketReceived(RTC::Producer* /*producer*/, RTC::RTP::Packet* packet) override
		{
			RTC::RTP::SharedPacket sharedPacket;

			for (auto* consumer : this->consumers)
			{
				const auto& mid = consumer->GetRtpParameters().mid;

				if (!mid.empty())
				{
					packet->UpdateMid(mid);
				}

				consumer->SendRtpPacket(packet, sharedPacket);

				if (sharedPacket.HasPacket())
				{
					sharedPacket.AssertSamePacket(packet);
				}
			}
		}
	};

	// One VP8 stream as an endpoint sends it: frames of several packets, a
	// 15-bit picture id, TL0PICIDX and three temporal layers (0, 2, 1, 2...).
	class Vp8Source
	{
	public:
		explicit Vp8Source(uint32_t ssrc) : ssrc(ssrc)
		{
		}

	public:
		// Writes the next packet at the start of the buffer; returns its length.
		size_t Next(uint8_t* buffer)
		{
			const bool frameStart = this->packetInFrame == 0u;
			const bool frameEnd   = this->packetInFrame == PacketsPerFrame - 1u;
			const bool keyFrame   = frameStart && this->frame == 0u;
			const uint8_t tid     = TemporalLayers[this->frame % 4u];
			size_t len{ 0u };

			// Fixed header.
			buffer[len++] = 0x90; // V=2, X=1.
			buffer[len++] = static_cast<uint8_t>((frameEnd ? 0x80 : 0x00) | 96u);
			Utils::Byte::Set2Bytes(buffer, len, this->seq);
			len += 2u;
			Utils::Byte::Set4Bytes(buffer, len, this->timestamp);
			len += 4u;
			Utils::Byte::Set4Bytes(buffer, len, this->ssrc);
			len += 4u;

			// One-Byte extensions: MID "0", abs-send-time, transport-wide cc.
			Utils::Byte::Set2Bytes(buffer, len, 0xBEDE);
			Utils::Byte::Set2Bytes(buffer, len + 2u, 3u);
			len += 4u;

			const uint8_t extensions[12] = {
				static_cast<uint8_t>(MidExtId << 4), '0',
				static_cast<uint8_t>((AbsSendTimeExtId << 4) | 2u), 0x12, 0x34, 0x56,
				static_cast<uint8_t>((TransportWideCcExtId << 4) | 1u), static_cast<uint8_t>(this->seq >> 8),
				static_cast<uint8_t>(this->seq), 0x00, 0x00, 0x00
			};

			std::memcpy(buffer + len, extensions, sizeof(extensions));
			len += sizeof(extensions);

			// VP8 payload descriptor: X, S on the first packet of a frame; I (M),
			// L, T.
			buffer[len++] = static_cast<uint8_t>(frameStart ? 0x90 : 0x80);
			buffer[len++] = 0xE0;
			buffer[len++] = static_cast<uint8_t>(0x80 | ((this->pictureId >> 8) & 0x7F));
			buffer[len++] = static_cast<uint8_t>(this->pictureId);
			buffer[len++] = this->tl0PictureIndex;
			buffer[len++] = static_cast<uint8_t>((tid << 6) | 0x20);

			// VP8 payload: the first byte tells a key frame (P = 0) at the start.
			std::memset(buffer + len, 0xA5, Vp8PayloadLength);
			buffer[len] = keyFrame ? 0x00 : 0x01;
			len += Vp8PayloadLength;

			++this->seq;

			if (frameEnd)
			{
				this->packetInFrame = 0u;
				++this->frame;
				this->timestamp += 3000u;
				this->pictureId = static_cast<uint16_t>((this->pictureId + 1u) & 0x7FFF);

				if (this->frame % 4u == 0u)
				{
					++this->tl0PictureIndex;
				}
			}
			else
			{
				++this->packetInFrame;
			}

			return len;
		}

	private:
		uint32_t ssrc;
		uint16_t seq{ 1000u };
		uint32_t timestamp{ 90000u };
		uint16_t pictureId{ 100u };
		uint8_t tl0PictureIndex{ 10u };
		uint32_t frame{ 0u };
		uint16_t packetInFrame{ 0u };
	};

	// A producer of one or three VP8 streams and its consumers, fed one
	// datagram at a time through Parse() and the producer, as a transport
	// does.
	class Forwarding
	{
	public:
		// lossEvery: when not 0, one packet in lossEvery is held back and
		// arrives 20 packets late, so that the producer NACKs it (and its
		// timer asks again) before the repair comes.
		Forwarding(bool simulcast, size_t numConsumers, size_t lossEvery = 0u)
		  : shared([]() { return nowMs; }), lossEvery(lossEvery)
		{
			nowMs = 1000000u;

			flatbuffers::FlatBufferBuilder builder;
			RtpParametersSpec parameters{
				"0",
				{ { "video/VP8", 96, 90000, std::nullopt, { { "nack", "" }, { "nack", "pli" } } } },
				{},
				{ { ExtUri::Mid, MidExtId },
				  { ExtUri::AbsSendTime, AbsSendTimeExtId },
				  { ExtUri::TransportWideCcDraft01, TransportWideCcExtId } }
			};
			std::vector<flatbuffers::Offset<FBS::RtpParameters::EncodingMapping>> encodingMappings;
			const size_t numStreams = simulcast ? 3u : 1u;

			for (size_t i{ 0u }; i < numStreams; ++i)
			{
				const auto ssrc       = static_cast<uint32_t>(2222u + i);
				const auto mappedSsrc = static_cast<uint32_t>(simulcast ? 8880u + i : 9992u);

				parameters.encodings.push_back(
				  { ssrc, "", std::nullopt, std::nullopt, simulcast ? "L1T3" : "" });
				encodingMappings.push_back(
				  FBS::RtpParameters::CreateEncodingMappingDirect(builder, nullptr, ssrc, nullptr, mappedSsrc));
				this->sources.emplace_back(ssrc);
			}

			const auto rtpParameters = WriteRtpParameters(builder, parameters);
			std::vector<flatbuffers::Offset<FBS::RtpParameters::CodecMapping>> codecMappings{
				FBS::RtpParameters::CreateCodecMapping(builder, 96, 101)
			};
			const auto rtpMapping =
			  FBS::RtpParameters::CreateRtpMappingDirect(builder, &codecMappings, &encodingMappings);
			const auto* request = FinishAndRead(
			  builder,
			  FBS::Transport::CreateProduceRequestDirect(
			    builder, ConsumerProducerId.c_str(), FBS::RtpParameters::MediaKind::VIDEO, rtpParameters, rtpMapping));

			this->producer = std::make_unique<RTC::Producer>(&this->shared, ConsumerProducerId, &this->router, request);

			const auto consumeSpec = simulcast ? SimulcastConsumeSpec() : VideoConsumeSpec();

			this->listeners.resize(numConsumers);

			for (size_t i{ 0u }; i < numConsumers; ++i)
			{
				this->consumers.push_back(
				  CreateConsumer(&this->shared, &this->listeners[i], consumeSpec, "consumer" + std::to_string(i)));
				this->consumers.back()->ProducerRtpStreamScores(this->producer->GetRtpStreamScores());
				this->consumers.back()->TransportConnected();
				this->router.consumers.push_back(this->consumers.back().get());
			}
		}

		~Forwarding()
		{
			this->router.consumers.clear();
			this->consumers.clear();
			this->producer.reset();
		}

	public:
		// A datagram arrives: the next packet of the next stream.
		RTC::Producer::ReceiveRtpPacketResult ReceiveNext()
		{
			auto& source = this->sources[this->nextSource];

			this->nextSource = (this->nextSource + 1u) % this->sources.size();

			// One millisecond per packet of the first stream.
			if (this->nextSource == 1u || this->sources.size() == 1u)
			{
				++nowMs;

				// The NACK generators' timers.
				if (nowMs % 40u == 0u)
				{
					this->shared.FireTimers(40u);
				}
			}

			const size_t len = source.Next(this->datagram);

			++this->received;

			if (this->lossEvery != 0u)
			{
				auto& held = this->held[this->received % HeldPackets];

				// A packet held back 20 packets ago arrives now, late.
				if (held.len != 0u)
				{
					Deliver(held.datagram, held.len);

					held.len = 0u;
				}

				if (this->received % this->lossEvery == 0u)
				{
					auto& hold = this->held[(this->received + 20u) % HeldPackets];

					std::memcpy(hold.datagram, this->datagram, len);
					hold.len = len;

					return RTC::Producer::ReceiveRtpPacketResult::DISCARDED;
				}
			}

			return Deliver(this->datagram, len);
		}
		uint64_t CountSent() const
		{
			uint64_t sent{ 0u };

			for (const auto& listener : this->listeners)
			{
				sent += listener.sent;
			}

			return sent;
		}

	private:
		RTC::Producer::ReceiveRtpPacketResult Deliver(uint8_t* datagram, size_t len)
		{
			std::unique_ptr<RTC::RTP::Packet> packet(RTC::RTP::Packet::Parse(datagram, len, 1500u));

			packet->AssignExtensionIds(this->producer->GetRtpHeaderExtensionIds());

			return this->producer->ReceiveRtpPacket(packet.get());
		}

	private:
		static constexpr size_t HeldPackets{ 32u };

		struct HeldPacket
		{
			alignas(4) uint8_t datagram[1500];
			size_t len{ 0u };
		};

		mocks::MockShared shared;
		size_t lossEvery;
		uint64_t received{ 0u };
		HeldPacket held[HeldPackets];
		Router router;
		std::unique_ptr<RTC::Producer> producer;
		std::vector<CountingConsumerListener> listeners;
		std::vector<std::unique_ptr<RTC::Consumer>> consumers;
		std::vector<Vp8Source> sources;
		size_t nextSource{ 0u };
		alignas(4) uint8_t datagram[1500];
	};

	// Heap allocations per received packet over `count` packets, after the
	// streams have settled (first packets create streams and fill buffers).
	double AllocationsPerPacket(Forwarding& forwarding, size_t count)
	{
		for (size_t i{ 0u }; i < 2000u; ++i)
		{
			forwarding.ReceiveNext();
		}

		allocationCounter::Start();

		for (size_t i{ 0u }; i < count; ++i)
		{
			forwarding.ReceiveNext();
		}

		const uint64_t allocations = allocationCounter::Stop();

		return static_cast<double>(allocations) / static_cast<double>(count);
	}
} // namespace

TEST_CASE("Forwarding benchmark", "[.][benchmark]")
{
	SECTION("parse")
	{
		Vp8Source source(2222u);
		alignas(4) uint8_t datagram[1500];
		const size_t len = source.Next(datagram);

		BENCHMARK("Packet::Parse of a 1200-byte VP8 packet with 3 extensions")
		{
			std::unique_ptr<RTC::RTP::Packet> packet(RTC::RTP::Packet::Parse(datagram, len, sizeof(datagram)));

			return packet->GetPayloadLength();
		};
	}

	SECTION("one producer, one consumer")
	{
		Forwarding forwarding(/*simulcast*/ false, 1u);

		BENCHMARK("1 consumer (per packet)")
		{
			return forwarding.ReceiveNext();
		};

		REQUIRE(forwarding.CountSent() > 0u);
	}

	SECTION("one producer, ten consumers")
	{
		Forwarding forwarding(/*simulcast*/ false, 10u);

		BENCHMARK("10 consumers (per packet)")
		{
			return forwarding.ReceiveNext();
		};

		REQUIRE(forwarding.CountSent() > 0u);
	}

	SECTION("simulcast producer, one simulcast consumer")
	{
		Forwarding forwarding(/*simulcast*/ true, 1u);

		BENCHMARK("simulcast, 3 streams into 1 consumer (per packet)")
		{
			return forwarding.ReceiveNext();
		};

		REQUIRE(forwarding.CountSent() > 0u);
	}
}

namespace
{
	struct AllocationFigures
	{
		double oneConsumer;
		double tenConsumers;
		double simulcast;
		// The same with one packet in 50 arriving late: NACKs (on arrival and
		// from the generator's timer), late packets forwarded out of order.
		double oneConsumerLossy;
		double tenConsumersLossy;
		double simulcastLossy;
	};

	AllocationFigures MeasureAllocations()
	{
		constexpr size_t LossEvery{ 50u };

		Forwarding one(/*simulcast*/ false, 1u);
		Forwarding ten(/*simulcast*/ false, 10u);
		Forwarding simulcast(/*simulcast*/ true, 1u);
		Forwarding oneLossy(/*simulcast*/ false, 1u, LossEvery);
		Forwarding tenLossy(/*simulcast*/ false, 10u, LossEvery);
		Forwarding simulcastLossy(/*simulcast*/ true, 1u, LossEvery);

		const AllocationFigures figures{ AllocationsPerPacket(one, 10000u),
			                               AllocationsPerPacket(ten, 10000u),
			                               AllocationsPerPacket(simulcast, 10000u),
			                               AllocationsPerPacket(oneLossy, 10000u),
			                               AllocationsPerPacket(tenLossy, 10000u),
			                               AllocationsPerPacket(simulcastLossy, 10000u) };

		// The packets really went through.
		REQUIRE(one.CountSent() > 0u);
		REQUIRE(ten.CountSent() > 0u);
		REQUIRE(simulcast.CountSent() > 0u);
		REQUIRE(oneLossy.CountSent() > 0u);
		REQUIRE(tenLossy.CountSent() > 0u);
		REQUIRE(simulcastLossy.CountSent() > 0u);

		return figures;
	}

	std::string Describe(const AllocationFigures& figures)
	{
		return "heap allocations per received packet: 1 consumer " + std::to_string(figures.oneConsumer) +
		       ", 10 consumers " + std::to_string(figures.tenConsumers) + ", simulcast " +
		       std::to_string(figures.simulcast) + "; with loss: 1 consumer " +
		       std::to_string(figures.oneConsumerLossy) + ", 10 consumers " +
		       std::to_string(figures.tenConsumersLossy) + ", simulcast " +
		       std::to_string(figures.simulcastLossy);
	}
} // namespace

TEST_CASE("Forwarding allocations", "[.][benchmark]")
{
	WARN(Describe(MeasureAllocations()));
}

// Objects made per packet (packet objects, codec handlers, stored copies,
// retransmission entries, NACK items...) come from the block pool and
// containers keep their capacity: once streams have settled, forwarding
// allocates nothing from the heap, with or without loss.
TEST_CASE("Forwarding makes no heap allocation per packet", "[producer][consumer]")
{
	const auto figures = MeasureAllocations();

	INFO(Describe(figures));

	CHECK(figures.oneConsumer == 0.0);
	CHECK(figures.tenConsumers == 0.0);
	CHECK(figures.simulcast == 0.0);
	CHECK(figures.oneConsumerLossy == 0.0);
	CHECK(figures.tenConsumersLossy == 0.0);
	CHECK(figures.simulcastLossy == 0.0);
}
