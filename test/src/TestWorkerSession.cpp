// One whole session of a host with a worker, the same in fd mode (the
// launcher as a child process on inherited pipes) and in callback mode (the
// library entry in a thread): settings, a WebRTC server, a router with plain
// transports, a producer fed with real UDP and a consumer sending it out,
// pause and resume, statistics, an audio-level observer's notifications, and
// every close down to "worker.close" and exit code 0.
//
// Transports and the WebRTC server bind 127.0.0.1 in the port window
// 25000-25199 (RTC/RouterRequestBodies.hpp).

#include "RTC/RouterRequestBodies.hpp"
#include "RTC/TestTransportKindHelpers.hpp"
#include "WorkerProcessHost.hpp"
#include "WorkerHostRequests.hpp"
#include "WorkerThreadHost.hpp"
#include "testHelpers.hpp"
#include <catch2/catch_test_macros.hpp>
#include <chrono>
#include <string>

using namespace routerTest;

namespace
{
	using Method   = FBS::Request::Method;
	using Event    = FBS::Notification::Event;
	using BodyType = FBS::Request::Body;

	std::string Error(const FBS::Response::Response* response)
	{
		if (!response)
		{
			return "no response";
		}

		if (response->accepted())
		{
			return "accepted";
		}

		return response->error()->str() + ": " + response->reason()->str();
	}

	template<typename Host>
	const FBS::Response::Response* ById(
	  Host& host, Method method, const std::string& handlerId, BodyType bodyType, const std::string& id)
	{
		return host.Request(
		  method,
		  handlerId,
		  bodyType,
		  [bodyType, id](flatbuffers::FlatBufferBuilder& builder) -> Offset
		  {
			  switch (bodyType)
			  {
				  case BodyType::Worker_CloseRouterRequest:
					  return FBS::Worker::CreateCloseRouterRequestDirect(builder, id.c_str()).Union();
				  case BodyType::Worker_CloseWebRtcServerRequest:
					  return FBS::Worker::CreateCloseWebRtcServerRequestDirect(builder, id.c_str()).Union();
				  case BodyType::Router_CloseTransportRequest:
					  return FBS::Router::CreateCloseTransportRequestDirect(builder, id.c_str()).Union();
				  case BodyType::RtpObserver_AddProducerRequest:
					  return FBS::RtpObserver::CreateAddProducerRequestDirect(builder, id.c_str()).Union();
				  default:
					  return {};
			  }
		  });
	}

	// Everything after the announcement, down to the worker's exit.
	template<typename Host, typename Join>
	void RunSession(Host& host, Join join)
	{
		const auto* dump = host.Request(Method::WORKER_DUMP, "");

		REQUIRE(Error(dump) == "accepted");
		REQUIRE(dump->body_as_Worker_DumpResponse()->routerIds()->size() == 0u);
		REQUIRE(Error(host.Request(Method::WORKER_GET_RESOURCE_USAGE, "")) == "accepted");
		REQUIRE(
		  Error(host.Request(
		    Method::WORKER_UPDATE_SETTINGS,
		    "",
		    BodyType::Worker_UpdateSettingsRequest,
		    [](flatbuffers::FlatBufferBuilder& builder)
		    { return FBS::Worker::CreateUpdateSettingsRequestDirect(builder, "none").Union(); })) == "accepted");

		// A WebRTC server, lent to a router for one transport.
		const auto createServer = [&]()
		{
			return host.Request(
			  Method::WORKER_CREATE_WEBRTCSERVER,
			  "",
			  BodyType::Worker_CreateWebRtcServerRequest,
			  [](flatbuffers::FlatBufferBuilder& builder)
			  {
				  std::vector<flatbuffers::Offset<FBS::Transport::ListenInfo>> infos{ ListenInfo(builder, 25120u, 25149u) };

				  return FBS::Worker::CreateCreateWebRtcServerRequestDirect(builder, "ws1", &infos).Union();
			  });
		};

		REQUIRE(Error(createServer()) == "accepted");
		REQUIRE(
		  Error(createServer()) ==
		  "Error: a WebRtcServer with same webRtcServerId already exists [method:worker.createWebRtcServer]");
		REQUIRE(Error(workerTest::CreateRouter(host, "r1")) == "accepted");

		const auto* onServer = host.Request(
		  Method::ROUTER_CREATE_WEBRTCTRANSPORT_WITH_SERVER,
		  "r1",
		  BodyType::Router_CreateWebRtcTransportRequest,
		  [](flatbuffers::FlatBufferBuilder& builder) { return WebRtcOnServerRequest(builder, "wt", "ws1"); });

		REQUIRE(Error(onServer) == "accepted");
		REQUIRE(onServer->body_as_WebRtcTransport_DumpResponse());

		// Closing the server closes its transport in the router.
		REQUIRE(
		  Error(ById(host, Method::WORKER_CLOSE_WEBRTCSERVER, "", BodyType::Worker_CloseWebRtcServerRequest, "ws1")) ==
		  "accepted");
		REQUIRE(host.Request(Method::ROUTER_DUMP, "r1")->body_as_Router_DumpResponse()->transportIds()->size() == 0u);
		REQUIRE(host.Request(Method::WORKER_DUMP, "")->body_as_Worker_DumpResponse()->webRtcServerIds()->size() == 0u);

		// Plain transports: media in (comedia) and out (connected to a UDP
		// receiver of the check).
		kindTest::UdpPeer sender;
		kindTest::UdpPeer receiver;

		const auto* in = workerTest::CreatePlain(host, "r1", "in", true);

		REQUIRE(Error(in) == "accepted");

		const uint16_t inPort = kindTest::LocalPort(in->body_as_PlainTransport_DumpResponse()->tuple());

		REQUIRE(Error(workerTest::CreatePlain(host, "r1", "out")) == "accepted");
		REQUIRE(Error(workerTest::ConnectPlain(host, "out", receiver.port)) == "accepted");
		REQUIRE(
		  Error(workerTest::Produce(
		    host, "in", "mic", FBS::RtpParameters::MediaKind::AUDIO, workerTest::Opus(1111u), 100u, 9991u)) == "accepted");
		REQUIRE(
		  Error(workerTest::Consume(
		    host, "out", "c1", "mic", FBS::RtpParameters::MediaKind::AUDIO, workerTest::Opus(5555u), 9991u)) == "accepted");

		REQUIRE(
		  Error(host.Request(
		    Method::ROUTER_CREATE_AUDIOLEVELOBSERVER,
		    "r1",
		    BodyType::Router_CreateAudioLevelObserverRequest,
		    [](flatbuffers::FlatBufferBuilder& builder) { return AudioLevelRequest(builder, "alo", 250u); })) ==
		  "accepted");
		REQUIRE(
		  Error(ById(host, Method::RTPOBSERVER_ADD_PRODUCER, "alo", BodyType::RtpObserver_AddProducerRequest, "mic")) ==
		  "accepted");

		// Media through the worker: every packet forwarded as the consumer's
		// SSRC, and its level reported by the observer.
		//
		// The observer reports an interval only when that interval holds 10
		// packets or more. Packets paced by sleeps would need the sleeps to
		// keep time for that, which a busy machine does not grant: stretched,
		// they spread the packets so thin that no interval gets 10. So the
		// packets go in bursts of 25 without a pause. A tick of the observer
		// may fall inside a burst, but one side of it still holds 13 or more;
		// only when no report came within a while (a burst held back across
		// two ticks) does another burst follow, a bounded number of times.
		constexpr uint16_t Burst{ 25u };
		constexpr uint16_t MaxBursts{ 10u };
		uint16_t sent{ 0u };
		size_t forwarded{ 0u };
		// RTCP of the consumer's stream (under RTCP mux) is not counted.
		const auto isRtp = [](const kindTest::Bytes& bytes) { return bytes.size() > 12u && (bytes[1] & 0x7Fu) == 100u; };
		const auto receiveForwarded = [&]()
		{
			while (auto bytes = receiver.Receive())
			{
				if (isRtp(bytes.value()))
				{
					REQUIRE(kindTest::SsrcOf(bytes.value()) == 5555u);
					++forwarded;
				}
			}
		};
		const FBS::Notification::Notification* volumes{ nullptr };

		while (!volumes && sent < Burst * MaxBursts)
		{
			for (uint16_t i{ 0u }; i < Burst; ++i)
			{
				sender.SendTo(inPort, AudioRtp(++sent, 30u));
			}

			volumes = host.WaitNotification(Event::AUDIOLEVELOBSERVER_VOLUMES, std::chrono::seconds(1));

			receiveForwarded();
		}

		REQUIRE(volumes);

		// The last ones may still be on their way through the worker process,
		// which a busy machine may hold back for a while (bounded wait).
		helpers::WaitUntil(
		  [&]()
		  {
			  receiveForwarded();

			  return forwarded >= sent;
		  });

		REQUIRE(forwarded == sent);
		REQUIRE(volumes->handler_id()->str() == "alo");
		REQUIRE(volumes->body_as_AudioLevelObserver_VolumesNotification()->volumes()->Get(0)->volume() == -30);

		const auto* stats = host.Request(Method::TRANSPORT_GET_STATS, "in");

		REQUIRE(Error(stats) == "accepted");
		REQUIRE(stats->body_as_PlainTransport_GetStatsResponse()->base()->rtpBytesReceived() > 0u);

		REQUIRE(Error(host.Request(Method::PRODUCER_PAUSE, "mic")) == "accepted");
		REQUIRE(host.WaitNotification(Event::CONSUMER_PRODUCER_PAUSE));
		REQUIRE(Error(host.Request(Method::PRODUCER_RESUME, "mic")) == "accepted");
		REQUIRE(host.WaitNotification(Event::CONSUMER_PRODUCER_RESUME));

		// Closing the producer's transport closes the consumer on the other.
		REQUIRE(
		  Error(ById(host, Method::ROUTER_CLOSE_TRANSPORT, "r1", BodyType::Router_CloseTransportRequest, "in")) ==
		  "accepted");
		REQUIRE(host.WaitNotification(Event::CONSUMER_PRODUCER_CLOSE));

		const auto* routerDump = host.Request(Method::ROUTER_DUMP, "r1")->body_as_Router_DumpResponse();

		REQUIRE(routerDump->mapConsumerIdProducerId()->size() == 0u);
		REQUIRE(routerDump->mapProducerIdObserverIds()->size() == 0u);
		REQUIRE(
		  Error(ById(host, Method::WORKER_CLOSE_ROUTER, "", BodyType::Worker_CloseRouterRequest, "r1")) == "accepted");
		REQUIRE(Error(host.Request(Method::TRANSPORT_DUMP, "out")).rfind("NotFoundError", 0) == 0);

		host.Notify(Event::WORKER_CLOSE, "");

		REQUIRE(join() == 0);
	}
} // namespace

TEST_CASE("Worker session with media in fd mode", "[worker][lib][session]")
{
	workerTest::ProcessHost host({ "--logLevel=none" });

	const auto* running = host.WaitNotification(Event::WORKER_RUNNING);

	REQUIRE(running);
	REQUIRE(running->handler_id()->str() == std::to_string(host.GetPid()));

	RunSession(host, [&]() { return host.Wait(); });
}

TEST_CASE("Worker session with media in callback mode", "[worker][session]")
{
	workerTest::ThreadHost host({ "--logLevel=none" });

	REQUIRE(host.WaitNotification(Event::WORKER_RUNNING));

	RunSession(host, [&]() { return host.Join(); });
}
