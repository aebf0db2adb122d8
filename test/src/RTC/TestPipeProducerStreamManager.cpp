/*
 * Checks a stream manager that runs several mapped SSRCs side by side, without picking a current
 * one among them. Sections build a manager with createManager, signal transport or pause events to
 * it, push one reusable packet through process and compare the returned result, while key frame
 * requests are read from the mock listener. Catch2 runs the scenario from the top for each
 * section, so listener records and packet state do not leak between sections. Within a section the
 * order of calls matters, because packet and listener keep what earlier steps did to them.
 */
#include "Logger.hpp"
#include "RTC/PipeProducerStreamManager.hpp"
#include "RTC/RTP/Packet.hpp"
#include "Settings.hpp"
#include "mocks/MockShared.hpp"
#include "mocks/RTC/MockPayloadDescriptorHandler.hpp"
#include "mocks/RTC/MockProducerStreamManagerListener.hpp"
#include "mocks/RTC/StreamManagerFixture.hpp"
#include "testHelpers.hpp"
#include <catch2/catch_test_macros.hpp>
#include <catch2/matchers/catch_matchers_string.hpp>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

using RtpPacketProcessResult = RTC::ProducerStreamManager::RtpPacketProcessResult;
using Type                   = RtpPacketProcessResult::Type;

namespace
{
	constexpr uint32_t MappedSsrc0{ 1000u };
	constexpr uint32_t MappedSsrc1{ 2000u };
	constexpr uint32_t MappedSsrc2{ 3000u };
} // namespace

SCENARIO("PipeProducerStreamManager", "[rtp][producerstreammanager][pipe]")
{
	mocks::MockShared shared([]() { return uint64_t{ 1000000u }; });
	mocks::MockProducerStreamManagerListener listener;
	uint8_t buffer[1500]{};
	// One packet serves all calls of a section: a payload handler, marker or length set on it
	// stays until it is changed again.
	auto packet = mocks::createPacket(buffer, sizeof(buffer), MappedSsrc0, 0u, 0u);

	// The encodings carry nothing but an SSRC. The manager gets plain pointers to listener and
	// shared, which are declared earlier in the scenario and so outlive it.
	auto createManager = [&](const std::vector<uint32_t>& ssrcs, bool keyFrameSupported, RTC::Media::Kind kind)
	{
		std::vector<RTC::RtpEncodingParameters> encodings;

		for (const auto ssrc : ssrcs)
		{
			RTC::RtpEncodingParameters encoding;

			encoding.ssrc = ssrc;
			encodings.push_back(encoding);
		}

		return std::make_unique<RTC::PipeProducerStreamManager>(
		  encodings, RTC::ConsumerTypes::VideoLayers{}, nullptr, kind, keyFrameSupported, &listener, &shared);
	};

	// Only the SSRC and the sequence number are rewritten here; the rest of the packet is as the
	// previous step left it.
	auto process = [&](RTC::ProducerStreamManager& manager, uint32_t ssrc, uint16_t seq)
	{
		packet->SetSsrc(ssrc);
		packet->SetSequenceNumber(seq);

		return manager.ProcessRtpPacket(packet.get(), false, 0u, 0u);
	};

	const std::vector<uint32_t> threeSsrcs{ MappedSsrc0, MappedSsrc1, MappedSsrc2 };

	SECTION("every stream waits for its own key frame and syncs on its own")
	{
		auto manager = createManager(threeSsrcs, true, RTC::Media::Kind::VIDEO);

		manager->OnTransportConnected();

		// One request per stream, in encoding order.
		REQUIRE(listener.keyFrameRequestedSsrcs == threeSsrcs);

		for (const auto ssrc : threeSsrcs)
		{
			REQUIRE(process(*manager, ssrc, 1u).type == Type::BUFFER);
		}

		// The handler stays attached to the shared packet, so it has to be replaced below before a
		// delta packet can be sent.
		mocks::MockPayloadDescriptorHandler::Attach(packet.get(), { .isKeyFrame = true });

		auto result = process(*manager, MappedSsrc1, 50u);

		REQUIRE(result.type == Type::FORWARD);
		REQUIRE(result.isSyncPacket);
		// The sync value is the number just before the sync packet: 50 gives 49.
		REQUIRE(result.syncSeqValue == 49u);
		// This stream buffered packet 1 while it waited, so the caller is told to send what was
		// held back. The section without key frame support buffers nothing and expects false.
		REQUIRE(result.sendBufferedPackets);
		REQUIRE(result.tsOffset == 0u);

		mocks::MockPayloadDescriptorHandler::Attach(packet.get(), { .isKeyFrame = false });

		// The synced stream flows; the others still wait.
		result = process(*manager, MappedSsrc1, 51u);

		REQUIRE(result.type == Type::FORWARD);
		REQUIRE_FALSE(result.isSyncPacket);
		REQUIRE(process(*manager, MappedSsrc0, 2u).type == Type::BUFFER);
		REQUIRE(process(*manager, MappedSsrc2, 2u).type == Type::BUFFER);
	}

	SECTION("without key-frame information the first packet of each stream is its sync packet")
	{
		auto manager = createManager({ MappedSsrc0, MappedSsrc1 }, false, RTC::Media::Kind::VIDEO);

		manager->OnTransportConnected();

		auto result = process(*manager, MappedSsrc0, 100u);

		REQUIRE(result.type == Type::FORWARD);
		REQUIRE(result.isSyncPacket);
		REQUIRE(result.syncSeqValue == 99u);
		REQUIRE_FALSE(result.sendBufferedPackets);

		result = process(*manager, MappedSsrc1, 200u);

		REQUIRE(result.isSyncPacket);
		REQUIRE(result.syncSeqValue == 199u);

		// The sync mark is used up by the first packet of a stream, so the next one is forwarded
		// as an ordinary packet.
		REQUIRE_FALSE(process(*manager, MappedSsrc0, 101u).isSyncPacket);
		REQUIRE_FALSE(process(*manager, MappedSsrc1, 201u).isSyncPacket);
	}

	SECTION("disconnection and pause end every pending sync, resumption restarts them")
	{
		auto manager = createManager({ MappedSsrc0, MappedSsrc1 }, true, RTC::Media::Kind::VIDEO);

		manager->OnTransportConnected();
		// Connecting made both streams wait for a key frame. Disconnecting has to clear that wait,
		// or the packets below would come back as BUFFER.
		manager->OnTransportDisconnected();

		for (const auto ssrc : { MappedSsrc0, MappedSsrc1 })
		{
			const auto result = process(*manager, ssrc, 1u);

			REQUIRE(result.type == Type::FORWARD);
			REQUIRE_FALSE(result.isSyncPacket);
		}

		// The connect above already recorded two requests; without clearing, the comparison after
		// the resumption would see four SSRCs.
		listener.ClearRecords();
		manager->OnResumed();

		REQUIRE(listener.keyFrameRequestedSsrcs == std::vector<uint32_t>{ MappedSsrc0, MappedSsrc1 });
		REQUIRE(process(*manager, MappedSsrc0, 2u).type == Type::BUFFER);
		REQUIRE(process(*manager, MappedSsrc1, 2u).type == Type::BUFFER);

		manager->OnPaused();

		REQUIRE_FALSE(process(*manager, MappedSsrc0, 3u).isSyncPacket);
		REQUIRE(process(*manager, MappedSsrc0, 3u).type == Type::FORWARD);

		// Resuming while the flags are still set asks again all the same.
		manager->OnResumed();
		// Cleared between the two resumptions, so the count of 2 (one for each stream) belongs to
		// the second one alone.
		listener.ClearRecords();
		manager->OnResumed();

		REQUIRE(listener.KeyFrameRequestCount() == 2u);
	}

	SECTION("key frames are asked for video streams of an active consumer only")
	{
		listener.active = false;

		auto inactive = createManager(threeSsrcs, true, RTC::Media::Kind::VIDEO);

		inactive->OnTransportConnected();

		REQUIRE(listener.KeyFrameRequestCount() == 0u);
		REQUIRE_FALSE(inactive->IsActive());

		// Flipping the listener's flag is enough: the manager reads it when asked and keeps no
		// copy from construction or connection.
		listener.active = true;

		REQUIRE(inactive->IsActive());

		// The listener is active by now, so only the audio kind can be what holds these requests
		// back.
		auto audio = createManager({ MappedSsrc0 }, false, RTC::Media::Kind::AUDIO);

		audio->OnTransportConnected();
		audio->RequestKeyFrame();

		REQUIRE(listener.KeyFrameRequestCount() == 0u);

		// Asked directly (a receiver's PLI), every video stream is asked.
		inactive->RequestKeyFrameForCurrentSpatialLayer();

		REQUIRE(listener.keyFrameRequestedSsrcs == threeSsrcs);
	}

	SECTION("media-less packets are dropped, the marker is the packet's own")
	{
		// Without key frame support the first packet is forwarded at once, so a DROP further down
		// can only come from the missing media.
		auto manager = createManager({ MappedSsrc0 }, false, RTC::Media::Kind::VIDEO);

		manager->OnTransportConnected();

		packet->SetMarker(true);

		auto result = process(*manager, MappedSsrc0, 1u);

		REQUIRE(result.type == Type::FORWARD);
		REQUIRE(result.marker);

		packet->SetMarker(false);

		REQUIRE_FALSE(process(*manager, MappedSsrc0, 2u).marker);

		packet->SetPayloadLength(0u);

		REQUIRE(process(*manager, MappedSsrc0, 3u).type == Type::DROP);

		// Padding makes the packet longer but is not media, so a packet of 4 padding bytes is
		// dropped like an empty one.
		packet->SetPaddingLength(4u);

		REQUIRE(process(*manager, MappedSsrc0, 4u).type == Type::DROP);
	}

	SECTION("a packet of an SSRC the consume request did not name is dropped with a warning")
	{
		auto manager = createManager({ MappedSsrc0 }, true, RTC::Media::Kind::VIDEO);

		manager->OnTransportConnected();

		// The settings are global to the test binary. They are put back before the first REQUIRE
		// that follows, because a failing REQUIRE throws and would leave the changed log level to
		// later tests.
		const auto savedLevel = Settings::configuration.logLevel;
		const auto savedTags  = Settings::configuration.logTags;

		Settings::configuration.logLevel     = LogLevel::LOG_WARN;
		Settings::configuration.logTags.rtp = true;

		// The capture spans only the one call, so the text checked below comes from handling this
		// packet.
		helpers::OutputCapture capture(STDERR_FILENO);
		const auto result = process(*manager, 4444u, 7u);
		const std::string output = capture.Stop();

		Settings::configuration.logLevel = savedLevel;
		Settings::configuration.logTags  = savedTags;

		// This differs from the plain DROP that media-less packets of a known stream get.
		REQUIRE(result.type == Type::SILENT_DROP);
		REQUIRE_THAT(output, Catch::Matchers::ContainsSubstring("unknown mapped SSRC"));
		REQUIRE_THAT(output, Catch::Matchers::ContainsSubstring("ssrc:4444"));

		// The known stream is untouched: still waiting for its key frame.
		REQUIRE(process(*manager, MappedSsrc0, 8u).type == Type::BUFFER);
	}

	SECTION("no part in bandwidth estimation and no layers")
	{
		auto manager = createManager(threeSsrcs, true, RTC::Media::Kind::VIDEO);
		RTC::ConsumerTypes::VideoLayers newTargetLayers;

		// Even with its bitrate managed from outside, the manager claims none: the calls below
		// return 0 or false whatever bitrate they are offered.
		manager->externallyManagedBitrate = true;

		REQUIRE_FALSE(manager->RecalculateTargetLayers(newTargetLayers));
		REQUIRE(manager->IncreaseLayer(1000000u, false, 0.0f, 1000000u) == 0u);
		REQUIRE(manager->GetDesiredBitrate(1000000u) == 0u);
		REQUIRE(manager->GetTargetLayers() == RTC::ConsumerTypes::VideoLayers{});
		REQUIRE(manager->GetCurrentSpatialLayer() == -1);
		REQUIRE(manager->GetCurrentTemporalLayer() == -1);
		REQUIRE(manager->GetProducerCurrentRtpStream() == nullptr);
		REQUIRE(manager->GetProducerTargetRtpStream() == nullptr);
		// There is no current stream to compare with, so the answer is true although both stream
		// getters above return null.
		REQUIRE(manager->IsPacketForCurrentStream(packet.get()));
	}
}
