/*
 * Puts dependency descriptors written by ddWriter into RTP packets, has AV1::ProcessRtpPacket read
 * them, and checks what ProcessPayload then decides for a consumer's EncodingContext: forward or
 * drop, the marker, and the new current layers. The structure pointer is shared by the packets of
 * a section, and a key frame has to fill it before a delta frame can be resolved. The context is
 * the second piece of state: it carries the current layers from one packet to the next, so the
 * order of packets matters.
 */
#include "RTC/RTP/Codecs/AV1.hpp"
#include "RTC/RTP/rtpCommon.hpp"
#include "codecsCommon.hpp"
#include "dependencyDescriptorWriter.hpp"
#include <catch2/catch_test_macros.hpp>
#include <memory>
#include <stdexcept>
#include <vector>

using namespace RTC::RTP::Codecs;

namespace
{
	// Templates of L2T3: index 3 * spatial + temporal.
	uint8_t TemplateOf(uint8_t spatialLayer, uint8_t temporalLayer)
	{
		// The factor 3 is the temporal layer count passed to ddWriter::Grid(2, 3) below, so the
		// two must change together. Spatial layer 1 with temporal layer 2 gives 3 * 1 + 2 = 5, the
		// last of the six templates.
		return static_cast<uint8_t>(3 * spatialLayer + temporalLayer);
	}
} // namespace

SCENARIO("AV1 payload descriptor", "[rtp][codecs][av1]")
{
	rtpCommon::ResetBuffers();

	ddWriter::Structure l2t3;

	l2t3.decodeTargetCount = 6;
	l2t3.templates         = ddWriter::Grid(2, 3);

	// Catch2 runs the scenario body anew for each section, so a section starts without a structure
	// and has to receive a key frame itself.
	std::unique_ptr<DependencyDescriptor::TemplateDependencyStructure> structure;
	const std::vector<uint8_t> payload = { 0x10, 0x20, 0x30 };
	uint16_t frameNumber{ 0 };

	// A packet of the given layers (a key frame carries the structure),
	// processed on the receive side.
	auto receive = [&](uint8_t spatialLayer, uint8_t temporalLayer, bool keyFrame, bool endOfFrame)
	{
		// Each call advances the frame number and sets the start-of-frame flag, so two steps with
		// the same layers are still separate frames here; only endOfFrame varies.
		const auto bytes = ddWriter::Make(
		  true, endOfFrame, TemplateOf(spatialLayer, temporalLayer), ++frameNumber, keyFrame ? &l2t3 : nullptr);
		auto packet = codecsCommon::MakePacket(
		  rtpCommon::FactoryBuffer, sizeof(rtpCommon::FactoryBuffer), bytes, payload);

		AV1::ProcessRtpPacket(packet.get(), structure);

		return packet;
	};

	SECTION("a packet without a readable dependency descriptor gets no handler")
	{
		const std::vector<std::vector<uint8_t>> descriptors = {
			{},
			ddWriter::Make(true, true, 0, 1), // before any key frame
			{ 0x80, 0x00 },
		};

		// The three inputs are no descriptor, one whose template has no structure yet, and one
		// shorter than the 3 mandatory bytes. None carries a structure, so no pass makes a later
		// one readable.
		for (const auto& bytes : descriptors)
		{
			auto packet = codecsCommon::MakePacket(
			  rtpCommon::FactoryBuffer, sizeof(rtpCommon::FactoryBuffer), bytes, payload);

			AV1::ProcessRtpPacket(packet.get(), structure);

			// Without a handler every consumer forwards, even one whose
			// targets are unset.
			AV1::EncodingContext context({ 2, 3, false });
			bool marker{ false };

			REQUIRE(packet->ProcessPayload(&context, marker));
			REQUIRE(!marker);
			REQUIRE(!packet->IsKeyFrame());
		}

		std::unique_ptr<DependencyDescriptor> empty;

		REQUIRE(AV1::Parse(empty) == nullptr);
	}

	SECTION("layer selection from the dependency descriptor")
	{
		// The first four fields describe the packet sent; the rest are the outcome expected once
		// it has been processed.
		struct Step
		{
			uint8_t spatialLayer;
			uint8_t temporalLayer;
			bool keyFrame;
			bool endOfFrame;
			bool forwarded;
			bool marker;
			int16_t currentSpatialLayer;
			int16_t currentTemporalLayer;
		};

		struct Case
		{
			const char* name;
			int16_t targetSpatialLayer;
			int16_t targetTemporalLayer;
			int16_t currentSpatialLayer;
			int16_t currentTemporalLayer;
			std::vector<Step> steps;
		};

		// clang-format off
		const std::vector<Case> cases = {
			{ "up: a key frame of the target spatial layer switches", 1, 2, 0, 2, {
				{ 0, 0, false, false, true,  false, 0, 2 },
				{ 1, 0, false, true,  false, false, 0, 2 },
				{ 1, 0, true,  true,  true,  true,  1, 0 },
				{ 1, 2, false, true,  true,  true,  1, 2 },
			} },
			{ "down: at the end of a base temporal frame of the target layer", 0, 2, 1, 2, {
				{ 1, 1, false, true,  true,  true,  1, 2 },
				{ 0, 1, false, true,  false, false, 1, 2 },
				{ 1, 1, false, true,  true,  true,  1, 2 },
				{ 0, 0, false, false, true,  false, 1, 2 },
				{ 0, 0, false, true,  true,  true,  0, 0 },
				{ 1, 0, false, true,  false, false, 0, 0 },
			} },
			{ "temporal: up to the packet's layer, down at the end of a target frame", 0, 1, 0, 0, {
				{ 0, 2, false, true,  true,  true,  0, 2 },
				{ 0, 1, false, false, true,  false, 0, 2 },
				{ 0, 1, false, true,  true,  true,  0, 1 },
				{ 0, 2, false, true,  false, false, 0, 1 },
				{ 0, 0, false, true,  true,  true,  0, 1 },
			} },
			{ "no current layers yet: only a key frame starts", 1, 1, -1, -1, {
				{ 0, 0, false, true,  false, false, -1, -1 },
				{ 0, 0, true,  false, true,  false, 1, 0 },
				{ 1, 0, false, true,  true,  true,  1, 0 },
			} },
		};
		// clang-format on

		for (const auto& testCase : cases)
		{
			INFO(testCase.name);

			// The stream's structure comes with a first key frame.
			receive(0, 0, true, true);

			AV1::EncodingContext context({ 2, 3, false });

			context.SetTargetSpatialLayer(testCase.targetSpatialLayer);
			context.SetTargetTemporalLayer(testCase.targetTemporalLayer);
			context.SetCurrentSpatialLayer(testCase.currentSpatialLayer);
			context.SetCurrentTemporalLayer(testCase.currentTemporalLayer);

			// The context lives through all steps of a case. In the "down" case spatial layer 1
			// keeps flowing until a packet of layer (0, 0) also ends its frame; the one before it
			// is forwarded too, but leaves the current layers at (1, 2).
			for (size_t n = 0; n < testCase.steps.size(); ++n)
			{
				const auto& step = testCase.steps[n];

				INFO("step " << n);

				auto packet = receive(step.spatialLayer, step.temporalLayer, step.keyFrame, step.endOfFrame);

				REQUIRE(packet->GetSpatialLayer() == step.spatialLayer);
				REQUIRE(packet->GetTemporalLayer() == step.temporalLayer);
				REQUIRE(packet->IsKeyFrame() == step.keyFrame);

				// Reset for each step, so that a marker set by an earlier packet can't satisfy the
				// check. In this table it is true just for forwarded packets that end a frame.
				bool marker{ false };

				REQUIRE(packet->ProcessPayload(&context, marker) == step.forwarded);
				REQUIRE(marker == step.marker);
				// In the last case the key frame of layer (0, 0) moves the current spatial layer
				// from -1 straight to the target 1, not to the packet's 0, while the temporal
				// layer becomes the packet's 0.
				REQUIRE(context.GetCurrentSpatialLayer() == step.currentSpatialLayer);
				REQUIRE(context.GetCurrentTemporalLayer() == step.currentTemporalLayer);
			}
		}
	}

	SECTION("layers beyond the context's counts are dropped; missing targets are broken invariants")
	{
		receive(0, 0, true, true);

		auto packet = receive(1, 2, false, true);

		AV1::EncodingContext context({ 1, 2, false });
		bool marker{ false };

		// The packet's layers (1, 2) already exceed this context's 1 spatial and 2 temporal
		// layers, yet it throws: missing targets are noticed before the packet can be dropped.
		// Setting only the spatial target is not enough.
		REQUIRE_THROWS_AS(packet->ProcessPayload(&context, marker), std::runtime_error);

		context.SetTargetSpatialLayer(1);

		REQUIRE_THROWS_AS(packet->ProcessPayload(&context, marker), std::runtime_error);

		context.SetTargetTemporalLayer(1);

		REQUIRE(!packet->ProcessPayload(&context, marker));

		AV1::EncodingContext wide({ 2, 3, false });

		wide.SetTargetSpatialLayer(1);
		wide.SetTargetTemporalLayer(2);
		wide.SetCurrentSpatialLayer(1);
		wide.SetCurrentTemporalLayer(2);

		// The same packet passes in a context of 2 by 3 layers, so the drop above was due to the
		// context's counts.
		REQUIRE(packet->ProcessPayload(&wide, marker));
		REQUIRE(marker);
	}

	SECTION("the encoder rewrites the active decode targets of the packet it is given")
	{
		receive(0, 0, true, true);

		// A delta frame that carries an active decode targets bitmask, so
		// that the rewritten descriptor fits its extension.
		const auto bytes = ddWriter::Make(false, true, TemplateOf(1, 1), 77, nullptr, 0b111111, 6);
		auto packet =
		  codecsCommon::MakePacket(rtpCommon::FactoryBuffer, sizeof(rtpCommon::FactoryBuffer), bytes, payload);

		std::unique_ptr<DependencyDescriptor> dependencyDescriptor;

		REQUIRE(packet->ReadDependencyDescriptor(dependencyDescriptor, structure));

		// Parse takes the descriptor out of the unique_ptr, which is null afterwards. The raw
		// result goes to the handler below and is still used through this pointer.
		auto* payloadDescriptor = AV1::Parse(dependencyDescriptor);

		REQUIRE(payloadDescriptor);
		REQUIRE(!dependencyDescriptor);
		REQUIRE(payloadDescriptor->frameNumber == 77);
		REQUIRE(payloadDescriptor->spatialLayer == 1);
		REQUIRE(payloadDescriptor->temporalLayer == 1);

		packet->SetPayloadDescriptorHandler(new AV1::PayloadDescriptorHandler(payloadDescriptor));

		REQUIRE(!packet->GetPayloadEncoder());

		// Limits are spatial layer 0 and temporal layer 1. With one bit per template index, these
		// are bits 0 and 1, hence the mask 0b000011 expected below.
		payloadDescriptor->encoder.emplace(0, 1);

		auto encoder = packet->GetPayloadEncoder();

		REQUIRE(encoder);

		// A clone takes the handler (and the descriptor's listener) over.
		std::vector<uint8_t> cloneBuffer(packet->GetLength() + 100);
		std::unique_ptr<RTC::RTP::Packet> clone(packet->Clone(cloneBuffer.data(), cloneBuffer.size()));
		const std::vector<uint8_t> cloneBytes(clone->GetBuffer(), clone->GetBuffer() + clone->GetLength());

		packet->EncodePayload(encoder.get());

		// The packet given was rewritten: spatial layer 0, temporal layers 0
		// and 1.
		std::unique_ptr<DependencyDescriptor> rewritten;

		// Reading the packet again shows that the new mask reached its bytes and not just the
		// descriptor object.
		REQUIRE(packet->ReadDependencyDescriptor(rewritten, structure));
		REQUIRE(rewritten->frameNumber == 77);
		REQUIRE(rewritten->activeDecodeTargetsBitmask == 0b000011);
		REQUIRE(packet->GetPayloadLength() == payload.size());

		// The clone was not.
		REQUIRE(std::vector<uint8_t>(clone->GetBuffer(), clone->GetBuffer() + clone->GetLength()) == cloneBytes);

		// Restore does nothing for AV1.
		packet->RestorePayload();

		REQUIRE(packet->ReadDependencyDescriptor(rewritten, structure));
		REQUIRE(rewritten->activeDecodeTargetsBitmask == 0b000011);
	}

	SECTION("a stored packet stays usable after its stream's structure is gone")
	{
		receive(0, 0, true, true);

		auto packet = receive(1, 2, false, true);

		// The packet was resolved while the structure existed; processing it now must not go back
		// to the stream's pointer.
		structure.reset();

		AV1::EncodingContext context({ 2, 3, false });

		context.SetTargetSpatialLayer(1);
		context.SetTargetTemporalLayer(2);
		context.SetCurrentSpatialLayer(1);
		context.SetCurrentTemporalLayer(2);

		bool marker{ false };

		REQUIRE(packet->ProcessPayload(&context, marker));
		REQUIRE(packet->GetSpatialLayer() == 1);
		REQUIRE(packet->GetTemporalLayer() == 2);
	}
}
