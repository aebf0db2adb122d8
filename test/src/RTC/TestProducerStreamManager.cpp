/*
 * Checks how the simple, simulcast, SVC and pipe stream managers forward, hold back or drop
 * packets, ask for key frames and take up bitrate. Rig builds one manager with its stream, clock
 * and recording listener, and traitsOf() supplies the numbers each kind is expected to yield, so
 * one scenario can run the same sections over the four kinds. Packets go in through
 * Rig::Process(), after OnTransportConnected(), and the sections read the returned result and the
 * listener's records. Further scenarios cover the value types, MayChangeLayers() on an SVC
 * manager, and the buffer that holds packets back until a key frame.
 */
#include "RTC/PipeProducerStreamManager.hpp"
#include "RTC/ProducerStreamManager.hpp"
#include "RTC/ProducerStreamManagerTargetLayerBuffer.hpp"
#include "RTC/RTP/Packet.hpp"
#include "RTC/RTP/SharedPacket.hpp"
#include "RTC/SimpleProducerStreamManager.hpp"
#include "RTC/SimulcastProducerStreamManager.hpp"
#include "RTC/SvcProducerStreamManager.hpp"
#include "mocks/MockShared.hpp"
#include "mocks/RTC/MockEncodingContext.hpp"
#include "mocks/RTC/MockPayloadDescriptorHandler.hpp"
#include "mocks/RTC/MockProducerStreamManagerListener.hpp"
#include "mocks/RTC/StreamManagerFixture.hpp"
#include <catch2/catch_test_macros.hpp>
#include <catch2/generators/catch_generators.hpp>
#include <memory>
#include <string>
#include <vector>

using RtpPacketProcessResult = RTC::ProducerStreamManager::RtpPacketProcessResult;
using VideoLayers            = RTC::ConsumerTypes::VideoLayers;
using Type                   = RtpPacketProcessResult::Type;

namespace
{
	// SSRC given to the encoding, the stream and the packets alike; key-frame requests are
	// expected to name it.
	constexpr uint32_t MappedSsrc{ 1000u };

	// Picks both the traits and the manager class in Rig. A new kind needs a case in each switch
	// and a place in the GENERATE list of the common scenario.
	enum class ManagerKind
	{
		SIMPLE,
		SIMULCAST,
		SVC,
		PIPE
	};

	// What differs between the manager kinds in the themes below.
	struct KindTraits
	{
		// Captured by the sections, so a failed check tells which kind it ran on.
		std::string name;
		VideoLayers preferredLayers;
		// Outer entries are spatial layers, inner ones temporal layers. Rig derives the layer
		// counts from the outer size and the first inner size, so neither may be empty.
		mocks::FixedBitrateRtpStreamRecv::LayerBitrates layerBitrates;
		// Sum of what an allocation with ample bitrate grants.
		uint32_t fullAllocation;
		// Target layers once that allocation is applied.
		VideoLayers appliedTargetLayers;
		// Expected spatialLayerSwitched of the first key frame forwarded after connecting; only
		// the simulcast manager reports a switch there.
		bool switchesOnFirstKeyFrame;
	};

	KindTraits traitsOf(ManagerKind kind)
	{
		switch (kind)
		{
			case ManagerKind::SIMPLE:
				return { "simple", {}, { { 100000u } }, 100000u, {}, false };

			// One stream of three temporal layers, all of them preferred.
			case ManagerKind::SIMULCAST:
				// The full grant is the sum of the three temporal layers: 100000 + 50000 + 50000 =
				// 200000.
				return { "simulcast", { 0, 2 }, { { 100000u, 50000u, 50000u } }, 200000u, { 0, 2 }, true };

			// Full SVC, two spatial by two temporal layers, all preferred: every
			// step costs the layer's own share.
			case ManagerKind::SVC:
				// The full grant adds up both spatial layers: (100000 + 50000) + (200000 + 100000)
				// = 450000.
				return { "svc", { 1, 1 }, { { 100000u, 50000u }, { 200000u, 100000u } }, 450000u, { 1, 1 }, false };

			case ManagerKind::PIPE:
				// The stream has a bitrate, yet the expected grant is 0: this manager takes no
				// part in layer allocation, and its target layers stay at the default.
				return { "pipe", {}, { { 100000u } }, 0u, {}, false };
		}

		// Reached only with a value outside the enumerators. The bitrates would then be empty, and
		// Rig could not read the first entry.
		return {};
	}

	// One manager of the given kind over one producer stream of mapped SSRC
	// 1000, video, with key-frame support, on a clock the check moves.
	struct Rig
	{
		// Creates the manager first, then the stream it is given, then the packet. The manager
		// keeps company with pointers to this object's listener and shared context, and the clock
		// lambda captures this, so a Rig must stay where it was built.
		explicit Rig(
		  ManagerKind kind,
		  bool listenerActive        = true,
		  RTC::Media::Kind mediaKind = RTC::Media::Kind::VIDEO,
		  bool useRtpInactivityCheck = false)
		  : traits(traitsOf(kind)), listener(listenerActive)
		{
			RTC::RtpEncodingParameters encoding;

			encoding.ssrc = MappedSsrc;

			const std::vector<RTC::RtpEncodingParameters> encodings{ encoding };
			// For SVC this gives 2 spatial and 2 temporal layers, for simulcast 1 and 3.
			const auto spatialLayers  = static_cast<uint8_t>(this->traits.layerBitrates.size());
			const auto temporalLayers = static_cast<uint8_t>(this->traits.layerBitrates.front().size());

			switch (kind)
			{
				case ManagerKind::SIMPLE:
					this->manager = std::make_unique<RTC::SimpleProducerStreamManager>(
					  encodings, this->traits.preferredLayers, nullptr, mediaKind, true, &this->listener, &this->shared);
					break;

				case ManagerKind::SIMULCAST:
					// The encoding context has one spatial layer because each simulcast stream
					// carries just one; the temporal count comes from the traits.
					this->manager = std::make_unique<RTC::SimulcastProducerStreamManager>(
					  encodings,
					  this->traits.preferredLayers,
					  std::make_unique<mocks::MockEncodingContext>(1u, temporalLayers),
					  mediaKind,
					  true,
					  &this->listener,
					  &this->shared);
					break;

				case ManagerKind::SVC:
					this->manager = std::make_unique<RTC::SvcProducerStreamManager>(
					  encodings,
					  this->traits.preferredLayers,
					  std::make_unique<mocks::MockEncodingContext>(spatialLayers, temporalLayers),
					  mediaKind,
					  true,
					  &this->listener,
					  &this->shared);
					break;

				case ManagerKind::PIPE:
					this->manager = std::make_unique<RTC::PipeProducerStreamManager>(
					  encodings, VideoLayers{}, nullptr, mediaKind, true, &this->listener, &this->shared);
					break;
			}

			this->stream = std::make_unique<mocks::FixedBitrateRtpStreamRecv>(
			  &this->streamListener, &this->shared, MappedSsrc, "", this->traits.layerBitrates, useRtpInactivityCheck);
			// The sections expect a manager that already knows its stream, so this is done here
			// and not left to them.
			this->manager->ProducerRtpStream(this->stream.get(), MappedSsrc);

			this->packet = mocks::createPacket(this->buffer, sizeof(this->buffer), MappedSsrc, 100u, 1000u);
		}

		// Reuses the one packet: only the sequence number and the payload descriptor are replaced.
		// Payload and padding lengths set by a section therefore stay in force for the next call.
		RtpPacketProcessResult Process(uint16_t seq, bool isKeyFrame)
		{
			this->packet->SetSequenceNumber(seq);
			mocks::MockPayloadDescriptorHandler::Attach(this->packet.get(), { .isKeyFrame = isKeyFrame });

			return this->manager->ProcessRtpPacket(this->packet.get(), /*lastSentMarker*/ true, 90000u, 0u);
		}

		KindTraits traits;
		// Declared before the shared context, whose clock reads it.
		uint64_t nowMs{ 1000000u };
		mocks::MockShared shared{ [this]() { return this->nowMs; } };
		mocks::MockRtpStreamRecvListener streamListener;
		mocks::MockProducerStreamManagerListener listener;
		std::unique_ptr<mocks::FixedBitrateRtpStreamRecv> stream;
		// Declared after the listener, the shared context and the stream, so it is destroyed
		// before them. The packet likewise goes before the buffer it lies in.
		std::unique_ptr<RTC::ProducerStreamManager> manager;
		uint8_t buffer[1500]{};
		std::unique_ptr<RTC::RTP::Packet> packet;
	};
} // namespace

SCENARIO("ProducerStreamManager value types", "[rtp][producerstreammanager]")
{
	SECTION("VideoLayers default to no layer and compare as a pair")
	{
		const VideoLayers layers;

		// -1 stands for no layer, since 0 is a valid layer index.
		REQUIRE(layers.spatial == -1);
		REQUIRE(layers.temporal == -1);
		REQUIRE(VideoLayers{ 0, 1 } == VideoLayers{ 0, 1 });
		// Each unequal pair differs in one half only, so a comparison that ignored either half
		// would fail here.
		REQUIRE_FALSE(VideoLayers{ 0, 1 } == VideoLayers{ 0, 2 });
		REQUIRE_FALSE(VideoLayers{ 1, 1 } == VideoLayers{ 0, 1 });
	}

	SECTION("a fresh RtpPacketProcessResult forwards with every flag clear")
	{
		const RtpPacketProcessResult result;

		REQUIRE(result.type == Type::FORWARD);
		REQUIRE(result.tsOffset == 0u);
		REQUIRE_FALSE(result.isSyncPacket);
		REQUIRE(result.syncSeqValue == 0u);
		REQUIRE_FALSE(result.shouldSyncEncodingContext);
		REQUIRE_FALSE(result.spatialLayerSwitched);
		REQUIRE_FALSE(result.temporalLayerChanged);
		REQUIRE_FALSE(result.marker);
		REQUIRE_FALSE(result.sendBufferedPackets);
	}
}

// The behaviours every manager kind shares, run over all of them.
SCENARIO("ProducerStreamManager behaviours common to every kind", "[rtp][producerstreammanager]")
{
	// Catch2 runs the scenario again for each value, and each section within it, so every section
	// starts with a fresh Rig.
	const auto kind = GENERATE(ManagerKind::SIMPLE, ManagerKind::SIMULCAST, ManagerKind::SVC, ManagerKind::PIPE);

	SECTION("after connecting, video waits for a key frame and then sends what it held back")
	{
		Rig rig(kind);

		CAPTURE(rig.traits.name);

		rig.manager->OnTransportConnected();

		auto result = rig.Process(100u, /*isKeyFrame*/ false);

		REQUIRE(result.type == Type::BUFFER);

		result = rig.Process(101u, /*isKeyFrame*/ true);

		REQUIRE(result.type == Type::FORWARD);
		REQUIRE(result.isSyncPacket);
		// The sync value is the number just before the key frame's: 101 - 1 = 100.
		REQUIRE(result.syncSeqValue == 100u);
		REQUIRE(result.sendBufferedPackets);
		REQUIRE(result.spatialLayerSwitched == rig.traits.switchesOnFirstKeyFrame);
		REQUIRE(result.tsOffset == 0u);

		// The sync and the release of held packets belong to the key frame alone; the delta frame
		// after it is plainly forwarded.
		result = rig.Process(102u, /*isKeyFrame*/ false);

		REQUIRE(result.type == Type::FORWARD);
		REQUIRE_FALSE(result.isSyncPacket);
		REQUIRE_FALSE(result.sendBufferedPackets);
		REQUIRE_FALSE(result.spatialLayerSwitched);
	}

	SECTION("a packet without media gives its sequence number up")
	{
		Rig rig(kind);

		CAPTURE(rig.traits.name);

		rig.manager->OnTransportConnected();

		// The key frame comes first because a manager still waiting for one answers BUFFER, which
		// would hide the DROP checked below.
		REQUIRE(rig.Process(100u, /*isKeyFrame*/ true).type == Type::FORWARD);

		// Padding only.
		rig.packet->SetPayloadLength(0u);
		rig.packet->SetPaddingLength(4u);

		// 12 bytes of fixed RTP header plus 4 of padding: no payload is left.
		REQUIRE(rig.packet->GetLength() == 16u);
		REQUIRE(rig.Process(101u, /*isKeyFrame*/ false).type == Type::DROP);

		// Not even padding.
		rig.packet->SetPayloadLength(0u);

		REQUIRE(rig.Process(102u, /*isKeyFrame*/ false).type == Type::DROP);
	}

	SECTION("connecting asks for a key frame of the mapped SSRC only when active")
	{
		Rig active(kind, /*listenerActive*/ true);

		CAPTURE(active.traits.name);

		active.manager->OnTransportConnected();

		// The number of requests is left open, as the kinds need not ask equally often; only their
		// SSRC is fixed.
		REQUIRE(active.listener.KeyFrameRequestCount() >= 1u);

		for (const auto ssrc : active.listener.keyFrameRequestedSsrcs)
		{
			REQUIRE(ssrc == MappedSsrc);
		}

		Rig inactive(kind, /*listenerActive*/ false);

		inactive.manager->OnTransportConnected();

		REQUIRE(inactive.listener.KeyFrameRequestCount() == 0u);

		// Resuming asks again, under the same condition.
		active.listener.ClearRecords();
		// The records were cleared just before, so the count below covers pausing and resuming
		// only and not the earlier connection.
		active.manager->OnPaused();
		active.manager->OnResumed();

		REQUIRE(active.listener.KeyFrameRequestCount() >= 1u);
		REQUIRE(active.listener.LastKeyFrameRequestedSsrc() == MappedSsrc);
	}

	SECTION("a stream at score 0 is usable only when created without the inactivity check")
	{
		for (const bool useRtpInactivityCheck : { false, true })
		{
			// A new Rig for each setting, since the section changes both the score and the
			// listener.
			Rig rig(kind, true, RTC::Media::Kind::VIDEO, useRtpInactivityCheck);

			CAPTURE(rig.traits.name, useRtpInactivityCheck);

			REQUIRE(rig.manager->IsActive());

			rig.stream->ResetScore(0u, false);

			// The pipe manager forwards every stream whatever its state.
			const bool expected = kind == ManagerKind::PIPE || !useRtpInactivityCheck;

			// With the inactivity check, score 0 makes three kinds inactive; without it, or for
			// the pipe kind, the manager stays active.
			REQUIRE(rig.manager->IsActive() == expected);

			// An inactive listener overrides the stream's state, for the pipe kind too.
			rig.listener.active = false;

			REQUIRE_FALSE(rig.manager->IsActive());
		}
	}

	SECTION("layer increase grants step by step, once per pass, within the offered bitrate")
	{
		Rig rig(kind);

		CAPTURE(rig.traits.name);

		rig.manager->externallyManagedBitrate = true;

		uint32_t granted{ 0u };
		size_t steps{ 0u };

		// Each call grants one step and returns its cost; 0 ends the pass. The offer of 10000000
		// is far above the largest total, 450000, so the layers and not the bitrate set the end.
		// For the pipe kind the first call returns 0 and the body never runs.
		while (const uint32_t used = rig.manager->IncreaseLayer(10000000u, false, 0.0f, rig.nowMs))
		{
			granted += used;

			// Stops the check if a manager kept granting and the loop could not end.
			REQUIRE(++steps <= 10u);
		}

		REQUIRE(granted == rig.traits.fullAllocation);

		// Ends the pass: the granted layers become the target, and the next IncreaseLayer() starts
		// over.
		rig.manager->ApplyLayers(0u);

		REQUIRE(rig.manager->GetTargetLayers() == rig.traits.appliedTargetLayers);

		// A new pass grants again, but never more than offered.
		const uint32_t used = rig.manager->IncreaseLayer(1000u, false, 0.0f, rig.nowMs);

		if (kind == ManagerKind::PIPE)
		{
			REQUIRE(used == 0u);
		}
		else if (kind == ManagerKind::SIMPLE)
		{
			// The stream costs 100000, but the grant is cut to the 1000 offered, where the layered
			// kinds refuse a step they cannot pay in full.
			REQUIRE(used == 1000u);
		}
		else
		{
			// The first layer costs 100000: 1000 is not enough for it.
			REQUIRE(used == 0u);
			// The refusal did not use up the step, and an offer exactly equal to the cost is
			// enough.
			REQUIRE(rig.manager->IncreaseLayer(100000u, false, 0.0f, rig.nowMs) == 100000u);
		}
	}
}

SCENARIO("ProducerStreamManager::MayChangeLayers", "[rtp][producerstreammanager]")
{
	uint64_t nowMs{ 1000000u };
	mocks::MockShared shared([&nowMs]() { return nowMs; });
	mocks::MockRtpStreamRecvListener streamListener;
	mocks::MockProducerStreamManagerListener listener;
	RTC::RtpEncodingParameters encoding;

	encoding.ssrc = MappedSsrc;

	// Full SVC, two spatial by two temporal layers; both spatial layers
	// arrive.
	mocks::FixedBitrateRtpStreamRecv stream(
	  &streamListener, &shared, MappedSsrc, "", { { 100000u, 50000u }, { 200000u, 100000u } });
	RTC::SvcProducerStreamManager manager(
	  { encoding },
	  VideoLayers{ 1, 0 },
	  std::make_unique<mocks::MockEncodingContext>(2u, 2u),
	  RTC::Media::Kind::VIDEO,
	  true,
	  &listener,
	  &shared);

	manager.ProducerRtpStream(&stream, MappedSsrc);

	SECTION("without externally managed bitrate it applies the recalculated layers")
	{
		manager.MayChangeLayers(false);

		// The target goes from no layer to the preferred { 1, 0 } at once, without asking the
		// listener for bitrate.
		REQUIRE(manager.GetTargetLayers() == VideoLayers{ 1, 0 });
		REQUIRE(listener.needBitrateChangeCount == 0u);
	}

	SECTION("with externally managed bitrate it asks for a new distribution when the spatial layer changes")
	{
		manager.externallyManagedBitrate = true;
		manager.MayChangeLayers(false);

		REQUIRE(listener.needBitrateChangeCount == 1u);
		// The spatial layer would go from -1 to 1, but the manager only asks; its target stays at
		// no layer until an allocation is applied.
		REQUIRE(manager.GetTargetLayers() == VideoLayers{});
	}

	SECTION("with externally managed bitrate a temporal change alone asks only when forced")
	{
		// Sets the starting target by hand, so that the new preference { 1, 1 } differs from it in
		// the temporal layer only.
		manager.UpdateTargetLayers(1, 0);
		manager.externallyManagedBitrate = true;
		manager.SetPreferredLayers({ 1, 1 });

		manager.MayChangeLayers(false);

		REQUIRE(listener.needBitrateChangeCount == 0u);

		manager.MayChangeLayers(true);

		REQUIRE(listener.needBitrateChangeCount == 1u);
		// Being forced makes the manager ask, not apply: temporal layer 1 is still not the target.
		REQUIRE(manager.GetTargetLayers() == VideoLayers{ 1, 0 });
	}

	SECTION("nothing new to decide calls nobody, even when forced")
	{
		manager.UpdateTargetLayers(1, 0);
		// Drops whatever setting the target recorded, so the zero counts below speak of
		// MayChangeLayers() alone.
		listener.ClearRecords();
		manager.externallyManagedBitrate = true;

		manager.MayChangeLayers(true);

		REQUIRE(listener.needBitrateChangeCount == 0u);
		REQUIRE(listener.KeyFrameRequestCount() == 0u);
		REQUIRE(listener.layersChangedCount == 0u);
	}
}

SCENARIO("ProducerStreamManager::TargetLayerBuffer", "[rtp][producerstreammanager]")
{
	uint8_t buffer[1500]{};
	auto packet = mocks::createPacket(buffer, sizeof(buffer), 1000u, 0u, 0u);
	RTC::ProducerStreamManager::TargetLayerBuffer targetLayerBuffer;

	// Stores a packet of that stream and sequence number, with its own shared
	// copy as the router would hand it.
	auto store = [&](uint32_t ssrc, uint16_t seq)
	{
		// The same packet object is rewritten on each call, so the numbers read back later are
		// right only if the buffer holds copies and not this pointer.
		packet->SetSsrc(ssrc);
		packet->SetSequenceNumber(seq);

		RTC::RTP::SharedPacket sharedPacket;

		targetLayerBuffer.Store(packet.get(), sharedPacket);

		// Store() fills the empty shared packet it is given, so the caller and the buffer can hold
		// the same copy.
		REQUIRE(sharedPacket.HasPacket());
	};

	auto seqsOf = [](const std::vector<RTC::RTP::SharedPacket>& packets)
	{
		std::vector<uint16_t> seqs;

		for (const auto& sharedPacket : packets)
		{
			seqs.push_back(sharedPacket.GetPacket()->GetSequenceNumber());
		}

		return seqs;
	};

	SECTION("packets of two streams with equal sequence numbers neither replace nor mix with each other")
	{
		// The two streams are interleaved on purpose, with 10 and 11 in both, so an entry keyed by
		// sequence number alone would be overwritten.
		store(1000u, 10u);
		store(2000u, 10u);
		store(2000u, 11u);
		store(1000u, 11u);

		REQUIRE(targetLayerBuffer.GetSize() == 4u);

		const auto packets = targetLayerBuffer.TakePacketsAfter(2000u, 9u);

		REQUIRE(seqsOf(packets) == std::vector<uint16_t>{ 10u, 11u });

		for (const auto& sharedPacket : packets)
		{
			REQUIRE(sharedPacket.GetPacket()->GetSsrc() == 2000u);
		}

		// The other stream's packets wait for their own sync.
		REQUIRE(targetLayerBuffer.GetSize() == 2u);
		// The bound is exclusive: 10 itself is not returned. It is discarded with the call, which
		// leaves the buffer empty.
		REQUIRE(seqsOf(targetLayerBuffer.TakePacketsAfter(1000u, 10u)) == std::vector<uint16_t>{ 11u });
		REQUIRE(targetLayerBuffer.IsEmpty());
	}

	SECTION("packets after the key frame come in sequence order across the wrap, older ones are discarded")
	{
		// Stored out of order, on both sides of the wrap from 65535 to 0.
		for (const uint16_t seq : { 1u, 65535u, 65530u, 0u, 65533u })
		{
			store(1000u, seq);
		}

		// Counted from 65534, 65535 is one ahead, 0 two and 1 three; 65530 and 65533 lie behind
		// and are discarded.
		const auto packets = targetLayerBuffer.TakePacketsAfter(1000u, 65534u);

		REQUIRE(seqsOf(packets) == std::vector<uint16_t>{ 65535u, 0u, 1u });
		REQUIRE(targetLayerBuffer.IsEmpty());
	}

	SECTION("a repeated packet takes its entry's place and the oldest leave beyond 30")
	{
		store(1000u, 5u);
		store(1000u, 5u);

		REQUIRE(targetLayerBuffer.GetSize() == 1u);

		// 6 to 35 are 30 more packets. With the 5 already stored that makes 31, one beyond the
		// limit, so 5 has to leave.
		for (uint16_t seq{ 6u }; seq <= 35u; ++seq)
		{
			store(1000u, seq);
		}

		REQUIRE(targetLayerBuffer.GetSize() == RTC::ProducerStreamManager::TargetLayerBuffer::MaxPackets);

		// Everything stored is after 0, and 5 would be too; that the result starts at 6 shows it
		// was evicted and not filtered out here.
		const auto packets = targetLayerBuffer.TakePacketsAfter(1000u, 0u);

		REQUIRE(packets.size() == 30u);
		REQUIRE(packets.front().GetPacket()->GetSequenceNumber() == 6u);
		REQUIRE(packets.back().GetPacket()->GetSequenceNumber() == 35u);
	}

	SECTION("Clear empties the buffer and the packets live on with their other holders")
	{
		RTC::RTP::SharedPacket sharedPacket;

		packet->SetSequenceNumber(7u);
		targetLayerBuffer.Store(packet.get(), sharedPacket);
		// Releases only the buffer's hold on the packet; the local shared packet still keeps it
		// alive.
		targetLayerBuffer.Clear();

		REQUIRE(targetLayerBuffer.IsEmpty());
		REQUIRE(sharedPacket.HasPacket());
		REQUIRE(sharedPacket.GetPacket()->GetSequenceNumber() == 7u);
	}
}
