/*
 * Drives an SVC producer stream manager through its public calls and checks its forwarding
 * verdicts, its layer choices and the requests it sends to its listener. A rig ties the manager to
 * a mock encoding context, a recording listener, a stream with fixed bitrates per layer and a
 * clock that moves by hand. The sections feed it one reused packet with changing codec options,
 * fire transport, pause and score events, or run bitrate passes. In such a pass IncreaseLayer is
 * called until it grants nothing more, and ApplyLayers then turns the provisional layers into the
 * target layers. The current layers live in the context, so sections set them there to stand for
 * what is being forwarded.
 */
#include "RTC/RTP/Packet.hpp"
#include "RTC/SvcProducerStreamManager.hpp"
#include "mocks/MockShared.hpp"
#include "mocks/RTC/MockEncodingContext.hpp"
#include "mocks/RTC/MockPayloadDescriptorHandler.hpp"
#include "mocks/RTC/MockProducerStreamManagerListener.hpp"
#include "mocks/RTC/StreamManagerFixture.hpp"
#include <catch2/catch_test_macros.hpp>
#include <memory>
#include <vector>

using RtpPacketProcessResult = RTC::ProducerStreamManager::RtpPacketProcessResult;
using Type                   = RtpPacketProcessResult::Type;
using VideoLayers            = RTC::ConsumerTypes::VideoLayers;
using LayerBitrates          = mocks::FixedBitrateRtpStreamRecv::LayerBitrates;

namespace
{
	// Shared by the encoding, the stream and the packet, so that they match each other and
	// key-frame requests can be compared with it.
	constexpr uint32_t MappedSsrc{ 1234567890u };

	// One SVC manager, its context (still reachable by the check) and its
	// listener, on a clock the check moves.
	struct SvcRig
	{
		// Builds the manager without a stream. Sections that need one call AddStream, because
		// having no stream is a case of its own.
		SvcRig(
		  VideoLayers preferredLayers,
		  uint8_t spatialLayers,
		  uint8_t temporalLayers,
		  bool ksvc              = false,
		  bool keyFrameSupported = true)
		{
			RTC::RtpEncodingParameters encoding;

			encoding.ssrc = MappedSsrc;

			auto encodingContext = std::make_unique<mocks::MockEncodingContext>(spatialLayers, temporalLayers, ksvc);

			// Taken before the move below: afterwards the manager owns the context and the local
			// pointer is empty. The raw pointer is good for as long as the manager lives.
			this->context = encodingContext.get();
			this->manager = std::make_unique<RTC::SvcProducerStreamManager>(
			  std::vector<RTC::RtpEncodingParameters>{ encoding },
			  preferredLayers,
			  std::move(encodingContext),
			  RTC::Media::Kind::VIDEO,
			  keyFrameSupported,
			  &this->listener,
			  &this->shared);
			// The packet works on the rig's own buffer and is reused by each Process call, so the
			// buffer has to outlive it.
			this->packet = mocks::createPacket(this->buffer, sizeof(this->buffer), MappedSsrc, 0u, 1000u);
		}

		// The rig keeps ownership and the manager gets a raw pointer. The returned pointer lets a
		// section change the bitrates or the score later, behind the manager's back.
		mocks::FixedBitrateRtpStreamRecv* AddStream(const LayerBitrates& layerBitrates)
		{
			this->stream = std::make_unique<mocks::FixedBitrateRtpStreamRecv>(
			  &this->streamListener, &this->shared, MappedSsrc, "", layerBitrates);
			this->manager->ProducerRtpStream(this->stream.get(), MappedSsrc);

			return this->stream.get();
		}

		// Rewrites the sequence number and the codec options of the one shared packet. Whatever
		// else a section changed on it, such as the payload length, carries over to the next call.
		RtpPacketProcessResult Process(uint16_t seq, const mocks::MockPayloadDescriptorHandler::Options& options)
		{
			this->packet->SetSequenceNumber(seq);
			mocks::MockPayloadDescriptorHandler::Attach(this->packet.get(), options);

			return this->manager->ProcessRtpPacket(this->packet.get(), false, 90000u, 0u);
		}

		// Runs one distribution pass as a transport does and returns what it
		// granted.
		uint32_t Allocate(uint32_t bitrate, uint64_t activeMs = 0u)
		{
			uint32_t used{ 0u };

			// Offers only what is left. With 500000 and layers of 100000, 200000 and 400000, two
			// steps are granted, the 200000 left cannot pay for the third, and 300000 is returned.
			// The subtraction cannot wrap as long as a step never exceeds its offer.
			while (const uint32_t step = this->manager->IncreaseLayer(bitrate - used, false, 0.0f, this->nowMs))
			{
				used += step;

				// The budget is spent to the last bit, so the pass ends here instead of asking
				// again with an offer of 0.
				if (used == bitrate)
				{
					break;
				}
			}

			// Runs even when nothing was granted, since that is how a pass without any step takes
			// the target layers away.
			this->manager->ApplyLayers(activeMs);

			return used;
		}

		// Declaration order matters: members are destroyed in reverse, so the manager goes before
		// the stream, the listener and the shared object whose addresses it was given.
		uint64_t nowMs{ 1000000u };
		// Reads the clock through the rig at each call, so a section moves time just by adding to
		// nowMs. The captured pointer also means that a rig must stay where it was built.
		mocks::MockShared shared{ [this]() { return this->nowMs; } };
		mocks::MockRtpStreamRecvListener streamListener;
		mocks::MockProducerStreamManagerListener listener;
		mocks::MockEncodingContext* context{ nullptr };
		std::unique_ptr<mocks::FixedBitrateRtpStreamRecv> stream;
		std::unique_ptr<RTC::SvcProducerStreamManager> manager;
		uint8_t buffer[1500]{};
		std::unique_ptr<RTC::RTP::Packet> packet;
	};

	// Rows are spatial layers, columns temporal ones, and each number is that layer's own share.
	// The rows add up to 200000, 400000 and 800000, together 1400000, which the bitrate sections
	// rely on.
	const LayerBitrates ThreeByThree{
		{ 100000u, 50000u, 50000u },
		{ 200000u, 100000u, 100000u },
		{ 400000u, 200000u, 200000u },
	};
} // namespace

// Catch2 runs the body again from the top for each innermost section, so a rig declared in an
// outer section is fresh for each inner one.
SCENARIO("SvcProducerStreamManager", "[rtp][producerstreammanager][svc]")
{
	SECTION("forwarding decisions")
	{
		// keyFrameSupported false: an SVC stream still waits for a key frame.
		SvcRig rig({ 2, 2 }, 3u, 3u, false, /*keyFrameSupported*/ false);

		// Attached before any connection event: without a stream the manager would choose no
		// layers when the transport connects.
		rig.AddStream(ThreeByThree);

		SECTION("without target layers every packet is dropped")
		{
			// Even a key frame does not get through, because the target layers start unset.
			REQUIRE(rig.Process(1u, { .isKeyFrame = true }).type == Type::DROP);

			// A target with only one half set still counts as none: spatial 0 with temporal -1
			// keeps dropping.
			rig.manager->UpdateTargetLayers(0, -1);

			REQUIRE(rig.Process(2u, { .isKeyFrame = true }).type == Type::DROP);
		}

		SECTION("after connecting, packets wait for a key frame which then syncs the output")
		{
			// Does two things at once: it picks layers from the preferred ones and arms the sync,
			// which is why the delta frame below is buffered rather than dropped.
			rig.manager->OnTransportConnected();

			REQUIRE(rig.manager->GetTargetLayers() == VideoLayers{ 2, 2 });
			REQUIRE(rig.Process(1u, { .isKeyFrame = false }).type == Type::BUFFER);

			auto result = rig.Process(100u, { .isKeyFrame = true });

			REQUIRE(result.type == Type::FORWARD);
			REQUIRE(result.isSyncPacket);
			// One less than the key frame's own number, 100 - 1 = 99, so the key frame is the
			// first packet after the sync point.
			REQUIRE(result.syncSeqValue == 99u);
			REQUIRE(result.shouldSyncEncodingContext);
			REQUIRE(result.sendBufferedPackets);
			REQUIRE(result.tsOffset == 0u);
			REQUIRE(rig.context->syncRequiredCount == 1u);

			result = rig.Process(101u, { .isKeyFrame = false });

			REQUIRE(result.type == Type::FORWARD);
			REQUIRE_FALSE(result.isSyncPacket);
			REQUIRE_FALSE(result.sendBufferedPackets);
			REQUIRE(result.tsOffset == 0u);

			// Connecting again re-arms the sync.
			rig.manager->OnTransportConnected();

			REQUIRE(rig.Process(102u, { .isKeyFrame = false }).type == Type::BUFFER);
			REQUIRE(rig.Process(103u, { .isKeyFrame = true }).isSyncPacket);
		}

		SECTION("packets without media or refused by the codec are dropped")
		{
			rig.manager->UpdateTargetLayers(1, 1);

			rig.packet->SetPayloadLength(0u);

			REQUIRE(rig.Process(1u, { .isKeyFrame = true }).type == Type::DROP);

			// Restored because the packet is reused. With the length still 0, the next drop would
			// not show that the codec's refusal is the cause.
			rig.packet->SetPayloadLength(40u);

			REQUIRE(rig.Process(2u, { .processResult = false }).type == Type::DROP);
		}

		SECTION("a sync key frame the codec refuses leaves the sync pending")
		{
			rig.manager->OnTransportConnected();

			auto result = rig.Process(10u, { .isKeyFrame = true, .processResult = false });

			REQUIRE(result.type == Type::DROP);
			// A refused packet must carry no sync marks, or the output would be aligned to a frame
			// that is never sent.
			REQUIRE_FALSE(result.isSyncPacket);
			REQUIRE_FALSE(result.sendBufferedPackets);

			// Still waiting: a delta frame is held back, the next key frame syncs.
			REQUIRE(rig.Process(11u, { .isKeyFrame = false }).type == Type::BUFFER);

			result = rig.Process(12u, { .isKeyFrame = true });

			REQUIRE(result.type == Type::FORWARD);
			REQUIRE(result.isSyncPacket);
			// Taken from the key frame that was accepted, 12 - 1 = 11, not from the refused one at
			// 10.
			REQUIRE(result.syncSeqValue == 11u);
		}

		SECTION("a change of the context's current layers is reported, the codec's marker is sent")
		{
			rig.manager->UpdateTargetLayers(1, 1);

			auto result = rig.Process(1u, { .isKeyFrame = true, .followLayers = true });

			// The current layers go from none to 0/0 with this first packet, which already counts
			// as a change.
			REQUIRE(result.temporalLayerChanged);
			REQUIRE(rig.manager->GetCurrentSpatialLayer() == 0);
			REQUIRE(rig.manager->GetCurrentTemporalLayer() == 0);

			result = rig.Process(2u, { .spatialLayer = 0u, .temporalLayer = 0u, .followLayers = true });

			REQUIRE_FALSE(result.temporalLayerChanged);

			result = rig.Process(3u, { .spatialLayer = 1u, .temporalLayer = 0u, .followLayers = true, .marker = true });

			// Only the spatial layer moved, 0 to 1 with temporal still 0, yet this flag is the one
			// raised. It covers a change of either layer, while spatialLayerSwitched stays false.
			REQUIRE(result.temporalLayerChanged);
			REQUIRE_FALSE(result.spatialLayerSwitched);
			REQUIRE(result.marker);
			REQUIRE(rig.manager->GetCurrentSpatialLayer() == 1);

			// Above the target: the codec cuts it.
			REQUIRE(rig.Process(4u, { .spatialLayer = 2u, .followLayers = true }).type == Type::DROP);
		}
	}

	SECTION("UpdateTargetLayers asks for a key frame when the new spatial layer needs one")
	{
		// One move from a current to a new spatial layer, where -1 means that nothing is being
		// forwarded yet.
		struct Case
		{
			bool ksvc;
			int16_t currentSpatialLayer;
			int16_t newSpatialLayer;
			bool keyFrameRequested;
		};

		// Full SVC carries lower spatial layers inside upper ones: only going
		// up needs a key frame. K-SVC needs one for any spatial change.
		const std::vector<Case> cases{
			{ false, -1, 0, true }, { false, 0, 1, true },  { false, 2, 1, false }, { false, 2, 0, false },
			{ false, 1, 1, false }, { true, -1, 0, true },  { true, 2, 0, true },   { true, 0, 2, true },
			{ true, 1, 1, false },
		};

		for (const auto& c : cases)
		{
			CAPTURE(c.ksvc, c.currentSpatialLayer, c.newSpatialLayer);

			SvcRig rig({ 2, 2 }, 3u, 3u, c.ksvc);

			// Set before the call below, because the need for a key frame is judged against the
			// layer being forwarded, not against the previous target.
			rig.context->SetCurrentSpatialLayer(c.currentSpatialLayer);
			rig.manager->UpdateTargetLayers(c.newSpatialLayer, 0);

			REQUIRE(rig.manager->GetTargetLayers() == VideoLayers{ c.newSpatialLayer, 0 });
			REQUIRE(rig.listener.KeyFrameRequestCount() == (c.keyFrameRequested ? 1u : 0u));
			// Gaining target layers is not reported to the listener, whereas losing them is, as
			// the next section checks.
			REQUIRE(rig.listener.layersChangedCount == 0u);

			if (c.keyFrameRequested)
			{
				REQUIRE(rig.listener.LastKeyFrameRequestedSsrc() == MappedSsrc);
			}
		}
	}

	SECTION("target and current layers and the stream getters")
	{
		SvcRig rig({ 2, 2 }, 3u, 3u);
		auto* stream = rig.AddStream(ThreeByThree);

		// Attaching a stream is not enough: one getter depends on the target layers, the other on
		// the context's current layers.
		REQUIRE(rig.manager->GetProducerTargetRtpStream() == nullptr);
		REQUIRE(rig.manager->GetProducerCurrentRtpStream() == nullptr);

		rig.manager->UpdateTargetLayers(1, 1);

		REQUIRE(rig.manager->GetProducerTargetRtpStream() == stream);
		REQUIRE(rig.manager->GetProducerCurrentRtpStream() == nullptr);

		rig.context->SetCurrentSpatialLayer(1);
		rig.context->SetCurrentTemporalLayer(1);

		REQUIRE(rig.manager->GetProducerCurrentRtpStream() == stream);

		// Clearing the target also resets the context's current layers to -1 and reports the
		// change once.
		rig.manager->UpdateTargetLayers(-1, -1);

		REQUIRE(rig.manager->GetTargetLayers() == VideoLayers{});
		REQUIRE(rig.manager->GetCurrentSpatialLayer() == -1);
		REQUIRE(rig.manager->GetCurrentTemporalLayer() == -1);
		REQUIRE(rig.listener.layersChangedCount == 1u);
		REQUIRE(rig.manager->IsPacketForCurrentStream(rig.packet.get()));

		// Every key-frame request names the single encoding's SSRC.
		rig.listener.ClearRecords();
		// Target and current layers are both -1 by now, and the three calls still send one request
		// each.
		rig.manager->RequestKeyFrame();
		rig.manager->RequestKeyFrameForTargetSpatialLayer();
		rig.manager->RequestKeyFrameForCurrentSpatialLayer();

		REQUIRE(rig.listener.keyFrameRequestedSsrcs == std::vector<uint32_t>(3u, MappedSsrc));
	}

	SECTION("transport, pause and producer stream events")
	{
		SvcRig rig({ 1, 1 }, 3u, 3u);

		SECTION("an inactive consumer or one without stream asks nothing on connection")
		{
			rig.manager->OnTransportConnected();

			REQUIRE_FALSE(rig.manager->IsActive());
			REQUIRE(rig.listener.KeyFrameRequestCount() == 0u);

			// The first half had no stream. From here there is one, so only the inactive listener
			// can keep the manager from asking.
			rig.listener.active = false;
			rig.AddStream(ThreeByThree);
			rig.manager->OnTransportConnected();

			REQUIRE_FALSE(rig.manager->IsActive());
			REQUIRE(rig.listener.KeyFrameRequestCount() == 0u);
			REQUIRE(rig.manager->GetTargetLayers() == VideoLayers{});
		}

		SECTION("connecting and resuming choose layers and ask for a key frame")
		{
			rig.AddStream(ThreeByThree);
			rig.manager->OnTransportConnected();

			REQUIRE(rig.manager->GetTargetLayers() == VideoLayers{ 1, 1 });
			REQUIRE(rig.listener.keyFrameRequestedSsrcs == std::vector<uint32_t>{ MappedSsrc });

			rig.manager->OnPaused();

			REQUIRE(rig.manager->GetTargetLayers() == VideoLayers{});
			REQUIRE(rig.listener.layersChangedCount == 1u);

			rig.manager->OnResumed();

			REQUIRE(rig.manager->GetTargetLayers() == VideoLayers{ 1, 1 });
			REQUIRE(rig.listener.KeyFrameRequestCount() == 2u);
			// No key frame has arrived since the transport connected, so after pause and resume a
			// delta frame is still held back.
			REQUIRE(rig.Process(1u, { .isKeyFrame = false }).type == Type::BUFFER);

			rig.manager->OnTransportDisconnected();

			REQUIRE(rig.manager->GetTargetLayers() == VideoLayers{});
			REQUIRE(rig.manager->GetCurrentSpatialLayer() == -1);
			// One report for the pause and one for the disconnection. The layers regained by
			// resuming in between add none.
			REQUIRE(rig.listener.layersChangedCount == 2u);
		}

		SECTION("a stream that dies takes the layers away, one that revives gives them back")
		{
			auto* stream = rig.AddStream(ThreeByThree);

			rig.manager->UpdateTargetLayers(1, 1);

			// Changed before the score event, because the manager works out the layers from the
			// stream while handling it. The two numbers passed below are the new score and the
			// previous one.
			stream->layerBitrates = { { 0u, 0u, 0u }, { 0u, 0u, 0u }, { 0u, 0u, 0u } };
			rig.manager->ProducerRtpStreamScore(stream, 0u, 7u);

			REQUIRE(rig.manager->GetTargetLayers() == VideoLayers{});
			REQUIRE(rig.listener.layersChangedCount == 1u);

			stream->layerBitrates = ThreeByThree;
			rig.manager->ProducerRtpStreamScore(stream, 7u, 0u);

			REQUIRE(rig.manager->GetTargetLayers() == VideoLayers{ 1, 1 });
		}

		SECTION("with externally managed bitrate only a dying or reviving stream asks for a distribution")
		{
			auto* stream = rig.AddStream(ThreeByThree);

			// From here the manager no longer picks layers itself. It asks the listener for a
			// distribution and waits for IncreaseLayer and ApplyLayers.
			rig.manager->externallyManagedBitrate = true;
			// From 7 to 5 the stream stays alive, so no new distribution is needed.
			rig.manager->ProducerRtpStreamScore(stream, 5u, 7u);

			REQUIRE(rig.listener.needBitrateChangeCount == 0u);

			rig.manager->ProducerRtpStreamScore(stream, 7u, 0u);

			REQUIRE(rig.listener.needBitrateChangeCount == 1u);
			// Only a request went out. The target stays unset because no distribution pass has
			// run.
			REQUIRE(rig.manager->GetTargetLayers() == VideoLayers{});

			// Nothing when the consumer is not active.
			rig.listener.active = false;
			rig.manager->ProducerRtpStreamScore(stream, 0u, 7u);

			REQUIRE(rig.listener.needBitrateChangeCount == 1u);
		}

		SECTION("a new producer stream replaces the old one and is reported")
		{
			rig.AddStream(ThreeByThree);

			mocks::FixedBitrateRtpStreamRecv newStream(
			  &rig.streamListener, &rig.shared, MappedSsrc, "", ThreeByThree);

			// Unlike the plain attachment done in AddStream, this call reports a score and chooses
			// target layers at once.
			rig.manager->ProducerNewRtpStream(&newStream, MappedSsrc);

			REQUIRE(rig.listener.scoreCount == 1u);
			REQUIRE(rig.manager->GetTargetLayers() == VideoLayers{ 1, 1 });
			REQUIRE(rig.manager->GetProducerTargetRtpStream() == &newStream);

			// Before the manager outlives the local stream.
			rig.manager->ProducerRtpStream(rig.stream.get(), MappedSsrc);
		}
	}

	SECTION("RecalculateTargetLayers picks the highest arriving layer up to the preferred one")
	{
		struct Case
		{
			VideoLayers preferredLayers;
			LayerBitrates layerBitrates;
			VideoLayers expected;
		};

		// A bitrate of 1 is enough for a layer to count as arriving. With preferred 1/1 and row 1
		// silent the choice falls to spatial 0 although row 2 arrives, since a layer above the
		// preferred one is taken only when nothing is found at or below it.
		const std::vector<Case> cases{
			{ { 2, 2 }, ThreeByThree, { 2, 2 } },
			{ { 1, 0 }, ThreeByThree, { 1, 0 } },
			// Temporal capped at the context's three temporal layers.
			{ { 0, 5 }, ThreeByThree, { 0, 2 } },
			// Layer 1 silent: skipped.
			{ { 1, 1 }, { { 1u, 1u, 1u }, { 0u, 0u, 0u }, { 1u, 1u, 1u } }, { 0, 1 } },
			{ { 2, 1 }, { { 1u, 1u, 1u }, { 0u, 0u, 0u }, { 1u, 1u, 1u } }, { 2, 1 } },
			// Nothing at or below the preferred layer: the lowest above it.
			{ { 0, 0 }, { { 0u, 0u, 0u }, { 0u, 0u, 0u }, { 1u, 1u, 1u } }, { 2, 0 } },
			// Nothing arrives: no layers.
			{ { 2, 2 }, { { 0u, 0u, 0u }, { 0u, 0u, 0u }, { 0u, 0u, 0u } }, { -1, -1 } },
		};

		for (const auto& c : cases)
		{
			CAPTURE(c.preferredLayers.spatial, c.preferredLayers.temporal);

			SvcRig rig(c.preferredLayers, 3u, 3u);

			rig.AddStream(c.layerBitrates);

			// Starts at 5/5, which no case expects, so a result that was never written would show
			// up.
			VideoLayers newTargetLayers{ 5, 5 };

			// The return value tells whether the result differs from the present target. That
			// target is unset in a fresh rig, so only the case that expects no layers returns
			// false.
			REQUIRE(rig.manager->RecalculateTargetLayers(newTargetLayers) == !(c.expected == VideoLayers{}));
			REQUIRE(newTargetLayers == c.expected);
		}

		SvcRig rig({ 2, 2 }, 3u, 3u);
		VideoLayers newTargetLayers{ 5, 5 };

		// No stream: nothing new to decide.
		REQUIRE_FALSE(rig.manager->RecalculateTargetLayers(newTargetLayers));
		// The output is cleared even though the call returns false.
		REQUIRE(newTargetLayers == VideoLayers{});

		// A stream with score 0 offers nothing.
		rig.AddStream(ThreeByThree)->ResetScore(0u, false);
		// Gives the manager a target to lose. The result is again no layers, but now it differs
		// from 1/1 and the call returns true.
		rig.manager->UpdateTargetLayers(1, 1);

		REQUIRE(rig.manager->RecalculateTargetLayers(newTargetLayers));
		REQUIRE(newTargetLayers == VideoLayers{});

		// A real stream that received nothing has no bitrate on any layer.
		auto empty = mocks::createRtpStreamRecv(&rig.streamListener, &rig.shared, MappedSsrc, 3u, 3u);

		rig.manager->ProducerRtpStream(empty.get(), MappedSsrc);

		REQUIRE(rig.manager->RecalculateTargetLayers(newTargetLayers));
		REQUIRE(newTargetLayers == VideoLayers{});

		// The local stream is declared after the rig and destroyed before it, so the manager must
		// be given back a stream that outlives it.
		rig.manager->ProducerRtpStream(rig.stream.get(), MappedSsrc);
	}

	SECTION("bitrate distribution")
	{
		SECTION("full SVC climbs one layer per step, each costing its own share")
		{
			SvcRig rig({ 2, 1 }, 3u, 3u);

			rig.AddStream(ThreeByThree);
			rig.manager->externallyManagedBitrate = true;

			std::vector<uint32_t> steps;

			// Offers the same large budget each time, so only the preferred layers end the climb.
			// The size check stops the loop if a step were granted forever.
			while (const uint32_t step = rig.manager->IncreaseLayer(10000000u, false, 0.0f, rig.nowMs))
			{
				steps.push_back(step);

				REQUIRE(steps.size() <= 10u);
			}

			// Temporal layers 0 and 1 of one spatial layer come before the next spatial layer. The
			// preferred temporal layer is 1, so the third column is never paid for.
			REQUIRE(steps == std::vector<uint32_t>{ 100000u, 50000u, 200000u, 100000u, 400000u, 200000u });

			rig.manager->ApplyLayers(0u);

			REQUIRE(rig.manager->GetTargetLayers() == VideoLayers{ 2, 1 });
			// The sum of the whole table, 200000 + 400000 + 800000. It includes temporal layer 2
			// although the preferred layers stop at 1, so it is more than the 1050000 granted
			// above.
			REQUIRE(rig.manager->GetDesiredBitrate(rig.nowMs) == 1400000u);
		}

		SECTION("K-SVC moving up a spatial layer costs the difference to the provisional one")
		{
			// With preferred temporal layer 0, each step after the first is a move up one spatial
			// layer.
			SvcRig rig({ 2, 0 }, 3u, 3u, /*ksvc*/ true);

			rig.AddStream(ThreeByThree);
			rig.manager->externallyManagedBitrate = true;

			std::vector<uint32_t> steps;

			while (const uint32_t step = rig.manager->IncreaseLayer(10000000u, false, 0.0f, rig.nowMs))
			{
				steps.push_back(step);

				REQUIRE(steps.size() <= 10u);
			}

			// Layer 0 base 100000; layer 1 base 200000 minus all of layer 0
			// (200000); layer 2 base 400000 minus all of layer 1 (400000): a
			// step that frees as much as it takes still costs 1.
			REQUIRE(steps == std::vector<uint32_t>{ 100000u, 1u, 1u });

			// Only one spatial layer is forwarded.
			REQUIRE(rig.manager->GetDesiredBitrate(rig.nowMs) == 800000u);
		}

		SECTION("a step never grants more than offered and needs the whole layer")
		{
			SvcRig rig({ 2, 2 }, 3u, 3u);

			rig.AddStream(ThreeByThree);

			// One bit per second short of the 100000 base layer. The failed step leaves no trace,
			// and the next call is offered the same layer again.
			REQUIRE(rig.manager->IncreaseLayer(99999u, false, 0.0f, rig.nowMs) == 0u);
			REQUIRE(rig.manager->IncreaseLayer(100000u, false, 0.0f, rig.nowMs) == 100000u);
		}

		SECTION("loss raises or lowers the budget")
		{
			struct Case
			{
				uint32_t offered;
				float lossPercentage;
				// The cost of the layer, but never more than was offered: 95000 at 1% loss pays
				// for the 100000 layer and 95000 is returned.
				uint32_t granted;
			};

			// The scaled offer is compared with the 100000 base layer. 92000 at 1% counts as 99360
			// and misses it. At 12.5%, 106000 counts as 99375 and misses, while 106667 counts as
			// just over 100000 and passes.
			const std::vector<Case> cases{
				// 1% loss: +8%, so 95000 counts as 102600.
				{ 95000u, 1.0f, 95000u },
				{ 92000u, 1.0f, 0u },
				// 5% loss: unchanged.
				{ 99999u, 5.0f, 0u },
				{ 100000u, 5.0f, 100000u },
				// 12.5% loss: -6.25%.
				{ 106000u, 12.5f, 0u },
				{ 106667u, 12.5f, 100000u },
				// 50% loss: -25%.
				{ 100000u, 50.0f, 0u },
			};

			for (const auto& c : cases)
			{
				CAPTURE(c.offered, c.lossPercentage);

				SvcRig rig({ 0, 0 }, 3u, 3u);

				rig.AddStream(ThreeByThree);

				REQUIRE(rig.manager->IncreaseLayer(c.offered, true, c.lossPercentage, rig.nowMs) == c.granted);
			}
		}

		SECTION("nothing without a stream, with score 0, or once the preferred layers are reached")
		{
			SvcRig rig({ 0, 0 }, 3u, 3u);

			REQUIRE(rig.manager->IncreaseLayer(1000000u, false, 0.0f, rig.nowMs) == 0u);
			REQUIRE(rig.manager->GetDesiredBitrate(rig.nowMs) == 0u);

			auto* stream = rig.AddStream(ThreeByThree);

			// The bitrates stay as they were, so the score alone makes the manager refuse.
			stream->ResetScore(0u, false);

			REQUIRE(rig.manager->IncreaseLayer(1000000u, false, 0.0f, rig.nowMs) == 0u);
			REQUIRE(rig.manager->GetDesiredBitrate(rig.nowMs) == 0u);

			stream->ResetScore(10u, false);

			REQUIRE(rig.manager->IncreaseLayer(1000000u, false, 0.0f, rig.nowMs) == 100000u);
			// The provisional layers already equal the preferred 0/0, so the pass has nothing left
			// to climb to.
			REQUIRE(rig.manager->IncreaseLayer(1000000u, false, 0.0f, rig.nowMs) == 0u);

			rig.manager->ApplyLayers(0u);

			REQUIRE(rig.manager->GetTargetLayers() == VideoLayers{ 0, 0 });
			// ApplyLayers closed the previous pass. A new one starts from no layers and charges
			// for the base layer again, although it is already the target.
			REQUIRE(rig.manager->IncreaseLayer(1000000u, false, 0.0f, rig.nowMs) == 100000u);
		}

		SECTION("a pass that grants nothing takes the target layers away")
		{
			SvcRig rig({ 2, 2 }, 3u, 3u);

			rig.AddStream(ThreeByThree);
			rig.manager->UpdateTargetLayers(2, 2);

			// 1000 cannot pay for the 100000 base layer, so ApplyLayers runs with no provisional
			// layers and clears the 2/2 target.
			REQUIRE(rig.Allocate(1000u) == 0u);
			REQUIRE(rig.manager->GetTargetLayers() == VideoLayers{});
		}

		SECTION("after a downgrade forced by bandwidth no higher layer for 10 s")
		{
			SvcRig rig({ 2, 0 }, 3u, 1u);

			// One temporal layer each keeps the sums simple: layers 0 and 1 cost 300000, all three
			// 700000.
			rig.AddStream({ { 100000u }, { 200000u }, { 400000u } });
			rig.manager->externallyManagedBitrate = true;

			REQUIRE(rig.Allocate(1000000u) == 700000u);
			REQUIRE(rig.manager->GetTargetLayers() == VideoLayers{ 2, 0 });

			// Layer 2 is being forwarded when the bandwidth drops.
			rig.context->SetCurrentSpatialLayer(2);

			// The target falls from 2 to 1, below the layer being forwarded, on a stream that was
			// active long enough. That starts the hold at the present clock value.
			REQUIRE(rig.Allocate(500000u, /*activeMs*/ 9001u) == 300000u);
			REQUIRE(rig.manager->GetTargetLayers() == VideoLayers{ 1, 0 });

			rig.context->SetCurrentSpatialLayer(1);
			rig.listener.ClearRecords();
			// One millisecond short of the 10 s.
			rig.nowMs += 9999u;

			// Neither a recalculation nor an allocation climbs above the layer
			// being forwarded.
			VideoLayers recalculated;

			REQUIRE_FALSE(rig.manager->RecalculateTargetLayers(recalculated));
			REQUIRE(recalculated == VideoLayers{ 1, 0 });

			rig.manager->MayChangeLayers(/*force*/ false);

			REQUIRE(rig.listener.needBitrateChangeCount == 0u);
			// The budget would cover all three layers, so the 300000 shows that the hold, not the
			// bandwidth, stops the climb.
			REQUIRE(rig.Allocate(1000000u) == 300000u);
			REQUIRE(rig.manager->GetTargetLayers() == VideoLayers{ 1, 0 });

			// Exactly 10000 ms since the downgrade: the hold is over at this value, not one later.
			rig.nowMs += 1u;

			REQUIRE(rig.manager->RecalculateTargetLayers(recalculated));
			REQUIRE(recalculated == VideoLayers{ 2, 0 });

			rig.manager->MayChangeLayers(/*force*/ false);

			REQUIRE(rig.listener.needBitrateChangeCount == 1u);
			REQUIRE(rig.Allocate(1000000u) == 700000u);
			REQUIRE(rig.manager->GetTargetLayers() == VideoLayers{ 2, 0 });
		}

		SECTION("a downgrade is not held against upgrades when it was short-lived, chosen, forgotten or none")
		{
			// Each case removes one condition for the hold and leaves the others as they would be
			// for a held downgrade.
			struct Case
			{
				uint64_t activeMs;
				// The preferred spatial layer in force while the target drops. It goes back to 2
				// before the final pass.
				int16_t preferredSpatialAfter;
				bool disconnect;
				// Forwarded when the target drops from 2 to 1.
				int16_t currentSpatialLayer;
			};

			// Stream active for only 8000 ms; preference went down; the
			// transport reconnected; the target fell back to the layer still
			// being forwarded (layer 2 was never reached), not below it.
			const std::vector<Case> cases{
				{ 8000u, 2, false, 2 },
				{ 9001u, 1, false, 2 },
				{ 9001u, 2, true, 2 },
				{ 9001u, 2, false, 1 },
			};

			for (const auto& c : cases)
			{
				CAPTURE(c.activeMs, c.preferredSpatialAfter, c.disconnect, c.currentSpatialLayer);

				SvcRig rig({ 2, 0 }, 3u, 1u);

				rig.AddStream({ { 100000u }, { 200000u }, { 400000u } });
				rig.manager->externallyManagedBitrate = true;
				rig.manager->UpdateTargetLayers(2, 0);
				rig.context->SetCurrentSpatialLayer(c.currentSpatialLayer);
				rig.manager->SetPreferredLayers({ c.preferredSpatialAfter, 0 });

				// Exactly the price of layers 0 and 1, 100000 + 200000, so each case ends at 1/0
				// whether the budget or the preference was the limit.
				rig.Allocate(300000u, c.activeMs);

				REQUIRE(rig.manager->GetTargetLayers() == VideoLayers{ 1, 0 });

				if (c.disconnect)
				{
					rig.manager->OnTransportDisconnected();
				}

				rig.manager->SetPreferredLayers({ 2, 0 });
				rig.context->SetCurrentSpatialLayer(1);
				// Well inside the 10 s, so if a hold had started the pass below would stop at
				// 300000.
				rig.nowMs += 1000u;

				REQUIRE(rig.Allocate(1000000u) == 700000u);
			}
		}
	}
}
