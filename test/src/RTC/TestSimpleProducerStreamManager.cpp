/*
 * Drives a producer stream manager that has a single encoding, using a mock listener, a mock codec
 * context and one reusable packet. The usual order is to hand over the stream, connect the
 * transport and then process packets. Decisions are read from the result of each processed packet,
 * and key-frame requests and score reports from what the listener recorded. The manager, the
 * stream and the packet share one SSRC, which ties them together.
 */
#include "RTC/RTP/Packet.hpp"
#include "RTC/SimpleProducerStreamManager.hpp"
#include "mocks/MockShared.hpp"
#include "mocks/RTC/MockEncodingContext.hpp"
#include "mocks/RTC/MockPayloadDescriptorHandler.hpp"
#include "mocks/RTC/MockProducerStreamManagerListener.hpp"
#include "mocks/RTC/StreamManagerFixture.hpp"
#include <catch2/catch_test_macros.hpp>
#include <memory>
#include <optional>
#include <vector>

using RtpPacketProcessResult = RTC::ProducerStreamManager::RtpPacketProcessResult;
using Type                   = RtpPacketProcessResult::Type;

namespace
{
	constexpr uint32_t MappedSsrc{ 1234567890u };

	std::vector<RTC::RtpEncodingParameters> oneEncoding()
	{
		RTC::RtpEncodingParameters encoding;

		encoding.ssrc = MappedSsrc;

		return { encoding };
	}
} // namespace

SCENARIO("SimpleProducerStreamManager", "[rtp][producerstreammanager][simple]")
{
	// The clock stands still, since no test assigns it; bitrates are therefore read at the same
	// instant at which the packets were fed.
	uint64_t nowMs{ 1000000u };
	mocks::MockShared shared([&nowMs]() { return nowMs; });
	mocks::MockRtpStreamRecvListener streamListener;
	mocks::MockProducerStreamManagerListener listener;
	uint8_t buffer[1500]{};
	auto packet = mocks::createPacket(buffer, sizeof(buffer), MappedSsrc, 0u, 0u);

	// Builds a manager on the shared listener. The context is moved into it, and leaving it out
	// gives a manager without codec context.
	auto createManager =
	  [&](bool keyFrameSupported, RTC::Media::Kind kind, std::unique_ptr<mocks::MockEncodingContext> context = nullptr)
	{
		return std::make_unique<RTC::SimpleProducerStreamManager>(
		  oneEncoding(), RTC::ConsumerTypes::VideoLayers{}, std::move(context), kind, keyFrameSupported, &listener, &shared);
	};

	// Changes the sequence number of the shared packet and nothing else, so a payload length,
	// marker or handler set by a test stays in force for later calls until it is replaced.
	auto process = [&](RTC::ProducerStreamManager& manager, uint16_t seq)
	{
		packet->SetSequenceNumber(seq);

		return manager.ProcessRtpPacket(packet.get(), false, 0u, 0u);
	};

	auto stream = mocks::createRtpStreamRecv(&streamListener, &shared, MappedSsrc);

	SECTION("the sync packet after a connection")
	{
		// keyFrameSupported, handler on the packet (none, delta, key frame),
		// and what the first packet after the connection gets.
		struct Case
		{
			bool keyFrameSupported;
			// Empty means no handler on the packet at all, which differs from a handler that
			// reports a delta frame.
			std::optional<bool> isKeyFrame;
			Type type;
			// Compared for forwarded packets alone; in the BUFFER rows the value is not looked at.
			bool sendBufferedPackets;
		};

		const std::vector<Case> cases{
			{ true, std::nullopt, Type::BUFFER, false },
			{ true, false, Type::BUFFER, false },
			{ true, true, Type::FORWARD, true },
			// Without key-frame information the first packet syncs, and there is
			// nothing held back to send after it.
			{ false, std::nullopt, Type::FORWARD, false },
			{ false, false, Type::FORWARD, false },
			{ false, true, Type::FORWARD, true },
		};

		for (const auto& c : cases)
		{
			CAPTURE(c.keyFrameSupported, c.isKeyFrame);

			// A fresh manager per row, because once synced a manager would treat the next row's
			// packet as a plain one.
			auto manager = createManager(c.keyFrameSupported, RTC::Media::Kind::VIDEO);

			manager->ProducerRtpStream(stream.get(), MappedSsrc);
			manager->OnTransportConnected();

			// The packet outlives the row, so the handler of the previous row has to come off
			// first.
			packet->SetPayloadDescriptorHandler(nullptr);

			// Asks whether a value is present, not whether it is true: a delta frame also gets a
			// handler.
			if (c.isKeyFrame)
			{
				mocks::MockPayloadDescriptorHandler::Attach(packet.get(), { .isKeyFrame = *c.isKeyFrame });
			}

			auto result = process(*manager, 100u);

			REQUIRE(result.type == c.type);

			if (c.type == Type::FORWARD)
			{
				REQUIRE(result.isSyncPacket);
				// One less than the packet's own number, 100 - 1, so that a sequence manager
				// synced with it takes 100 as the next input.
				REQUIRE(result.syncSeqValue == 99u);
				REQUIRE(result.sendBufferedPackets == c.sendBufferedPackets);
				REQUIRE(result.tsOffset == 0u);

				// Synced: the next packet is a plain one, key frame or not.
				result = process(*manager, 101u);

				REQUIRE(result.type == Type::FORWARD);
				REQUIRE_FALSE(result.isSyncPacket);
				REQUIRE_FALSE(result.sendBufferedPackets);
			}
		}
	}

	SECTION("a sync packet at sequence number 0 syncs after 65535")
	{
		auto manager = createManager(false, RTC::Media::Kind::AUDIO);

		manager->ProducerRtpStream(stream.get(), MappedSsrc);
		manager->OnTransportConnected();

		const auto result = process(*manager, 0u);

		REQUIRE(result.isSyncPacket);
		// 0 - 1 wraps around in 16 bits, giving 65535.
		REQUIRE(result.syncSeqValue == 65535u);
	}

	SECTION("packets without media, or refused by the codec, are dropped and leave the sync pending")
	{
		auto manager = createManager(false, RTC::Media::Kind::AUDIO, std::make_unique<mocks::MockEncodingContext>(1u, 1u));

		manager->ProducerRtpStream(stream.get(), MappedSsrc);
		manager->OnTransportConnected();

		packet->SetPayloadLength(0u);

		REQUIRE(process(*manager, 1u).type == Type::DROP);

		packet->SetPayloadLength(0u);
		// Now the packet has padding but still no payload, which counts as having no media.
		packet->SetPaddingLength(8u);

		REQUIRE(process(*manager, 2u).type == Type::DROP);

		// The codec refuses it (say an Opus DTX packet the consumer ignores).
		packet->SetPayloadLength(40u);
		// The pointer is kept to read the call count and to change the handler's answer further
		// down.
		auto* handler = mocks::MockPayloadDescriptorHandler::Attach(packet.get(), { .processResult = false });

		REQUIRE(process(*manager, 3u).type == Type::DROP);
		REQUIRE(handler->processCount == 1u);

		handler->options.processResult = true;

		const auto result = process(*manager, 4u);

		REQUIRE(result.type == Type::FORWARD);
		REQUIRE(result.isSyncPacket);
		// The sync value follows the first packet forwarded, 4 - 1 = 3, and not the first one
		// seen; the three dropped packets leave no trace in it.
		REQUIRE(result.syncSeqValue == 3u);
	}

	SECTION("the marker is the packet's own unless the codec changes it")
	{
		auto manager = createManager(false, RTC::Media::Kind::VIDEO, std::make_unique<mocks::MockEncodingContext>(1u, 1u));

		packet->SetMarker(true);

		// No stream and no connection are set up here; the marker is filled in the result
		// regardless of them.
		REQUIRE(process(*manager, 1u).marker == true);

		packet->SetMarker(false);

		REQUIRE(process(*manager, 2u).marker == false);

		mocks::MockPayloadDescriptorHandler::Attach(packet.get(), { .marker = true });

		// The packet's own marker is still false, so true can come from the codec alone.
		REQUIRE(process(*manager, 3u).marker == true);

		// Without a context the codec is not asked.
		auto noContext = createManager(false, RTC::Media::Kind::VIDEO);

		// The handler that answers true is still attached; a false result shows that it was not
		// consulted.
		REQUIRE(process(*noContext, 4u).marker == false);
	}

	SECTION("key-frame requests")
	{
		SECTION("connecting or resuming an active video consumer asks once for the mapped SSRC")
		{
			auto manager = createManager(true, RTC::Media::Kind::VIDEO);

			manager->ProducerRtpStream(stream.get(), MappedSsrc);
			manager->OnTransportConnected();

			REQUIRE(listener.keyFrameRequestedSsrcs == std::vector<uint32_t>{ MappedSsrc });

			manager->OnPaused();
			manager->OnResumed();

			// The second entry comes from resuming; pausing adds none of its own.
			REQUIRE(listener.keyFrameRequestedSsrcs == std::vector<uint32_t>{ MappedSsrc, MappedSsrc });

			// Resumption requires a new sync.
			REQUIRE(process(*manager, 1u).type == Type::BUFFER);

			manager->RequestKeyFrameForCurrentSpatialLayer();
			manager->RequestKeyFrameForTargetSpatialLayer();

			// Two requests from before plus one for each of the two explicit calls.
			REQUIRE(listener.KeyFrameRequestCount() == 4u);
		}

		SECTION("nothing without an active listener, without a stream, or for audio")
		{
			listener.active = false;

			auto inactive = createManager(true, RTC::Media::Kind::VIDEO);

			inactive->ProducerRtpStream(stream.get(), MappedSsrc);
			inactive->OnTransportConnected();

			// Switched on again before the next two managers, so that their silence is due to the
			// absent stream and to the audio kind, not to the listener.
			listener.active = true;

			auto noStream = createManager(true, RTC::Media::Kind::VIDEO);

			noStream->OnTransportConnected();

			auto audio = createManager(false, RTC::Media::Kind::AUDIO);

			audio->ProducerRtpStream(stream.get(), MappedSsrc);
			audio->OnTransportConnected();
			// Even an explicit request is ignored for audio.
			audio->RequestKeyFrame();

			REQUIRE(listener.KeyFrameRequestCount() == 0u);

			// The inactive one still waits for its sync.
			REQUIRE(process(*inactive, 1u).type == Type::BUFFER);
		}

		SECTION("a manager without consumable encodings asks for nothing and does not crash")
		{
			// With an empty encoding list there is no mapped SSRC a request could name, although
			// the kind, the stream and the listener would all allow one.
			RTC::SimpleProducerStreamManager manager(
			  {}, RTC::ConsumerTypes::VideoLayers{}, nullptr, RTC::Media::Kind::VIDEO, true, &listener, &shared);

			manager.ProducerRtpStream(stream.get(), MappedSsrc);
			manager.OnTransportConnected();
			manager.RequestKeyFrame();

			REQUIRE(listener.KeyFrameRequestCount() == 0u);
		}
	}

	SECTION("producer stream events")
	{
		auto manager = createManager(true, RTC::Media::Kind::VIDEO);

		REQUIRE(manager->GetProducerCurrentRtpStream() == nullptr);
		REQUIRE_FALSE(manager->IsActive());

		// Unlike the plain hand-over used in the other sections, announcing the stream as new is
		// checked here to report a score once.
		manager->ProducerNewRtpStream(stream.get(), MappedSsrc);

		REQUIRE(listener.scoreCount == 1u);
		REQUIRE(manager->GetProducerCurrentRtpStream() == stream.get());
		REQUIRE(manager->GetProducerTargetRtpStream() == stream.get());
		REQUIRE(manager->IsActive());

		// A stream without inactivity check is usable even at score 0.
		stream->ResetScore(0u, false);

		REQUIRE(manager->IsActive());

		// A usable stream is not enough: the manager is active just while its listener is too.
		listener.active = false;

		REQUIRE_FALSE(manager->IsActive());

		// Nothing to choose: the layers never change.
		RTC::ConsumerTypes::VideoLayers layers{ 3, 3 };

		// Asking for layers 3 and 3 reports no change, and the target layers keep their default
		// value.
		REQUIRE_FALSE(manager->RecalculateTargetLayers(layers));
		REQUIRE(manager->GetTargetLayers() == RTC::ConsumerTypes::VideoLayers{});
		REQUIRE(manager->GetCurrentSpatialLayer() == 0);
		REQUIRE(manager->GetCurrentTemporalLayer() == 0);
		REQUIRE(manager->IsPacketForCurrentStream(packet.get()));
	}

	SECTION("bitrate")
	{
		auto manager = createManager(true, RTC::Media::Kind::VIDEO);

		manager->ProducerRtpStream(stream.get(), MappedSsrc);

		// Catch2 runs the scenario from the top for each inner section, so the manager is new each
		// time and a flag set in one section does not reach the next.
		SECTION("the bitrate operations require externally managed bitrate")
		{
			REQUIRE_THROWS(manager->IncreaseLayer(1000000u, false, 0.0f, nowMs));
			REQUIRE_THROWS(manager->ApplyLayers(0u));
			REQUIRE_THROWS(manager->GetDesiredBitrate(nowMs));
		}

		SECTION("IncreaseLayer and ApplyLayers require video")
		{
			auto audio = createManager(false, RTC::Media::Kind::AUDIO);

			// With the flag set, the two exceptions below can come from the audio kind alone.
			audio->externallyManagedBitrate = true;

			REQUIRE_THROWS(audio->IncreaseLayer(1000000u, false, 0.0f, nowMs));
			REQUIRE_THROWS(audio->ApplyLayers(0u));
			// Reading the desired bitrate does not throw for audio; it gives 0.
			REQUIRE(audio->GetDesiredBitrate(nowMs) == 0u);
		}

		SECTION("the stream's bitrate is granted once per pass, capped at the offer")
		{
			manager->externallyManagedBitrate = true;
			manager->OnTransportConnected();

			const uint32_t expected = mocks::feedRtpStreamRecv(stream.get(), packet.get(), 100u);

			// Pins the fed bitrate to a nonzero number; with 0 the comparisons that follow would
			// prove little.
			REQUIRE(expected == 16640u);
			REQUIRE(stream->GetBitrate(nowMs) == expected);
			REQUIRE(manager->GetDesiredBitrate(nowMs) == expected);

			// An offer of 16641 is granted 16640: no more than the stream uses.
			REQUIRE(manager->IncreaseLayer(expected + 1u, false, 0.0f, nowMs) == expected);
			// The second call of the same pass gets 0 however large the offer is.
			REQUIRE(manager->IncreaseLayer(1000000u, false, 0.0f, nowMs) == 0u);

			// Ends the pass, after which the bitrate can be granted again.
			manager->ApplyLayers(0u);

			// An offer below the stream's bitrate is taken whole, 16639, rather than refused.
			REQUIRE(manager->IncreaseLayer(expected - 1u, false, 0.0f, nowMs) == expected - 1u);

			manager->ApplyLayers(0u);

			// Loss is not considered: one stream, nothing to trade.
			REQUIRE(manager->IncreaseLayer(expected, true, 50.0f, nowMs) == expected);

			// An inactive consumer wants nothing.
			listener.active = false;

			// The stream still has its bitrate of 16640; the listener's state decides.
			REQUIRE(manager->GetDesiredBitrate(nowMs) == 0u);
		}
	}
}
