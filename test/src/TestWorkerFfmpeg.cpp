// The ffmpeg media round trip through a worker process: an ffmpeg sender's
// VP8 and Opus enter comedia plain transports (RTCP apart, as ffmpeg sends
// RTCP from its next port) of a worker run by the launcher in fd mode, the
// router forwards them to consumers on plain transports connected to an
// ffmpeg receiver, which decodes the whole clip. Hidden
// ("[.worker-ffmpeg]"): CTest runs it in a fresh network namespace
// (test/run-in-netns.sh).
// Ports: transports 25000-25099, the ffmpeg ends 25100-25119.

#include "RTC/TestTransportKindHelpers.hpp"
#include "WorkerHostRequests.hpp"
#include "WorkerProcessHost.hpp"
#include "peers/FfmpegClipChecks.hpp"
#include "peers/FfmpegPeer.hpp"
#include <catch2/catch_test_macros.hpp>
#include <chrono>
#include <thread>

namespace
{
	using Method = FBS::Request::Method;
	using Event  = FBS::Notification::Event;
	using Kind   = FBS::RtpParameters::MediaKind;

	struct Medium
	{
		bool video;
		const char* in;
		const char* out;
		uint16_t senderPort;
		uint16_t receiverPort;
	};

	const Medium Media[]{
		{ true, "videoIn", "videoOut", 25110u, 25100u },
		{ false, "audioIn", "audioOut", 25112u, 25102u },
	};
} // namespace

TEST_CASE("Worker process forwards an ffmpeg clip to an ffmpeg receiver", "[.worker-ffmpeg]")
{
	workerTest::ProcessHost host({ "--logLevel=warn" });

	REQUIRE(host.WaitNotification(Event::WORKER_RUNNING));
	REQUIRE(workerTest::CreateRouter(host, "r")->accepted());

	peers::ClipOptions clip;
	std::vector<peers::SdpMedia> sdpMedia;

	clip.seconds = 2.0;

	for (const auto& medium : Media)
	{
		const auto* in = workerTest::CreatePlain(host, "r", medium.in, /*comedia*/ true, /*rtcpMux*/ false);

		REQUIRE(in->accepted());
		REQUIRE(workerTest::CreatePlain(host, "r", medium.out, false, false)->accepted());
		REQUIRE(
		  workerTest::ConnectPlain(host, medium.out, medium.receiverPort, static_cast<uint16_t>(medium.receiverPort + 1u))
		    ->accepted());

		const auto* dump = in->body_as_PlainTransport_DumpResponse();
		auto& target     = medium.video ? clip.video : clip.audio;

		target.port      = kindTest::LocalPort(dump->tuple());
		target.rtcpPort  = kindTest::LocalPort(dump->rtcp_tuple());
		target.localPort = medium.senderPort;

		sdpMedia.push_back({ medium.video, medium.receiverPort, static_cast<uint8_t>(medium.video ? 101u : 100u), "" });
	}

	REQUIRE(workerTest::Produce(
	          host,
	          "videoIn",
	          "video",
	          Kind::VIDEO,
	          { "", { { "video/VP8", clip.video.payloadType, 90000u } }, { { clip.video.ssrc } } },
	          101u,
	          9992u)
	          ->accepted());
	REQUIRE(workerTest::Produce(
	          host,
	          "audioIn",
	          "audio",
	          Kind::AUDIO,
	          { "", { { "audio/opus", clip.audio.payloadType, 48000u } }, { { clip.audio.ssrc } } },
	          100u,
	          9991u)
	          ->accepted());
	REQUIRE(workerTest::Consume(
	          host, "videoOut", "videoConsumer", "video", Kind::VIDEO, { "", { { "video/VP8", 101u, 90000u } }, { { 6666u } } }, 9992u)
	          ->accepted());
	REQUIRE(workerTest::Consume(
	          host, "audioOut", "audioConsumer", "audio", Kind::AUDIO, { "", { { "audio/opus", 100u, 48000u } }, { { 5555u } } }, 9991u)
	          ->accepted());

	peers::ReceiveStats stats;

	{
		auto receiver   = peers::FfmpegReceiver::Start(peers::FfmpegPeer::ReceiverSdp(sdpMedia), 60000u);
		auto sender     = peers::FfmpegSender::Start(clip);
		const bool sent = sender->Wait(30000u);

		INFO(sender->Log());
		REQUIRE(sent);

		// Let the last packets through the worker before the receiver stops:
		// the worker's sockets and ffmpeg's read empty.
		auto ports = receiver->Ports();

		ports.push_back(clip.video.port);
		ports.push_back(clip.audio.port);
		REQUIRE(peers::WaitUdpQueuesDrained(ports, 10000u));

		stats = receiver->Finish();
	}

	peers::RequireWholeClip(stats);

	// Comedia learnt both senders; the worker counted what it received.
	for (const auto& medium : Media)
	{
		const auto* response = host.Request(Method::TRANSPORT_GET_STATS, medium.in);

		REQUIRE(response->body_as_PlainTransport_GetStatsResponse()->base()->rtpBytesReceived() > 0u);
	}

	host.Notify(Event::WORKER_CLOSE, "");

	REQUIRE(host.Wait() == 0);
}
