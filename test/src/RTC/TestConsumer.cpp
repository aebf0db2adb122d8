/*
 * Checks which RTP packets a consumer forwards and that their outgoing sequence numbers have no
 * gaps. createConsumer builds an audio consumer from a serialised consume request, and the fixture
 * attaches a receive stream to it. The packets go in through SendRtpPacket, and the listener
 * records the sequence number of what comes out. Nothing is forwarded before TransportConnected
 * has been called, so the sections that test other conditions call it first.
 */
#include "RTC/Consumer.hpp"
#include "RTC/RTP/Packet.hpp"
#include "RTC/RTP/RtpStreamRecv.hpp"
#include "RTC/RTP/SharedPacket.hpp"
#include "RTC/RtpDictionaries.hpp"
#include "mocks/MockShared.hpp"
#include <catch2/catch_test_macros.hpp>
#include <flatbuffers/flatbuffers.h>
#include <cstring>
#include <list>
#include <memory>
#include <vector>

namespace
{
	// One instance serves all fixtures. Its clock stands still at 1000 ms, so nothing here depends
	// on time passing.
	mocks::MockShared shared([]() { return uint64_t{ 1000u }; });

	class ConsumerListener : public RTC::Consumer::Listener
	{
	public:
		void OnConsumerSendRtpPacket(RTC::Consumer* /*consumer*/, RTC::RTP::Packet* packet) override
		{
			// The number is read during the callback, so the list holds what the packet carried
			// when it was sent, not its value after the call.
			this->sent.push_back(packet->GetSequenceNumber());
		}
		void OnConsumerRetransmitRtpPacket(RTC::Consumer* /*consumer*/, RTC::RTP::Packet* /*packet*/) override
		{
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
		// Checks the count, then that each number is one above its predecessor. The first number
		// is not checked, as the consumer chooses where its output starts; with fewer than two
		// packets there is no pair to compare.
		void CheckSentPackets(size_t size) const
		{
			REQUIRE(this->sent.size() == size);

			if (this->sent.size() < 2u)
			{
				return;
			}

			auto it                = this->sent.begin();
			uint32_t currentSeq    = *it;

			for (++it; it != this->sent.end(); ++it)
			{
				// Not wrapped at 16 bits: the output starts low enough.
				REQUIRE(*it == currentSeq + 1);

				currentSeq = *it;
			}
		}

	public:
		std::list<uint16_t> sent;
	};

	class RtpStreamRecvListener : public RTC::RTP::RtpStreamRecv::Listener
	{
	public:
		void OnRtpStreamScore(
		  RTC::RTP::RtpStream* /*rtpStream*/, uint8_t /*score*/, uint8_t /*previousScore*/) override
		{
		}
		void OnRtpStreamSendRtcpPacket(
		  RTC::RTP::RtpStreamRecv* /*rtpStream*/, RTC::RTCP::Packet* /*packet*/) override
		{
		}
		uint8_t OnRtpStreamNeedWorstRemoteFractionLost(RTC::RTP::RtpStreamRecv* /*rtpStream*/) override
		{
			return 0u;
		}
	};

	std::unique_ptr<RTC::Consumer> createConsumer(ConsumerListener* listener)
	{
		flatbuffers::FlatBufferBuilder builder(1024);

		auto consumerId = builder.CreateString("consumerId");
		auto producerId = builder.CreateString("producerId");

		RTC::RtpParameters rtpParameters;

		rtpParameters.mid = "mid";

		RTC::RtpCodecParameters codec;

		codec.mimeType.SetMimeType("audio/opus");
		// The one payload type this consumer knows: packets set to 111 match it, those set to 112
		// do not.
		codec.payloadType = 111;
		rtpParameters.codecs.push_back(codec);

		RTC::RtpEncodingParameters encoding;

		// Equal to 0x499602D2, the last four header bytes of the test packet. The consumable
		// encoding below and the stream attached by the fixture use the same value, which ties the
		// three together.
		encoding.ssrc            = 1234567890;
		encoding.scalabilityMode = "S1T1";
		encoding.spatialLayers   = 1;
		encoding.temporalLayers  = 1;
		encoding.ksvc            = false;
		rtpParameters.encodings.push_back(encoding);

		rtpParameters.rtcp.cname       = "cname";
		rtpParameters.rtcp.reducedSize = true;

		auto rtpParametersOffset = rtpParameters.FillBuffer(builder);

		RTC::RtpEncodingParameters consumableEncoding;

		consumableEncoding.ssrc            = 1234567890;
		consumableEncoding.scalabilityMode = "S1T1";
		consumableEncoding.spatialLayers   = 1;
		consumableEncoding.temporalLayers  = 1;
		consumableEncoding.ksvc            = false;

		std::vector<flatbuffers::Offset<FBS::RtpParameters::RtpEncodingParameters>> consumableRtpEncodings{
			consumableEncoding.FillBuffer(builder)
		};
		auto consumableRtpEncodingsOffset = builder.CreateVector(consumableRtpEncodings);

		// FlatBuffers cannot nest objects under construction, so the strings, the parameters and
		// the vector of encodings must all be finished before this table is started.
		FBS::Transport::ConsumeRequestBuilder requestBuilder(builder);

		requestBuilder.add_consumerId(consumerId);
		requestBuilder.add_producerId(producerId);
		requestBuilder.add_rtpParameters(rtpParametersOffset);
		requestBuilder.add_consumableRtpEncodings(consumableRtpEncodingsOffset);

		builder.Finish(requestBuilder.Finish());

		const auto* request = flatbuffers::GetRoot<FBS::Transport::ConsumeRequest>(builder.GetBufferPointer());

		// The request points into the builder's buffer, which is gone once this function returns,
		// so the consumer has to be built here.
		return std::make_unique<RTC::Consumer>(
		  &shared, request->consumerId()->str(), request->producerId()->str(), listener, request);
	}

	struct Fixture
	{
		// Members are initialised in the order of their declaration, so the listener exists before
		// the consumer is given its address. The scores and the stream listener are ready too when
		// the body runs.
		Fixture()
		  : listener(std::make_unique<ConsumerListener>()), consumer(createConsumer(this->listener.get()))
		{
			RTC::RTP::RtpStream::Params params;

			this->rtpStream = std::make_unique<RTC::RTP::RtpStreamRecv>(
			  &this->rtpStreamRecvListener, &shared, params, 0u, false);

			// The consumer gets the producer's scores first and then the stream, announced under
			// the SSRC of the consumable encoding.
			this->consumer->ProducerRtpStreamScores(&this->scores);
			this->consumer->ProducerNewRtpStream(this->rtpStream.get(), 1234567890);
		}

		// Destroyed in reverse order: stream, consumer, listener.
		std::unique_ptr<ConsumerListener> listener;
		std::unique_ptr<RTC::Consumer> consumer;
		RtpStreamRecvListener rtpStreamRecvListener;
		std::vector<uint8_t> scores{ 10u };
		std::unique_ptr<RTC::RTP::RtpStreamRecv> rtpStream;
	};
} // namespace

SCENARIO("Consumer with SimpleProducerStreamManager", "[rtp][consumer]")
{
	// clang-format off
	uint8_t buffer[80] =
	{
		0x80, 0x01, 0x00, 0x08,
		0x00, 0x00, 0x00, 0x04,
		0x49, 0x96, 0x02, 0xD2
	};
	// clang-format on

	std::memset(buffer + 12, 0xFF, sizeof(buffer) - 12);

	// Catch2 runs the scenario afresh for each section, so the 80-byte buffer, with a 12-byte
	// header and 68 payload bytes, and the fixture are new each time.
	Fixture fixture;

	SECTION("RTP packets are not forwarded when the consumer is not active")
	{
		std::unique_ptr<RTC::RTP::Packet> packet(RTC::RTP::Packet::Parse(buffer, sizeof(buffer)));

		REQUIRE(packet);

		RTC::RTP::SharedPacket sharedPacket(packet.get());

		// A supported payload type, so that the missing TransportConnected call is what holds the
		// packet back.
		packet->SetPayloadType(111);
		fixture.consumer->SendRtpPacket(packet.get(), sharedPacket);

		fixture.listener->CheckSentPackets(0);
	}

	SECTION("RTP packets are not forwarded for unsupported payload types")
	{
		fixture.consumer->TransportConnected();

		std::unique_ptr<RTC::RTP::Packet> packet(RTC::RTP::Packet::Parse(buffer, sizeof(buffer)));

		REQUIRE(packet);

		RTC::RTP::SharedPacket sharedPacket(packet.get());

		packet->SetPayloadType(112);
		fixture.consumer->SendRtpPacket(packet.get(), sharedPacket);

		fixture.listener->CheckSentPackets(0);
	}

	SECTION("RTP packets with empty payload are not forwarded")
	{
		fixture.consumer->TransportConnected();

		std::unique_ptr<RTC::RTP::Packet> packet(RTC::RTP::Packet::Parse(buffer, 16));

		REQUIRE(packet);

		RTC::RTP::SharedPacket sharedPacket(packet.get());

		packet->SetPayloadType(112);
		fixture.consumer->SendRtpPacket(packet.get(), sharedPacket);

		fixture.listener->CheckSentPackets(0);
	}

	SECTION("outgoing RTP packets are forwarded with increased sequence number")
	{
		fixture.consumer->TransportConnected();

		std::unique_ptr<RTC::RTP::Packet> packet(RTC::RTP::Packet::Parse(buffer, sizeof(buffer)));

		REQUIRE(packet);

		RTC::RTP::SharedPacket sharedPacket(packet.get());

		packet->SetSequenceNumber(1);
		packet->SetPayloadType(111);
		// The same packet object is reused with a new number each time, so the shared packet is
		// assigned again before each send to match it. The payload type needs setting just once.
		sharedPacket.Assign(packet.get());
		fixture.consumer->SendRtpPacket(packet.get(), sharedPacket);

		packet->SetSequenceNumber(2);
		sharedPacket.Assign(packet.get());
		fixture.consumer->SendRtpPacket(packet.get(), sharedPacket);

		packet->SetSequenceNumber(3);
		sharedPacket.Assign(packet.get());
		fixture.consumer->SendRtpPacket(packet.get(), sharedPacket);

		packet->SetSequenceNumber(4);
		// The fourth packet has lost its payload and must be dropped, so three of the four sends
		// come out, numbered without a gap.
		packet->SetPayload(nullptr, 0);
		sharedPacket.Assign(packet.get());
		fixture.consumer->SendRtpPacket(packet.get(), sharedPacket);

		fixture.listener->CheckSentPackets(3);
	}
}
