#include "RTC/Consumer.hpp"
#include "RTC/Producer.hpp"
#include "RTC/RTCP/FeedbackRtpNack.hpp"
#include "RTC/RTP/SharedPacket.hpp"
#include "RTC/TestProducerConsumerHelpers.hpp"
#include <catch2/catch_test_macros.hpp>
#include <flatbuffers/flatbuffers.h>
#include <memory>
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
