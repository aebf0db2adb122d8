// The ffmpeg peer proven without the worker: ffmpeg sender -> UdpRelay ->
// ffmpeg receiver on 127.0.0.1. Hidden ("[.ffmpeg]"): CTest runs it in a
// fresh network namespace (test/run-in-netns.sh). Ports: 22000-22049.
#include "peers/FfmpegPeer.hpp"
#include "peers/UdpRelay.hpp"
#include <catch2/catch_test_macros.hpp>
#include <string>
#include <vector>

using namespace peers;

namespace
{
	// Relay ports (RTP, then RTCP on the next one) and receiver ports.
	constexpr uint16_t RelayVideoPort{ 22000 };
	constexpr uint16_t RelayAudioPort{ 22002 };
	constexpr uint16_t ReceiverVideoPort{ 22010 };
	constexpr uint16_t ReceiverAudioPort{ 22012 };

	std::vector<UdpRelay::Leg> RelayLegs()
	{
		return {
			{ RelayVideoPort, { ReceiverVideoPort } },
			{ RelayVideoPort + 1, { ReceiverVideoPort + 1 } },
			{ RelayAudioPort, { ReceiverAudioPort } },
			{ RelayAudioPort + 1, { ReceiverAudioPort + 1 } },
		};
	}

	// Source ports of the sender when a variant fixes them.
	constexpr uint16_t SenderVideoPort{ 22020 };
	constexpr uint16_t SenderAudioPort{ 22022 };

	ClipOptions Clip(const std::string& srtpKey)
	{
		ClipOptions clip;

		clip.video.port = RelayVideoPort;
		clip.audio.port = RelayAudioPort;
		clip.seconds    = 2.0;
		clip.srtpKey    = srtpKey;

		return clip;
	}

	// Every process of the peers must be gone once their objects are.
	void RequireAllGone(const std::vector<ProcessId>& ids)
	{
		REQUIRE(!ids.empty());

		for (const auto& id : ids)
		{
			INFO("pid " << id.pid);
			REQUIRE_FALSE(IsAlive(id));
		}
	}

	struct Variant
	{
		const char* name;
		bool srtp;
		// RTCP on the RTP port, from fixed source ports.
		bool rtcpMux;
	};

	void CrossRelay(const Variant& variant)
	{
		const std::string key = variant.srtp ? FfmpegPeer::RandomSrtpKey() : "";
		const std::string sdp = FfmpegPeer::ReceiverSdp({
		  { true, ReceiverVideoPort, 96, key },
		  { false, ReceiverAudioPort, 111, key },
		});
		auto clip = Clip(key);

		if (variant.rtcpMux)
		{
			clip.video.rtcpPort  = clip.video.port;
			clip.audio.rtcpPort  = clip.audio.port;
			clip.video.localPort = SenderVideoPort;
			clip.audio.localPort = SenderAudioPort;
		}

		std::vector<ProcessId> processes;
		ReceiveStats stats;
		UdpRelay relay(RelayLegs());

		INFO(variant.name);

		{
			auto receiver = FfmpegReceiver::Start(sdp);
			auto sender   = FfmpegSender::Start(clip);

			processes.push_back(receiver->Process().TrackDescendants().front());
			processes.push_back(sender->Process().TrackDescendants().front());

			const bool sent = sender->Wait(30000);

			INFO(sender->Log());
			REQUIRE(sent);

			// The relay's sockets and the receiver's read empty before it stops.
			auto ports = receiver->Ports();

			ports.push_back(clip.video.port);
			ports.push_back(clip.audio.port);
			REQUIRE(WaitUdpQueuesDrained(ports, 10000u));

			stats = receiver->Finish();
		}

		RequireAllGone(processes);

		INFO(stats.log);
		REQUIRE(stats.finished);
		REQUIRE(stats.decodeErrors.empty());

		// 2 s at 25 fps; the receiver listened before the first packet, so the
		// first key frame is there and every frame decodes.
		REQUIRE(stats.video.present);
		REQUIRE(stats.video.framesDecoded >= 49);
		REQUIRE(stats.video.framesDecoded <= 51);
		REQUIRE(stats.video.width == 320);
		REQUIRE(stats.video.height == 240);

		// 2 s of 48 kHz audio in 20 ms Opus frames, give or take one frame.
		REQUIRE(stats.audio.present);
		REQUIRE(stats.audio.samplesDecoded >= 96000 - 960);
		REQUIRE(stats.audio.samplesDecoded <= 96000 + 2 * 960);

		// The relay forwarded every datagram it got, and at least every packet
		// the receiver read went through it.
		const auto video = relay.Stats(0);
		const auto audio = relay.Stats(2);

		REQUIRE(video.packetsOut == video.packetsIn);
		REQUIRE(video.sendErrors == 0);
		REQUIRE(video.packetsIn >= stats.video.packetsRead);
		REQUIRE(audio.packetsOut == audio.packetsIn);
		REQUIRE(audio.packetsIn >= stats.audio.packetsRead);

		if (variant.rtcpMux)
		{
			// Nothing on the RTCP ports, RTP from the given source ports (what a
			// comedia peer learns).
			REQUIRE(relay.Stats(1).packetsIn == 0);
			REQUIRE(relay.Stats(3).packetsIn == 0);
			REQUIRE(video.lastSourcePort == SenderVideoPort);
			REQUIRE(audio.lastSourcePort == SenderAudioPort);
		}
		else
		{
			// Sender reports crossed the RTCP legs.
			REQUIRE(relay.Stats(1).packetsIn > 0);
			REQUIRE(relay.Stats(3).packetsIn > 0);
		}
	}
} // namespace

// Each variant is a check of its own: the clip plays in real time, and
// apart they run side by side.
TEST_CASE("ffmpeg clip crosses a plain UDP relay and decodes whole: plain RTP", "[.ffmpeg]")
{
	CrossRelay({ "plain RTP", false, false });
}

TEST_CASE("ffmpeg clip crosses a plain UDP relay and decodes whole: SRTP", "[.ffmpeg]")
{
	CrossRelay({ "SRTP", true, false });
}

TEST_CASE("ffmpeg clip crosses a plain UDP relay and decodes whole: RTCP-mux", "[.ffmpeg]")
{
	CrossRelay({ "RTCP-mux", false, true });
}

// The harness must see a broken leg: SRTP under the wrong key decodes
// nothing (and a receiver with nothing to decode still ends cleanly).
TEST_CASE("ffmpeg receiver with the wrong SRTP key decodes nothing", "[.ffmpeg]")
{
	const std::string sdp = FfmpegPeer::ReceiverSdp({
	  { true, ReceiverVideoPort, 96, FfmpegPeer::RandomSrtpKey() },
	});
	UdpRelay relay({ { RelayVideoPort, { ReceiverVideoPort } }, { RelayVideoPort + 1, { ReceiverVideoPort + 1 } } });
	auto receiver = FfmpegReceiver::Start(sdp);
	auto clip     = Clip(FfmpegPeer::RandomSrtpKey());

	clip.audio.port = 0;
	clip.seconds    = 1.0;

	REQUIRE(FfmpegPeer::SendClip(clip));

	const auto stats = receiver->Finish();

	INFO(stats.log);
	REQUIRE(relay.Stats(0).packetsOut > 20);
	REQUIRE(stats.video.framesDecoded == 0);
}
