// ffmpeg as an outside RTP peer of two pairs of plain transports: an ffmpeg
// sender's VP8 and Opus enter one plain transport per medium, the router
// forwards them to consumers on two more plain transports, and an ffmpeg
// receiver decodes what those send. Hidden ("[.transport-ffmpeg]"): CTest
// runs it in a fresh network namespace (test/run-in-netns.sh).
// Ports: the transports 23000-23099, the ffmpeg ends 23100-23119.

#include "DepLibUV.hpp"
#include "RTC/TestTransportKindHelpers.hpp"
#include "peers/FfmpegClipChecks.hpp"
#include "peers/FfmpegPeer.hpp"
#include <catch2/catch_test_macros.hpp>
#include <uv.h>

using namespace kindTest;
using prodconsTest::Event;

namespace
{
	constexpr uint16_t ReceiverVideoPort{ 23100u };
	constexpr uint16_t ReceiverAudioPort{ 23102u };
	constexpr uint16_t SenderVideoPort{ 23110u };
	constexpr uint16_t SenderAudioPort{ 23112u };

	struct Variant
	{
		const char* name;
		bool comedia;
		bool rtcpMux;
		bool srtp;
	};

	struct Medium
	{
		bool video;
		const char* in;
		const char* out;
		uint16_t senderPort;
		uint16_t receiverPort;
	};

	const Medium Media[]{
		{ true, "videoIn", "videoOut", SenderVideoPort, ReceiverVideoPort },
		{ false, "audioIn", "audioOut", SenderAudioPort, ReceiverAudioPort },
	};

	void Pump()
	{
		uv_run(DepLibUV::GetLoop(), UV_RUN_NOWAIT);
	}

	uint16_t RtcpPortOf(Worker& worker, const std::string& id)
	{
		const auto* dump = worker.PlainDump(id);

		return dump->rtcp_tuple() ? LocalPort(dump->rtcp_tuple()) : LocalPort(dump->tuple());
	}

	void ForwardClip(const Variant& variant)
	{
		INFO(variant.name);

		Worker worker;
		PlainSpec inSpec;
		PlainSpec outSpec;

		inSpec.rtcpMux    = variant.rtcpMux;
		inSpec.comedia    = variant.comedia;
		inSpec.enableSrtp = variant.srtp;
		outSpec.rtcpMux   = variant.rtcpMux;
		outSpec.enableSrtp = variant.srtp;

		if (variant.srtp)
		{
			inSpec.srtpCryptoSuite  = 2u;
			outSpec.srtpCryptoSuite = 2u;
		}

		const std::string senderKey = variant.srtp ? peers::FfmpegPeer::RandomSrtpKey() : "";
		std::vector<peers::SdpMedia> sdpMedia;
		peers::ClipOptions clip;

		clip.seconds = 2.0;
		clip.srtpKey = senderKey;

		for (const auto& medium : Media)
		{
			worker.AddPlain(medium.in, inSpec);
			worker.AddPlain(medium.out, outSpec);

			const std::optional<SrtpSpec> senderSrtp =
			  variant.srtp ? std::optional<SrtpSpec>(SrtpSpec{ 2u, senderKey }) : std::nullopt;
			const auto* outConnect = worker.PlainConnect(
			  medium.out,
			  "127.0.0.1",
			  medium.receiverPort,
			  variant.rtcpMux ? std::nullopt : std::optional<uint16_t>(medium.receiverPort + 1u),
			  // The receiver's key does not matter to the worker: it only sends.
			  senderSrtp);

			REQUIRE(outConnect->accepted());

			std::string receiverKey;

			if (variant.srtp)
			{
				receiverKey = outConnect->body_as_PlainTransport_ConnectResponse()->srtp_parameters()->key_base64()->str();
			}

			REQUIRE(worker
			          .PlainConnect(
			            medium.in,
			            variant.comedia ? std::nullopt : std::optional<std::string>("127.0.0.1"),
			            variant.comedia ? std::nullopt : std::optional<uint16_t>(medium.senderPort),
			            variant.comedia || variant.rtcpMux ? std::nullopt
			                                               : std::optional<uint16_t>(medium.senderPort + 1u),
			            senderSrtp)
			          ->accepted());

			sdpMedia.push_back({ medium.video, medium.receiverPort, static_cast<uint8_t>(medium.video ? 101u : 100u), receiverKey });

			auto& target     = medium.video ? clip.video : clip.audio;
			const auto* dump = worker.PlainDump(medium.in);

			target.port      = LocalPort(dump->tuple());
			target.rtcpPort  = RtcpPortOf(worker, medium.in);
			target.localPort = medium.senderPort;
		}

		// The clip's streams, as the host would describe them.
		worker.Produce(
		  "videoIn",
		  "video",
		  FBS::RtpParameters::MediaKind::VIDEO,
		  { "", { { "video/VP8", clip.video.payloadType, 90000 } }, { { clip.video.ssrc } } },
		  { { clip.video.payloadType, 101u } },
		  clip.video.ssrc,
		  9992u);
		worker.Produce(
		  "audioIn",
		  "audio",
		  FBS::RtpParameters::MediaKind::AUDIO,
		  { "", { { "audio/opus", clip.audio.payloadType, 48000 } }, { { clip.audio.ssrc } } },
		  { { clip.audio.payloadType, 100u } },
		  clip.audio.ssrc,
		  9991u);

		auto videoConsume = prodconsTest::VideoConsumeSpec();

		// No RTX toward ffmpeg.
		videoConsume.rtpParameters.codecs.resize(1u);
		videoConsume.rtpParameters.encodings = { { 6666u } };

		worker.Consume("videoOut", "videoConsumer", "video", videoConsume, 9992u);
		worker.Consume("audioOut", "audioConsumer", "audio", prodconsTest::AudioConsumeSpec(), 9991u);

		peers::ReceiveStats stats;

		{
			auto receiver = peers::FfmpegReceiver::Start(peers::FfmpegPeer::ReceiverSdp(sdpMedia), 60000u, Pump);
			auto sender   = peers::FfmpegSender::Start(clip);
			const bool sent = sender->Wait(30000u, Pump);

			INFO(sender->Log());
			REQUIRE(sent);

			// Let the last packets through the worker before the receiver stops:
			// the worker's sockets and ffmpeg's read empty.
			auto ports = receiver->Ports();

			ports.push_back(clip.video.port);
			ports.push_back(clip.audio.port);
			REQUIRE(peers::WaitUdpQueuesDrained(ports, 10000u, Pump));

			stats = receiver->Finish(Pump);
		}

		peers::RequireWholeClip(stats);

		// The worker counted the media on both sides of the router.
		for (const auto& medium : Media)
		{
			INFO(medium.in);

			const auto* in = worker.Stats(medium.in);
			const uint64_t rtpReceived = in->rtpBytesReceived();

			REQUIRE(rtpReceived > 0u);

			const auto* out = worker.Stats(medium.out);

			REQUIRE(out->rtpBytesSent() > 0u);
			REQUIRE(out->bytesSent() >= out->rtpBytesSent());
			REQUIRE(rtpReceived > 0u);
		}

		if (variant.comedia)
		{
			REQUIRE(worker.shared->CountNotifications(Event::PLAINTRANSPORT_TUPLE) == 2u);
		}
	}
} // namespace

// ffmpeg sends RTCP from the port after its RTP port even when both go to one
// port, so a comedia transport under RTCP mux would learn the RTCP source
// when an RTCP packet comes first: comedia runs with RTCP apart here, RTCP
// mux with a connected transport. Each variant is a check of its own: the
// clip plays in real time, and apart they run side by side.
TEST_CASE("Plain transports forward an ffmpeg clip to an ffmpeg receiver: connected, RTCP apart", "[.transport-ffmpeg]")
{
	ForwardClip({ "connected, RTCP apart", false, false, false });
}

TEST_CASE("Plain transports forward an ffmpeg clip to an ffmpeg receiver: comedia, RTCP apart", "[.transport-ffmpeg]")
{
	ForwardClip({ "comedia, RTCP apart", true, false, false });
}

TEST_CASE("Plain transports forward an ffmpeg clip to an ffmpeg receiver: connected, RTCP-mux", "[.transport-ffmpeg]")
{
	ForwardClip({ "connected, RTCP-mux", false, true, false });
}

TEST_CASE(
  "Plain transports forward an ffmpeg clip to an ffmpeg receiver: comedia, RTCP apart, SRTP on both legs",
  "[.transport-ffmpeg]")
{
	ForwardClip({ "comedia, RTCP apart, SRTP on both legs", true, false, true });
}

TEST_CASE(
  "Plain transports forward an ffmpeg clip to an ffmpeg receiver: connected, RTCP-mux, SRTP on both legs",
  "[.transport-ffmpeg]")
{
	ForwardClip({ "connected, RTCP-mux, SRTP on both legs", false, true, true });
}
