#include "RTC/Consumer.hpp"
#include "RTC/Producer.hpp"
#include "RTC/RTCP/FeedbackRtpNack.hpp"
#include "RTC/RTCP/SenderReport.hpp"
#include "RTC/RTP/SharedPacket.hpp"
#include "RTC/TestProducerConsumerHelpers.hpp"
#include <catch2/catch_test_macros.hpp>
#include <flatbuffers/flatbuffers.h>
#include <memory>
#include <optional>
#include <vector>

using namespace prodconsTest;

using ExtUri = FBS::RtpParameters::RtpHeaderExtensionUri;

namespace
{
	uint64_t nowMs{ 1000000u };

	// Stands for the transport and the router between the producer and its
	// consumer: the fan-out, plus the producer's pause and resumption.
	class Router : public FanOutRouter
	{
	public:
		void OnProducerPaused(RTC::Producer* /*producer*/) override
		{
			for (auto* consumer : this->consumers)
			{
				consumer->ProducerPaused();
			}
		}
		void OnProducerResumed(RTC::Producer* /*producer*/) override
		{
			for (auto* consumer : this->consumers)
			{
				consumer->ProducerResumed();
			}
		}
	};

	// The endpoint sends VP8 as payload type 96 with SSRC 2222 (with NACK and
	// PLI); the router knows it as 101 and 9992; the receiving endpoint gets it
	// as 101 with SSRC 6666 (RTX 6667).
	std::unique_ptr<RTC::Producer> CreateVp8Producer(TestShared* shared, Router* router)
	{
		flatbuffers::FlatBufferBuilder produceBuilder;
		RtpParametersSpec produceParameters{
			"0",
			{ { "video/VP8", 96, 90000, std::nullopt, { { "nack", "" }, { "nack", "pli" } } } },
			{ { 2222 } },
			{ { ExtUri::Mid, 1 }, { ExtUri::RtpStreamId, 2 }, { ExtUri::AbsSendTime, 3 } }
		};
		const auto rtpParametersOffset = WriteRtpParameters(produceBuilder, produceParameters);
		std::vector<flatbuffers::Offset<FBS::RtpParameters::CodecMapping>> codecs{
			FBS::RtpParameters::CreateCodecMapping(produceBuilder, 96, 101)
		};
		std::vector<flatbuffers::Offset<FBS::RtpParameters::EncodingMapping>> encodings{
			FBS::RtpParameters::CreateEncodingMappingDirect(produceBuilder, nullptr, 2222u, nullptr, 9992u)
		};
		const auto rtpMappingOffset =
		  FBS::RtpParameters::CreateRtpMappingDirect(produceBuilder, &codecs, &encodings);
		const auto* produceRequest = FinishAndRead(
		  produceBuilder,
		  FBS::Transport::CreateProduceRequestDirect(
		    produceBuilder,
		    "producerId",
		    FBS::RtpParameters::MediaKind::VIDEO,
		    rtpParametersOffset,
		    rtpMappingOffset));

		return std::make_unique<RTC::Producer>(shared, "producerId", router, produceRequest);
	}

	// The VP8 producer and one connected consumer of it (VideoConsumeSpec()).
	struct Chain
	{
		Chain() : shared([]() { return nowMs; })
		{
			this->producer = CreateVp8Producer(&this->shared, &this->router);
			this->consumer = CreateConsumer(&this->shared, &this->consumerListener, VideoConsumeSpec());

			this->router.consumers.push_back(this->consumer.get());
			this->consumer->ProducerRtpStreamScores(this->producer->GetRtpStreamScores());
			this->consumer->TransportConnected();
		}
		~Chain()
		{
			this->router.consumers.clear();
			this->consumer.reset();
			this->producer.reset();
		}

		TestShared shared;
		Router router;
		ConsumerListener consumerListener;
		std::unique_ptr<RTC::Producer> producer;
		std::unique_ptr<RTC::Consumer> consumer;
	};
} // namespace

TEST_CASE("Producer to consumer", "[producer][consumer]")
{
	nowMs = 1000000u;

	Chain chain;
	auto& shared           = chain.shared;
	auto& consumerListener = chain.consumerListener;
	auto& producer         = chain.producer;
	auto& consumer         = chain.consumer;

	const auto receive = [&producer](uint16_t seq, bool keyFrame)
	{
		TestPacket packet(
		  { 2222, 96, seq, seq * 3000u, false, { { 2, { 'r' } }, { 1, { 'm' } } }, false, Vp8Payload(keyFrame) });

		packet->AssignExtensionIds(producer->GetRtpHeaderExtensionIds());

		return producer->ReceiveRtpPacket(packet.Get());
	};

	// A delta frame first: held back until the key frame.
	REQUIRE(receive(10, false) == RTC::Producer::ReceiveRtpPacketResult::MEDIA);
	REQUIRE(consumerListener.sent.empty());

	REQUIRE(receive(11, true) == RTC::Producer::ReceiveRtpPacketResult::MEDIA);
	REQUIRE(receive(12, false) == RTC::Producer::ReceiveRtpPacketResult::MEDIA);
	REQUIRE(receive(14, false) == RTC::Producer::ReceiveRtpPacketResult::MEDIA);

	REQUIRE(consumerListener.sent.size() == 3);

	const uint16_t firstSeq = consumerListener.sent[0].seq;

	for (size_t i{ 0u }; i < consumerListener.sent.size(); ++i)
	{
		const auto& packet = consumerListener.sent[i];

		REQUIRE(packet.ssrc == 6666);
		REQUIRE(packet.timestamp == std::vector<uint32_t>{ 33000, 36000, 42000 }[i]);
		REQUIRE(packet.payload == Vp8Payload(i == 0));
	}

	// Input 13 never came: 14 follows 12 with one number in between, kept for
	// a late 13.
	REQUIRE(consumerListener.sent[1].seq == static_cast<uint16_t>(firstSeq + 1));
	REQUIRE(consumerListener.sent[2].seq == static_cast<uint16_t>(firstSeq + 3));

	// The receiving endpoint misses the key frame: it comes again from the
	// send stream's stored copy, over RTX, as it was sent.
	RTC::RTCP::FeedbackRtpNackPacket nack(0u, 6666u);

	nack.AddItem(new RTC::RTCP::FeedbackRtpNackItem(firstSeq, 0));
	consumer->ReceiveNack(&nack);

	REQUIRE(consumerListener.retransmitted.size() == 1);
	REQUIRE(consumerListener.retransmitted[0].ssrc == 6667);
	REQUIRE(consumerListener.retransmitted[0].timestamp == 33000);

	auto payload = consumerListener.retransmitted[0].payload;

	REQUIRE(static_cast<uint16_t>((payload[0] << 8) | payload[1]) == firstSeq);
	REQUIRE(std::vector<uint8_t>(payload.begin() + 2, payload.end()) == Vp8Payload(true));

	// Once the round-trip time has passed it can be sent again, unchanged.
	nowMs += 1000u;
	consumer->ReceiveNack(&nack);

	REQUIRE(consumerListener.retransmitted.size() == 2);

	payload = consumerListener.retransmitted[1].payload;

	REQUIRE(static_cast<uint16_t>((payload[0] << 8) | payload[1]) == firstSeq);
	REQUIRE(std::vector<uint8_t>(payload.begin() + 2, payload.end()) == Vp8Payload(true));

	// The producer pausing pauses the output.
	shared.Request(Method::PRODUCER_PAUSE, "producerId");

	REQUIRE(!consumer->IsActive());
	REQUIRE(receive(15, false) == RTC::Producer::ReceiveRtpPacketResult::MEDIA);
	REQUIRE(consumerListener.sent.size() == 3);

}

TEST_CASE("Producer to consumer across a restart of the sender's numbering", "[producer][consumer]")
{
	nowMs = 1000000u;

	Chain chain;
	auto& consumerListener = chain.consumerListener;
	auto& producer         = chain.producer;

	const auto receive = [&producer](uint16_t seq, bool keyFrame)
	{
		TestPacket packet({ 2222, 96, seq, 90000u + seq, false, {}, false, Vp8Payload(keyFrame) });

		return producer->ReceiveRtpPacket(packet.Get());
	};

	for (uint16_t seq{ 10u }; seq <= 14u; ++seq)
	{
		REQUIRE(receive(seq, seq == 10u) == RTC::Producer::ReceiveRtpPacketResult::MEDIA);
	}

	REQUIRE(consumerListener.sent.size() == 5);

	// The sender restarts half the range away with the same SSRC: the
	// producer's stream drops the first packet and follows the second. The
	// consumer must not drop one more.
	receive(40000u, false);

	REQUIRE(consumerListener.sent.size() == 5);

	receive(40001u, false);
	receive(40002u, false);

	REQUIRE(consumerListener.sent.size() == 7);
	REQUIRE(consumerListener.sent[5].timestamp == 90000u + 40001u);
	REQUIRE(consumerListener.sent[6].timestamp == 90000u + 40002u);

}

namespace
{
	// Tells the producer the capture instants of its simulcast streams once
	// allowed to: stream i (SSRC 3000 + i) has its timestamps based at
	// 100000 * (i + 1), all captured together from 1000 ms on.
	class CaptureInstantsRouter : public FanOutRouter
	{
	public:
		std::optional<uint64_t> OnProducerNeedLocalCaptureMs(
		  RTC::Producer* /*producer*/, const RTC::RTP::RtpStreamRecv* rtpStream, uint32_t rtpTimestamp) override
		{
			if (!this->tellsCaptureInstants)
			{
				return std::nullopt;
			}

			const uint32_t base = 100000u * (rtpStream->GetSsrc() - 3000u + 1u);

			return 1000u + (rtpTimestamp - base) / 90u;
		}

	public:
		bool tellsCaptureInstants{ false };
	};
} // namespace

TEST_CASE("Simulcast producer to consumer: the consume request's preferred layers choose the stream forwarded", "[producer][consumer][simulcast]")
{
	nowMs = 1000000u;

	// The sender's three streams (SSRCs 3000 to 3002, the router's 8880 to
	// 8882) send one key frame per frame from the start, as a browser does.
	// At first nothing tells capture instants (as before the Sender Reports
	// let the transport relate the streams' clocks).
	struct Row
	{
		const char* name;
		// The consumer exists (and is connected) before the producer's
		// streams: they appear one by one as their first packets arrive.
		bool consumerFirst;
		// Order in which the streams' packets arrive within each frame.
		std::vector<uint8_t> layerOrder;
		// The only layer forwarded while no capture instant is known.
		uint8_t firstLayer;
	};

	// clang-format off
	const std::vector<Row> rows =
	{
		{ "streams known before the consumer",                   false, { 2, 1, 0 }, 0 },
		{ "streams appearing after the consumer, lowest first",  true,  { 0, 1, 2 }, 0 },
		// Layer 2 is the only stream when its key frame arrives, so it goes
		// out and its timestamps become those of the output. A layer whose
		// timestamps cannot be related to them is not switched to: the
		// preferred one is taken once capture instants are known.
		{ "streams appearing after the consumer, highest first", true,  { 2, 1, 0 }, 2 },
	};
	// clang-format on

	for (const auto& row : rows)
	{
		INFO(row.name);

		TestShared shared([]() { return nowMs; });
		CaptureInstantsRouter router;
		ConsumerListener consumerListener;
		flatbuffers::FlatBufferBuilder produceBuilder;
		auto producer = std::make_unique<RTC::Producer>(
		  &shared, ConsumerProducerId, &router, WriteLayeredVp8ProduceRequest(produceBuilder, /*simulcast*/ true));
		std::unique_ptr<RTC::Consumer> consumer;

		auto spec            = SimulcastConsumeSpec();
		spec.preferredLayers = { { 0, 0 } };

		// As the router and the transport do on "transport.consume".
		const auto consume = [&]()
		{
			consumer = CreateConsumer(&shared, &consumerListener, spec);

			router.consumers.push_back(consumer.get());
			consumer->ProducerRtpStreamScores(producer->GetRtpStreamScores());

			for (const auto& kv : producer->GetRtpStreams())
			{
				consumer->ProducerRtpStream(kv.first, kv.second);
			}

			consumer->TransportConnected();
		};

		// One frame of every stream; the last payload byte tells the layer.
		const auto sendFrame = [&](uint16_t frame)
		{
			for (const uint8_t layer : row.layerOrder)
			{
				auto payload = Vp8Payload(true);

				payload.push_back(layer);

				TestPacket packet({ 3000u + layer,
				                    96,
				                    static_cast<uint16_t>(1000u * (layer + 1u) + frame),
				                    100000u * (layer + 1u) + 3000u * frame,
				                    true,
				                    {},
				                    false,
				                    payload });

				packet->AssignExtensionIds(producer->GetRtpHeaderExtensionIds());

				REQUIRE(producer->ReceiveRtpPacket(packet.Get()) == RTC::Producer::ReceiveRtpPacketResult::MEDIA);
			}

			nowMs += 33u;
		};

		const auto sentLayers = [&consumerListener]()
		{
			std::vector<uint8_t> layers;

			for (const auto& sent : consumerListener.sent)
			{
				REQUIRE(sent.ssrc == 7777u);

				layers.push_back(sent.payload.back());
			}

			return layers;
		};

		uint16_t frame{ 0u };

		if (!row.consumerFirst)
		{
			sendFrame(frame++);
		}

		consume();

		REQUIRE(consumer->GetProducerStreamManager()->GetPreferredLayers() == RTC::ConsumerTypes::VideoLayers{ 0, 0 });

		for (; frame < 5u; ++frame)
		{
			sendFrame(frame);
		}

		const auto layersChanges = shared.GetNotifications(Event::CONSUMER_LAYERS_CHANGE);
		const size_t framesSent  = row.consumerFirst ? 5u : 4u;

		// Every frame of one layer, from the first one on.
		REQUIRE(sentLayers() == std::vector<uint8_t>(framesSent, row.firstLayer));
		REQUIRE(consumer->GetProducerStreamManager()->GetCurrentSpatialLayer() == row.firstLayer);
		REQUIRE(layersChanges.size() == 1u);

		const auto* layers = layersChanges[0]->body_as_Consumer_LayersChangeNotification()->layers();

		REQUIRE(layers != nullptr);
		REQUIRE(layers->spatialLayer() == row.firstLayer);
		REQUIRE(layers->temporalLayer().has_value());
		REQUIRE(layers->temporalLayer().value() == 0);

		// Capture instants become known, and a Sender Report says so.
		router.tellsCaptureInstants = true;
		sendFrame(frame++);

		RTC::RTCP::SenderReport report;

		report.SetSsrc(3000u);
		report.SetRtpTs(100000u + 3000u * frame);
		producer->ReceiveRtcpSenderReport(&report);

		consumerListener.sent.clear();

		for (const uint16_t last = frame + 3u; frame < last; ++frame)
		{
			sendFrame(frame);
		}

		// The stream switches at its next key frame (the first frame still
		// carries a packet of the old stream that came before it).
		auto expectedLayers = std::vector<uint8_t>(3u, 0u);

		if (row.firstLayer != 0u)
		{
			expectedLayers.insert(expectedLayers.begin(), row.firstLayer);
		}

		REQUIRE(sentLayers() == expectedLayers);

		const auto* lastLayers =
		  shared.GetNotifications(Event::CONSUMER_LAYERS_CHANGE).back()->body_as_Consumer_LayersChangeNotification()->layers();

		REQUIRE(lastLayers != nullptr);
		REQUIRE(lastLayers->spatialLayer() == 0);
		REQUIRE(consumer->GetProducerStreamManager()->GetCurrentSpatialLayer() == 0);
		REQUIRE(consumer->GetProducerStreamManager()->GetTargetLayers() == RTC::ConsumerTypes::VideoLayers{ 0, 0 });

		router.consumers.clear();
		consumer.reset();
		producer.reset();
	}
}
