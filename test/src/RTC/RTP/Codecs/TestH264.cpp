/*
 * Checks how H264 payloads are told to be key frames and how temporal layers are selected. Without
 * a readable dependency descriptor the NAL units decide; with one, its key frame flag and layers
 * win over them. ProcessRtpPacket attaches a handler in both cases, and the handler's Process then
 * compares the packet's temporal layer with the target and current layers kept in the
 * EncodingContext.
 */
#include "RTC/RTP/Codecs/H264.hpp"
#include "RTC/RTP/rtpCommon.hpp"
#include "codecsCommon.hpp"
#include "dependencyDescriptorWriter.hpp"
#include <catch2/catch_test_macros.hpp>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <vector>

using namespace RTC::RTP::Codecs;

SCENARIO("H264 payload descriptor", "[rtp][codecs][h264]")
{
	SECTION("parse payload descriptor")
	{
		// A single sequence parameter set NAL unit.
		const uint8_t data[] = { 0x07, 0x80, 0x11, 0x00 };

		// The null argument means there is no dependency descriptor, so the key frame flag comes
		// from the NAL unit type, the low five bits of the first byte.
		std::unique_ptr<H264::PayloadDescriptor> payloadDescriptor(
		  H264::Parse(data, sizeof(data), nullptr));

		REQUIRE(payloadDescriptor);
		REQUIRE(payloadDescriptor->isKeyFrame);
	}

	SECTION("key frames are told by the NAL units, never reading past the payload")
	{
		struct Case
		{
			const char* name;
			std::vector<uint8_t> bytes;
			bool keyFrame;
		};

		// clang-format off
		const std::vector<Case> cases = {
			{ "empty", {}, false },
			{ "one byte SPS", { 0x07 }, false },
			{ "SPS", { 0x67, 0x42 }, true },
			{ "IDR slice", { 0x65, 0x88, 0x84 }, false },
			{ "STAP-A, SPS second", { 0x18, 0x00, 0x02, 0x09, 0xf0, 0x00, 0x02, 0x67, 0x42 }, true },
			{ "STAP-A, SPS first", { 0x18, 0x00, 0x02, 0x67, 0x42 }, true },
			{ "STAP-A, no SPS", { 0x18, 0x00, 0x02, 0x09, 0xf0, 0x00, 0x01, 0x68 }, false },
			{ "STAP-A, oversized first unit", { 0x18, 0xff, 0xff, 0x09, 0x00, 0x00, 0x67 }, false },
			{ "STAP-A, oversized SPS unit", { 0x18, 0xff, 0xff, 0x67 }, true },
			{ "STAP-A, unit size of a cut header", { 0x18, 0x00, 0x01, 0x09, 0x00, 0x67 }, false },
			{ "STAP-A, two bytes left", { 0x18, 0x00, 0x02, 0x09, 0xf0, 0x00, 0x02 }, false },
			{ "FU-A start of SPS", { 0x7c, 0x87, 0x00 }, true },
			{ "FU-A middle of SPS", { 0x7c, 0x07, 0x00 }, false },
			{ "FU-B start of SPS", { 0x7d, 0x87 }, true },
			{ "FU-A start of IDR", { 0x7c, 0x85 }, false },
			{ "STAP-B", { 0x19, 0x00, 0x00, 0x00, 0x02, 0x67, 0x42 }, false },
		};
		// clang-format on

		for (const auto& testCase : cases)
		{
			INFO(testCase.name);

			// Type 7 is an SPS: 0x67 & 0x1f = 7. In an FU-A the type is in the second byte and
			// counts only with the start bit, so 0x87 makes a key frame and 0x07 does not. An IDR
			// slice, type 5, is not enough by itself.
			const auto& bytes = testCase.bytes;
			// An empty case passes a null pointer with length 0. The others get an allocation of
			// exactly their size, which lets AddressSanitizer notice a read past the end.
			std::unique_ptr<uint8_t[]> copy(bytes.empty() ? nullptr : new uint8_t[bytes.size()]);

			if (!bytes.empty())
			{
				std::memcpy(copy.get(), bytes.data(), bytes.size());
			}

			REQUIRE(H264::IsKeyFrame(copy.get(), bytes.size()) == testCase.keyFrame);

			std::unique_ptr<H264::PayloadDescriptor> payloadDescriptor(
			  H264::Parse(copy.get(), bytes.size(), nullptr));

			// Parse returns a descriptor even for an empty or cut payload; it is merely not a key
			// frame.
			REQUIRE(payloadDescriptor);
			REQUIRE(payloadDescriptor->isKeyFrame == testCase.keyFrame);
			REQUIRE(payloadDescriptor->temporalLayer == 0);
		}
	}
}

SCENARIO("H264 with the dependency descriptor", "[rtp][codecs][h264]")
{
	rtpCommon::ResetBuffers();

	ddWriter::Structure l1t3;

	l1t3.decodeTargetCount = 3;
	l1t3.templates         = ddWriter::Grid(1, 3);

	std::unique_ptr<DependencyDescriptor::TemplateDependencyStructure> structure;

	// A non-SPS slice.
	const std::vector<uint8_t> slice = { 0x41, 0x9a, 0x00 };
	const std::vector<uint8_t> sps   = { 0x67, 0x42, 0x00 };

	SECTION("layers and key frame follow the dependency descriptor, whatever the NAL units say")
	{
		// The payload is a plain slice, so the key frame flag can come only from the descriptor.
		// The delta frame below is the reverse: an SPS payload that must not count as a key frame.
		auto keyFrame = codecsCommon::MakePacket(
		  rtpCommon::FactoryBuffer,
		  sizeof(rtpCommon::FactoryBuffer),
		  ddWriter::Make(true, false, 0, 1, &l1t3),
		  slice);

		H264::ProcessRtpPacket(keyFrame.get(), structure);

		REQUIRE(structure);
		REQUIRE(structure->templateLayers.size() == 3);
		REQUIRE(keyFrame->IsKeyFrame());
		REQUIRE(keyFrame->GetTemporalLayer() == 0);

		auto delta = codecsCommon::MakePacket(
		  rtpCommon::FactoryBuffer, sizeof(rtpCommon::FactoryBuffer), ddWriter::Make(false, true, 2, 2), sps);

		H264::ProcessRtpPacket(delta.get(), structure);

		REQUIRE(!delta->IsKeyFrame());
		REQUIRE(delta->GetTemporalLayer() == 2);
		REQUIRE(delta->GetSpatialLayer() == 0);
	}

	SECTION("the spatial layer of a descriptor is kept but never reported")
	{
		ddWriter::Structure l2t1;

		l2t1.decodeTargetCount = 2;
		l2t1.templates         = ddWriter::Grid(2, 1);

		const auto bytes = ddWriter::Make(true, true, 1, 1, &l2t1);
		std::unique_ptr<DependencyDescriptor> dependencyDescriptor(
		  DependencyDescriptor::Parse(bytes.data(), bytes.size(), nullptr, structure));

		REQUIRE(dependencyDescriptor);

		// Parse gets the descriptor through get(), so the unique_ptr keeps owning it, unlike
		// AV1::Parse, which takes it over.
		H264::PayloadDescriptorHandler handler(H264::Parse(sps.data(), sps.size(), dependencyDescriptor.get()));

		REQUIRE(handler.GetPayloadDescriptor()->spatialLayer == 1);
		REQUIRE(handler.GetPayloadDescriptor()->startOfFrame);
		REQUIRE(handler.GetPayloadDescriptor()->endOfFrame);
		// The handler answers 0 although its payload descriptor holds spatial layer 1.
		REQUIRE(handler.GetSpatialLayer() == 0);
		REQUIRE(handler.IsKeyFrame());
	}

	SECTION("without a readable descriptor the NAL units decide, and a handler is always attached")
	{
		struct Case
		{
			const char* name;
			std::vector<uint8_t> dependencyDescriptor;
			std::vector<uint8_t> payload;
			bool keyFrame;
		};

		const std::vector<Case> cases = {
			{ "no extension, SPS", {}, sps, true },
			{ "no extension, slice", {}, slice, false },
			{ "no extension, no payload", {}, {}, false },
			{ "descriptor before any key frame", ddWriter::Make(true, true, 0, 1), sps, true },
			{ "two-byte descriptor", { 0x80, 0x00 }, slice, false },
		};

		// None of these descriptors carries a structure, so the shared pointer gains no templates
		// and the cases don't affect each other.
		for (const auto& testCase : cases)
		{
			INFO(testCase.name);

			auto packet = codecsCommon::MakePacket(
			  rtpCommon::FactoryBuffer,
			  sizeof(rtpCommon::FactoryBuffer),
			  testCase.dependencyDescriptor,
			  testCase.payload);

			H264::ProcessRtpPacket(packet.get(), structure);

			REQUIRE(packet->IsKeyFrame() == testCase.keyFrame);
			REQUIRE(packet->GetTemporalLayer() == 0);
			// A handler is attached: without one, a missing target would not
			// be noticed.
			H264::EncodingContext context({ 1, 1, false });
			bool marker{ false };

			REQUIRE_THROWS_AS(packet->ProcessPayload(&context, marker), std::runtime_error);
		}
	}

	SECTION("Process selects temporal layers")
	{
		H264::EncodingContext context({ 1, 3, false });

		context.SetTargetTemporalLayer(1);
		context.SetCurrentTemporalLayer(0);

		auto process = [&context](uint8_t temporalLayer)
		{
			// Parsing nothing yields a blank descriptor, whose temporal layer is then set by hand.
			// This drives Process without building a packet, which is why null is passed for it
			// below.
			H264::PayloadDescriptor* payloadDescriptor = H264::Parse(nullptr, 0, nullptr);

			payloadDescriptor->temporalLayer = temporalLayer;

			H264::PayloadDescriptorHandler handler(payloadDescriptor);
			bool marker{ false };
			const bool forwarded = handler.Process(&context, nullptr, marker);

			REQUIRE(!marker);

			return forwarded;
		};

		// Target 1, current 0: a packet of layer 1 is within the target and raises the current
		// layer to 1. Layer 2 is then dropped, and layer 0 passes without lowering the current
		// layer.
		REQUIRE(process(1));
		REQUIRE(context.GetCurrentTemporalLayer() == 1);
		REQUIRE(context.GetCurrentSpatialLayer() == 0);
		REQUIRE(!process(2));
		REQUIRE(process(0));
		REQUIRE(context.GetCurrentTemporalLayer() == 1);

		// Lowering the target lowers the current layer at once.
		context.SetTargetTemporalLayer(0);

		// The drop from 1 to 0 shows after this packet, although it is not marked as the end of a
		// frame; layer 1 is refused from then on.
		REQUIRE(process(0));
		REQUIRE(context.GetCurrentTemporalLayer() == 0);
		REQUIRE(!process(1));
	}
}
