/*
 * Runs a router with several transports through channel requests and checks what is sent, what is
 * notified and what the dumps and statistics report. Media and data enter at a producer on one
 * transport and are read back from the lists of sent packets and messages kept by the test
 * transports. Requests answer with an error text, where an empty one means success, and refused
 * requests have to leave the tables untouched. A last scenario calls the bitrate distribution
 * directly with fake consumers that record the order in which they are asked.
 */
#include "RTC/TestTransportHelpers.hpp"
#include <catch2/catch_test_macros.hpp>
#include <catch2/matchers/catch_matchers_string.hpp>

using namespace transportTest;

namespace
{
	const std::string T1{ "t1" };
	const std::string T2{ "t2" };
	const std::string T3{ "t3" };

	// One producer on t1 and a consumer of it on t2, both paths up.
	struct MediaRoad : RouterFixture
	{
		// The order matters: the transports have to exist before anything is created on them, and
		// p1 before c1 can consume it. A failed REQUIRE here ends the test before its body runs.
		MediaRoad()
		{
			this->t1 = AddTransport(T1);
			this->t2 = AddTransport(T2);
			this->t1->SetConnected(true);
			this->t2->SetConnected(true);

			REQUIRE(ErrorOf(Produce(T1, "p1", VideoProduceSpec())) == "");
			REQUIRE(ErrorOf(Consume(T2, "c1", "p1", VideoConsumerSpec(6666u, "c"))) == "");
		}

		// Plain pointers to transports that this struct does not delete.
		TestTransport* t1{ nullptr };
		TestTransport* t2{ nullptr };
	};
} // namespace

SCENARIO("an RTP packet goes from a producer to the consumers of other transports", "[router][rtctransport]")
{
	MediaRoad road;

	// The packet enters with the producer's SSRC 2222 and has to leave with the consumer's own
	// SSRC and mid, 6666 and "c".
	road.t1->ReceiveRtp(BuildPacketBytes(VideoPacket(2222u, 100u)));

	REQUIRE(road.t2->sentRtp.size() == 1);
	REQUIRE(road.t2->sentRtp[0].consumerId == "c1");
	REQUIRE(road.t2->sentRtp[0].ssrc == 6666u);
	REQUIRE(road.t2->sentRtp[0].mid == "c");
	REQUIRE(road.t1->recvStreamsClosed.empty());

	const auto* stats1 = road.t1->Stats();

	REQUIRE(stats1->rtpBytesReceived() > 0u);
	REQUIRE(stats1->rtxBytesReceived() == 0u);

	const auto* stats2 = road.t2->Stats();

	// One packet is all that t2 has sent, so its RTP bytes and its total bytes both equal that
	// packet's size.
	REQUIRE(stats2->rtpBytesSent() == road.t2->sentRtp[0].bytes.size());
	REQUIRE(stats2->bytesSent() == road.t2->sentRtp[0].bytes.size());
}

namespace
{
	using Body = FBS::Request::Body;

	// Returns a function that writes the request body later, when the request is built. The value
	// type is the same for all three bodies, so one helper serves them; type selects the table,
	// and anything but the first two gives the minimum outgoing one.
	channelTest::BodyFn Bitrate(Body type, uint32_t value)
	{
		return [type, value](flatbuffers::FlatBufferBuilder& builder) -> flatbuffers::Offset<void>
		{
			switch (type)
			{
				case Body::Transport_SetMaxIncomingBitrateRequest:
					return FBS::Transport::CreateSetMaxIncomingBitrateRequest(builder, value).Union();
				case Body::Transport_SetMaxOutgoingBitrateRequest:
					return FBS::Transport::CreateSetMaxOutgoingBitrateRequest(builder, value).Union();
				default:
					return FBS::Transport::CreateSetMinOutgoingBitrateRequest(builder, value).Union();
			}
		};
	}

	channelTest::BodyFn TraceTypes(std::vector<FBS::Transport::TraceEventType> types)
	{
		// The list is captured by value because the returned function runs after this call has
		// ended and its parameter is gone.
		return [types](flatbuffers::FlatBufferBuilder& builder)
		{ return FBS::Transport::CreateEnableTraceEventRequestDirect(builder, &types).Union(); };
	}

	std::vector<FBS::Transport::TraceEventType> TraceTypesOf(const FBS::Transport::Dump* dump)
	{
		// Copied into a vector so that comparisons cover the order of the types as well as their
		// presence.
		return { dump->traceEventTypes()->begin(), dump->traceEventTypes()->end() };
	}
} // namespace

SCENARIO("transport requests: bitrate limits, trace events and refusals", "[rtctransport][requests]")
{
	RouterFixture fixture;
	auto* t1 = fixture.AddTransport(T1);

	// Method and body type are separate fields so that a row can pair a method with the body of
	// another one. An empty error means the request must be accepted.
	struct Row
	{
		const char* name;
		Method method;
		Body bodyType;
		channelTest::BodyFn body;
		std::string error;
	};

	using M = Method;

	// Run in order: each row starts from the state the previous ones left.
	const std::vector<Row> rows{
		{ "max incoming accepts anything", M::TRANSPORT_SET_MAX_INCOMING_BITRATE, Body::Transport_SetMaxIncomingBitrateRequest, Bitrate(Body::Transport_SetMaxIncomingBitrateRequest, 1u), "" },
		{ "max outgoing below the floor", M::TRANSPORT_SET_MAX_OUTGOING_BITRATE, Body::Transport_SetMaxOutgoingBitrateRequest, Bitrate(Body::Transport_SetMaxOutgoingBitrateRequest, 29999u), "bitrate must be >= 30000 or 0 (unlimited)" },
		{ "max outgoing at the floor", M::TRANSPORT_SET_MAX_OUTGOING_BITRATE, Body::Transport_SetMaxOutgoingBitrateRequest, Bitrate(Body::Transport_SetMaxOutgoingBitrateRequest, 30000u), "" },
		{ "max outgoing 40000", M::TRANSPORT_SET_MAX_OUTGOING_BITRATE, Body::Transport_SetMaxOutgoingBitrateRequest, Bitrate(Body::Transport_SetMaxOutgoingBitrateRequest, 40000u), "" },
		{ "min outgoing above the max", M::TRANSPORT_SET_MIN_OUTGOING_BITRATE, Body::Transport_SetMinOutgoingBitrateRequest, Bitrate(Body::Transport_SetMinOutgoingBitrateRequest, 50000u), "bitrate must be <= current max outgoing bitrate (40000) or 0 (unlimited)" },
		{ "min outgoing below the floor", M::TRANSPORT_SET_MIN_OUTGOING_BITRATE, Body::Transport_SetMinOutgoingBitrateRequest, Bitrate(Body::Transport_SetMinOutgoingBitrateRequest, 1u), "bitrate must be >= 30000 or 0 (unlimited)" },
		{ "max outgoing unlimited", M::TRANSPORT_SET_MAX_OUTGOING_BITRATE, Body::Transport_SetMaxOutgoingBitrateRequest, Bitrate(Body::Transport_SetMaxOutgoingBitrateRequest, 0u), "" },
		{ "min outgoing without a max", M::TRANSPORT_SET_MIN_OUTGOING_BITRATE, Body::Transport_SetMinOutgoingBitrateRequest, Bitrate(Body::Transport_SetMinOutgoingBitrateRequest, 50000u), "" },
		{ "max outgoing below the min", M::TRANSPORT_SET_MAX_OUTGOING_BITRATE, Body::Transport_SetMaxOutgoingBitrateRequest, Bitrate(Body::Transport_SetMaxOutgoingBitrateRequest, 40000u), "bitrate must be >= current min outgoing bitrate (50000) or 0 (unlimited)" },
		{ "body of another method", M::TRANSPORT_SET_MAX_OUTGOING_BITRATE, Body::Transport_SetMinOutgoingBitrateRequest, Bitrate(Body::Transport_SetMinOutgoingBitrateRequest, 0u), "missing or wrong request body" },
		{ "no body", M::TRANSPORT_CLOSE_PRODUCER, Body::NONE, {}, "missing or wrong request body" },
		{ "connect is answered by no transport", M::TRANSPORT_CONNECT, Body::NONE, {}, "unknown method 'transport.connect'" },
		{ "close an unknown producer", M::TRANSPORT_CLOSE_PRODUCER, Body::Transport_CloseProducerRequest, [](flatbuffers::FlatBufferBuilder& b) { return FBS::Transport::CreateCloseProducerRequestDirect(b, "nope").Union(); }, "Producer not found [method:transport.closeProducer]" },
		{ "close an unknown consumer", M::TRANSPORT_CLOSE_CONSUMER, Body::Transport_CloseConsumerRequest, [](flatbuffers::FlatBufferBuilder& b) { return FBS::Transport::CreateCloseConsumerRequestDirect(b, "nope").Union(); }, "Consumer not found [method:transport.closeConsumer]" },
		{ "data producer without SCTP", M::TRANSPORT_PRODUCE_DATA, Body::NONE, {}, "SCTP not enabled and not a direct Transport" },
		{ "close a data consumer without SCTP", M::TRANSPORT_CLOSE_DATACONSUMER, Body::NONE, {}, "cannot close DataConsumer, SCTP not enabled and not a direct Transport" },
		{ "trace bwe only", M::TRANSPORT_ENABLE_TRACE_EVENT, Body::Transport_EnableTraceEventRequest, TraceTypes({ FBS::Transport::TraceEventType::BWE }), "" },
	};

	// The limits build on each other: a maximum of 40000 makes a minimum of 50000 fail; with the
	// maximum back at 0 the same minimum passes, and then a maximum of 40000 fails against it.
	// Changing the order of the rows changes the expected errors.
	for (const auto& row : rows)
	{
		// Prints the row's name when a check fails, since all rows share the same REQUIRE.
		CAPTURE(row.name);

		REQUIRE(ErrorOf(fixture.shared.Request(row.method, T1, row.bodyType, row.body)) == row.error);
	}

	const auto* stats = t1->Stats();

	// What remains after the whole table: an incoming limit of 1, as no floor applies to it, no
	// outgoing maximum, because the last accepted value was 0, and a minimum of 50000 that the
	// refused requests did not change.
	REQUIRE(stats->maxIncomingBitrate() == 1u);
	REQUIRE_FALSE(stats->maxOutgoingBitrate().has_value());
	REQUIRE(stats->minOutgoingBitrate() == 50000u);
	REQUIRE(TraceTypesOf(t1->Dump()) == std::vector{ FBS::Transport::TraceEventType::BWE });

	// Both flags are replaced on every request, in a fixed order.
	REQUIRE(
	  ErrorOf(fixture.shared.Request(
	    Method::TRANSPORT_ENABLE_TRACE_EVENT,
	    T1,
	    Body::Transport_EnableTraceEventRequest,
	    TraceTypes({ FBS::Transport::TraceEventType::BWE, FBS::Transport::TraceEventType::PROBATION }))) == "");
	// The request named BWE first and the dump still gives PROBATION first.
	REQUIRE(
	  TraceTypesOf(t1->Dump()) ==
	  std::vector{ FBS::Transport::TraceEventType::PROBATION, FBS::Transport::TraceEventType::BWE });
	REQUIRE(
	  ErrorOf(fixture.shared.Request(
	    Method::TRANSPORT_ENABLE_TRACE_EVENT, T1, Body::Transport_EnableTraceEventRequest, TraceTypes({}))) == "");
	// An empty list is a valid request and switches both flags off.
	REQUIRE(TraceTypesOf(t1->Dump()).empty());

	// Limits back to none leave the statistics without them.
	REQUIRE(
	  ErrorOf(fixture.shared.Request(
	    Method::TRANSPORT_SET_MAX_INCOMING_BITRATE,
	    T1,
	    Body::Transport_SetMaxIncomingBitrateRequest,
	    Bitrate(Body::Transport_SetMaxIncomingBitrateRequest, 0u))) == "");
	// A limit of 0 stands for unlimited and is reported as an absent field, not as the number 0.
	REQUIRE_FALSE(t1->Stats()->maxIncomingBitrate().has_value());
}

SCENARIO("produce and consume refusals leave every table as it was", "[rtctransport][router][requests]")
{
	RouterFixture fixture;
	auto* t1 = fixture.AddTransport(T1);
	auto* t2 = fixture.AddTransport(T2);

	// Puts p1 in place, so that the next two requests collide with its id.
	REQUIRE(ErrorOf(fixture.Produce(T1, "p1", VideoProduceSpec())) == "");

	// Same id on the same transport, then on another one of the router
	// (where the channel, on which every producer registers its id, already
	// refuses it before the router is asked).
	REQUIRE(
	  ErrorOf(fixture.Produce(T1, "p1", VideoProduceSpec(3333u, 9993u, "q"))) ==
	  "a Producer with same producerId already exists [method:transport.produce]");
	REQUIRE(
	  ErrorOf(fixture.Produce(T2, "p1", VideoProduceSpec(3333u, 9993u, "q"))) ==
	  "Channel request handler with ID p1 already exists");
	// The refusal comes while a producer is being created, so neither its id nor its SSRCs 3333
	// and 9993 may stay behind on t2.
	REQUIRE(t2->Dump()->producerIds()->size() == 0u);
	REQUIRE(t2->Dump()->rtpListener()->ssrcTable()->size() == 0u);

	// A consumer of an unknown producer.
	REQUIRE(
	  ErrorOf(fixture.Consume(T2, "c1", "nope", VideoConsumerSpec(6666u, "c"))) ==
	  "Producer not found [producerId:nope]");
	// The consumer's SSRC must not stay in the table either, or the accepted request further down,
	// which uses 6666 again, would meet a stale entry.
	REQUIRE(t2->Dump()->consumerIds()->size() == 0u);
	REQUIRE(t2->Dump()->mapSsrcConsumerId()->size() == 0u);

	// Everything refused above is gone: the ids can be used again.
	REQUIRE(ErrorOf(fixture.Consume(T2, "c1", "p1", VideoConsumerSpec(6666u, "c"))) == "");
	// The same SSRCs and mid as in the request that t2 refused before; leftovers in its listener
	// would collide with them.
	REQUIRE(ErrorOf(fixture.Produce(T2, "p2", VideoProduceSpec(3333u, 9993u, "q"))) == "");

	const auto* dump = fixture.RouterDump();

	// One consumer in total, while the producer map has two entries: p2 is listed although nobody
	// consumes it.
	REQUIRE(dump->mapConsumerIdProducerId()->size() == 1u);
	REQUIRE(dump->mapProducerIdConsumerIds()->size() == 2u);
	REQUIRE(t1->Dump()->producerIds()->size() == 1u);
}

SCENARIO("transport dump and statistics", "[rtctransport][dump]")
{
	RouterFixture fixture;
	auto* t1 = fixture.AddTransport(T1, { .maxSendMessageSize = 1000u, .maxReceiveMessageSize = 2000u });

	WHEN("the transport is new")
	{
		// Nothing has been produced yet, so the header extension ids are absent; the transport
		// learns them from its producers.
		const auto* dump = t1->Dump();

		REQUIRE(dump->id()->str() == T1);
		REQUIRE_FALSE(dump->direct());
		REQUIRE(dump->producerIds()->size() == 0u);
		REQUIRE(dump->consumerIds()->size() == 0u);
		REQUIRE(dump->dataProducerIds()->size() == 0u);
		REQUIRE_FALSE(dump->recvRtpHeaderExtensions()->mid().has_value());
		REQUIRE_FALSE(dump->recvRtpHeaderExtensions()->absSendTime().has_value());
		// The sizes are reported as given even without SCTP, while the SCTP state, parameters and
		// listener are absent.
		REQUIRE(dump->maxSendMessageSize() == 1000u);
		REQUIRE(dump->maxReceiveMessageSize() == 2000u);
		REQUIRE_FALSE(dump->sctpState().has_value());
		REQUIRE(dump->sctpParameters() == nullptr);
		REQUIRE(dump->sctpListener() == nullptr);
		REQUIRE(dump->traceEventTypes()->size() == 0u);

		const auto* stats = t1->Stats();

		REQUIRE(stats->transportId()->str() == T1);
		// The statistics are stamped with the fixture's own clock, which makes an exact comparison
		// possible.
		REQUIRE(stats->timestamp() == fixture.nowMs);
		REQUIRE_FALSE(stats->sctpState().has_value());
		// Values that are not known yet are absent rather than 0, so a reader can tell "no
		// estimate" from "no bitrate".
		REQUIRE_FALSE(stats->availableOutgoingBitrate().has_value());
		REQUIRE_FALSE(stats->availableIncomingBitrate().has_value());
		REQUIRE_FALSE(stats->maxIncomingBitrate().has_value());
		REQUIRE_FALSE(stats->rtpPacketLossReceived().has_value());
		REQUIRE_FALSE(stats->rtpPacketLossSent().has_value());
	}

	WHEN("it has a producer and a consumer")
	{
		REQUIRE(ErrorOf(fixture.Produce(T1, "p1", VideoProduceSpec())) == "");
		// A consumer may live on the same transport as its producer. Its SSRC 1111 comes with 1112
		// for RTX, as the two maps below show.
		REQUIRE(ErrorOf(fixture.Consume(T1, "c1", "p1", VideoConsumerSpec(1111u, "c"))) == "");

		const auto* dump = t1->Dump();

		REQUIRE(RouterFixture::Ids(dump->producerIds()) == std::vector<std::string>{ "p1" });
		REQUIRE(RouterFixture::Ids(dump->consumerIds()) == std::vector<std::string>{ "c1" });
		REQUIRE(dump->mapSsrcConsumerId()->size() == 1u);
		REQUIRE(dump->mapSsrcConsumerId()->Get(0)->key() == 1111u);
		REQUIRE(dump->mapSsrcConsumerId()->Get(0)->value()->str() == "c1");
		REQUIRE(dump->mapRtxSsrcConsumerId()->size() == 1u);
		REQUIRE(dump->mapRtxSsrcConsumerId()->Get(0)->key() == 1112u);

		// The ids learnt from the producer; transport-cc was not negotiated.
		const auto* extensions = dump->recvRtpHeaderExtensions();

		REQUIRE(extensions->mid() == 1u);
		REQUIRE(extensions->rid() == 2u);
		REQUIRE(extensions->rrid() == 3u);
		REQUIRE(extensions->absSendTime() == 4u);
		// Absent because the producer did not bring that extension, although its other ids were
		// taken over.
		REQUIRE_FALSE(extensions->transportWideCc01().has_value());

		const auto* listener = dump->rtpListener();

		// Two SSRCs lead to the one producer, and so does its mid; no RID is registered for it.
		REQUIRE(listener->ssrcTable()->size() == 2u);
		REQUIRE(listener->midTable()->size() == 1u);
		REQUIRE(listener->midTable()->Get(0)->key()->str() == "p");
		REQUIRE(listener->midTable()->Get(0)->value()->str() == "p1");
		REQUIRE(listener->ridTable()->size() == 0u);

		// Closing the consumer tells the kind its send streams are gone.
		REQUIRE(ErrorOf(fixture.CloseConsumer(T1, "c1")) == "");
		// Both streams are reported, the media one before the RTX one, and the vector comparison
		// fixes that order.
		REQUIRE(t1->sendStreamsClosed == std::vector<uint32_t>{ 1111u, 1112u });
		REQUIRE(t1->Dump()->mapRtxSsrcConsumerId()->size() == 0u);
	}
}

SCENARIO("transport options: SCTP sizes left out take the defaults, zero ones are refused", "[rtctransport][router][sctp]")
{
	RouterFixture fixture;

	// A direct transport has no network path for an association, so the combination is refused
	// when the transport is created.
	REQUIRE_THROWS_WITH(
	  fixture.AddTransport(T1, { .direct = true, .enableSctp = true }), "cannot enable SCTP in a direct Transport");

	struct Row
	{
		const char* name;
		TransportSpec spec;
		const char* error;
	};

	// Each row sets one size to 0 and leaves the others out, so the error can only come from that
	// field. A size left out and a size of 0 are different cases.
	const std::vector<Row> refused{
		{ "maxSendBufferSize 0", { .enableSctp = true, .maxSendBufferSize = 0u }, "maxSendBufferSize must be greater than 0" },
		{ "perStreamSendQueueLimit 0",
		  { .enableSctp = true, .perStreamSendQueueLimit = 0u },
		  "perStreamSendQueueLimit must be greater than 0" },
		{ "maxReceiverWindowSize 0",
		  { .enableSctp = true, .maxReceiverWindowSize = 0u },
		  "maxReceiverWindowSize must be greater than 0" },
	};

	for (const auto& row : refused)
	{
		INFO(row.name);
		// Every row uses the id T1 again. If a failed creation left the id registered, the next
		// row would fail with another error than the one expected.
		REQUIRE_THROWS_WITH(fixture.AddTransport(T1, row.spec), row.error);
	}

	// Nothing was left registered under the id: a transport with every SCTP
	// size left out reports the association's defaults, never 0.
	auto* t1 = fixture.AddTransport(T1, { .enableSctp = true });

	{
		const auto* dump = t1->Dump();

		// A size left out becomes 262144 here, because SCTP is enabled; the transport without SCTP
		// below reports 0 for the same field.
		REQUIRE(dump->maxSendMessageSize() == 262144u);
		REQUIRE(dump->maxReceiveMessageSize() == 262144u);
		REQUIRE(dump->sctpParameters());
		REQUIRE(dump->sctpParameters()->port() == 5000u);
		REQUIRE(dump->sctpParameters()->max_send_message_size() == 262144u);
		REQUIRE(dump->sctpParameters()->max_receive_message_size() == 262144u);
		REQUIRE(dump->sctpParameters()->max_send_buffer_size() == 2000000u);
		REQUIRE(dump->sctpParameters()->per_stream_send_queue_limit() == 2000000u);
		REQUIRE(dump->sctpParameters()->max_receiver_window_size() == 5242880u);
		REQUIRE_FALSE(dump->sctpParameters()->is_data_channel());
		// No handshake has taken place: the state is NEW and the negotiated capabilities are
		// present but still count 0 outbound streams.
		REQUIRE(dump->sctpState() == FBS::SctpAssociation::SctpState::NEW);
		REQUIRE(dump->sctpNegotiatedCapabilities());
		REQUIRE(dump->sctpNegotiatedCapabilities()->maxOutboundStreams() == 0u);
		REQUIRE(dump->sctpListener());
		REQUIRE(t1->Stats()->sctpState() == FBS::SctpAssociation::SctpState::NEW);
	}

	// Given sizes are used as they are.
	auto* t2 = fixture.AddTransport(
	  T2,
	  { .enableSctp              = true,
	    .maxSendMessageSize      = 1000u,
	    .maxReceiveMessageSize   = 2000u,
	    .maxSendBufferSize       = 3000u,
	    .perStreamSendQueueLimit = 4000u,
	    .maxReceiverWindowSize   = 5000u,
	    .isDataChannel           = true });

	{
		const auto* params = t2->Dump()->sctpParameters();

		// The five sizes are all different, so two of them swapped on the way to the dump would be
		// noticed.
		REQUIRE(params->max_send_message_size() == 1000u);
		REQUIRE(params->max_receive_message_size() == 2000u);
		REQUIRE(params->max_send_buffer_size() == 3000u);
		REQUIRE(params->per_stream_send_queue_limit() == 4000u);
		REQUIRE(params->max_receiver_window_size() == 5000u);
		REQUIRE(params->is_data_channel());
	}

	// Without SCTP nothing of it is dumped and the sizes stay as given.
	auto* t3 = fixture.AddTransport("t3");

	REQUIRE(t3->Dump()->maxSendMessageSize() == 0u);
	REQUIRE_FALSE(t3->Dump()->sctpParameters());
	REQUIRE_FALSE(t3->Dump()->sctpState().has_value());
	REQUIRE_FALSE(t3->Dump()->sctpListener());
	REQUIRE_FALSE(t3->Stats()->sctpState().has_value());

	// Only T1 stays open, which lets the router dump below show that closed transports leave the
	// list.
	REQUIRE(ErrorOf(fixture.CloseTransport(T2)) == "");
	REQUIRE(ErrorOf(fixture.CloseTransport("t3")) == "");

	const auto* dump = fixture.RouterDump();

	REQUIRE(dump->id()->str() == "router");
	REQUIRE(RouterFixture::Ids(dump->transportIds()) == std::vector<std::string>{ T1 });
	REQUIRE(dump->rtpObserverIds()->size() == 0u);
	// Transports alone create no entries in these maps; they are filled by producers and
	// consumers.
	REQUIRE(dump->mapProducerIdConsumerIds()->size() == 0u);
	REQUIRE(dump->mapConsumerIdProducerId()->size() == 0u);
	REQUIRE(dump->mapProducerIdObserverIds()->size() == 0u);
	REQUIRE(dump->mapDataProducerIdDataConsumerIds()->size() == 0u);
	REQUIRE(dump->mapDataConsumerIdDataProducerId()->size() == 0u);
}

SCENARIO("closing producers, consumers and transports cascades across transports", "[router][rtctransport][close]")
{
	RouterFixture fixture;
	auto* t1 = fixture.AddTransport(T1);
	auto* t2 = fixture.AddTransport(T2);
	auto* t3 = fixture.AddTransport(T3);

	REQUIRE(ErrorOf(fixture.Produce(T1, "p1", VideoProduceSpec())) == "");
	REQUIRE(ErrorOf(fixture.Produce(T2, "p2", VideoProduceSpec(3333u, 9993u, "q"))) == "");
	// p1 is consumed on its own transport and on two others; p2 on t1.
	REQUIRE(ErrorOf(fixture.Consume(T1, "c11", "p1", VideoConsumerSpec(6000u, "a"))) == "");
	REQUIRE(ErrorOf(fixture.Consume(T2, "c12", "p1", VideoConsumerSpec(6002u, "a"))) == "");
	REQUIRE(ErrorOf(fixture.Consume(T3, "c13", "p1", VideoConsumerSpec(6004u, "a"))) == "");
	// The only consumer of p2. It sits on t1, so t1 holds a producer and also consumes from t2,
	// which makes closing t1 act in both directions.
	REQUIRE(ErrorOf(fixture.Consume(T1, "c21", "p2", VideoConsumerSpec(6006u, "b", true, 9993u))) == "");

	// Media flows, so that consumers hold the streams of producers on other
	// transports, which may be deleted before them.
	for (auto* transport : { t1, t2, t3 })
	{
		// Both ends have to be connected before the packets below are fed in, or the consumers
		// would have no path to send on.
		transport->SetConnected(true);
	}

	t1->ReceiveRtp(BuildPacketBytes(VideoPacket(2222u, 100u)));
	t2->ReceiveRtp(BuildPacketBytes(VideoPacket(3333u, 100u, "q")));

	// t1 sends twice, for c11 and for c21; t2 and t3 send once each, for c12 and c13.
	REQUIRE(t1->sentRtp.size() == 2u);
	REQUIRE(t2->sentRtp.size() == 1u);
	REQUIRE(t3->sentRtp.size() == 1u);

	WHEN("a producer is paused and resumed")
	{
		REQUIRE(ErrorOf(fixture.shared.Request(Method::PRODUCER_PAUSE, "p1")) == "");
		// One notification for each of c11, c12 and c13. c21 consumes p2 and is not told.
		REQUIRE(fixture.shared.CountNotifications(Event::CONSUMER_PRODUCER_PAUSE) == 3u);

		// A consumer created meanwhile starts paused.
		const auto* response = fixture.Consume(T2, "c14", "p1", VideoConsumerSpec(6008u, "a"));

		REQUIRE(ErrorOf(response) == "");
		REQUIRE(response->body_as_Transport_ConsumeResponse()->producerPaused());
		// The count runs on from the earlier 3: the new consumer is told about the pause as well,
		// in addition to the flag in its response.
		REQUIRE(fixture.shared.CountNotifications(Event::CONSUMER_PRODUCER_PAUSE) == 4u);

		REQUIRE(ErrorOf(fixture.shared.Request(Method::PRODUCER_RESUME, "p1")) == "");
		// c14 was created during the pause and has to be resumed with the other three.
		REQUIRE(fixture.shared.CountNotifications(Event::CONSUMER_PRODUCER_RESUME) == 4u);
	}

	WHEN("a producer is closed")
	{
		// One request on t1 has to reach consumers on three transports, which the router finds
		// through its producer map.
		REQUIRE(ErrorOf(fixture.CloseProducer(T1, "p1")) == "");

		REQUIRE(fixture.shared.CountNotifications(Event::CONSUMER_PRODUCER_CLOSE) == 3u);
		// c21 survives on the same transport because its producer p2 is still open.
		REQUIRE(RouterFixture::Ids(t1->Dump()->consumerIds()) == std::vector<std::string>{ "c21" });
		REQUIRE(t2->Dump()->consumerIds()->size() == 0u);
		REQUIRE(t3->Dump()->consumerIds()->size() == 0u);
		// Closing c13 also gives up its send streams, media first and then RTX.
		REQUIRE(t3->sendStreamsClosed == std::vector<uint32_t>{ 6004u, 6005u });
		// Only t1 received from p1, so the closed receive stream is reported there.
		REQUIRE(t1->recvStreamsClosed == std::vector<uint32_t>{ 2222u });

		const auto* dump = fixture.RouterDump();

		// The entry of p1 is gone altogether and not just emptied; what remains is p2 with c21.
		REQUIRE(dump->mapProducerIdConsumerIds()->size() == 1u);
		REQUIRE(dump->mapProducerIdConsumerIds()->Get(0)->key()->str() == "p2");
		REQUIRE(dump->mapConsumerIdProducerId()->size() == 1u);

		// The producer's id and SSRC are free again.
		REQUIRE(ErrorOf(fixture.Produce(T2, "p1", VideoProduceSpec())) == "");
	}

	WHEN("a consumer is closed")
	{
		REQUIRE(ErrorOf(fixture.CloseConsumer(T2, "c12")) == "");

		const auto* dump = fixture.RouterDump();

		// c11, c13 and c21 remain of the four.
		REQUIRE(dump->mapConsumerIdProducerId()->size() == 3u);

		// Searches for p1 by key, so the check does not depend on the order in which the map is
		// dumped.
		for (const auto* entry : *dump->mapProducerIdConsumerIds())
		{
			if (entry->key()->str() == "p1")
			{
				REQUIRE(entry->values()->size() == 2u);
			}
		}
	}

	WHEN("a transport is closed")
	{
		// Takes p1 with it, and therefore c11, c12 and c13, and also c21, which lives on t1 but
		// consumes from t2.
		REQUIRE(ErrorOf(fixture.CloseTransport(T1)) == "");

		const auto* dump = fixture.RouterDump();

		// The comparison includes the order, with T3 ahead of T2.
		REQUIRE(RouterFixture::Ids(dump->transportIds()) == std::vector<std::string>{ T3, T2 });
		REQUIRE(dump->mapProducerIdConsumerIds()->size() == 1u);
		// p2 is on t2 and stays open, now with an empty list of consumers.
		REQUIRE(dump->mapProducerIdConsumerIds()->Get(0)->values()->size() == 0u);
		REQUIRE(dump->mapConsumerIdProducerId()->size() == 0u);
		REQUIRE(t2->Dump()->consumerIds()->size() == 0u);
		REQUIRE(t3->Dump()->consumerIds()->size() == 0u);
		// A second close finds no such id and is answered with an error. t1 itself is not touched
		// again after the first one.
		REQUIRE(ErrorOf(fixture.CloseTransport(T1)) == "Transport not found [method:router.closeTransport]");
	}

	WHEN("the listen server of a transport goes away")
	{
		// The same cleanup as a close request, but started by the transport itself: it leaves the
		// router, and c12 on t2 goes because its producer p1 was there.
		t1->ListenServerClosed();

		REQUIRE(RouterFixture::Ids(fixture.RouterDump()->transportIds()) == std::vector<std::string>{ T3, T2 });
		REQUIRE(t2->Dump()->consumerIds()->size() == 0u);
	}

	WHEN("the router is deleted with everything in place")
	{
		// Transports go silently; the fixture's destructor is the check
		// (under AddressSanitizer).
		REQUIRE(fixture.RouterDump()->mapConsumerIdProducerId()->size() == 4u);
	}
}

SCENARIO("data producers and data consumers across direct transports", "[router][rtctransport][data]")
{
	using dataChannelTest::DataSpec;

	RouterFixture fixture;
	// Direct transports keep SCTP out of the way: messages come in by notification and go out into
	// sentMessages.
	auto* d1 = fixture.AddTransport("d1", { .direct = true, .maxSendMessageSize = 1000u, .maxReceiveMessageSize = 1000u });
	auto* d2 = fixture.AddTransport("d2", { .direct = true, .maxSendMessageSize = 1000u, .maxReceiveMessageSize = 1000u });

	const auto produceData = [&fixture](const std::string& transportId, const std::string& id, DataSpec spec)
	{
		// spec is a copy, so setting the type here does not affect the caller, and each data
		// producer made through this helper is direct.
		spec.type = dataChannelTest::Direct;

		return fixture.shared.Request(
		  Method::TRANSPORT_PRODUCE_DATA,
		  transportId,
		  FBS::Request::Body::Transport_ProduceDataRequest,
		  [id, spec](flatbuffers::FlatBufferBuilder& builder)
		  { return dataChannelTest::WriteProduceDataRequest(builder, id, spec).Union(); });
	};
	const auto consumeData =
	  [&fixture](const std::string& transportId, const std::string& id, const std::string& dataProducerId, DataSpec spec)
	{
		// Forced here as well, so that a data consumer has the same type as the data producer it
		// is attached to.
		spec.type = dataChannelTest::Direct;

		return fixture.shared.Request(
		  Method::TRANSPORT_CONSUME_DATA,
		  transportId,
		  FBS::Request::Body::Transport_ConsumeDataRequest,
		  [id, dataProducerId, spec](flatbuffers::FlatBufferBuilder& builder)
		  { return dataChannelTest::WriteConsumeDataRequest(builder, id, dataProducerId, spec).Union(); });
	};
	const auto send = [&fixture](const std::string& dataProducerId, std::vector<uint8_t> data)
	{
		// A notification gets no answer, so an error cannot be seen here; the tests look at what
		// the transports have sent. The 51 passed along is the ppid checked on arrival.
		fixture.shared.Notify(
		  Event::DATAPRODUCER_SEND,
		  dataProducerId,
		  FBS::Notification::Body::DataProducer_SendNotification,
		  [data](flatbuffers::FlatBufferBuilder& builder)
		  { return FBS::DataProducer::CreateSendNotificationDirect(builder, 51u, &data).Union(); });
	};

	// Common starting point: dp1 on d1 with one data consumer on its own transport and one on the
	// other. Catch2 runs the scenario again from the top for each THEN, so the sections do not see
	// each other's changes.
	REQUIRE(ErrorOf(produceData("d1", "dp1", {})) == "");
	REQUIRE(ErrorOf(consumeData("d1", "dc1", "dp1", {})) == "");
	REQUIRE(ErrorOf(consumeData("d2", "dc2", "dp1", {})) == "");

	THEN("refusals change nothing")
	{
		REQUIRE(ErrorOf(produceData("d2", "dp1", {})) == "Channel request handler with ID dp1 already exists");
		REQUIRE(ErrorOf(consumeData("d2", "dc3", "nope", {})) == "DataProducer not found [dataProducerId:nope]");
		// This id is taken on the same transport, which refuses it itself; the duplicate dp1 on
		// another transport above was stopped by the channel, with another message.
		REQUIRE(
		  ErrorOf(consumeData("d2", "dc2", "dp1", {})) ==
		  "a DataConsumer with same dataConsumerId already exists [method:transport.consumeData]");
		REQUIRE(RouterFixture::Ids(d2->Dump()->dataProducerIds()).empty());
		REQUIRE(RouterFixture::Ids(d2->Dump()->dataConsumerIds()) == std::vector<std::string>{ "dc2" });
		// Still the two from the start: dc3 was refused and dc2 was not entered twice.
		REQUIRE(fixture.RouterDump()->mapDataConsumerIdDataProducerId()->size() == 2u);
	}

	THEN("without an SCTP association the SCTP roads refuse")
	{
		bool called{ false };
		// The callback only sets the flag, so the check after the throw shows that the refusal did
		// not run it.
		auto* cb = new RTC::DataConsumer::onQueuedCallback([&called](bool, bool) { called = true; });

		REQUIRE_THROWS_WITH(
		  d1->SendSctpMessage(
		    d1->AssertAndGetDataConsumerById("dc1", "test"), RTC::SCTP::Message(1u, 51u, { 1u }), cb),
		  "SCTP not enabled");
		REQUIRE_FALSE(called);

		const std::vector<uint8_t> bytes{ 1u, 2u, 3u, 4u };

		// Incoming SCTP data is ignored without an association, while sending throws.
		REQUIRE_NOTHROW(d1->ReceiveSctpData(bytes.data(), bytes.size()));
	}

	THEN("a message reaches every data consumer, with stream id 0")
	{
		// One send from d1 has to arrive once on each transport, unchanged in ppid and payload.
		send("dp1", { 1u, 2u, 3u });

		REQUIRE(d1->sentMessages.size() == 1u);
		REQUIRE(d2->sentMessages.size() == 1u);

		for (const auto* transport : { d1, d2 })
		{
			REQUIRE(transport->sentMessages[0].streamId == 0u);
			REQUIRE(transport->sentMessages[0].ppid == 51u);
			REQUIRE(transport->sentMessages[0].payload == std::vector<uint8_t>{ 1u, 2u, 3u });
		}
	}

	THEN("a paused data consumer is skipped")
	{
		// Pausing dc1 affects that data consumer only; dc2, fed by the same data producer, still
		// gets the message.
		REQUIRE(ErrorOf(fixture.shared.Request(Method::DATACONSUMER_PAUSE, "dc1")) == "");

		send("dp1", { 7u });

		REQUIRE(d1->sentMessages.empty());
		REQUIRE(d2->sentMessages.size() == 1u);
		REQUIRE(d2->sentMessages[0].payload == std::vector<uint8_t>{ 7u });
	}

	THEN("a data consumer of a paused data producer starts paused")
	{
		REQUIRE(ErrorOf(fixture.shared.Request(Method::DATAPRODUCER_PAUSE, "dp1")) == "");
		// dc1 and dc2 are told now; dc3, created during the pause, brings the running count to 3.
		REQUIRE(fixture.shared.CountNotifications(Event::DATACONSUMER_DATAPRODUCER_PAUSE) == 2u);
		REQUIRE(ErrorOf(consumeData("d2", "dc3", "dp1", {})) == "");
		REQUIRE(fixture.shared.CountNotifications(Event::DATACONSUMER_DATAPRODUCER_PAUSE) == 3u);

		send("dp1", { 7u });

		// d2 holds two data consumers at this point, and neither forwards while the data producer
		// is paused.
		REQUIRE(d2->sentMessages.empty());

		REQUIRE(ErrorOf(fixture.shared.Request(Method::DATAPRODUCER_RESUME, "dp1")) == "");
		// All three are resumed, including the one that has never seen the data producer active.
		REQUIRE(fixture.shared.CountNotifications(Event::DATACONSUMER_DATAPRODUCER_RESUME) == 3u);
	}

	THEN("closing the data producer closes its data consumers on both transports")
	{
		REQUIRE(
		  ErrorOf(fixture.shared.Request(
		    Method::TRANSPORT_CLOSE_DATAPRODUCER,
		    "d1",
		    FBS::Request::Body::Transport_CloseDataProducerRequest,
		    [](flatbuffers::FlatBufferBuilder& builder)
		    { return FBS::Transport::CreateCloseDataProducerRequestDirect(builder, "dp1").Union(); })) == "");

		// Both data consumers are told, although the request named only the data producer on d1.
		REQUIRE(fixture.shared.CountNotifications(Event::DATACONSUMER_DATAPRODUCER_CLOSE) == 2u);
		REQUIRE(d1->Dump()->dataConsumerIds()->size() == 0u);
		REQUIRE(d2->Dump()->dataConsumerIds()->size() == 0u);

		const auto* dump = fixture.RouterDump();

		// Here the data producer's entry itself is removed, unlike the close of a data consumer,
		// which only shortens its list.
		REQUIRE(dump->mapDataProducerIdDataConsumerIds()->size() == 0u);
		REQUIRE(dump->mapDataConsumerIdDataProducerId()->size() == 0u);
	}

	THEN("closing a data consumer leaves the data producer with one fewer")
	{
		REQUIRE(
		  ErrorOf(fixture.shared.Request(
		    Method::TRANSPORT_CLOSE_DATACONSUMER,
		    "d2",
		    FBS::Request::Body::Transport_CloseDataConsumerRequest,
		    [](flatbuffers::FlatBufferBuilder& builder)
		    { return FBS::Transport::CreateCloseDataConsumerRequestDirect(builder, "dc2").Union(); })) == "");

		const auto* dump = fixture.RouterDump();

		REQUIRE(dump->mapDataProducerIdDataConsumerIds()->size() == 1u);
		// dc1 on d1 is left, so the entry for dp1 stays with one value.
		REQUIRE(dump->mapDataProducerIdDataConsumerIds()->Get(0)->values()->size() == 1u);
	}

	THEN("closing the transport that holds the data producer and one of its data consumers")
	{
		REQUIRE(ErrorOf(fixture.CloseTransport("d1")) == "");
		// The count of 2 includes dc1, which is on the closing transport itself, as well as dc2 on
		// the other one.
		REQUIRE(fixture.shared.CountNotifications(Event::DATACONSUMER_DATAPRODUCER_CLOSE) == 2u);
		REQUIRE(d2->Dump()->dataConsumerIds()->size() == 0u);

		const auto* dump = fixture.RouterDump();

		REQUIRE(dump->mapDataProducerIdDataConsumerIds()->size() == 0u);
		REQUIRE(dump->mapDataConsumerIdDataProducerId()->size() == 0u);
	}
}

namespace
{
	// What the distribution asks of a consumer, recorded in one log.
	struct FakeConsumer
	{
		// 0 keeps the consumer out of the distribution; a higher value is served earlier and gets
		// more steps in a pass.
		uint8_t GetBitratePriority() const
		{
			return this->priority;
		}
		// Each call uses up one entry of steps, even an entry of 0, and returns how much of the
		// offered bitrate was taken. With no entries left it returns 0, which is how a consumer
		// says it wants no more.
		uint32_t IncreaseLayer(uint32_t bitrate, bool considerLoss)
		{
			uint32_t used{ 0u };

			if (!this->steps.empty())
			{
				// With clamp the answer never exceeds the offer, as the caller requires; without
				// it the entry is returned whatever was offered.
				used = this->clamp ? std::min(bitrate, this->steps.front()) : this->steps.front();
			}

			if (!this->steps.empty())
			{
				this->steps.erase(this->steps.begin());
			}

			// Logs the offer and not the amount taken: "a+@100" means that a was offered 100 with
			// loss considered. What was taken shows as the drop in the next entry.
			this->log->push_back(this->name + (considerLoss ? "+" : "") + "@" + std::to_string(bitrate));

			return used;
		}
		void ApplyLayers()
		{
			// Written to the same log as the offers, so the tests can see that layers are applied
			// after the last offer.
			this->log->push_back(this->name + " apply");
		}

		std::string name;
		uint8_t priority;
		// Bitrate each next IncreaseLayer() takes (then 0).
		std::vector<uint32_t> steps;
		// Shared by all consumers of a test, which is what makes the order between them visible.
		// Not owned.
		std::vector<std::string>* log;
		// False for a consumer that takes more than it is given.
		bool clamp{ true };
	};
} // namespace

SCENARIO("outgoing bitrate distribution by priority", "[rtctransport][bitrate]")
{
	std::vector<std::string> log;

	// One call of the distribution: the consumers in the order they are handed over, the bitrate
	// available and the exact log expected.
	struct Row
	{
		const char* name;
		std::vector<FakeConsumer> consumers;
		uint32_t available;
		bool considerLoss;
		std::vector<std::string> expected;
	};

	const std::vector<Row> rows{
		{ "no consumer with a priority", { { "a", 0u, { 100u }, &log } }, 1000u, false, {} },
		{ "nothing available: layers still applied", { { "a", 1u, { 100u }, &log }, { "b", 0u, {}, &log } }, 0u, false, { "a apply" } },
		{ "higher priority first, then as many steps as the priority",
		  { { "b", 1u, { 10u, 10u }, &log }, { "a", 3u, { 10u, 10u, 10u }, &log } },
		  1000u,
		  false,
		  { "a@1000", "b@990", "a@980", "a@970", "a@960", "b@960", "a@950", "b@950", "a apply", "b apply" } },
		{ "equal priorities: the later one first",
		  { { "x", 2u, { 5u }, &log }, { "y", 2u, { 5u }, &log } },
		  100u,
		  true,
		  { "y+@100", "x+@95", "y+@90", "x+@90", "y apply", "x apply" } },
		{ "a consumer that took nothing is asked again in the next pass",
		  { { "a", 2u, { 50u, 0u, 20u }, &log }, { "b", 1u, { 10u, 10u }, &log } },
		  100u,
		  false,
		  { "a@100", "b@50", "a@40", "b@40", "a@30", "a@10", "b@10", "a@10", "b@10", "a apply", "b apply" } },
	};

	// Third row: the first pass gives one step each, a@1000 and b@990. In the next, a with
	// priority 3 may take three, 980, 970 and 960, and b takes one at 960. The pass at 950 uses
	// nothing, which ends the loop. In the last row a takes nothing at 40 and loses the rest of
	// that turn, but is asked again at 30 and takes 20.
	for (const auto& row : rows)
	{
		DYNAMIC_SECTION(row.name)
		{
			// A copy, because IncreaseLayer() consumes the steps and the rows are const. The
			// copies still write to the same log.
			auto consumers = row.consumers;
			std::vector<FakeConsumer*> pointers;

			for (auto& consumer : consumers)
			{
				// The pointers refer into consumers, so that vector must not grow or move after
				// this loop.
				pointers.push_back(&consumer);
			}

			log.clear();

			size_t reads{ 0u };
			const uint32_t available = row.available;

			RTC::Transport::DistributeBitrate(
			  pointers,
			  [&reads, available]()
			  {
				  // Counts how often the available bitrate is asked for, which the last check of
				  // the section compares.
				  ++reads;

				  return available;
			  },
			  row.considerLoss);

			// Exact equality covers the order, the amounts offered and the absence of further
			// calls. Consumers with priority 0 must not appear, not even to apply layers.
			REQUIRE(log == row.expected);
			// The client is asked only when some consumer has a priority.
			REQUIRE(reads == (log.empty() ? 0u : 1u));
		}
	}

	SECTION("a consumer taking more than it was given is a broken invariant")
	{
	// Offered 50 and not clamped, it answers 200. Taking that from what is left would go below
	// zero in an unsigned number, so the distribution has to stop with an error.
	FakeConsumer greedy{ "g", 1u, { 200u }, &log, false };
	std::vector<FakeConsumer*> one{ &greedy };

	// Only part of the message is compared, so text around it does not matter.
	REQUIRE_THROWS_WITH(
	  RTC::Transport::DistributeBitrate(one, []() { return 50u; }, false),
	  Catch::Matchers::ContainsSubstring("Consumer used more layer bitrate than given"));
	}
}
