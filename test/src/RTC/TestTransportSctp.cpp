/*
 * Sends data channel messages end to end between two workers in one process, over real UDP and
 * SCTP on the loopback address. A message enters as a host request or notification on one worker,
 * leaves through an SCTP data consumer, reaches the SCTP data producer with the same stream id on
 * the other worker and comes out as a notification of a direct data consumer. The associations
 * advance while the loop runs, so after each action the checks wait with RunUntil before they look
 * at the outcome. Notifications pile up in each worker's shared context, so the helpers return all
 * of them since the start and the checks compare running totals.
 */
#include "RTC/TestDataChannelHelpers.hpp"
#include "RTC/TestTransportKindHelpers.hpp"
#include <catch2/catch_test_macros.hpp>
#include <catch2/generators/catch_generators.hpp>
#include <algorithm>
#include <string>
#include <vector>

// Data channels over real SCTP associations between two workers, on
// 127.0.0.1. The transports of these checks bind ports 26000..26099.

using namespace kindTest;
using dataChannelTest::DataSpec;
using dataChannelTest::StreamSpec;
using prodconsTest::Event;
using prodconsTest::Method;

namespace
{
	constexpr uint16_t SctpMinPort{ 26000u };
	constexpr uint16_t SctpMaxPort{ 26099u };
	// The senders below put this value on each message and Received requires it on each arrival,
	// so it also proves that the identifier crosses the association unchanged.
	constexpr uint32_t Ppid{ 51u };

	ListenSpec SctpListen()
	{
		ListenSpec spec;

		spec.minPort = SctpMinPort;
		spec.maxPort = SctpMaxPort;

		return spec;
	}

	// Goes through Accepted, so a refused request fails the check at this point. The id and spec
	// are captured by value, which leaves the body writer independent of the caller's arguments.
	void ProduceData(Worker& worker, const std::string& transportId, const std::string& id, DataSpec spec)
	{
		worker.Accepted(
		  Method::TRANSPORT_PRODUCE_DATA,
		  transportId,
		  FBS::Request::Body::Transport_ProduceDataRequest,
		  [id, spec](flatbuffers::FlatBufferBuilder& builder)
		  { return dataChannelTest::WriteProduceDataRequest(builder, id, spec).Union(); });
	}

	// The data producer may sit on another transport of the same worker: "toB" on the plain
	// transport consumes "hostA" of the direct one. That link is what carries a message from the
	// host into SCTP, and in the other direction from SCTP to the host.
	void ConsumeData(
	  Worker& worker,
	  const std::string& transportId,
	  const std::string& id,
	  const std::string& dataProducerId,
	  DataSpec spec)
	{
		worker.Accepted(
		  Method::TRANSPORT_CONSUME_DATA,
		  transportId,
		  FBS::Request::Body::Transport_ConsumeDataRequest,
		  [id, dataProducerId, spec](flatbuffers::FlatBufferBuilder& builder)
		  { return dataChannelTest::WriteConsumeDataRequest(builder, id, dataProducerId, spec).Union(); });
	}

	// A direct endpoint talks to the host and has no SCTP stream, so the stream parameters are
	// cleared together with the change of type.
	DataSpec DirectSpec()
	{
		DataSpec spec;

		spec.type   = dataChannelTest::Direct;
		spec.stream = std::nullopt;

		return spec;
	}

	// Leaves the type at the default of DataSpec. The stream id given here has to be the same for
	// the data consumer on the sending side and the data producer on the receiving side, since
	// that id is what pairs them.
	DataSpec SctpSpec(const StreamSpec& stream)
	{
		DataSpec spec;

		spec.stream = stream;

		return spec;
	}

	// A message from the host into a direct data producer.
	void HostSend(
	  Worker& worker,
	  const std::string& dataProducerId,
	  const Bytes& data,
	  const std::vector<uint16_t>& subchannels = {},
	  std::optional<uint16_t> requiredSubchannel = std::nullopt)
	{
		worker.shared->Notify(
		  Event::DATAPRODUCER_SEND,
		  dataProducerId,
		  FBS::Notification::Body::DataProducer_SendNotification,
		  [&](flatbuffers::FlatBufferBuilder& builder)
		  {
			  // Without subchannels the field is left out rather than written as an empty list,
			  // and the same goes for the required subchannel. The lambda captures by reference,
			  // so it relies on being run before Notify returns.
			  return FBS::DataProducer::CreateSendNotificationDirect(
			           builder,
			           Ppid,
			           &data,
			           subchannels.empty() ? nullptr : &subchannels,
			           requiredSubchannel.has_value() ? flatbuffers::Optional<uint16_t>(requiredSubchannel.value())
			                                          : flatbuffers::nullopt)
			    .Union();
		  });
	}

	// Payloads of the messages a direct data consumer emitted, in order.
	std::vector<Bytes> Received(Worker& worker, const std::string& dataConsumerId)
	{
		// Reading does not consume the notifications: a later call returns the earlier payloads
		// again, followed by the new ones. This lets RunUntil poll the size and the check read the
		// same messages afterwards.
		std::vector<Bytes> payloads;

		for (const auto* notification : worker.shared->GetNotifications(Event::DATACONSUMER_MESSAGE))
		{
			// One worker can have several direct data consumers emitting the same event, as "sub1"
			// and "sub2" do in the pipe scenario, so the messages are told apart by handler id.
			if (notification->handler_id()->str() != dataConsumerId)
			{
				continue;
			}

			const auto* body = notification->body_as_DataConsumer_MessageNotification();

			REQUIRE(body->ppid() == Ppid);

			payloads.emplace_back(body->data()->begin(), body->data()->end());
		}

		return payloads;
	}

	// Lists the states in the order they were announced, without filtering by transport. That is
	// enough here because each worker has a single transport with SCTP. The last element is the
	// latest announced state, and a caller must know the list is not empty before taking it.
	std::vector<FBS::SctpAssociation::SctpState> SctpStates(Worker& worker)
	{
		std::vector<FBS::SctpAssociation::SctpState> states;

		for (const auto* notification : worker.shared->GetNotifications(Event::TRANSPORT_SCTP_STATE_CHANGE))
		{
			states.push_back(notification->body_as_Transport_SctpStateChangeNotification()->sctpState());
		}

		return states;
	}

	// Sends a fresh dump request on each call, so polling it shows the current state. Plain and
	// pipe transports answer with different tables, but both hold the common transport part as
	// their base.
	const FBS::Transport::Dump* BaseDump(Worker& worker, const std::string& id)
	{
		const auto* response = worker.Accepted(Method::TRANSPORT_DUMP, id);

		switch (response->body_type())
		{
			case FBS::Response::Body::PlainTransport_DumpResponse:
				return response->body_as_PlainTransport_DumpResponse()->base();
			case FBS::Response::Body::PipeTransport_DumpResponse:
				return response->body_as_PipeTransport_DumpResponse()->base();
			default:
				FAIL("not a plain or pipe transport's dump");
		}

		// FAIL throws, so this is not reached; it gives the function a return value on the path
		// after the switch.
		return nullptr;
	}

	// Copies the ids into strings, so that they can be compared with a plain vector and do not
	// depend on the response buffer. The list must be present, as it is dereferenced without a
	// test.
	std::vector<std::string> Ids(const flatbuffers::Vector<flatbuffers::Offset<flatbuffers::String>>* ids)
	{
		std::vector<std::string> result;

		for (const auto* id : *ids)
		{
			result.push_back(id->str());
		}

		return result;
	}

	// Byte i is seed + 7 * i, cut to 8 bits: seed 1 gives 1, 8, 15 and so on. As 7 and 256 share
	// no factor, the pattern repeats only after 256 bytes, which makes shifted or damaged
	// fragments of a large message visible. The first byte equals the seed, so messages with
	// different seeds differ.
	Bytes Payload(size_t size, uint8_t seed)
	{
		Bytes bytes(size);

		for (size_t i{ 0u }; i < size; ++i)
		{
			bytes[i] = static_cast<uint8_t>(seed + i * 7u);
		}

		return bytes;
	}

	// Two workers, each with a direct transport for the host and a plain
	// transport with SCTP; the plain transports are connected to each other.
	// One data channel (stream 1) crosses, as browsers use one: each side
	// has an SCTP data consumer of its host's direct data producer and an
	// SCTP data producer whose messages go to a direct data consumer.
	struct PlainPair
	{
		explicit PlainPair(const StreamSpec& stream)
		{
			PlainSpec spec;

			spec.listen        = SctpListen();
			spec.enableSctp    = true;
			spec.isDataChannel = true;

			a.AddPlain("plain", spec);
			a.AddDirect("direct");
			b.AddPlain("plain", spec);
			b.AddDirect("direct");

			// The data producers come first, because each data consumer below names one of them.
			// From A to B the path is "hostA", "toB", stream 1, "fromA", "hostB-in"; from B to A
			// it is "hostB", "toA", stream 1, "fromB", "hostA-in". One id serves both ways because
			// SCTP streams are one-directional.
			ProduceData(a, "direct", "hostA", DirectSpec());
			ProduceData(b, "direct", "hostB", DirectSpec());
			ProduceData(a, "plain", "fromB", SctpSpec(stream));
			ProduceData(b, "plain", "fromA", SctpSpec(stream));
			ConsumeData(a, "plain", "toB", "hostA", SctpSpec(stream));
			ConsumeData(b, "plain", "toA", "hostB", SctpSpec(stream));
			ConsumeData(a, "direct", "hostA-in", "fromB", DirectSpec());
			ConsumeData(b, "direct", "hostB-in", "fromA", DirectSpec());
		}

		// Each side needs the port of the other, and both ports can be read before any connect
		// because the transports are bound when they are created.
		void Connect()
		{
			const uint16_t portA = LocalPort(a.PlainDump("plain")->tuple());
			const uint16_t portB = LocalPort(b.PlainDump("plain")->tuple());

			REQUIRE(a.PlainConnect("plain", "127.0.0.1", portB)->accepted());
			REQUIRE(b.PlainConnect("plain", "127.0.0.1", portA)->accepted());
		}

		// Asks both sides, since the two ends of an SCTP handshake do not finish at the same
		// moment. Gives false when the time limit of RunUntil passes first.
		bool WaitConnected()
		{
			return RunUntil(
			  [this]()
			  {
				  return BaseDump(a, "plain")->sctpState() == FBS::SctpAssociation::SctpState::CONNECTED &&
				         BaseDump(b, "plain")->sctpState() == FBS::SctpAssociation::SctpState::CONNECTED;
			  });
		}

		Worker a{ "routerA" };
		Worker b{ "routerB" };
	};
} // namespace

SCENARIO("SCTP transport: data channel messages cross two plain transports both ways", "[sctptransport]")
{
	// The whole scenario runs once for each of these streams: reliable and ordered, unordered,
	// without retransmissions, and with a limited lifetime. The checks expect all messages to
	// arrive even with maxRetransmits 0, which holds as long as the loopback drops no datagram.
	const auto stream = GENERATE(
	  StreamSpec{ .streamId = 1u },
	  StreamSpec{ .streamId = 1u, .ordered = false },
	  StreamSpec{ .streamId = 1u, .maxRetransmits = 0u },
	  StreamSpec{ .streamId = 1u, .maxPacketLifeTime = 5000u });

	CAPTURE(stream.ordered.value_or(true), stream.maxRetransmits.has_value(), stream.maxPacketLifeTime.has_value());

	PlainPair pair(stream);

	// Nothing is connected yet: the associations wait.
	REQUIRE(BaseDump(pair.a, "plain")->sctpState() == FBS::SctpAssociation::SctpState::NEW);

	pair.Connect();

	REQUIRE(pair.WaitConnected());

	for (auto* worker : { &pair.a, &pair.b })
	{
		// Event 6 with the negotiated streams, then connecting and connected.
		const auto capabilities =
		  worker->shared->GetNotifications(Event::TRANSPORT_SCTP_NEGOTIATED_CAPABILITIES);

		REQUIRE(capabilities.size() == 1u);

		const auto* negotiated =
		  capabilities[0]->body_as_Transport_SctpNegotiatedCapabilitiesNotification()->negotiatedCapabilities();

		// SCTP settles on the smaller of one side's outbound and the other side's inbound count,
		// so 65535, the largest value of the 16-bit field, means that neither side lowered it.
		REQUIRE(negotiated->maxOutboundStreams() == 65535u);
		REQUIRE(negotiated->maxInboundStreams() == 65535u);

		const auto states = SctpStates(*worker);

		// Tested first because back() on an empty vector is undefined.
		REQUIRE(!states.empty());
		REQUIRE(states.back() == FBS::SctpAssociation::SctpState::CONNECTED);

		const auto* dump = BaseDump(*worker, "plain");

		REQUIRE(dump->sctpNegotiatedCapabilities()->maxOutboundStreams() == 65535u);
		REQUIRE(dump->sctpParameters()->is_data_channel());
		// Each plain transport has one SCTP data producer, on stream 1, hence a single entry.
		REQUIRE(dump->sctpListener()->stream_id_table()->size() == 1u);
		REQUIRE(worker->Stats("plain")->sctpState() == FBS::SctpAssociation::SctpState::CONNECTED);
	}

	// Small and large (several SCTP packets) messages, both ways.
	const std::vector<Bytes> fromA{ Payload(10u, 1u), Payload(5000u, 2u), Payload(1u, 3u) };
	// The directions differ in count (three against two) as well as in seeds, so messages that
	// ended up on the wrong side would show.
	const std::vector<Bytes> fromB{ Payload(3000u, 4u), Payload(7u, 5u) };

	for (const auto& payload : fromA)
	{
		HostSend(pair.a, "hostA", payload);
	}

	for (const auto& payload : fromB)
	{
		HostSend(pair.b, "hostB", payload);
	}

	REQUIRE(RunUntil(
	  [&]()
	  {
		  return Received(pair.b, "hostB-in").size() == fromA.size() &&
		         Received(pair.a, "hostA-in").size() == fromB.size();
	  }));

	auto gotB = Received(pair.b, "hostB-in");
	auto gotA = Received(pair.a, "hostA-in");

	// Unordered delivery may reorder; the payloads are the same.
	if (!stream.ordered.value_or(true) || stream.maxRetransmits || stream.maxPacketLifeTime)
	{
		// Sorting both sides compares the payloads regardless of arrival order. Their first bytes
		// are the seeds (1, 2, 3 from A and 4, 5 from B), so the sorted order is unambiguous.
		auto sortedA = fromA;
		auto sortedB = fromB;

		std::sort(gotB.begin(), gotB.end());
		std::sort(sortedA.begin(), sortedA.end());
		std::sort(gotA.begin(), gotA.end());
		std::sort(sortedB.begin(), sortedB.end());

		REQUIRE(gotB == sortedA);
		REQUIRE(gotA == sortedB);
	}
	else
	{
		REQUIRE(gotB == fromA);
		REQUIRE(gotA == fromB);
	}

	// The SCTP data consumer's dump states its stream as given.
	const auto* dcDump =
	  pair.a.Accepted(Method::DATACONSUMER_DUMP, "toB")->body_as_DataConsumer_DumpResponse();

	// With `ordered` unset, a stream is expected to be ordered unless it limits retransmissions or
	// lifetime. For maxRetransmits 0 the right side becomes !(true), so the dump has to state
	// false explicitly.
	REQUIRE(dcDump->sctp_stream_parameters()->ordered().value_or(true) == stream.ordered.value_or(!(stream.maxRetransmits || stream.maxPacketLifeTime)));
	// Compares presence, not value: a limit of 0 is a real setting and must not be dumped as
	// absent.
	REQUIRE(dcDump->sctp_stream_parameters()->maxRetransmits().has_value() == stream.maxRetransmits.has_value());
}

SCENARIO("SCTP transport: buffered amount, its low event, and closing a data consumer resets its stream", "[sctptransport]")
{
	PlainPair pair(StreamSpec{ .streamId = 1u });

	// Before the association connects, messages the host sends to the SCTP
	// data consumer wait in its stream's queue.
	REQUIRE(
	  pair.a
	    .Accepted(
	      Method::DATACONSUMER_SET_BUFFERED_AMOUNT_LOW_THRESHOLD,
	      "toB",
	      FBS::Request::Body::DataConsumer_SetBufferedAmountLowThresholdRequest,
	      [](flatbuffers::FlatBufferBuilder& builder)
	      { return FBS::DataConsumer::CreateSetBufferedAmountLowThresholdRequest(builder, 1500u).Union(); })
	    ->accepted());

	// Sends straight to the SCTP data consumer, without passing through "hostA". It returns the
	// raw response instead of using Accepted, because some of the calls below expect a refusal.
	const auto dcSend = [&](const Bytes& data, const std::string& dataConsumerId = "toB")
	{
		return pair.a.shared->Request(
		  Method::DATACONSUMER_SEND,
		  dataConsumerId,
		  FBS::Request::Body::DataConsumer_SendRequest,
		  [data](flatbuffers::FlatBufferBuilder& builder)
		  { return FBS::DataConsumer::CreateSendRequestDirect(builder, Ppid, &data).Union(); });
	};

	for (uint32_t i{ 1u }; i <= 3u; ++i)
	{
		const auto* response = dcSend(Payload(1000u, static_cast<uint8_t>(i)));

		REQUIRE(response->accepted());
		// Nothing leaves the queue before the association connects, so the amount grows by whole
		// payloads: 1000, 2000, 3000.
		REQUIRE(response->body_as_DataConsumer_SendResponse()->buffered_amount() == 1000u * i);
	}

	{
		const auto* dump = pair.a.Accepted(Method::DATACONSUMER_DUMP, "toB")->body_as_DataConsumer_DumpResponse();

		REQUIRE(dump->buffered_amount() == 3000u);
		REQUIRE(dump->buffered_amount_low_threshold() == 1500u);
	}

	// An empty message is refused by the association.
	REQUIRE(dataChannelTest::ErrorOf(dcSend({})) != "");

	// The queue has only grown so far. The event belongs to a fall to the threshold, not to being
	// below it at the start or rising past it.
	REQUIRE(pair.a.shared->CountNotifications(Event::DATACONSUMER_BUFFERED_AMOUNT_LOW) == 0u);

	pair.Connect();

	REQUIRE(pair.WaitConnected());
	// The messages were put in at "toB", yet they arrive like those of "hostA", because both use
	// stream 1 towards "fromA".
	REQUIRE(RunUntil([&]() { return Received(pair.b, "hostB-in").size() == 3u; }));

	const auto lows = pair.a.shared->GetNotifications(Event::DATACONSUMER_BUFFERED_AMOUNT_LOW);

	// While the queue drains from 3000 to 0 it passes 1500 once, so one event is expected for all
	// three messages.
	REQUIRE(lows.size() == 1u);
	REQUIRE(lows[0]->handler_id()->str() == "toB");
	// The exact amount at that moment depends on how much is handed over at a time, so it is
	// bounded by the threshold instead of compared with a fixed number.
	REQUIRE(lows[0]->body_as_DataConsumer_BufferedAmountLowNotification()->buffered_amount() <= 1500u);
	REQUIRE(
	  pair.a.Accepted(Method::DATACONSUMER_GET_BUFFERED_AMOUNT, "toB")
	    ->body_as_DataConsumer_GetBufferedAmountResponse()
	    ->buffered_amount() == 0u);

	// Closing A's data consumer resets A's outgoing stream 1; B, carrying
	// data channels, closes the data consumer of that stream on its side
	// (and resets it back). Data producers stay.
	REQUIRE(
	  pair.a
	    .Accepted(
	      Method::TRANSPORT_CLOSE_DATACONSUMER,
	      "plain",
	      FBS::Request::Body::Transport_CloseDataConsumerRequest,
	      [](flatbuffers::FlatBufferBuilder& builder)
	      { return FBS::Transport::CreateCloseDataConsumerRequestDirect(builder, "toB").Union(); })
	    ->accepted());

	// "toA" was the only data consumer of B's plain transport, so an empty list means that the
	// reset arrived and closed it.
	REQUIRE(RunUntil([&]() { return Ids(BaseDump(pair.b, "plain")->dataConsumerIds()).empty(); }));
	REQUIRE(Ids(BaseDump(pair.b, "plain")->dataProducerIds()) == std::vector<std::string>{ "fromA" });

	// The transport's list and the router's map are separate records, so the removal is checked in
	// the router as well.
	for (const auto* entry :
	     *pair.b.Accepted(Method::ROUTER_DUMP, "routerB")->body_as_Router_DumpResponse()->mapDataConsumerIdDataProducerId())
	{
		REQUIRE(entry->key()->str() != "toA");
	}

	// The association itself goes on.
	REQUIRE(BaseDump(pair.a, "plain")->sctpState() == FBS::SctpAssociation::SctpState::CONNECTED);
	REQUIRE(BaseDump(pair.b, "plain")->sctpState() == FBS::SctpAssociation::SctpState::CONNECTED);

	// Closing B's transport aborts its association: A's closes (state 4)
	// and its SCTP data consumers refuse every later message.
	ConsumeData(pair.a, "plain", "toB2", "hostA", SctpSpec(StreamSpec{ .streamId = 2u }));

	// The router owns its transports, so the request is addressed to "routerB" and names the
	// transport in its body.
	REQUIRE(
	  pair.b
	    .Accepted(
	      Method::ROUTER_CLOSE_TRANSPORT,
	      "routerB",
	      FBS::Request::Body::Router_CloseTransportRequest,
	      [](flatbuffers::FlatBufferBuilder& builder)
	      { return FBS::Router::CreateCloseTransportRequestDirect(builder, "plain").Union(); })
	    ->accepted());

	// Taking the last state is valid here, because A has already announced its way to connected.
	REQUIRE(RunUntil([&]() { return SctpStates(pair.a).back() == FBS::SctpAssociation::SctpState::CLOSED; }));
	REQUIRE(BaseDump(pair.a, "plain")->sctpState() == FBS::SctpAssociation::SctpState::CLOSED);

	// "toB2" still exists along with A's transport, so the request finds its handler and fails in
	// the send itself. Comparing the exact reason tells this from an unknown data consumer.
	REQUIRE(dataChannelTest::ErrorOf(dcSend({ 1u, 2u, 3u }, "toB2")) == "message send failed");
}

SCENARIO("SCTP transport: a data message with subchannels crosses a pipe and is filtered on the far side", "[sctptransport][pipetransport]")
{
	// A: the host's direct data producer, piped out through an SCTP data
	// consumer. B: the pipe's SCTP data producer feeds two direct data
	// consumers listening to different subchannels.
	Worker a("routerA");
	Worker b("routerB");
	PipeSpec spec;

	spec.listen     = SctpListen();
	spec.enableSctp = true;

	a.AddPipe("pipe", spec);
	a.AddDirect("direct");
	b.AddPipe("pipe", spec);
	b.AddDirect("direct");

	// The listen spec gives a range and no fixed port, so the port actually bound is read back
	// from the dump.
	const auto pipePort = [](Worker& worker)
	{
		return LocalPort(worker.Accepted(Method::TRANSPORT_DUMP, "pipe")->body_as_PipeTransport_DumpResponse()->tuple());
	};

	REQUIRE(a.PipeConnect("pipe", "127.0.0.1", pipePort(b))->accepted());
	REQUIRE(b.PipeConnect("pipe", "127.0.0.1", pipePort(a))->accepted());

	ProduceData(a, "direct", "host", DirectSpec());
	ConsumeData(a, "pipe", "pipeOut", "host", SctpSpec(StreamSpec{ .streamId = 7u }));
	ProduceData(b, "pipe", "pipeIn", SctpSpec(StreamSpec{ .streamId = 7u }));

	auto sub1 = DirectSpec();
	auto sub2 = DirectSpec();

	// The subchannels are set on the consumers of B and not on "pipeOut", so the filter can work
	// only if the message's subchannels travel through the pipe with it.
	sub1.subchannels = std::vector<uint16_t>{ 1u };
	sub2.subchannels = std::vector<uint16_t>{ 2u };

	ConsumeData(b, "direct", "sub1", "pipeIn", sub1);
	ConsumeData(b, "direct", "sub2", "pipeIn", sub2);

	// Waiting for B is enough: what A sends before its own side is connected waits in the queue of
	// its data consumer.
	REQUIRE(RunUntil(
	  [&]() { return BaseDump(b, "pipe")->sctpState() == FBS::SctpAssociation::SctpState::CONNECTED; }));

	// One message and who should get it. A consumer gets a message that names no subchannels, or
	// one that names a subchannel it listens to; if a subchannel is required, it must listen to
	// that one too.
	struct Row
	{
		const char* name;
		std::vector<uint16_t> subchannels;
		std::optional<uint16_t> required;
		bool toSub1;
		bool toSub2;
	};

	// In the third row "sub2" listens to 2, which the message names, but not to the required 1, so
	// only "sub1" gets it.
	const std::vector<Row> rows{
		{ "no subchannels: everyone", {}, std::nullopt, true, true },
		{ "subchannel 2 only", { 2u }, std::nullopt, false, true },
		{ "subchannels 1 and 2, 1 required", { 1u, 2u }, 1u, true, false },
		{ "subchannel 3: nobody", { 3u }, std::nullopt, false, false },
	};

	// Totals over all rows, because Received returns everything since the start.
	size_t expected1{ 0u };
	size_t expected2{ 0u };

	for (size_t i{ 0u }; i < rows.size(); ++i)
	{
		const auto& row = rows[i];
		// Payloads that could be taken for a subchannels header are not
		// special: only the header the pipe adds is stripped.
		const Bytes payload = Payload(20u + i, static_cast<uint8_t>(i));

		INFO(row.name);

		HostSend(a, "host", payload, row.subchannels, row.required);

		expected1 += row.toSub1 ? 1u : 0u;
		expected2 += row.toSub2 ? 1u : 0u;

		// A marker without subchannels reaches both and tells when the row
		// has crossed (ordered stream).
		HostSend(a, "host", { 0xFFu });

		// With a marker in each row the totals of "sub1" and "sub2" run 2 and 2, 3 and 4, 5 and 5,
		// 6 and 6.
		expected1 += 1u;
		expected2 += 1u;

		REQUIRE(RunUntil(
		  [&]() { return Received(b, "sub1").size() == expected1 && Received(b, "sub2").size() == expected2; }));

		const auto got1 = Received(b, "sub1");
		const auto got2 = Received(b, "sub2");

		if (row.toSub1)
		{
			// The marker is the last message, at expected1 - 1, so the row's payload sits just
			// before it. In the first row that is index 2 - 2 = 0.
			REQUIRE(got1[expected1 - 2u] == payload);
		}

		if (row.toSub2)
		{
			REQUIRE(got2[expected2 - 2u] == payload);
		}
	}

	// A message delivered by mistake could fill the expected count while the marker is still on
	// its way. The extra time lets such a surplus arrive before the totals are compared once more.
	RunFor(50u);

	REQUIRE(Received(b, "sub1").size() == expected1);
	REQUIRE(Received(b, "sub2").size() == expected2);
}
