// The router's control requests as a host sends them through the channel:
// creating and closing each transport kind and the two RTP observers, the
// id checks, refused bodies, and observers fed by a real producer.
//
// Transports bind 127.0.0.1 in the port window 25000-25199 (RouterRequestBodies.hpp).

#include "FBS/activeSpeakerObserver_generated.h"
#include "FBS/audioLevelObserver_generated.h"
#include "FBS/router_generated.h"
#include "FBS/webRtcTransport_generated.h"
#include "RTC/RouterRequestBodies.hpp"
#include "RTC/TestTransportKindHelpers.hpp"
#include <catch2/catch_test_macros.hpp>
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

using namespace kindTest;
using namespace prodconsTest;
using namespace routerTest;

namespace
{
	using BodyType = FBS::Request::Body;

	// One row of the table that drives the create scenario, holding what differs between transport
	// kinds. The name serves twice, as the section title and inside the expected "[method:...]"
	// error text, so it must spell the method exactly as the router reports it.
	struct CreateCase
	{
		const char* name;
		Method method;
		BodyType bodyType;
		// Takes the id as an argument so that one row can build bodies for a fresh id, a repeated
		// one and the router's own.
		std::function<Offset(flatbuffers::FlatBufferBuilder&, const std::string&)> write;
		// The create answer must carry this body type, which ties each create method to the dump
		// of its own kind.
		FBS::Response::Body responseBody;
	};

	// The table is built on the first call and lives until the program ends, so callers may keep
	// references to its rows, as the body lambdas in the scenario do.
	const std::vector<CreateCase>& CreateCases()
	{
		static const std::vector<CreateCase> cases{
			{ "router.createPlainTransport",
			  Method::ROUTER_CREATE_PLAINTRANSPORT,
			  BodyType::Router_CreatePlainTransportRequest,
			  [](flatbuffers::FlatBufferBuilder& builder, const std::string& id) { return PlainRequest(builder, id); },
			  FBS::Response::Body::PlainTransport_DumpResponse },
			{ "router.createPipeTransport",
			  Method::ROUTER_CREATE_PIPETRANSPORT,
			  BodyType::Router_CreatePipeTransportRequest,
			  PipeRequest,
			  FBS::Response::Body::PipeTransport_DumpResponse },
			{ "router.createDirectTransport",
			  Method::ROUTER_CREATE_DIRECTTRANSPORT,
			  BodyType::Router_CreateDirectTransportRequest,
			  DirectRequest,
			  FBS::Response::Body::DirectTransport_DumpResponse },
			{ "router.createWebRtcTransport",
			  Method::ROUTER_CREATE_WEBRTCTRANSPORT,
			  BodyType::Router_CreateWebRtcTransportRequest,
			  WebRtcRequest,
			  FBS::Response::Body::WebRtcTransport_DumpResponse },
		};

		return cases;
	}

	// Copies the ids out of the message and sorts them, so that comparisons don't depend on the
	// order in which the router lists them. The vector must be present, since it is dereferenced
	// unchecked; an empty one gives an empty list.
	std::vector<std::string> Strings(const flatbuffers::Vector<flatbuffers::Offset<flatbuffers::String>>* v)
	{
		std::vector<std::string> out;

		for (const auto* s : *v)
		{
			out.push_back(s->str());
		}

		std::sort(out.begin(), out.end());

		return out;
	}

	// The observer ids of each producer in the router's dump ("p:a,b").
	std::vector<std::string> ProducerObservers(const FBS::Router::DumpResponse* dump)
	{
		std::vector<std::string> out;

		for (const auto* entry : *dump->mapProducerIdObserverIds())
		{
			// A producer without observers still yields a line, for example "mic:", which keeps an
			// empty set distinguishable from a missing entry.
			std::string line = entry->key()->str() + ":";
			auto values      = Strings(entry->values());

			for (size_t i{ 0u }; i < values.size(); ++i)
			{
				// The comma goes before each id but the first: "alo" and "aso" under "mic" give
				// "mic:alo,aso".
				line += (i ? "," : "") + values[i];
			}

			out.push_back(line);
		}

		std::sort(out.begin(), out.end());

		return out;
	}

	// The result points into the response message and is not a copy, so it is usable only while
	// that message lives. The typed accessor gives null if the response carries another body type.
	const FBS::Router::DumpResponse* Dump(Worker& worker)
	{
		return worker.Accepted(Method::ROUTER_DUMP, "router")->body_as_Router_DumpResponse();
	}

	// Sends to the handler "router" and hands back the response whether accepted or refused, so
	// that the scenarios can check refusals as well.
	const FBS::Response::Response* Request(
	  Worker& worker, Method method, BodyType bodyType, const channelTest::BodyFn& body)
	{
		return worker.shared->Request(method, "router", bodyType, body);
	}

	// Folds a response into one string, so that a single comparison covers both outcomes and a
	// failed check prints the actual reason. A refusal must carry both an error and a reason:
	// "NotFoundError" with "Producer not found" becomes "NotFoundError: Producer not found".
	std::string Error(const FBS::Response::Response* response)
	{
		if (response->accepted())
		{
			return "accepted";
		}

		return response->error()->str() + ": " + response->reason()->str();
	}

	// Sets up an Opus producer on a transport that must already exist. Payload type 100 and SSRC
	// 1111 each appear both in the parameters and in the Produce arguments, so change them
	// together.
	void ProduceAudio(Worker& worker, const std::string& transportId, const std::string& producerId)
	{
		RtpParametersSpec parameters;

		parameters.codecs           = { CodecSpec{ "audio/opus", 100u, 48000u } };
		parameters.encodings        = { EncodingSpec{ 1111u } };
		// The audio level extension carries a loudness value in each packet. The volume checked in
		// the observer scenario depends on it being declared here.
		parameters.headerExtensions = { { FBS::RtpParameters::RtpHeaderExtensionUri::SsrcAudioLevel, AudioLevelId } };

		worker.Produce(
		  transportId, producerId, FBS::RtpParameters::MediaKind::AUDIO, parameters, { { 100u, 100u } }, 1111u, 9991u);
	}

	// These requests are addressed to the observer's id, not to the router, with the producer's id
	// in the body. Any method other than add gets the remove body, so pass only one of those two
	// methods.
	const FBS::Response::Response* ObserverProducer(
	  Worker& worker, Method method, const std::string& observerId, const std::string& producerId)
	{
		// Add and remove bodies are separate types even though both hold just a producer id, so
		// each method needs its own branch.
		if (method == Method::RTPOBSERVER_ADD_PRODUCER)
		{
			return worker.shared->Request(
			  method,
			  observerId,
			  BodyType::RtpObserver_AddProducerRequest,
			  [&](flatbuffers::FlatBufferBuilder& builder)
			  { return FBS::RtpObserver::CreateAddProducerRequestDirect(builder, producerId.c_str()).Union(); });
		}

		return worker.shared->Request(
		  method,
		  observerId,
		  BodyType::RtpObserver_RemoveProducerRequest,
		  [&](flatbuffers::FlatBufferBuilder& builder)
		  { return FBS::RtpObserver::CreateRemoveProducerRequestDirect(builder, producerId.c_str()).Union(); });
	}
} // namespace

SCENARIO("Router creates and closes each transport kind on request", "[router][routerrequests]")
{
	// Catch2 runs the scenario again from the top for each section, so each transport kind gets a
	// new worker in which the id "t1" is free.
	Worker worker;

	for (const auto& c : CreateCases())
	{
		DYNAMIC_SECTION(c.name)
		{
			// Turns an id into a body function. The id is captured by value because the returned
			// lambda outlives this call's parameter; the row can be captured by reference because
			// the table is static.
			auto write = [&](const std::string& id)
			{ return [&c, id](flatbuffers::FlatBufferBuilder& builder) { return c.write(builder, id); }; };

			const auto* created = Request(worker, c.method, c.bodyType, write("t1"));

			REQUIRE(Error(created) == "accepted");
			// Answered with the new transport's own dump.
			REQUIRE(created->body_type() == c.responseBody);

			// The same id again: refused, the first transport untouched.
			REQUIRE(
			  Error(Request(worker, c.method, c.bodyType, write("t1"))) ==
			  std::string("Error: a Transport with same id already exists [method:") + c.name + "]");
			// Comparing the whole list shows that the refused request neither added a second entry
			// nor dropped the first.
			REQUIRE(Strings(Dump(worker)->transportIds()) == std::vector<std::string>{ "t1" });
			REQUIRE(worker.Accepted(Method::TRANSPORT_DUMP, "t1")->accepted());

			// The id of another handler of the worker (the router's own).
			REQUIRE(
			  Error(Request(worker, c.method, c.bodyType, write("router"))) ==
			  "Error: Channel request handler with ID router already exists");
			// No transport is called "router", so the duplicate check on transports passes and the
			// refusal comes at handler registration. The list must still hold "t1" alone, with no
			// trace of the failed creation.
			REQUIRE(Strings(Dump(worker)->transportIds()) == std::vector<std::string>{ "t1" });

			// Captures just the pointer, which is enough here because the ids passed are string
			// literals.
			const auto closeBody = [](const char* id)
			{
				return [id](flatbuffers::FlatBufferBuilder& builder)
				{ return FBS::Router::CreateCloseTransportRequestDirect(builder, id).Union(); };
			};

			REQUIRE(
			  Error(Request(worker, Method::ROUTER_CLOSE_TRANSPORT, BodyType::Router_CloseTransportRequest, closeBody("t1"))) ==
			  "accepted");
			REQUIRE(Dump(worker)->transportIds()->size() == 0u);
			// Its handler went with it.
			REQUIRE(!worker.shared->Request(Method::TRANSPORT_DUMP, "t1")->accepted());
			// Closing is not idempotent: the second close of the same id is answered with an
			// error, as the entry went with the first.
			REQUIRE(
			  Error(Request(worker, Method::ROUTER_CLOSE_TRANSPORT, BodyType::Router_CloseTransportRequest, closeBody("t1"))) ==
			  "NotFoundError: Transport not found [method:router.closeTransport]");
		}
	}
}

// All the cases run against one worker without cleanup in between, so the dump after the loop
// shows whether any of them left something behind.
SCENARIO("Router refuses malformed create and close requests before any change", "[router][routerrequests]")
{
	Worker worker;

	struct Case
	{
		const char* what;
		Method method;
		BodyType bodyType;
		channelTest::BodyFn body;
		// Matched as a prefix of the actual text. Rows that give just "TypeError:" pin the kind of
		// error and leave the wording open.
		std::string error;
	};

	// The rows go from a missing or mismatched body, through missing ids and missing options, to
	// ids that name nothing. An absent body and another method's body are expected to give the
	// same message. A new row must be one that is refused, or the empty-list checks after the loop
	// fail.
	const std::vector<Case> cases{
		{ "no body", Method::ROUTER_CREATE_PLAINTRANSPORT, BodyType::NONE, {},
		  "TypeError: missing or wrong request body [method:router.createPlainTransport]" },
		{ "another method's body",
		  Method::ROUTER_CREATE_PIPETRANSPORT,
		  BodyType::Router_CreatePlainTransportRequest,
		  [](flatbuffers::FlatBufferBuilder& builder) { return PlainRequest(builder, "t1"); },
		  "TypeError: missing or wrong request body [method:router.createPipeTransport]" },
		{ "no transport id",
		  Method::ROUTER_CREATE_DIRECTTRANSPORT,
		  BodyType::Router_CreateDirectTransportRequest,
		  [](flatbuffers::FlatBufferBuilder& builder)
		  { return FBS::Router::CreateCreateDirectTransportRequest(builder).Union(); },
		  "TypeError: missing transportId [method:router.createDirectTransport]" },
		{ "no observer id",
		  Method::ROUTER_CREATE_AUDIOLEVELOBSERVER,
		  BodyType::Router_CreateAudioLevelObserverRequest,
		  [](flatbuffers::FlatBufferBuilder& builder)
		  { return FBS::Router::CreateCreateAudioLevelObserverRequest(builder).Union(); },
		  "TypeError: missing rtpObserverId [method:router.createAudioLevelObserver]" },
		{ "transport without options",
		  Method::ROUTER_CREATE_PLAINTRANSPORT,
		  BodyType::Router_CreatePlainTransportRequest,
		  [](flatbuffers::FlatBufferBuilder& builder)
		  { return FBS::Router::CreateCreatePlainTransportRequestDirect(builder, "t1").Union(); },
		  "TypeError:" },
		{ "WebRTC transport without options",
		  Method::ROUTER_CREATE_WEBRTCTRANSPORT,
		  BodyType::Router_CreateWebRtcTransportRequest,
		  [](flatbuffers::FlatBufferBuilder& builder)
		  { return FBS::Router::CreateCreateWebRtcTransportRequestDirect(builder, "t1").Union(); },
		  "TypeError:" },
		{ "observer without options",
		  Method::ROUTER_CREATE_ACTIVESPEAKEROBSERVER,
		  BodyType::Router_CreateActiveSpeakerObserverRequest,
		  [](flatbuffers::FlatBufferBuilder& builder)
		  { return FBS::Router::CreateCreateActiveSpeakerObserverRequestDirect(builder, "o1").Union(); },
		  "TypeError:" },
		{ "server transport without options",
		  Method::ROUTER_CREATE_WEBRTCTRANSPORT_WITH_SERVER,
		  BodyType::Router_CreateWebRtcTransportRequest,
		  [](flatbuffers::FlatBufferBuilder& builder)
		  { return FBS::Router::CreateCreateWebRtcTransportRequestDirect(builder, "t1").Union(); },
		  "TypeError: missing options [method:router.createWebRtcTransportWithServer]" },
		{ "server transport listening on its own sockets",
		  Method::ROUTER_CREATE_WEBRTCTRANSPORT_WITH_SERVER,
		  BodyType::Router_CreateWebRtcTransportRequest,
		  [](flatbuffers::FlatBufferBuilder& builder) { return WebRtcRequest(builder, "t1"); },
		  "TypeError: missing webRtcServerId [method:router.createWebRtcTransportWithServer]" },
		{ "unknown WebRTC server",
		  Method::ROUTER_CREATE_WEBRTCTRANSPORT_WITH_SERVER,
		  BodyType::Router_CreateWebRtcTransportRequest,
		  [](flatbuffers::FlatBufferBuilder& builder) { return WebRtcOnServerRequest(builder, "t1", "nope"); },
		  "Error: wrong webRtcServerId (no associated WebRtcServer found)" },
		{ "close observer without id",
		  Method::ROUTER_CLOSE_RTPOBSERVER,
		  BodyType::Router_CloseRtpObserverRequest,
		  [](flatbuffers::FlatBufferBuilder& builder)
		  { return FBS::Router::CreateCloseRtpObserverRequest(builder).Union(); },
		  "TypeError: missing rtpObserverId [method:router.closeRtpObserver]" },
		{ "close unknown observer",
		  Method::ROUTER_CLOSE_RTPOBSERVER,
		  BodyType::Router_CloseRtpObserverRequest,
		  [](flatbuffers::FlatBufferBuilder& builder)
		  { return FBS::Router::CreateCloseRtpObserverRequestDirect(builder, "o1").Union(); },
		  "NotFoundError: RtpObserver not found [method:router.closeRtpObserver]" },
		{ "a transport method", Method::TRANSPORT_DUMP, BodyType::NONE, {}, "Error: unknown method 'transport.dump'" },
	};

	for (const auto& c : cases)
	{
		// The cases share one check, so this label is what tells them apart in a failure report.
		INFO(c.what);

		const auto error = Error(Request(worker, c.method, c.bodyType, c.body));

		// Searching backwards from position 0 can match only at the start, so this is a prefix
		// test: "TypeError:" matches "TypeError: missing options" but not "accepted". CHECK
		// instead of REQUIRE lets the remaining cases run after a failure.
		CHECK(error.rfind(c.error, 0) == 0);
	}

	const auto* dump = Dump(worker);

	REQUIRE(dump->transportIds()->size() == 0u);
	REQUIRE(dump->rtpObserverIds()->size() == 0u);

	// A router made without a listener (as in-process checks make them)
	// refuses a server transport instead of asking nobody.
	{
		// This second router shares the worker's channel under its own id, so the request below is
		// addressed to "bare". The block ends its life before the worker and its channel go away.
		RTC::Router bare(worker.shared.get(), "bare", nullptr);

		REQUIRE(
		  Error(worker.shared->Request(
		    Method::ROUTER_CREATE_WEBRTCTRANSPORT_WITH_SERVER,
		    "bare",
		    BodyType::Router_CreateWebRtcTransportRequest,
		    [](flatbuffers::FlatBufferBuilder& builder) { return WebRtcOnServerRequest(builder, "t1", "ws"); })) ==
		  "Error: wrong webRtcServerId (no associated WebRtcServer found)");
	}

	// A taken transport id is reported even when the server is unknown too.
	worker.AddDirect("taken");

	REQUIRE(
	  Error(Request(
	    worker,
	    Method::ROUTER_CREATE_WEBRTCTRANSPORT_WITH_SERVER,
	    BodyType::Router_CreateWebRtcTransportRequest,
	    [](flatbuffers::FlatBufferBuilder& builder) { return WebRtcOnServerRequest(builder, "taken", "nope"); })) ==
	  "Error: a Transport with same id already exists [method:router.createWebRtcTransportWithServer]");
}

// The steps before the sections run anew for each one, so each section starts with a fresh worker,
// no notifications, and "mic" in both observers.
SCENARIO("Router feeds its RTP observers from a real producer", "[router][routerrequests][rtpobserver]")
{
	Worker worker;

	worker.AddDirect("t1");
	// The transport has to exist before the producer, and the producer before it can be added to
	// an observer.
	ProduceAudio(worker, "t1", "mic");

	// The writer is a generic parameter, so both lambdas and a plain function such as
	// ActiveSpeakerRequest fit. The result is the text from Error, ready to compare.
	const auto create = [&](Method method, BodyType bodyType, auto write, const char* id)
	{
		return Error(Request(
		  worker, method, bodyType, [&](flatbuffers::FlatBufferBuilder& builder) { return write(builder, id); }));
	};

	REQUIRE(
	  create(
	    Method::ROUTER_CREATE_AUDIOLEVELOBSERVER,
	    BodyType::Router_CreateAudioLevelObserverRequest,
	    [](flatbuffers::FlatBufferBuilder& builder, const char* id) { return AudioLevelRequest(builder, id); }, "alo") ==
	  "accepted");
	REQUIRE(
	  create(
	    Method::ROUTER_CREATE_ACTIVESPEAKEROBSERVER,
	    BodyType::Router_CreateActiveSpeakerObserverRequest,
	    ActiveSpeakerRequest,
	    "aso") == "accepted");
	REQUIRE(
	  create(
	    Method::ROUTER_CREATE_AUDIOLEVELOBSERVER,
	    BodyType::Router_CreateAudioLevelObserverRequest,
	    [](flatbuffers::FlatBufferBuilder& builder, const char* id) { return AudioLevelRequest(builder, id); }, "alo") ==
	  "Error: an RtpObserver with same id already exists [method:router.createAudioLevelObserver]");
	// The id of a transport passes the router's own check and is refused by
	// the channel's registry; no observer is added.
	REQUIRE(
	  create(
	    Method::ROUTER_CREATE_AUDIOLEVELOBSERVER,
	    BodyType::Router_CreateAudioLevelObserverRequest,
	    [](flatbuffers::FlatBufferBuilder& builder, const char* id) { return AudioLevelRequest(builder, id); }, "t1") ==
	  "Error: Channel request handler with ID t1 already exists");
	// Of the four create requests, just the two accepted ones may show. The sorted order puts
	// "alo" before "aso".
	REQUIRE(Strings(Dump(worker)->rtpObserverIds()) == std::vector<std::string>{ "alo", "aso" });

	// The router looks the producer up for the observers.
	REQUIRE(
	  Error(ObserverProducer(worker, Method::RTPOBSERVER_ADD_PRODUCER, "alo", "nope")) ==
	  "NotFoundError: Producer not found");
	REQUIRE(Error(ObserverProducer(worker, Method::RTPOBSERVER_ADD_PRODUCER, "alo", "mic")) == "accepted");
	REQUIRE(Error(ObserverProducer(worker, Method::RTPOBSERVER_ADD_PRODUCER, "aso", "mic")) == "accepted");
	// One producer can feed several observers at once; both adds must land in the same entry.
	REQUIRE(ProducerObservers(Dump(worker)) == std::vector<std::string>{ "mic:alo,aso" });

	SECTION("the producer's packets reach the observers through the router")
	{
		// Ten packets with sequence numbers 1 to 10, all at level 20, so their average is 20 as
		// well.
		for (uint16_t seq{ 1u }; seq <= 10u; ++seq)
		{
			worker.SendProducerRtp("mic", AudioRtp(seq, 20u));
		}

		// The test fires the timer itself instead of waiting for a clock, and exactly one is
		// expected to run for 1000.
		REQUIRE(worker.shared->FireTimers(1000u) == 1u);

		const auto volumes = worker.shared->GetNotifications(Event::AUDIOLEVELOBSERVER_VOLUMES);

		// One report for the whole interval, not one per packet, and it comes from "alo" even
		// though "aso" is fed by the same producer.
		REQUIRE(volumes.size() == 1u);
		REQUIRE(volumes[0]->handler_id()->str() == "alo");

		const auto* entries = volumes[0]->body_as_AudioLevelObserver_VolumesNotification()->volumes();

		REQUIRE(entries->size() == 1u);
		REQUIRE(entries->Get(0)->producerId()->str() == "mic");
		// The header extension carries the level as a positive number of decibels below full
		// scale, while the report is negative: packets at 20 give -20.
		REQUIRE(entries->Get(0)->volume() == -20);

		// A paused producer's pause reaches the observers too: nothing
		// measured in the next interval, so silence is reported once.
		REQUIRE(worker.Accepted(Method::PRODUCER_PAUSE, "mic")->accepted());

		// Sent while the producer is paused, so it must not be measured. If it were, the next
		// interval could not count as silent.
		worker.SendProducerRtp("mic", AudioRtp(11u, 20u));
		worker.shared->FireTimers(1000u);

		// The count runs over the whole section: the 1 is the report from before the pause, and a
		// further one would make it 2.
		REQUIRE(worker.shared->CountNotifications(Event::AUDIOLEVELOBSERVER_VOLUMES) == 1u);
		REQUIRE(worker.shared->CountNotifications(Event::AUDIOLEVELOBSERVER_SILENCE) == 1u);
	}

	SECTION("closing an observer leaves its producers with empty observer sets")
	{
		REQUIRE(
		  Error(Request(
		    worker,
		    Method::ROUTER_CLOSE_RTPOBSERVER,
		    BodyType::Router_CloseRtpObserverRequest,
		    [](flatbuffers::FlatBufferBuilder& builder)
		    { return FBS::Router::CreateCloseRtpObserverRequestDirect(builder, "aso").Union(); })) == "accepted");
		// Closing "aso" must also take it out of the producer's set, without any remove request
		// for it.
		REQUIRE(ProducerObservers(Dump(worker)) == std::vector<std::string>{ "mic:alo" });
		REQUIRE(Error(ObserverProducer(worker, Method::RTPOBSERVER_REMOVE_PRODUCER, "alo", "mic")) == "accepted");
		// The entry for "mic" stays with an empty set, because the producer itself is still open.
		REQUIRE(ProducerObservers(Dump(worker)) == std::vector<std::string>{ "mic:" });

		// No longer fed: packets measured by nobody.
		worker.SendProducerRtp("mic", AudioRtp(1u, 20u));
		worker.shared->FireTimers(1000u);

		// Zero is the full count here, since the reports of the previous section belonged to
		// another worker.
		REQUIRE(worker.shared->CountNotifications(Event::AUDIOLEVELOBSERVER_VOLUMES) == 0u);
	}

	SECTION("closing the producer's transport removes it from the observers and the tables")
	{
		// The producer is never closed directly; it goes because the transport that owns it is
		// closed.
		REQUIRE(
		  Error(Request(
		    worker,
		    Method::ROUTER_CLOSE_TRANSPORT,
		    BodyType::Router_CloseTransportRequest,
		    [](flatbuffers::FlatBufferBuilder& builder)
		    { return FBS::Router::CreateCloseTransportRequestDirect(builder, "t1").Union(); })) == "accepted");

		const auto* dump = Dump(worker);

		// Here the entry is gone altogether, unlike the "mic:" left behind when only the observers
		// let go of the producer.
		REQUIRE(dump->mapProducerIdObserverIds()->size() == 0u);
		REQUIRE(dump->mapProducerIdConsumerIds()->size() == 0u);
		// Observers belong to the router and not to a transport, so both outlive the one that
		// carried their producer.
		REQUIRE(Strings(dump->rtpObserverIds()) == std::vector<std::string>{ "alo", "aso" });

		// The observers still run, on nothing.
		worker.shared->FireTimers(1000u);
		// Firing the timers after the close makes the observers do their periodic work, which
		// would go wrong if one still held on to the closed producer.
		worker.shared->FireTimers(300u);

		REQUIRE(worker.shared->CountNotifications(Event::AUDIOLEVELOBSERVER_VOLUMES) == 0u);
	}
}
