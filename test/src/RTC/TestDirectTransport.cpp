/*
 * Drives a direct transport through a Worker fixture: media, RTCP and data messages go in by
 * notification or fixture call, and what comes out is read back from the recorded notifications.
 * The helpers build small RTCP packets, send them to the transport under the id "direct" and copy
 * payload bytes out of a notification. Catch2 reruns the first scenario for each section, so each
 * starts with a new transport, producer and consumer and with byte counters that hold its own
 * traffic alone. The second scenario calls the constructor itself, with options that lack their
 * base table, and expects it to throw.
 */
#include "RTC/TestDataChannelHelpers.hpp"
#include "RTC/TestTransportKindHelpers.hpp"
#include <catch2/catch_test_macros.hpp>
#include <catch2/matchers/catch_matchers_string.hpp>

using namespace kindTest;
using prodconsTest::Event;
using prodconsTest::Method;

namespace
{
	// The length field of 2 stands for three 32-bit words, so 12 bytes: header, sender SSRC 1,
	// then the media SSRC in network byte order. For 6666 (0x1A0A) the last four bytes are 00 00
	// 1A 0A.
	Bytes Pli(uint32_t mediaSsrc)
	{
		return { 0x81, 0xCE, 0x00, 0x02, 0x00, 0x00, 0x00, 0x01, static_cast<uint8_t>(mediaSsrc >> 24),
			       static_cast<uint8_t>(mediaSsrc >> 16), static_cast<uint8_t>(mediaSsrc >> 8),
			       static_cast<uint8_t>(mediaSsrc) };
	}

	// An empty receiver report: 8 bytes.
	void AppendEmptyRr(Bytes& bytes)
	{
		const Bytes rr{ 0x80, 0xC9, 0x00, 0x01, 0x00, 0x00, 0x00, 0x02 };

		bytes.insert(bytes.end(), rr.begin(), rr.end());
	}

	// A body type outside the three cases leaves the pointer null, and REQUIRE then ends the test
	// before it is dereferenced. The bytes are returned as a copy.
	Bytes NotificationData(const FBS::Notification::Notification* notification)
	{
		const flatbuffers::Vector<uint8_t>* data{ nullptr };

		switch (notification->body_type())
		{
			case FBS::Notification::Body::Consumer_RtpNotification:
				data = notification->body_as_Consumer_RtpNotification()->data();
				break;
			case FBS::Notification::Body::Transport_RtcpNotification:
				data = notification->body_as_Transport_RtcpNotification()->data();
				break;
			case FBS::Notification::Body::DataConsumer_MessageNotification:
				data = notification->body_as_DataConsumer_MessageNotification()->data();
				break;
			default:
				break;
		}

		REQUIRE(data);

		return { data->begin(), data->end() };
	}

	void SendRtcp(Worker& worker, const Bytes& bytes)
	{
		// The Direct helper copies the bytes into the builder. Union() drops the table's type,
		// which is why the body type is passed beside it.
		worker.shared->Notify(
		  Event::TRANSPORT_SEND_RTCP,
		  "direct",
		  FBS::Notification::Body::Transport_SendRtcpNotification,
		  [&](flatbuffers::FlatBufferBuilder& builder)
		  { return FBS::Transport::CreateSendRtcpNotificationDirect(builder, &bytes).Union(); });
	}
} // namespace

SCENARIO("Direct transport: media, RTCP and messages travel through the channel", "[directtransport]")
{
	Worker worker;

	// The consumer refers to the producer by id, so the producer is created first.
	worker.AddDirect("direct");
	worker.ProduceVideo("direct", "producer");
	worker.ConsumeVideo("direct", "consumer", "producer");

	SECTION("RTP in through the producer comes out as the consumer's notification")
	{
		const Bytes rtp = VideoRtp(7u);

		worker.SendProducerRtp("producer", rtp);

		const auto sent = worker.shared->GetNotifications(Event::CONSUMER_RTP);

		REQUIRE(sent.size() == 1u);
		REQUIRE(sent[0]->handler_id()->str() == "consumer");
		REQUIRE(sent[0]->body_type() == FBS::Notification::Body::Consumer_RtpNotification);

		const Bytes out = NotificationData(sent[0]);

		// The consumer sends under its own SSRC, 6666, while the producer's stream is 2222, as the
		// RTCP section shows.
		REQUIRE(SsrcOf(out) == 6666u);
		REQUIRE(PayloadTypeOf(out) == 101u);

		const auto* stats = worker.Stats("direct");

		REQUIRE(stats->bytesReceived() == rtp.size());
		REQUIRE(stats->bytesSent() == out.size());
	}

	SECTION("host RTCP up to 1600 bytes is handled, larger or unparsable RTCP only counted")
	{
		// A PLI for the consumer reaches the producer, whose stream answers
		// with its own PLI toward the host: the sign that the RTCP was handled.
		const Bytes rtp = VideoRtp(7u);

		worker.SendProducerRtp("producer", rtp);

		Bytes tooLong;
		Bytes longest;

		// 197 reports of 8 bytes make 1576; the two 12-byte PLIs added below bring the packet to
		// exactly 1600, the largest size that is handled.
		for (size_t i{ 0u }; i < 197u; ++i)
		{
			AppendEmptyRr(longest);
		}

		for (uint32_t ssrc : { 6666u, 6666u })
		{
			const Bytes pli = Pli(ssrc);

			longest.insert(longest.end(), pli.begin(), pli.end());
		}

		REQUIRE(longest.size() == 1600u);

		tooLong = longest;
		tooLong.push_back(0u);

		// The header announces two words, 8 bytes, but only 4 are there, so parsing fails.
		const Bytes junk{ 0x80, 0xC8, 0x00, 0x01 };

		// Both rejected packets go first, while no valid RTCP has been sent, so a count of zero
		// shows that neither caused an answer.
		SendRtcp(worker, tooLong);
		SendRtcp(worker, junk);

		REQUIRE(worker.shared->CountNotifications(Event::DIRECTTRANSPORT_RTCP) == 0u);
		// Rejected input still counts in full: the RTP packet plus 1601 plus 4 bytes.
		REQUIRE(worker.Stats("direct")->bytesReceived() == rtp.size() + tooLong.size() + junk.size());

		SendRtcp(worker, longest);

		const auto rtcp = worker.shared->GetNotifications(Event::DIRECTTRANSPORT_RTCP);

		REQUIRE(!rtcp.empty());
		REQUIRE(rtcp[0]->handler_id()->str() == "direct");

		const Bytes out = NotificationData(rtcp[0]);

		REQUIRE(out.size() == 12u);
		REQUIRE(out[1] == 0xCE);
		// Media SSRC: the producer's own stream.
		REQUIRE(((uint32_t{ out[8] } << 24) | (uint32_t{ out[9] } << 16) | (uint32_t{ out[10] } << 8) | out[11]) == 2222u);

		const auto* stats = worker.Stats("direct");

		REQUIRE(stats->bytesReceived() == rtp.size() + tooLong.size() + junk.size() + longest.size());
		// Single RTCP packets count as sent, beside the forwarded RTP.
		const auto forwarded = NotificationData(worker.shared->GetNotifications(Event::CONSUMER_RTP).at(0));

		// The product relies on each emitted RTCP packet being as long as the first, 12 bytes. How
		// many there are is left open.
		REQUIRE(stats->bytesSent() == forwarded.size() + out.size() * rtcp.size());
	}

	SECTION("a data message of a direct data producer reaches the direct data consumer")
	{
		dataChannelTest::DataSpec spec;

		spec.type = dataChannelTest::Direct;
		spec.stream.reset();

		worker.Accepted(
		  Method::TRANSPORT_PRODUCE_DATA,
		  "direct",
		  FBS::Request::Body::Transport_ProduceDataRequest,
		  [&](flatbuffers::FlatBufferBuilder& builder)
		  { return dataChannelTest::WriteProduceDataRequest(builder, "dataProducer", spec).Union(); });
		worker.Accepted(
		  Method::TRANSPORT_CONSUME_DATA,
		  "direct",
		  FBS::Request::Body::Transport_ConsumeDataRequest,
		  [&](flatbuffers::FlatBufferBuilder& builder)
		  { return dataChannelTest::WriteConsumeDataRequest(builder, "dataConsumer", "dataProducer", spec).Union(); });

		// 51 is the WebRTC identifier for a text message; 0 shows that the value is passed on as
		// given.
		for (const uint32_t ppid : { 51u, 0u })
		{
			// Without this the second round would find two messages instead of one.
			worker.shared->ClearReceived();

			const Bytes payload{ 'h', 'e', 'l', 'l', 'o' };

			worker.shared->Notify(
			  Event::DATAPRODUCER_SEND,
			  "dataProducer",
			  FBS::Notification::Body::DataProducer_SendNotification,
			  [&](flatbuffers::FlatBufferBuilder& builder)
			  { return FBS::DataProducer::CreateSendNotificationDirect(builder, ppid, &payload).Union(); });

			const auto messages = worker.shared->GetNotifications(Event::DATACONSUMER_MESSAGE);

			REQUIRE(messages.size() == 1u);
			REQUIRE(messages[0]->handler_id()->str() == "dataConsumer");
			REQUIRE(messages[0]->body_as_DataConsumer_MessageNotification()->ppid() == ppid);
			REQUIRE(NotificationData(messages[0]) == payload);
		}

		const auto* stats = worker.Stats("direct");

		// Two rounds of the 5-byte "hello" give 10 each way; the payload alone is counted, and
		// this section sends no RTP.
		REQUIRE(stats->bytesReceived() == 10u);
		REQUIRE(stats->bytesSent() == 10u);
	}

	SECTION("own requests answer with the direct tables; connect is not one of them")
	{
		const auto* dump = worker.Accepted(Method::TRANSPORT_DUMP, "direct");

		REQUIRE(dump->body_type() == FBS::Response::Body::DirectTransport_DumpResponse);
		REQUIRE(dump->body_as_DirectTransport_DumpResponse()->base()->direct());
		REQUIRE(dump->body_as_DirectTransport_DumpResponse()->base()->producerIds()->size() == 1u);
		REQUIRE(worker.Refused(Method::TRANSPORT_CONNECT, "direct") == "unknown method 'transport.connect'");
	}
}

SCENARIO("Direct transport: creation without base options is refused", "[directtransport]")
{
	Worker worker;
	flatbuffers::FlatBufferBuilder builder;

	// The table is finished without any field set, so its base options read as null. The options
	// point into the builder's buffer, which has to outlive the constructor call.
	builder.Finish(FBS::DirectTransport::CreateDirectTransportOptions(builder));

	const auto* options =
	  flatbuffers::GetRoot<FBS::DirectTransport::DirectTransportOptions>(builder.GetBufferPointer());

	// A constructor that throws gets no destructor call, so an id registered before the throw
	// would leave a handler pointing at a dead object. The last check guards against that.
	REQUIRE_THROWS_WITH(
	  RTC::DirectTransport(worker.shared.get(), "direct", worker.router.get(), options), "missing base options");
	// Nothing was registered under the id.
	REQUIRE(!worker.shared->GetChannelMessageRegistrator()->GetChannelRequestHandler("direct"));
}
