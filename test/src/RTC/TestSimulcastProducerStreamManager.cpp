/*
 * Checks how a simulcast manager chooses one of several streams, each on its own SSRC, and which
 * packets it forwards, holds or drops while it moves between them. SimulcastRig joins a real
 * manager to mock streams, listener, codec context and clock. Tests announce streams with
 * AddStream, then send packets through Process or bandwidth through Allocate, and read the result,
 * the manager's layers and the listener's records. Target and current layer are separate state: a
 * target is only wanted until a packet of it is forwarded. Catch2 runs a scenario again from its
 * top for each leaf section, so a rig built in an outer section starts fresh.
 */
#include "RTC/RTP/Packet.hpp"
#include "RTC/SimulcastProducerStreamManager.hpp"
#include "Utils.hpp"
#include "mocks/MockShared.hpp"
#include "mocks/RTC/MockEncodingContext.hpp"
#include "mocks/RTC/MockPayloadDescriptorHandler.hpp"
#include "mocks/RTC/MockProducerStreamManagerListener.hpp"
#include "mocks/RTC/StreamManagerFixture.hpp"
#include <catch2/catch_test_macros.hpp>
#include <catch2/generators/catch_generators.hpp>
#include <array>
#include <memory>
#include <optional>
#include <vector>

using RtpPacketProcessResult = RTC::ProducerStreamManager::RtpPacketProcessResult;
using Type                   = RtpPacketProcessResult::Type;
using VideoLayers            = RTC::ConsumerTypes::VideoLayers;
using LayerBitrates          = mocks::FixedBitrateRtpStreamRecv::LayerBitrates;
using Handler                = mocks::MockPayloadDescriptorHandler::Options;

namespace
{
	// At 90000 ticks per second one millisecond is 90 ticks. The timestamp numbers of the offset
	// tests follow from that: 33 ms is 2970, 75 ms is 6750 and 500 ms is 45000.
	constexpr uint32_t ClockRate{ 90000u };
	const std::vector<uint32_t> OneSsrc{ 1000u };
	const std::vector<uint32_t> TwoSsrcs{ 1000u, 2000u };
	const std::vector<uint32_t> ThreeSsrcs{ 1000u, 2000u, 3000u };

	const Handler KeyFrame{ .isKeyFrame = true };
	const Handler Delta{ .isKeyFrame = false };

	// Three simulcast streams of three temporal layers each whose bitrates are
	// fixed: r0, r1 and r2 (bits per second of each temporal layer alone).
	const std::array<LayerBitrates, 3> MaxAltBitrates{ {
	  { { 1297000u, 1297000u, 2594000u } },
	  { { 9972750u, 9972750u, 19945500u } },
	  { { 55000000u, 55000000u, 110000000u } },
	} };
	// Sum of r1's three temporal layers: 9972750 + 9972750 + 19945500 = 39891000. The r2 total is
	// made the same way: 55000000 + 55000000 + 110000000 = 220000000. Both must follow any change
	// to MaxAltBitrates, because the allocation checks compare with them exactly.
	constexpr uint32_t MaxAltR1Bitrate{ 39891000u };
	constexpr uint32_t MaxAltR2Bitrate{ 220000000u };
	// Chosen to lie between two needs: all of r1 (39891000) fits, while the base layer of r2 alone
	// (55000000) does not. The high value below leaves 30000000 spare once the whole of r2 is
	// taken, so bandwidth is then no reason to refuse r2.
	constexpr uint32_t InitialAvailableBitrate{ 50000000u };
	constexpr uint32_t HighAvailableBitrate{ 250000000u };

	// Outcome of one Allocate pass. The used and remaining bitrates add up to the amount offered
	// after each step, and steps counts the IncreaseLayer calls that granted something.
	struct Allocation
	{
		uint32_t usedBitrate{ 0u };
		uint32_t remainingBitrate{ 0u };
		uint8_t steps{ 0u };
	};

	// One simulcast manager over the given mapped SSRCs (layer i is SSRC i)
	// with a context of `temporalLayers` temporal layers, on a clock the
	// check moves.
	struct SimulcastRig
	{
		// One encoding is made per SSRC, so an index into ssrcs is also the spatial layer. No
		// stream is announced yet, and layers stay unavailable until AddStream is called. With
		// keyFrameSupported false a packet without a handler can start or switch a stream; with
		// true such a packet is held as if it were a delta frame.
		SimulcastRig(
		  const std::vector<uint32_t>& ssrcs,
		  VideoLayers preferredLayers,
		  bool keyFrameSupported,
		  uint8_t temporalLayers = 1u,
		  bool listenerActive    = true)
		  : ssrcs(ssrcs), listener(listenerActive)
		{
			std::vector<RTC::RtpEncodingParameters> encodings;

			for (const auto ssrc : ssrcs)
			{
				RTC::RtpEncodingParameters encoding;

				encoding.ssrc = ssrc;
				encodings.push_back(encoding);
			}

			auto encodingContext = std::make_unique<mocks::MockEncodingContext>(1u, temporalLayers);

			// The plain pointer is taken before ownership moves into the manager, as the
			// unique_ptr is empty afterwards. Tests read the codec side through it, so it must not
			// be used once the manager is gone.
			this->context = encodingContext.get();
			this->manager = std::make_unique<RTC::SimulcastProducerStreamManager>(
			  encodings,
			  preferredLayers,
			  std::move(encodingContext),
			  RTC::Media::Kind::VIDEO,
			  keyFrameSupported,
			  &this->listener,
			  &this->shared);
			// Sized at once so that a layer can be filled in any order and a layer left out stays
			// a null entry.
			this->streams.resize(ssrcs.size());
			this->packet = mocks::createPacket(this->buffer, sizeof(this->buffer), ssrcs.front(), 0u, 1000u);
		}

		// Builds the stream of a layer (score 10, active from now) and
		// announces it to the manager.
		mocks::FixedBitrateRtpStreamRecv* AddStream(size_t layer, const LayerBitrates& layerBitrates = { { 100000u } })
		{
			// The rig owns the stream and the manager is handed a plain pointer to it, so the
			// stream is stored before it is announced. Call this once per layer: a second call
			// would destroy the old stream while the manager still refers to it. The replacement
			// test near the end shows the order for swapping one, which is to announce the new
			// stream first and store it afterwards.
			this->streams.at(layer) = std::make_unique<mocks::FixedBitrateRtpStreamRecv>(
			  &this->streamListener, &this->shared, this->ssrcs.at(layer), "", layerBitrates);
			this->manager->ProducerRtpStream(this->streams[layer].get(), this->ssrcs[layer]);

			return this->streams[layer].get();
		}

		// Sets the pair of capture time and RTP timestamp on the stream alone. The manager is not
		// told, so a test that expects a new target must follow with an event such as a Sender
		// Report or a score change.
		void SetCaptureMapping(size_t layer, uint64_t captureMs, uint32_t rtpTimestamp)
		{
			this->streams.at(layer)->SetCaptureMapping(captureMs, rtpTimestamp);
		}

		// A packet of the layer's SSRC, with a handler or none.
		RtpPacketProcessResult Process(
		  size_t layer,
		  uint16_t seq,
		  std::optional<Handler> handler = std::nullopt,
		  std::optional<uint32_t> timestamp = std::nullopt,
		  bool lastSentMarker              = false,
		  uint32_t maxOutputTs             = 0u)
		{
			// The same packet object serves all calls, and whatever is not set here carries over.
			// A payload length of zero set by a test therefore stays for the calls after it, and
			// SSRC and sequence number are those of the last call when a test inspects rig.packet.
			this->packet->SetSsrc(this->ssrcs.at(layer));
			this->packet->SetSequenceNumber(seq);

			// Without a timestamp the packet keeps the one of the previous call. A test that sends
			// 91000 and then omits the argument sends 91000 again.
			if (timestamp)
			{
				this->packet->SetTimestamp(*timestamp);
			}

			// The handler is replaced or removed on each call. Left in place, the key frame flag
			// of one call would leak into the next packet and start a switch the test did not ask
			// for.
			if (handler)
			{
				mocks::MockPayloadDescriptorHandler::Attach(this->packet.get(), *handler);
			}
			else
			{
				this->packet->SetPayloadDescriptorHandler(nullptr);
			}

			return this->manager->ProcessRtpPacket(this->packet.get(), lastSentMarker, ClockRate, maxOutputTs);
		}

		// One distribution pass as a transport runs it.
		Allocation Allocate(uint32_t availableBitrate, uint64_t sendStreamActiveMs = 0u)
		{
			// The whole amount starts as remaining. The fields are filled in order of declaration:
			// used, remaining, steps.
			Allocation allocation{ 0u, availableBitrate, 0u };

			// Three streams of three temporal layers need nine steps at most, so twelve never cuts
			// a valid pass short, yet it ends the loop if the manager kept granting without making
			// progress.
			while (allocation.steps < 12u)
			{
				// The value returned is the extra cost of one step up, not the full cost of the
				// layers reached. Climbing from r0 to r1 thus ends at 39891000 in total and not at
				// 45079000, the sum of both streams.
				const uint32_t used =
				  this->manager->IncreaseLayer(allocation.remainingBitrate, false, 0.0f, this->nowMs);

				// Zero means that no further step is possible, be it for lack of bandwidth,
				// because the preferred layers are reached, or because the next layers are not
				// eligible.
				if (used == 0u)
				{
					break;
				}

				// Checked before the subtraction, since the remaining amount is unsigned and a
				// larger grant would wrap it to a huge budget for the next step.
				REQUIRE(used <= allocation.remainingBitrate);

				allocation.usedBitrate += used;
				allocation.remainingBitrate -= used;
				++allocation.steps;

				if (allocation.remainingBitrate == 0u)
				{
					break;
				}
			}

			// IncreaseLayer only prepares a choice. This call makes it the target and ends the
			// pass, after which the next pass counts from nothing again. It runs even if no step
			// was granted. The time the send stream has been active matters for a downgrade, which
			// bars upgrades for a while in the tests that pass 9001.
			this->manager->ApplyLayers(sendStreamActiveMs);

			return allocation;
		}

		std::vector<uint32_t> ssrcs;
		// The single source of time for manager and streams: the mock shared object reads it
		// through the lambda below. Adding to it ages the streams and runs down the manager's
		// waiting periods without any real delay.
		uint64_t nowMs{ 1000000u };
		// The lambda holds the address of this rig, so a rig must not be copied or moved after
		// construction. That is why createMaxAltRig returns a pointer instead of a value.
		mocks::MockShared shared{ [this]() { return this->nowMs; } };
		mocks::MockRtpStreamRecvListener streamListener;
		mocks::MockProducerStreamManagerListener listener;
		mocks::MockEncodingContext* context{ nullptr };
		// Declared before the manager on purpose. Members are destroyed in reverse order, so the
		// manager goes first and the streams, listener and shared object it points to are still
		// alive at that moment. The buffer likewise stands before the packet built on it.
		std::vector<std::unique_ptr<mocks::FixedBitrateRtpStreamRecv>> streams;
		std::unique_ptr<RTC::SimulcastProducerStreamManager> manager;
		uint8_t buffer[1500]{};
		std::unique_ptr<RTC::RTP::Packet> packet;
	};

	// The max-alt rig: r0, r1 and r2 announced with three temporal layers.
	std::unique_ptr<SimulcastRig> createMaxAltRig(VideoLayers preferredLayers)
	{
		auto rig = std::make_unique<SimulcastRig>(ThreeSsrcs, preferredLayers, true, 3u);

		for (size_t layer{ 0u }; layer < 3u; ++layer)
		{
			rig->AddStream(layer, MaxAltBitrates[layer]);
		}

		// With this set the manager does not pick a new target by itself when something changes.
		// It reports the need to its listener, counted in needBitrateChangeCount, and the target
		// moves when Allocate runs. Left false, a score change or Sender Report moves the target
		// directly.
		rig->manager->externallyManagedBitrate = true;

		return rig;
	}
} // namespace

SCENARIO("SimulcastProducerStreamManager", "[rtp][producerstreammanager][simulcast]")
{
	SECTION("forwarding decisions")
	{
		SECTION("without target temporal layer: DROP on the current layer, SILENT_DROP elsewhere")
		{
			SimulcastRig rig(ThreeSsrcs, { 2, 2 }, true);

			rig.AddStream(0u);
			rig.AddStream(1u);
			rig.manager->UpdateTargetLayers(0, 0);

			// A first packet has to be forwarded so that layer 0 becomes the current one. Without
			// it the next checks could not tell the current layer from the others.
			REQUIRE(rig.Process(0u, 1u, KeyFrame).type == Type::FORWARD);

			// The spatial target stays at 0 and only the temporal one is removed. Key frames are
			// used below to show that even they do not pass while no temporal layer is wanted.
			rig.manager->UpdateTargetLayers(0, -1);

			REQUIRE(rig.Process(0u, 2u, KeyFrame).type == Type::DROP);
			REQUIRE(rig.Process(1u, 2u, KeyFrame).type == Type::SILENT_DROP);

			// Clearing the target also clears the current layer.
			rig.manager->UpdateTargetLayers(-1, -1);

			REQUIRE(rig.manager->GetCurrentSpatialLayer() == -1);
			REQUIRE(rig.Process(0u, 3u, KeyFrame).type == Type::SILENT_DROP);
		}

		SECTION("a switch waits for a key frame of the target layer, then the old layer is ignored")
		{
			SimulcastRig rig(ThreeSsrcs, { 2, 2 }, true);

			rig.AddStream(0u);
			rig.AddStream(1u);
			rig.manager->UpdateTargetLayers(0, 0);

			// A delta frame cannot start the stream.
			REQUIRE(rig.Process(0u, 1u).type == Type::BUFFER);
			REQUIRE(rig.Process(0u, 2u, Delta).type == Type::BUFFER);

			auto result = rig.Process(0u, 3u, KeyFrame);

			REQUIRE(result.type == Type::FORWARD);
			REQUIRE(result.isSyncPacket);
			REQUIRE(result.spatialLayerSwitched);
			REQUIRE(result.sendBufferedPackets);
			REQUIRE(rig.manager->GetCurrentSpatialLayer() == 0);

			// Layer 2 (no stream announced) is neither target nor current.
			REQUIRE(rig.Process(2u, 1u, KeyFrame).type == Type::SILENT_DROP);

			// Only the wish changes here. Layer 0 remains current until a key frame of layer 1 is
			// forwarded, which is why both streams are fed in turn below.
			rig.manager->UpdateTargetLayers(1, 0);

			REQUIRE(rig.Process(1u, 1u, Delta).type == Type::BUFFER);
			// The current layer keeps flowing meanwhile.
			REQUIRE(rig.Process(0u, 4u, Delta).type == Type::FORWARD);

			result = rig.Process(1u, 2u, KeyFrame);

			REQUIRE(result.type == Type::FORWARD);
			REQUIRE(result.isSyncPacket);
			REQUIRE(result.shouldSyncEncodingContext);
			REQUIRE(result.spatialLayerSwitched);
			REQUIRE(result.sendBufferedPackets);
			REQUIRE(rig.manager->GetCurrentSpatialLayer() == 1);
			// One sync for the start on layer 0 and one for the switch to layer 1. The delta
			// frames that were held or forwarded in between added none.
			REQUIRE(rig.context->syncRequiredCount == 2u);

			result = rig.Process(1u, 3u, Delta);

			REQUIRE(result.type == Type::FORWARD);
			REQUIRE_FALSE(result.isSyncPacket);
			REQUIRE_FALSE(result.spatialLayerSwitched);
			// The old layer may become the target again: its packets are held.
			REQUIRE(rig.Process(0u, 5u, Delta).type == Type::BUFFER);
		}

		SECTION("without key-frame support the first packet of the target layer switches at once")
		{
			SimulcastRig rig(TwoSsrcs, { 1, 0 }, false);

			rig.AddStream(0u);
			rig.AddStream(1u);
			rig.manager->UpdateTargetLayers(0, 0);

			auto result = rig.Process(0u, 100u);

			REQUIRE(result.type == Type::FORWARD);
			REQUIRE(result.isSyncPacket);
			// No packet had to be held while waiting for a key frame, so there is nothing to
			// replay after the switch. With key frame support the same flag is true on a switch.
			REQUIRE_FALSE(result.sendBufferedPackets);
			REQUIRE(result.tsOffset == 0u);

			// The packet before the switch was sent without marker: leave one
			// number free. With marker: none.
			rig.manager->UpdateTargetLayers(1, 0);
			result = rig.Process(1u, 10u, std::nullopt, std::nullopt, /*lastSentMarker*/ false);

			REQUIRE(result.spatialLayerSwitched);
			// The value is the number taken as already used, just below the packet's own. For
			// packet 10 it is 10 - 2 = 8, so the packet goes out two numbers on and one stays
			// free. For packet 200 after a marker it is 200 - 1 = 199, so the numbers stay
			// contiguous.
			REQUIRE(result.syncSeqValue == 8u);

			rig.manager->UpdateTargetLayers(0, 0);
			result = rig.Process(0u, 200u, std::nullopt, std::nullopt, /*lastSentMarker*/ true);

			REQUIRE(result.spatialLayerSwitched);
			REQUIRE(result.syncSeqValue == 199u);
		}

		SECTION("packets without media: DROP on the current layer, SILENT_DROP elsewhere")
		{
			SimulcastRig rig(ThreeSsrcs, { 2, 2 }, false);

			rig.AddStream(0u);
			rig.manager->UpdateTargetLayers(0, 0);
			rig.Process(0u, 1u);

			// Applied after the first packet, which had to carry media to make layer 0 current.
			// The shared packet stays empty from here on, so the three checks below all send a
			// packet without payload.
			rig.packet->SetPayloadLength(0u);

			REQUIRE(rig.Process(0u, 2u).type == Type::DROP);
			REQUIRE(rig.Process(1u, 2u).type == Type::SILENT_DROP);

			// Padding alone does not count as media: the packet is still dropped on the current
			// layer.
			rig.packet->SetPaddingLength(4u);

			REQUIRE(rig.Process(0u, 3u).type == Type::DROP);
		}

		SECTION("right after a switch, older packets of the new stream are dropped")
		{
			SimulcastRig rig(TwoSsrcs, { 1, 0 }, false);

			rig.AddStream(0u);
			rig.AddStream(1u);
			rig.manager->UpdateTargetLayers(1, 0);

			// The switch packet has number 100, and that number is the limit the later checks
			// compare with. Packet 99 is older than the key picture the receiver starts from and
			// must stay out, however far the stream has advanced in between.
			REQUIRE(rig.Process(1u, 100u).spatialLayerSwitched);
			REQUIRE(rig.Process(1u, 99u).type == Type::DROP);
			REQUIRE(rig.Process(1u, 150u).type == Type::FORWARD);
			REQUIRE(rig.Process(1u, 99u).type == Type::DROP);
			// Far past the switch (an RTX repair arriving late): still dropped.
			REQUIRE(rig.Process(1u, 201u).type == Type::FORWARD);
			REQUIRE(rig.Process(1u, 99u).type == Type::DROP);
			// 16000 is 15900 past the switch, still within a quarter of the 65536 sequence numbers
			// (16384). Further down, 16485 is 16385 past it and ends the check, so that 99 is no
			// longer judged against the old switch.
			REQUIRE(rig.Process(1u, 16000u).type == Type::FORWARD);
			REQUIRE(rig.Process(1u, 99u).type == Type::DROP);
			// A quarter of the range past it the check ends (the consumer's
			// numbering still refuses older packets).
			REQUIRE(rig.Process(1u, 16485u).type == Type::FORWARD);
			REQUIRE(rig.Process(1u, 99u).type == Type::FORWARD);
		}

		SECTION("the codec's temporal-layer decisions are reported and its marker is sent")
		{
			SimulcastRig rig(OneSsrc, { 0, 2 }, true, 3u);

			// Each temporal layer gets a bitrate of its own, even if tiny, so that all three exist
			// for the manager. The amounts play no part in this section.
			rig.AddStream(0u, { { 1u, 1u, 1u } });
			rig.manager->UpdateTargetLayers(0, 1);

			auto result = rig.Process(0u, 1u, Handler{ .isKeyFrame = true, .followLayers = true });

			REQUIRE(result.spatialLayerSwitched);
			REQUIRE(rig.manager->GetCurrentTemporalLayer() == 0);

			result = rig.Process(0u, 2u, Handler{ .temporalLayer = 1u, .followLayers = true, .marker = true });

			REQUIRE(result.temporalLayerChanged);
			REQUIRE(result.marker);
			REQUIRE(rig.manager->GetCurrentTemporalLayer() == 1);

			// Above the target temporal layer: cut by the codec.
			REQUIRE(rig.Process(0u, 3u, Handler{ .temporalLayer = 2u, .followLayers = true }).type == Type::DROP);

			rig.manager->UpdateTargetLayers(0, 2);

			REQUIRE(rig.manager->GetTargetLayers() == VideoLayers{ 0, 2 });
			// The same temporal layer that was cut a moment ago now passes, because the target was
			// raised to 2. The change is reported with the packet that brings the layer, not when
			// the target is set.
			REQUIRE(rig.Process(0u, 4u, Handler{ .temporalLayer = 2u, .followLayers = true }).temporalLayerChanged);
		}
	}

	SECTION("transport, pause and resume")
	{
		SECTION("connecting and resuming make the next packet a sync packet")
		{
			SimulcastRig rig(ThreeSsrcs, { 2, 2 }, false);

			rig.AddStream(0u);
			rig.manager->UpdateTargetLayers(0, 0);
			// Uses up the sync of the first switch, so that the later sync flags can only come
			// from connecting and resuming.
			rig.Process(0u, 1u);

			REQUIRE_FALSE(rig.Process(0u, 2u).isSyncPacket);

			rig.manager->OnTransportConnected();

			auto result = rig.Process(0u, 3u);

			REQUIRE(result.type == Type::FORWARD);
			REQUIRE(result.isSyncPacket);
			REQUIRE_FALSE(result.spatialLayerSwitched);

			rig.manager->OnResumed();

			REQUIRE(rig.Process(0u, 4u).isSyncPacket);
		}

		SECTION("after connecting, packets of the current layer also wait for a key frame")
		{
			SimulcastRig rig(OneSsrc, { 0, 0 }, true);

			rig.AddStream(0u);
			rig.manager->UpdateTargetLayers(0, 0);
			rig.Process(0u, 1u, KeyFrame);
			rig.manager->OnTransportConnected();

			// A pending sync applies to the current layer too. Forwarding this delta frame would
			// start the receiver in the middle of a group of pictures it cannot decode.
			REQUIRE(rig.Process(0u, 2u, Delta).type == Type::BUFFER);

			const auto result = rig.Process(0u, 3u, KeyFrame);

			REQUIRE(result.isSyncPacket);
			REQUIRE(result.sendBufferedPackets);
		}

		SECTION("connecting an active consumer chooses a target and asks for its key frame")
		{
			SimulcastRig rig(TwoSsrcs, { 1, 0 }, true);

			rig.AddStream(0u);
			rig.AddStream(1u);
			rig.manager->UpdateTargetLayers(1, 0);
			rig.Process(1u, 1u, KeyFrame);
			rig.manager->OnTransportDisconnected();

			REQUIRE(rig.manager->GetTargetLayers() == VideoLayers{});
			REQUIRE(rig.manager->GetCurrentSpatialLayer() == -1);

			// Earlier calls already asked for key frames. The records are emptied so that the
			// single request checked below is known to come from connecting.
			rig.listener.ClearRecords();
			rig.manager->OnTransportConnected();

			REQUIRE(rig.manager->GetTargetLayers() == VideoLayers{ 1, 0 });
			REQUIRE(rig.listener.keyFrameRequestedSsrcs == std::vector<uint32_t>{ 2000u });
		}

		SECTION("an inactive consumer, or one without streams, asks for nothing")
		{
			// The stream is present in this rig, so the missing target can only result from the
			// listener calling itself inactive. The second rig below tests the opposite: an active
			// listener but no stream.
			SimulcastRig inactive(ThreeSsrcs, { 2, 2 }, true, 1u, /*listenerActive*/ false);

			inactive.AddStream(0u);
			inactive.manager->OnTransportConnected();

			REQUIRE(inactive.listener.KeyFrameRequestCount() == 0u);
			REQUIRE(inactive.manager->GetTargetLayers() == VideoLayers{});

			SimulcastRig noStreams(ThreeSsrcs, { 2, 2 }, true);

			noStreams.manager->OnTransportConnected();

			REQUIRE_FALSE(noStreams.manager->IsActive());
			REQUIRE(noStreams.listener.KeyFrameRequestCount() == 0u);
		}

		SECTION("disconnection and pause clear the target layers once")
		{
			for (const bool pause : { false, true })
			{
				SimulcastRig rig(ThreeSsrcs, { 2, 2 }, true);

				rig.AddStream(0u);
				rig.manager->UpdateTargetLayers(0, 0);

				pause ? rig.manager->OnPaused() : rig.manager->OnTransportDisconnected();

				REQUIRE(rig.manager->GetTargetLayers() == VideoLayers{});
				// Setting the target before did not count as a change of layers, clearing it does,
				// so the total over both calls is one. Packets kept for retransmission are cleared
				// at the same time.
				REQUIRE(rig.listener.layersChangedCount == 1u);
				REQUIRE(rig.listener.clearRetransmissionBufferCount == 1u);
			}
		}
	}

	SECTION("timestamp offsets from capture instants")
	{
		SimulcastRig rig(ThreeSsrcs, { 2, 0 }, false);

		rig.AddStream(0u);
		rig.AddStream(1u);
		rig.AddStream(2u);

		// The reference is the stream on whose time line the output timestamps run. Once it can
		// tell its capture instant, another layer is eligible only if it can tell its own, since
		// no offset between the two could be worked out otherwise.
		SECTION("a layer without capture instant is not chosen while another is the reference")
		{
			rig.manager->UpdateTargetLayers(0, 0);
			rig.Process(0u, 1u);

			REQUIRE(rig.manager->GetProducerTsReferenceRtpStream() == rig.streams[0].get());

			// Layer 0's stream has no mapping, so the reference would move with
			// the next target. Give it one.
			rig.SetCaptureMapping(0u, 1000u, 1000u);
			rig.manager->ProducerRtpStreamScore(rig.streams[1].get(), 7u, 0u);

			REQUIRE(rig.manager->GetTargetLayers() == VideoLayers{ 0, 0 });

			rig.SetCaptureMapping(2u, 1000u, 1000u);
			// The score event serves only to make the manager look again; the stream's own score
			// is untouched. Layer 2 is now mapped and is chosen straight away, past layer 1 which
			// still is not. The reference stays with layer 0, as choosing a target does not
			// replace a reference that has a mapping.
			rig.manager->ProducerRtpStreamScore(rig.streams[1].get(), 7u, 0u);

			REQUIRE(rig.manager->GetTargetLayers() == VideoLayers{ 2, 0 });
			REQUIRE(rig.manager->GetProducerTsReferenceRtpStream() == rig.streams[0].get());
		}

		SECTION("the offset is the difference of the two timestamp bases")
		{
			// Offsets are subtracted from the packet's timestamp. In the second case layer 1 shows
			// 1000 at 500 ms, so at 1000 ms it would show 1000 + 500 * 90 = 46000, where the
			// reference shows 1000. The offset is 45000 and the packet at 91000 leaves as 46000.
			// Negative offsets are written as wrapped unsigned values, which gives the right
			// result in modular arithmetic.
			struct Case
			{
				uint32_t referenceRtpTimestamp;
				uint64_t captureMs;
				uint32_t rtpTimestamp;
				uint32_t switchTimestamp;
				uint32_t expectedTsOffset;
			};

			// The reference (layer 0) was captured at 1000 ms.
			const std::vector<Case> cases{
				{ 1000u, 1000u, 1000u, 1000u, 0u },
				{ 1000u, 500u, 1000u, 91000u, 45000u },
				{ 1000u, 1500u, 1000u, 91000u, static_cast<uint32_t>(-45000) },
				// Same instant, timestamp base 40000 lower: the switch packet at
				// 50000 leaves as 90000.
				{ 90000u, 1000u, 50000u, 50000u, static_cast<uint32_t>(-40000) },
			};

			for (const auto& c : cases)
			{
				CAPTURE(c.referenceRtpTimestamp, c.captureMs, c.rtpTimestamp);

				// A new rig for each row, since one that has already switched would carry its
				// reference, current layer and offset into the next case.
				SimulcastRig rig2(TwoSsrcs, { 1, 0 }, false);

				rig2.AddStream(0u);
				rig2.AddStream(1u);
				rig2.SetCaptureMapping(0u, 1000u, c.referenceRtpTimestamp);
				rig2.SetCaptureMapping(1u, c.captureMs, c.rtpTimestamp);
				rig2.manager->UpdateTargetLayers(0, 0);
				rig2.Process(0u, 1u);
				rig2.manager->UpdateTargetLayers(1, 0);

				const auto result = rig2.Process(1u, 100u, std::nullopt, c.switchTimestamp);

				REQUIRE(result.type == Type::FORWARD);
				REQUIRE(result.spatialLayerSwitched);
				REQUIRE(result.tsOffset == c.expectedTsOffset);

				// Later packets of the layer carry the same offset.
				REQUIRE(rig2.Process(1u, 101u).tsOffset == c.expectedTsOffset);
			}
		}

		SECTION("the offset is that of the packet's own layer")
		{
			// All three show timestamp 1000 but at 1000, 500 and 0 ms, so the offsets against
			// layer 0 are 0, 45000 and 90000. Distinct values make it visible whose offset a
			// packet received: the target's would be 90000 below, the current layer's is 45000.
			rig.SetCaptureMapping(0u, 1000u, 1000u);
			rig.SetCaptureMapping(1u, 500u, 1000u);
			rig.SetCaptureMapping(2u, 0u, 1000u);
			rig.manager->UpdateTargetLayers(0, 0);
			rig.Process(0u, 1u);
			rig.manager->UpdateTargetLayers(1, 0);

			REQUIRE(rig.Process(1u, 1u).tsOffset == 45000u);

			// A new target (layer 2) while a sync is pending: the packet of the
			// current layer syncs with its own offset.
			rig.manager->OnTransportConnected();

			REQUIRE(rig.manager->GetTargetLayers() == VideoLayers{ 2, 0 });

			const auto result = rig.Process(1u, 2u);

			REQUIRE(result.isSyncPacket);
			REQUIRE(result.tsOffset == 45000u);
		}

		SECTION("the target layer's packets wait while its capture instant is unknown")
		{
			rig.SetCaptureMapping(0u, 1000u, 1000u);
			rig.manager->UpdateTargetLayers(0, 0);
			rig.Process(0u, 1u);
			rig.manager->UpdateTargetLayers(1, 0);
			rig.listener.ClearRecords();

			// Setting the target by hand skips the eligibility check, which leaves layer 1 wanted
			// but without a known offset. A switch now would put its timestamps at an arbitrary
			// place in the output, so the packet is given up and layer 0 stays current.
			auto result = rig.Process(1u, 1u);

			REQUIRE(result.type == Type::SILENT_DROP);
			REQUIRE(rig.manager->GetCurrentSpatialLayer() == 0);
			// Not a key frame: nothing asked for.
			REQUIRE(rig.listener.KeyFrameRequestCount() == 0u);

			rig.SetCaptureMapping(1u, 500u, 1000u);
			result = rig.Process(1u, 2u);

			REQUIRE(result.type == Type::FORWARD);
			REQUIRE(result.spatialLayerSwitched);
			REQUIRE(result.tsOffset == 45000u);
		}

		SECTION("when the reference cannot tell its capture instant, the packet's layer becomes the reference")
		{
			rig.manager->UpdateTargetLayers(0, 0);
			rig.Process(0u, 1u);
			// Layer 0 cannot tell its capture instant: layer 1 becomes the
			// reference.
			rig.manager->UpdateTargetLayers(1, 0);

			REQUIRE(rig.manager->GetProducerTsReferenceRtpStream() == rig.streams[1].get());

			rig.manager->OnTransportConnected();

			REQUIRE(rig.manager->GetTargetLayers() == VideoLayers{ 1, 0 });

			// Layer 0 is still current, so its packet completes the sync even though layer 1 is
			// both target and reference. Neither stream has a mapping to compare, so the packet's
			// own layer takes over as reference and the offset is zero.
			const auto result = rig.Process(0u, 2u);

			REQUIRE(result.isSyncPacket);
			REQUIRE(result.tsOffset == 0u);
			REQUIRE(rig.manager->GetProducerTsReferenceRtpStream() == rig.streams[0].get());
		}

		SECTION("a switch that would not move the output forward gets an extra offset")
		{
			// The extra shift is measured from the plain result of 90000. With 93780 already sent
			// the next output would be 93780 + 2970 = 96750, which is 6750 ahead and just allowed.
			// With 93781 it is 6751 and refused. For 4294967000 the value 90000 lies 90296 ticks
			// ahead after the wrap.
			struct Case
			{
				uint32_t maxOutputTs;
				std::optional<uint32_t> expectedTsOffset;
			};

			// The switch packet (timestamp 50000, offset -40000) maps to 90000.
			const std::vector<Case> cases{
				// Ahead of what was sent: no extra.
				{ 89999u, static_cast<uint32_t>(-40000) },
				// Ahead in wrap-around order, though numerically lower.
				{ 4294967000u, static_cast<uint32_t>(-40000) },
				// Not ahead: 33 ms (2970) past the last output.
				{ 90000u, static_cast<uint32_t>(-40000 - 2970) },
				// 75 ms (6750) is the most a switch may jump...
				{ 93780u, static_cast<uint32_t>(-40000 - 6750) },
				// ...beyond it the switch waits for another key frame.
				{ 93781u, std::nullopt },
			};

			for (const auto& c : cases)
			{
				CAPTURE(c.maxOutputTs);

				SimulcastRig rig2(TwoSsrcs, { 1, 0 }, false);

				rig2.AddStream(0u);
				rig2.AddStream(1u);
				rig2.SetCaptureMapping(0u, 1000u, 90000u);
				rig2.SetCaptureMapping(1u, 1000u, 50000u);
				rig2.manager->UpdateTargetLayers(0, 0);
				rig2.Process(0u, 1u);
				rig2.manager->UpdateTargetLayers(1, 0);

				const auto result = rig2.Process(1u, 1u, std::nullopt, 50000u, false, c.maxOutputTs);

				if (c.expectedTsOffset)
				{
					REQUIRE(result.spatialLayerSwitched);
					REQUIRE(result.tsOffset == *c.expectedTsOffset);
				}
				else
				{
					// A refused switch leaves no trace on the output: the packet vanishes and
					// layer 0 goes on as the current stream.
					REQUIRE(result.type == Type::SILENT_DROP);
					REQUIRE(rig2.manager->GetCurrentSpatialLayer() == 0);
				}
			}
		}

		SECTION("repeated switches at the instant of the last frame sent keep the output moving forward")
		{
			// Both streams encode the same pictures; each switch key frame is the
			// picture last sent from the other stream. Every switch needs the
			// 33 ms step once, never the steps of the switches before it on top.
			rig.SetCaptureMapping(0u, 1000u, 90000u);
			rig.SetCaptureMapping(1u, 1000u, 50000u);

			// Both streams show the same picture at timestamps 40000 apart. Frame 0 leaves at
			// 90000, and its copy on layer 1 at 92970. With offsets kept, frame 1 leaves at 95940
			// and its copy at 98910, already 5940 past its plain place. By the third switch that
			// shift is 8910, above the 6750 limit, so counting the older steps again would refuse
			// it.
			const std::array<uint32_t, 2> tsBases{ 90000u, 50000u };
			std::array<uint16_t, 2> seqs{ 100u, 5000u };
			uint32_t maxOutputTs{ 0u };
			size_t current{ 0u };

			rig.manager->UpdateTargetLayers(0, 0);

			for (uint32_t frame{ 0u }; frame < 8u; ++frame)
			{
				INFO("frame " << frame);

				const uint32_t currentTs = tsBases[current] + frame * 2970u;
				auto result = rig.Process(current, seqs[current]++, KeyFrame, currentTs, true, maxOutputTs);

				REQUIRE(result.type == Type::FORWARD);

				uint32_t outputTs = currentTs - result.tsOffset;

				// Nothing has been sent before the first frame, so there is no earlier output to
				// compare with.
				if (maxOutputTs != 0u)
				{
					// A wrap-aware comparison, since output timestamps are 32-bit values that may
					// pass zero.
					REQUIRE(Utils::Number::IsHigherThan<uint32_t>(outputTs, maxOutputTs));
				}

				maxOutputTs = outputTs;
				current     = 1u - current;
				rig.manager->UpdateTargetLayers(static_cast<int16_t>(current), 0);

				const uint32_t switchTs = tsBases[current] + frame * 2970u;

				result = rig.Process(current, seqs[current]++, KeyFrame, switchTs, true, maxOutputTs);

				REQUIRE(result.type == Type::FORWARD);
				REQUIRE(result.spatialLayerSwitched);

				outputTs = switchTs - result.tsOffset;

				// The exact step, not merely a forward move: a larger one would mean that shifts
				// of earlier switches were added on top.
				REQUIRE(outputTs - maxOutputTs == 2970u);

				maxOutputTs = outputTs;
			}
		}

		SECTION("a jump beyond 75 ms is refused once with a key-frame request, then taken whole")
		{
			rig.SetCaptureMapping(0u, 1000u, 90000u);
			rig.SetCaptureMapping(1u, 1000u, 50000u);
			rig.manager->UpdateTargetLayers(0, 0);
			rig.Process(0u, 1u);
			rig.manager->UpdateTargetLayers(1, 0);
			rig.listener.ClearRecords();

			// Output already at 100000: the switch needs 12970 (> 6750).
			auto result = rig.Process(1u, 1u, std::nullopt, 50000u, false, 100000u);

			REQUIRE(result.type == Type::SILENT_DROP);
			REQUIRE(rig.listener.keyFrameRequestedSsrcs == std::vector<uint32_t>{ 2000u });
			REQUIRE(rig.manager->GetCurrentSpatialLayer() == 0);

			// The current layer keeps flowing without a new sync.
			result = rig.Process(0u, 2u, std::nullopt, 90000u, false, 100000u);

			REQUIRE(result.type == Type::FORWARD);
			REQUIRE_FALSE(result.isSyncPacket);

			// The second attempt has the same numbers as the refused one and still succeeds,
			// because the limit may hold a switch back only once. Otherwise a stream lagging by a
			// constant amount could never take over.
			result = rig.Process(1u, 2u, std::nullopt, 50000u, false, 100000u);

			REQUIRE(result.type == Type::FORWARD);
			REQUIRE(result.spatialLayerSwitched);
			// Output timestamps never go back: 50000 goes out at 102970.
			REQUIRE(result.tsOffset == static_cast<uint32_t>(-40000 - 12970));
		}
	}

	SECTION("Sender Reports re-evaluate the layers when a capture instant becomes known")
	{
		SimulcastRig rig(TwoSsrcs, { 1, 0 }, true);

		rig.AddStream(0u);
		rig.AddStream(1u);
		rig.SetCaptureMapping(0u, 1000u, 1000u);
		rig.manager->UpdateTargetLayers(0, 0);

		// Layer 0 (the reference) tells its capture instants now, layer 1 still
		// cannot: the target stays.
		rig.manager->ProducerRtcpSenderReport(rig.streams[0].get(), false);

		REQUIRE(rig.manager->GetTargetLayers() == VideoLayers{ 0, 0 });

		rig.SetCaptureMapping(1u, 1000u, 1000u);
		rig.manager->ProducerRtcpSenderReport(rig.streams[1].get(), false);

		REQUIRE(rig.manager->GetTargetLayers() == VideoLayers{ 1, 0 });
	}

	SECTION("bitrate")
	{
		SECTION("one step per call, none once the preferred layers are reached, again after ApplyLayers")
		{
			SimulcastRig rig(TwoSsrcs, { 1, 0 }, true);

			rig.AddStream(0u, { { 16640u } });
			rig.manager->externallyManagedBitrate = true;

			// The budget would allow far more, yet the call grants one step. The next call returns
			// 0 not for lack of budget but because the only layer left has no stream.
			REQUIRE(rig.manager->IncreaseLayer(1000000u, false, 0.0f, rig.nowMs) == 16640u);
			// Layer 1 has no stream.
			REQUIRE(rig.manager->IncreaseLayer(1000000u, false, 0.0f, rig.nowMs) == 0u);

			rig.manager->ApplyLayers(0u);

			REQUIRE(rig.manager->GetTargetLayers() == VideoLayers{ 0, 0 });

			rig.AddStream(1u, { { 16640u } });

			// The applied pass was closed, so counting starts from nothing and 16640 is granted
			// once more, although the target already stands at layer 0.
			REQUIRE(rig.manager->IncreaseLayer(1000000u, false, 0.0f, rig.nowMs) == 16640u);
		}

		SECTION("the desired bitrate is that of the widest stream")
		{
			SimulcastRig rig(TwoSsrcs, { 1, 0 }, true);

			REQUIRE(rig.manager->GetDesiredBitrate(rig.nowMs) == 0u);

			rig.AddStream(0u, { { 8320u } });
			rig.AddStream(1u, { { 16640u } });

			// The streams are alternatives and only one is sent at a time, so the answer is the
			// larger of 8320 and 16640, not their sum.
			REQUIRE(rig.manager->GetDesiredBitrate(rig.nowMs) == 16640u);
		}

		SECTION("measured bitrates of real streams drive the allocation")
		{
			SimulcastRig rig(OneSsrc, { 0, 0 }, true);
			auto stream = mocks::createRtpStreamRecv(&rig.streamListener, &rig.shared, 1000u);

			rig.manager->ProducerRtpStream(stream.get(), 1000u);
			rig.manager->externallyManagedBitrate = true;

			// The stream is usable but has received no packets yet. A layer without a measured
			// bitrate is not granted, so the pass has nothing to give until the stream is fed
			// below.
			REQUIRE(rig.manager->IncreaseLayer(1000000u, false, 0.0f, rig.nowMs) == 0u);

			const uint32_t bitrate = mocks::feedRtpStreamRecv(stream.get(), rig.packet.get(), 100u);

			REQUIRE(bitrate == 16640u);
			REQUIRE(rig.manager->IncreaseLayer(1000000u, false, 0.0f, rig.nowMs) == bitrate);
			REQUIRE(rig.manager->GetDesiredBitrate(rig.nowMs) == bitrate);
		}

		SECTION("loss raises or lowers the budget")
		{
			// The stream needs 100000. At 1 % loss an offer of 93000 is enough and 92000 is not,
			// so low loss stretches the offer by roughly 8 %. At 5 % it counts as it is. At 12.5 %
			// an offer of 106667 is needed, so about a sixteenth is taken off. The grant is the
			// need or the offer, whichever is smaller, so the caller never pays more than it has.
			struct Case
			{
				uint32_t offered;
				float lossPercentage;
				uint32_t granted;
			};

			const std::vector<Case> cases{
				{ 93000u, 1.0f, 93000u }, { 92000u, 1.0f, 0u },      { 100000u, 5.0f, 100000u },
				{ 99999u, 5.0f, 0u },     { 106667u, 12.5f, 100000u }, { 106000u, 12.5f, 0u },
			};

			for (const auto& c : cases)
			{
				CAPTURE(c.offered, c.lossPercentage);

				SimulcastRig rig(OneSsrc, { 0, 0 }, true);

				rig.AddStream(0u);

				REQUIRE(rig.manager->IncreaseLayer(c.offered, true, c.lossPercentage, rig.nowMs) == c.granted);
			}
		}

		SECTION("bandwidth downgrades and the upgrades after them")
		{
			// r0, r1 and r2 (100000, 200000 and 400000 bps), all preferred up to r2,
			// established for 2000 ms and able to tell their capture instants, with
			// the bitrate owned by the transport.
			SimulcastRig rig(ThreeSsrcs, { 2, 0 }, true);
			const std::array<uint32_t, 3> streamBitrates{ 100000u, 200000u, 400000u };

			for (size_t layer{ 0u }; layer < 3u; ++layer)
			{
				rig.AddStream(layer, { { streamBitrates[layer] } });
				// All layers get the same capture time and timestamp, which makes every offset
				// zero and keeps timestamps out of the picture. What remains to decide the choice
				// is bandwidth, score and elapsed time.
				rig.SetCaptureMapping(layer, rig.nowMs, 90000u);
			}

			rig.manager->externallyManagedBitrate = true;
			// A stream has to be usable for 2000 ms before it may be taken as an upgrade over an
			// established target. Letting that pass first means a refusal of r2 further down comes
			// from the downgrade alone.
			rig.nowMs += 2000u;

			SECTION("after a downgrade forced by bandwidth a recalculation keeps to the forwarded layer for 10 s")
			{
				// The steps cost 100000, then 100000 more for r1, then 200000 more for r2, 400000
				// in total. With 250000 offered later, 50000 is left after r1 and the step to r2
				// does not fit.
				REQUIRE(rig.Allocate(1000000u).usedBitrate == 400000u);
				REQUIRE(rig.Process(2u, 1u, KeyFrame).spatialLayerSwitched);
				REQUIRE(rig.manager->GetCurrentSpatialLayer() == 2);

				// The bandwidth drops to r1 on a send stream active for over 8 s, and
				// r1 takes over.
				REQUIRE(rig.Allocate(250000u, /*sendStreamActiveMs*/ 9001u).usedBitrate == 200000u);
				REQUIRE(rig.manager->GetTargetLayers() == VideoLayers{ 1, 0 });
				REQUIRE(rig.Process(1u, 2u, KeyFrame).spatialLayerSwitched);
				REQUIRE(rig.manager->GetCurrentSpatialLayer() == 1);

				rig.listener.ClearRecords();
				// One millisecond short of the ten seconds, so that the single millisecond added
				// below shows the exact limit.
				rig.nowMs += 9999u;

				VideoLayers recalculated;

				SECTION("r2 is usable and preferred, yet neither chosen nor asked a redistribution for")
				{
					// The return value tells whether the result differs from the present target;
					// the layers found are written to the argument in either case. Here it is
					// false and names r1, and a millisecond later it is true and names r2.
					REQUIRE_FALSE(rig.manager->RecalculateTargetLayers(recalculated));
					REQUIRE(recalculated == VideoLayers{ 1, 0 });

					rig.manager->MayChangeLayers(/*force*/ false);

					REQUIRE(rig.listener.needBitrateChangeCount == 0u);

					// 10000 ms after the downgrade r2 is back.
					rig.nowMs += 1u;

					REQUIRE(rig.manager->RecalculateTargetLayers(recalculated));
					REQUIRE(recalculated == VideoLayers{ 2, 0 });

					rig.manager->MayChangeLayers(/*force*/ false);

					REQUIRE(rig.listener.needBitrateChangeCount == 1u);
				}

				SECTION("without a usable layer up to the forwarded one, a higher layer is still chosen")
				{
					// With r0 and r1 at score 0 nothing remains at or below the forwarded layer.
					// The waiting period gives way then, since holding to it would leave the
					// consumer without any stream.
					rig.streams[0]->ResetScore(0u, false);
					rig.streams[1]->ResetScore(0u, false);

					REQUIRE(rig.manager->RecalculateTargetLayers(recalculated));
					REQUIRE(recalculated == VideoLayers{ 2, 0 });
				}
			}

			SECTION("a target that falls back to the forwarded layer is no downgrade")
			{
				rig.manager->UpdateTargetLayers(1, 0);

				REQUIRE(rig.Process(1u, 1u, KeyFrame).spatialLayerSwitched);
				REQUIRE(rig.manager->GetCurrentSpatialLayer() == 1);

				// r2 becomes the target but the bandwidth drops before its key frame:
				// the target returns to r1, still the one being forwarded.
				REQUIRE(rig.Allocate(1000000u).usedBitrate == 400000u);
				REQUIRE(rig.manager->GetTargetLayers() == VideoLayers{ 2, 0 });
				REQUIRE(rig.Allocate(250000u, /*sendStreamActiveMs*/ 9001u).usedBitrate == 200000u);
				REQUIRE(rig.manager->GetTargetLayers() == VideoLayers{ 1, 0 });
				REQUIRE(rig.manager->GetCurrentSpatialLayer() == 1);

				// So nothing holds the next upgrade back.
				rig.nowMs += 1000u;

				// Only 1000 ms have passed, far less than ten seconds, and r2 is granted all the
				// same. The waiting period starts when the forwarded layer has to be left, not
				// when an upgrade is withdrawn before it took effect.
				REQUIRE(rig.Allocate(1000000u).usedBitrate == 400000u);
				REQUIRE(rig.manager->GetTargetLayers() == VideoLayers{ 2, 0 });
			}
		}
	}

	SECTION("stream accessors, key frames and producer stream events")
	{
		SimulcastRig rig(TwoSsrcs, { 1, 0 }, false);

		rig.AddStream(0u);

		// The stream is announced, but without a target and a forwarded packet both accessors
		// return null.
		REQUIRE(rig.manager->GetProducerCurrentRtpStream() == nullptr);
		REQUIRE(rig.manager->GetProducerTargetRtpStream() == nullptr);

		rig.manager->UpdateTargetLayers(0, 0);
		rig.Process(0u, 1u);

		REQUIRE(rig.manager->GetProducerCurrentRtpStream() == rig.streams[0].get());
		REQUIRE(rig.manager->IsPacketForCurrentStream(rig.packet.get()));

		// A stream that appears for the target layer is asked for its key
		// frame right away.
		rig.streams[1] = std::make_unique<mocks::FixedBitrateRtpStreamRecv>(
		  &rig.streamListener, &rig.shared, 2000u, "", LayerBitrates{ { 100000u } });
		rig.streams[1]->SetCaptureMapping(1000u, 1000u);
		// Both mappings must be in place before the new stream is announced. Layer 0 is the
		// reference here, and a new stream without a mapping next to a mapped reference would not
		// be chosen.
		rig.SetCaptureMapping(0u, 1000u, 1000u);
		rig.listener.ClearRecords();
		// Announces the stream as new while the consumer is already running, which AddStream does
		// not do: it uses the call for streams that exist beforehand. The new call also reports a
		// score, and the key frame request is recorded twice for this one event.
		rig.manager->ProducerNewRtpStream(rig.streams[1].get(), 2000u);

		REQUIRE(rig.listener.scoreCount == 1u);
		REQUIRE(rig.manager->GetTargetLayers() == VideoLayers{ 1, 0 });
		REQUIRE(rig.manager->GetProducerTargetRtpStream() == rig.streams[1].get());
		REQUIRE(rig.listener.keyFrameRequestedSsrcs == std::vector<uint32_t>{ 2000u, 2000u });

		// Target and current differ: both are asked.
		rig.listener.ClearRecords();
		rig.manager->RequestKeyFrame();

		REQUIRE(rig.listener.keyFrameRequestedSsrcs == std::vector<uint32_t>{ 2000u, 1000u });

		rig.listener.ClearRecords();
		rig.manager->RequestKeyFrameForCurrentSpatialLayer();

		REQUIRE(rig.listener.keyFrameRequestedSsrcs == std::vector<uint32_t>{ 1000u });

		// Once switched, one stream, one request.
		rig.Process(1u, 1u);
		rig.listener.ClearRecords();
		rig.manager->RequestKeyFrame();

		REQUIRE(rig.listener.keyFrameRequestedSsrcs == std::vector<uint32_t>{ 2000u });
		REQUIRE(rig.manager->IsPacketForCurrentStream(rig.packet.get()));
	}

	SECTION("a dead stream takes its layer away; no usable stream clears the target")
	{
		SimulcastRig rig(TwoSsrcs, { 1, 0 }, true);

		rig.AddStream(0u);
		rig.AddStream(1u);
		rig.SetCaptureMapping(0u, 1000u, 1000u);
		rig.SetCaptureMapping(1u, 1000u, 1000u);
		rig.manager->ProducerRtpStreamScore(rig.streams[0].get(), 10u, 0u);

		REQUIRE(rig.manager->GetTargetLayers() == VideoLayers{ 1, 0 });

		// Layer 1 dies: layer 0 is the target.
		rig.streams[1]->ResetScore(0u, false);
		rig.manager->ProducerRtpStreamScore(rig.streams[1].get(), 0u, 10u);

		REQUIRE(rig.manager->GetTargetLayers() == VideoLayers{ 0, 0 });

		rig.streams[0]->ResetScore(0u, false);
		rig.listener.ClearRecords();

		// Without inactivity check a stream at score 0 still counts as usable
		// for IsActive(), but no layer can be chosen.
		rig.manager->ProducerRtpStreamScore(rig.streams[0].get(), 0u, 10u);

		REQUIRE(rig.manager->GetTargetLayers() == VideoLayers{});
		REQUIRE(rig.listener.layersChangedCount == 1u);
	}
}

SCENARIO("SimulcastProducerStreamManager with host parameters it does not know", "[rtp][producerstreammanager][simulcast]")
{
	SimulcastRig rig(TwoSsrcs, { 1, 0 }, true);

	rig.AddStream(0u);

	SECTION("a packet of an unknown SSRC is dropped without touching the output")
	{
		rig.manager->UpdateTargetLayers(0, 0);
		rig.Process(0u, 1u, KeyFrame);

		rig.packet->SetSsrc(4444u);

		// Called directly, because Process would overwrite the SSRC with one of the rig's own
		// layers.
		const auto result = rig.manager->ProcessRtpPacket(rig.packet.get(), false, ClockRate, 0u);

		REQUIRE(result.type == Type::SILENT_DROP);
		REQUIRE_FALSE(rig.manager->IsPacketForCurrentStream(rig.packet.get()));
		REQUIRE(rig.manager->GetCurrentSpatialLayer() == 0);
	}

	SECTION("a stream of an unknown SSRC is ignored")
	{
		auto stranger = mocks::createRtpStreamRecv(&rig.streamListener, &rig.shared, 4444u);

		// Both ways of announcing a stream are tried. The desired bitrate stays at the 100000 of
		// layer 0 and no score is reported, so the stranger was not taken into any layer.
		rig.manager->ProducerRtpStream(stranger.get(), 4444u);
		rig.manager->ProducerNewRtpStream(stranger.get(), 4444u);

		REQUIRE(rig.listener.scoreCount == 0u);
		REQUIRE(rig.manager->GetDesiredBitrate(rig.nowMs) == 100000u);
	}

	SECTION("a target layer without consumable encoding is ignored")
	{
		// The rig has layers 0 and 1 only. The request is refused as a whole: the target stays
		// empty instead of being moved to the nearest layer that exists.
		rig.manager->UpdateTargetLayers(5, 0);

		REQUIRE(rig.manager->GetTargetLayers() == VideoLayers{});
		REQUIRE(rig.listener.KeyFrameRequestCount() == 0u);
	}
}

SCENARIO("SimulcastProducerStreamManager switches are complete only once forwarded", "[rtp][producerstreammanager][simulcast]")
{
	SimulcastRig rig(TwoSsrcs, { 1, 0 }, true);

	rig.AddStream(0u);
	rig.AddStream(1u);
	rig.SetCaptureMapping(0u, 1000u, 1000u);
	rig.manager->UpdateTargetLayers(0, 0);
	// Starts every section from the same place: layer 0 is forwarded, mapped and the reference,
	// and layer 1 is wanted. Layer 1 has no mapping yet, so sections that need a possible switch
	// set it themselves.
	rig.Process(0u, 1u, KeyFrame);
	rig.manager->UpdateTargetLayers(1, 0);

	SECTION("a switch key frame the codec refuses is not sent and the old stream goes on")
	{
		rig.SetCaptureMapping(1u, 1000u, 1000u);

		// The packet meets all conditions for the switch, but the codec handler rejects it. The
		// manager must not have changed its current layer, sync state or offset by then, or the
		// next packet of layer 0 would be treated as part of an old stream.
		auto result = rig.Process(1u, 10u, Handler{ .isKeyFrame = true, .processResult = false });

		REQUIRE(result.type == Type::SILENT_DROP);
		REQUIRE_FALSE(result.spatialLayerSwitched);
		REQUIRE(rig.manager->GetCurrentSpatialLayer() == 0);

		result = rig.Process(0u, 2u, Delta);

		// Forwarded without a sync, which shows that the failed attempt did not leave a sync
		// pending for the wrong stream.
		REQUIRE(result.type == Type::FORWARD);
		REQUIRE_FALSE(result.isSyncPacket);

		result = rig.Process(1u, 11u, KeyFrame);

		REQUIRE(result.type == Type::FORWARD);
		REQUIRE(result.isSyncPacket);
		REQUIRE(result.spatialLayerSwitched);
		REQUIRE(rig.manager->GetCurrentSpatialLayer() == 1);
	}

	SECTION("the current stream keeps flowing while the target cannot tell its capture instant")
	{
		rig.listener.ClearRecords();

		auto result = rig.Process(1u, 10u, KeyFrame);

		REQUIRE(result.type == Type::SILENT_DROP);
		// A key frame wasted: ask for another of both streams.
		REQUIRE(rig.listener.keyFrameRequestedSsrcs == std::vector<uint32_t>{ 2000u, 1000u });
		REQUIRE(rig.Process(0u, 2u, Delta).type == Type::FORWARD);

		rig.SetCaptureMapping(1u, 1000u, 1000u);

		REQUIRE(rig.Process(1u, 11u, KeyFrame).spatialLayerSwitched);
	}

	SECTION("a sync key frame of the current stream that the codec refuses leaves the sync pending")
	{
		rig.manager->UpdateTargetLayers(0, 0);
		rig.manager->OnTransportConnected();
		// Connecting evaluates the layers again, so the target is set once more. That makes sure
		// the packet below belongs to both the current and the target layer.
		rig.manager->UpdateTargetLayers(0, 0);

		auto result = rig.Process(0u, 2u, Handler{ .isKeyFrame = true, .processResult = false });

		// DROP and not SILENT_DROP as in the refused switch, because this packet belongs to the
		// current layer. The sync is still owed: the delta frame has to wait and the next accepted
		// key frame carries it.
		REQUIRE(result.type == Type::DROP);
		REQUIRE_FALSE(result.isSyncPacket);
		REQUIRE(rig.Process(0u, 3u, Delta).type == Type::BUFFER);
		REQUIRE(rig.Process(0u, 4u, KeyFrame).isSyncPacket);
	}
}

SCENARIO("SimulcastProducerStreamManager: a refused switch leaves the codec's temporal layers as they were", "[rtp][producerstreammanager][simulcast]")
{
	SimulcastRig rig(TwoSsrcs, { 1, 1 }, true, /*temporalLayers*/ 2u);

	rig.AddStream(0u);
	rig.AddStream(1u);
	rig.SetCaptureMapping(0u, 1000u, 1000u);
	rig.SetCaptureMapping(1u, 1000u, 1000u);
	rig.manager->UpdateTargetLayers(0, 1);

	REQUIRE(rig.Process(0u, 1u, Handler{ .isKeyFrame = true, .temporalLayer = 1u }).type == Type::FORWARD);
	REQUIRE(rig.manager->GetCurrentTemporalLayer() == 1);

	rig.manager->UpdateTargetLayers(1, 0);

	// The switch packet sets the codec's layers to the target's before the
	// codec sees it; refused, the old stream goes on with its own.
	const auto result = rig.Process(1u, 10u, Handler{ .isKeyFrame = true, .processResult = false });

	REQUIRE(result.type == Type::SILENT_DROP);
	REQUIRE(rig.manager->GetCurrentSpatialLayer() == 0);
	REQUIRE(rig.manager->GetCurrentTemporalLayer() == 1);
	// The context is asked directly, as the manager's own value could be right while the codec was
	// left at temporal layer 0 of the failed switch. Layer 0 would then lose its temporal layer 1
	// packets without any change of target.
	REQUIRE(rig.context->GetTargetTemporalLayer() == 1);
}

SCENARIO("Simulcast capture mapping admission", "[capture-mapping]")
{
	SimulcastRig rig(TwoSsrcs, { 1, 0 }, true);

	rig.AddStream(0u);
	rig.AddStream(1u);

	// Layer 0 becomes the timestamp reference although it cannot tell its
	// capture instants.
	rig.manager->UpdateTargetLayers(0, 0);

	REQUIRE(rig.manager->GetTargetLayers().spatial == 0);

	SECTION("a mapped target can replace an unmapped reference")
	{
		rig.SetCaptureMapping(1u, 1000u, 1000u);
		// The reference has no mapping, so there is no time line to protect, and a preferred layer
		// that has one may take over. Had the reference been mapped first, as in the next section,
		// the rule would be that both need one.
		rig.manager->ProducerRtcpSenderReport(rig.streams[1].get(), true);

		REQUIRE(rig.manager->GetTargetLayers().spatial == 1);
	}

	SECTION("a later mapping re-evaluates with an established reference")
	{
		rig.SetCaptureMapping(0u, 1000u, 1000u);
		rig.manager->ProducerRtcpSenderReport(rig.streams[0].get(), true);

		REQUIRE(rig.manager->GetTargetLayers().spatial == 0);

		rig.SetCaptureMapping(1u, 1000u, 1000u);
		rig.manager->ProducerRtcpSenderReport(rig.streams[1].get(), false);

		REQUIRE(rig.manager->GetTargetLayers().spatial == 1);
	}

	SECTION("unchanged reports do not ask for a distribution again; a replacement stream does")
	{
		rig.manager->externallyManagedBitrate = true;
		// Layer 0 is made unusable so that layer 1 is clearly the better choice. The bitrate is
		// managed from outside and no Allocate follows, so the target never moves and the wish for
		// another distribution remains throughout the section.
		rig.streams[0]->ResetScore(0u, false);
		rig.SetCaptureMapping(1u, 1000u, 1000u);
		rig.manager->ProducerRtcpSenderReport(rig.streams[1].get(), false);

		REQUIRE(rig.listener.needBitrateChangeCount == 1u);

		// Each of these reports finds the same unfulfilled wish. The count staying at 1 shows that
		// a report has to bring something new, here a mapping that was not known before, and that
		// the periodic ones do not flood the listener.
		for (int i{ 0 }; i < 10; ++i)
		{
			rig.manager->ProducerRtcpSenderReport(rig.streams[1].get(), false);
		}

		REQUIRE(rig.listener.needBitrateChangeCount == 1u);

		auto replacement = std::make_unique<mocks::FixedBitrateRtpStreamRecv>(
		  &rig.streamListener, &rig.shared, 2000u, "", LayerBitrates{ { 100000u } });

		replacement->SetCaptureMapping(2000u, 2000u);
		// Same SSRC but another stream object. What was noted about the old stream must not apply
		// to it, so its first mapping counts as new and a second request is made.
		rig.manager->ProducerRtpStream(replacement.get(), 2000u);
		rig.manager->ProducerRtcpSenderReport(replacement.get(), false);

		REQUIRE(rig.listener.needBitrateChangeCount == 2u);

		// Stored only now, after the manager has switched to the new pointer, so the old stream is
		// destroyed when it is no longer referred to. The move also keeps the replacement alive
		// past the end of this section.
		rig.streams[1] = std::move(replacement);
	}

	SECTION("an unmapped layer stays ineligible")
	{
		rig.SetCaptureMapping(0u, 1000u, 1000u);
		rig.manager->ProducerRtcpSenderReport(rig.streams[0].get(), true);
		rig.manager->ProducerRtcpSenderReport(rig.streams[1].get(), true);

		REQUIRE(rig.manager->GetTargetLayers().spatial == 0);
	}
}

SCENARIO(
  "SimulcastProducerStreamManager max-alt three-stream promotion and capture-time conviction",
  "[rtp][producerstreammanager][simulcast][995-conviction]")
{
	auto rig = createMaxAltRig({ 2, 2 });
	auto& manager = *rig->manager;
	auto& listener = rig->listener;
	// The three reports are taken one second apart, and 1000 ms is 90000 ticks. The values
	// therefore lie on one common time line, which is why the switch from r1 to r2 needs no offset
	// later on.
	const std::array<uint32_t, 3> senderReportTimestamps{ 90000u, 180000u, 270000u };

	// r1 fits in 50 Mbps with all its layers, r2's base layer does not.
	auto initialAllocation = rig->Allocate(InitialAvailableBitrate);

	REQUIRE(initialAllocation.usedBitrate == MaxAltR1Bitrate);
	REQUIRE(initialAllocation.remainingBitrate == InitialAvailableBitrate - MaxAltR1Bitrate);
	// Three steps through r0 and three through r1. The next one, to the base layer of r2, would
	// cost 55000000 - 39891000 = 15109000, but only 10109000 is left.
	REQUIRE(initialAllocation.steps == 6u);
	REQUIRE(manager.GetDesiredBitrate(rig->nowMs) == MaxAltR2Bitrate);
	REQUIRE(manager.GetTargetLayers() == VideoLayers{ 1, 2 });

	auto result = rig->Process(1u, 1u, KeyFrame, senderReportTimestamps[1]);

	REQUIRE(result.type == Type::FORWARD);
	REQUIRE(result.spatialLayerSwitched);
	REQUIRE(manager.GetCurrentSpatialLayer() == 1);

	// r2 would fit in 250 Mbps but cannot tell its capture instants.
	REQUIRE(rig->Allocate(HighAvailableBitrate).usedBitrate == MaxAltR1Bitrate);
	REQUIRE(manager.GetTargetLayers().spatial == 1);

	// First Sender Reports of r0 and r1 without capture mappings: nothing new.
	for (size_t idx{ 0u }; idx < 2u; ++idx)
	{
		rig->nowMs = 1000000u + 1000u * idx;
		manager.ProducerRtcpSenderReport(rig->streams[idx].get(), true);

		REQUIRE(listener.needBitrateChangeCount == 0u);
	}

	// The capture instants become known; r2's first report asks for a
	// distribution (r2 has been usable for 2000 ms).
	rig->nowMs = 1002000u;

	REQUIRE(rig->streams[2]->GetActiveMs() == 2000u);

	for (size_t idx{ 0u }; idx < 3u; ++idx)
	{
		rig->SetCaptureMapping(idx, 1000000u + 1000u * idx, senderReportTimestamps[idx]);
	}

	// Mappings alone changed nothing in the manager; this report makes it look. The bitrate is
	// managed from outside, so it asks for a distribution and the target moves only in the
	// Allocate call that follows.
	manager.ProducerRtcpSenderReport(rig->streams[2].get(), true);

	REQUIRE(listener.needBitrateChangeCount == 1u);

	auto promotedAllocation = rig->Allocate(HighAvailableBitrate);

	REQUIRE(promotedAllocation.usedBitrate == MaxAltR2Bitrate);
	// All nine steps, three per stream, are taken in one pass, starting from r0 even though r1 is
	// being forwarded.
	REQUIRE(promotedAllocation.steps == 9u);
	REQUIRE(manager.GetTargetLayers() == VideoLayers{ 2, 2 });
	REQUIRE(listener.LastKeyFrameRequestedSsrc() == 3000u);

	result = rig->Process(2u, 2u, Delta, senderReportTimestamps[2]);

	REQUIRE(result.type == Type::BUFFER);
	REQUIRE(manager.GetCurrentSpatialLayer() == 1);

	result = rig->Process(2u, 3u, KeyFrame, senderReportTimestamps[2]);

	REQUIRE(result.type == Type::FORWARD);
	REQUIRE(result.spatialLayerSwitched);
	// Both streams were captured at the same instants: no offset.
	REQUIRE(result.tsOffset == 0u);
	REQUIRE(manager.GetCurrentSpatialLayer() == 2);

	// Later reports of r2 change nothing.
	for (uint64_t k{ 0u }; k < 2u; ++k)
	{
		rig->nowMs = 1003000u + 1000u * k;
		manager.ProducerRtcpSenderReport(rig->streams[2].get(), false);
	}

	REQUIRE(listener.needBitrateChangeCount == 1u);

	// Bandwidth drops after the send stream has been active for over 8 s.
	REQUIRE(rig->Allocate(InitialAvailableBitrate, 9001u).usedBitrate == MaxAltR1Bitrate);
	REQUIRE(manager.GetTargetLayers().spatial == 1);

	result = rig->Process(1u, 4u, KeyFrame, 450000u);

	REQUIRE(result.spatialLayerSwitched);
	REQUIRE(manager.GetCurrentSpatialLayer() == 1);

	// 9999 ms later r2 is still barred, at 10000 ms it is back.
	rig->nowMs = 1004000u + 9999u;

	REQUIRE(rig->Allocate(HighAvailableBitrate).usedBitrate == MaxAltR1Bitrate);
	REQUIRE(manager.GetTargetLayers().spatial == 1);

	rig->nowMs = 1004000u + 10000u;

	REQUIRE(rig->Allocate(HighAvailableBitrate).usedBitrate == MaxAltR2Bitrate);
	REQUIRE(manager.GetTargetLayers() == VideoLayers{ 2, 2 });

	result = rig->Process(2u, 5u, KeyFrame, 540000u);

	REQUIRE(result.spatialLayerSwitched);
	REQUIRE(manager.GetCurrentSpatialLayer() == 2);

	// The preferred temporal layer caps the target.
	for (int16_t temporalLayer{ 0 }; temporalLayer <= 2; ++temporalLayer)
	{
		// A new preference does not move the target here by itself; the Allocate call after it
		// does. The bandwidth is the same in each round, so the temporal layer is limited by the
		// preference alone.
		manager.SetPreferredLayers({ 2, temporalLayer });
		rig->Allocate(HighAvailableBitrate);

		REQUIRE(manager.GetTargetLayers() == VideoLayers{ 2, temporalLayer });
	}
}

SCENARIO(
  "SimulcastProducerStreamManager temporal promotion transitions",
  "[rtp][producerstreammanager][simulcast][1010-temporal-promotion]")
{
	// The scenario runs once for each value. One run covers a step down to another stream with a
	// rise in temporal layers, the other a rise within a single stream.
	const auto preferred = GENERATE(VideoLayers{ 2, 0 }, VideoLayers{ 0, 0 });
	auto rig             = createMaxAltRig(preferred);
	auto& manager        = *rig->manager;

	for (size_t idx{ 0u }; idx < 3u; ++idx)
	{
		rig->SetCaptureMapping(idx, 1000000u + 1000u * idx, 90000u * static_cast<uint32_t>(idx + 1u));
	}

	rig->Allocate(HighAvailableBitrate);

	REQUIRE(manager.GetTargetLayers() == preferred);

	// These handlers obey the target temporal layer as a real codec would, unlike the plain
	// KeyFrame and Delta above. The current temporal layer then rises packet by packet instead of
	// staying where the switch left it.
	auto keyFrame = [](uint8_t temporalLayer)
	{
		return Handler{ .isKeyFrame = true, .temporalLayer = temporalLayer, .followLayers = true };
	};
	auto delta = [](uint8_t temporalLayer)
	{
		return Handler{ .temporalLayer = temporalLayer, .followLayers = true };
	};

	if (preferred.spatial == 2)
	{
		// From r2 at temporal layer 0 down to r1 with all its temporal layers.
		auto initial = rig->Process(2u, 1u, keyFrame(0u), 270000u);

		REQUIRE(initial.spatialLayerSwitched);
		REQUIRE(manager.GetCurrentSpatialLayer() == 2);
		REQUIRE(manager.GetCurrentTemporalLayer() == 0);

		manager.SetPreferredLayers({ 1, 2 });
		rig->Allocate(HighAvailableBitrate);

		REQUIRE(manager.GetTargetLayers() == VideoLayers{ 1, 2 });

		// The target asks for temporal layer 2 at once, but the key frame belongs to layer 0. The
		// current temporal layer starts there and climbs with the packets of layers 1 and 2, so
		// three packets are needed to reach the target.
		const auto base   = rig->Process(1u, 2u, keyFrame(0u), 180000u);
		const auto middle = rig->Process(1u, 3u, delta(1u), 183000u);
		const auto high   = rig->Process(1u, 4u, delta(2u), 186000u);

		REQUIRE(base.spatialLayerSwitched);
		REQUIRE(middle.temporalLayerChanged);
		REQUIRE(high.temporalLayerChanged);
		REQUIRE(manager.GetCurrentSpatialLayer() == 1);
		REQUIRE(manager.GetCurrentTemporalLayer() == 2);
	}
	else
	{
		// Within r0, from temporal layer 0 to 1.
		rig->Process(0u, 1u, keyFrame(0u), 90000u);

		REQUIRE(manager.GetCurrentSpatialLayer() == 0);
		REQUIRE(manager.GetCurrentTemporalLayer() == 0);

		manager.SetPreferredLayers({ 0, 1 });
		rig->Allocate(HighAvailableBitrate);

		REQUIRE(manager.GetTargetLayers() == VideoLayers{ 0, 1 });

		const auto base   = rig->Process(0u, 2u, delta(0u), 93000u);
		const auto middle = rig->Process(0u, 3u, delta(1u), 96000u);

		// Still a packet of temporal layer 0, so raising the target alone reports no change. The
		// packet of layer 1 after it does.
		REQUIRE_FALSE(base.temporalLayerChanged);
		REQUIRE(middle.temporalLayerChanged);
		REQUIRE(manager.GetCurrentSpatialLayer() == 0);
		REQUIRE(manager.GetCurrentTemporalLayer() == 1);
	}
}

SCENARIO(
  "SimulcastProducerStreamManager max-alt three-stream promotion blockers",
  "[rtp][producerstreammanager][simulcast][995-conviction]")
{
	auto rig      = createMaxAltRig({ 2, 2 });
	auto& manager = *rig->manager;

	for (size_t idx{ 0u }; idx < 3u; ++idx)
	{
		// Every stream is mapped and on the same time line, so that a refusal of r2 in the
		// sections using this rig is caused by the one condition the section changes.
		rig->SetCaptureMapping(idx, 1000000u + 1000u * idx, 90000u * static_cast<uint32_t>(idx + 1u));
	}

	SECTION("score-zero r2 cannot become the target")
	{
		rig->streams[2]->ResetScore(0u, false);

		REQUIRE(rig->Allocate(HighAvailableBitrate).usedBitrate == MaxAltR1Bitrate);
		REQUIRE(manager.GetTargetLayers().spatial == 1);
	}

	SECTION("a missing r2 stream cannot become the target")
	{
		// Built by hand because createMaxAltRig announces all three streams. Layer 2 has an
		// encoding but no stream, and the pass must end at r1 in spite of the bandwidth.
		auto rig2 = std::make_unique<SimulcastRig>(ThreeSsrcs, VideoLayers{ 2, 2 }, true, 3u);

		rig2->AddStream(0u, MaxAltBitrates[0]);
		rig2->AddStream(1u, MaxAltBitrates[1]);
		rig2->manager->externallyManagedBitrate = true;

		REQUIRE(rig2->Allocate(HighAvailableBitrate).usedBitrate == MaxAltR1Bitrate);
		REQUIRE(rig2->manager->GetTargetLayers().spatial == 1);
		REQUIRE(rig2->manager->GetProducerTargetRtpStream() == rig2->streams[1].get());
	}

	SECTION("r2 stays blocked while its capture instants stay unknown")
	{
		auto rig2 = createMaxAltRig({ 2, 2 });

		rig2->SetCaptureMapping(0u, 1000000u, 90000u);
		rig2->SetCaptureMapping(1u, 1001000u, 180000u);
		rig2->Allocate(InitialAvailableBitrate);

		for (int i{ 0 }; i < 2; ++i)
		{
			// Two minutes in all, far beyond the 2000 ms of usability that an upgrade needs. Time
			// does not stand in for a missing mapping.
			rig2->nowMs += 60000u;

			REQUIRE(rig2->Allocate(HighAvailableBitrate).usedBitrate == MaxAltR1Bitrate);
		}

		REQUIRE_FALSE(rig2->streams[2]->GetCaptureMapping().has_value());
		REQUIRE(rig2->manager->GetTargetLayers().spatial == 1);
	}

	SECTION("r2 becomes eligible after being usable for 2000 ms")
	{
		// A score of 0 stops the active time, and the later score of 10 starts it again from zero.
		// The pass in between makes r1 the target, so that taking r2 afterwards is an upgrade and
		// subject to the 2000 ms.
		rig->streams[2]->ResetScore(0u, false);
		rig->Allocate(InitialAvailableBitrate);

		rig->nowMs += 3000u;
		rig->streams[2]->ResetScore(10u, false);
		rig->nowMs += 1999u;

		// The 3000 ms spent at score 0 do not count: only the 1999 ms since the score rose do, one
		// short of the limit.
		REQUIRE(rig->streams[2]->GetActiveMs() == 1999u);
		REQUIRE(rig->Allocate(HighAvailableBitrate).usedBitrate == MaxAltR1Bitrate);
		REQUIRE(manager.GetTargetLayers().spatial == 1);

		rig->nowMs += 1u;

		REQUIRE(rig->streams[2]->GetActiveMs() == 2000u);
		REQUIRE(rig->Allocate(HighAvailableBitrate).usedBitrate == MaxAltR2Bitrate);
		REQUIRE(manager.GetTargetLayers().spatial == 2);
	}

	SECTION("without externally managed bitrate a new stream is not held back")
	{
		rig->manager->externallyManagedBitrate = false;
		// The clock has not moved, so r2 has been active for 0 ms. The score event alone sets the
		// target, with all its temporal layers and without an Allocate pass.
		rig->manager->ProducerRtpStreamScore(rig->streams[2].get(), 10u, 0u);

		REQUIRE(manager.GetTargetLayers() == VideoLayers{ 2, 2 });
	}
}
