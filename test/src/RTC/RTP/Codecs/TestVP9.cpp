/*
 * Checks how VP9 payload descriptors are parsed and how a context with target and current layers
 * decides which packets to forward. Helpers build descriptor bytes from a picture id and layer
 * indices, hand the parsed descriptor to a handler and run that against a context. The context
 * carries its state from packet to packet, so the order of calls within a section matters. Catch2
 * runs the enclosing scenario again for each section, which gives every section a fresh context.
 * Both targets have to be set before a packet is processed, or processing throws.
 */
#include "RTC/RTP/Codecs/VP9.hpp"
#include "RTC/RTP/Packet.hpp"
#include "RTC/RTP/rtpCommon.hpp"
#include <catch2/catch_test_macros.hpp>
#include <cstring>
#include <memory>
#include <vector>

using namespace RTC::RTP::Codecs;

namespace
{
	// The largest 15-bit picture id, 2^15 - 1; the id that follows it is 0.
	constexpr uint16_t MaxPictureId{ 32767 };

	// Sends a key-frame packet (I, L, B, E; 15-bit picture id; TID, U, SID 0;
	// TL0PICIDX 0; one payload byte) through a handler; the descriptor of the
	// forwarded packet, or null when dropped.
	std::unique_ptr<VP9::PayloadDescriptor> processVP9Packet(
	  VP9::EncodingContext& context, uint16_t pictureId, uint8_t tlIndex)
	{
		// 0xad sets I, L, B, E and Z and leaves P clear. The 0x80 on the next byte marks a
		// two-byte picture id: 32767 becomes 0xff 0xff and 1 becomes 0x80 0x01. TID sits in the
		// top three bits of the layer byte, so tlIndex 1 gives 0x20 | 0x10 = 0x30.
		const uint8_t payload[] = {
			0xad,
			static_cast<uint8_t>((pictureId >> 8) | 0x80),
			static_cast<uint8_t>(pictureId & 0xFF),
			static_cast<uint8_t>((tlIndex << 5) | 0x10),
			0x00,
			0x00,
		};

		auto* payloadDescriptor = VP9::Parse(payload, sizeof(payload));

		REQUIRE(payloadDescriptor);

		// The handler is given the raw pointer and nothing here deletes it, so the caller gets the
		// result of a second parse instead of this descriptor.
		VP9::PayloadDescriptorHandler handler(payloadDescriptor);
		// Built over the shared factory buffer, so two of these packets must not be in use at
		// once; this one ends with the function.
		std::unique_ptr<RTC::RTP::Packet> packet(
		  RTC::RTP::Packet::Factory(rtpCommon::FactoryBuffer, sizeof(rtpCommon::FactoryBuffer)));

		packet->SetPayload(payload, sizeof(payload));

		bool marker{ false };

		if (!handler.Process(&context, packet.get(), marker))
		{
			return nullptr;
		}

		// Parsed from the local bytes, not from the packet: the picture id is the one passed in,
		// and what the handler contributes is whether the result is null.
		return std::unique_ptr<VP9::PayloadDescriptor>(VP9::Parse(payload, sizeof(payload)));
	}

	EncodingContext::Params MakeParams(uint8_t spatialLayers, uint8_t temporalLayers, bool ksvc = false)
	{
		EncodingContext::Params params;

		params.spatialLayers  = spatialLayers;
		params.temporalLayers = temporalLayers;
		params.ksvc           = ksvc;

		return params;
	}
} // namespace

SCENARIO("process VP9 payload descriptor", "[rtp][codecs][vp9]")
{
	rtpCommon::ResetBuffers();

	VP9::EncodingContext context(MakeParams(1, 3));

	// -1 means that no layer has been set yet.
	REQUIRE(context.GetCurrentSpatialLayer() == -1);
	REQUIRE(context.GetCurrentTemporalLayer() == -1);

	SECTION("drop packets that belong to other temporal layers after rolling over pictureID")
	{
		context.SetTargetSpatialLayer(0);
		context.SetTargetTemporalLayer(0);
		context.SetCurrentSpatialLayer(0);
		context.SetCurrentTemporalLayer(0);
		context.SyncRequired();

		auto forwarded = processVP9Packet(context, MaxPictureId, 0);

		REQUIRE(forwarded);
		REQUIRE(forwarded->pictureId == MaxPictureId);

		// 0 is the successor of 32767 in the 15-bit space, so this has to count as the next
		// picture and not as a very old one.
		forwarded = processVP9Packet(context, 0, 0);

		REQUIRE(forwarded);
		REQUIRE(forwarded->pictureId == 0);

		// Temporal layer 1 is above the target 0, so the packet goes even though it is marked as a
		// switching-up point.
		forwarded = processVP9Packet(context, 1, 1);

		REQUIRE(!forwarded);
	}

	SECTION("PayloadDescriptorHandler")
	{
		// The largest offset used is 1001, and 30767 + 1001 = 31768 is still below 32767. The
		// roll-over is therefore crossed only by the last entry, the one for picture 0.
		constexpr uint16_t start{ 30767 };

		context.SetCurrentTemporalLayer(0, start + 0);
		context.SetCurrentTemporalLayer(1, start + 1);
		context.SetCurrentTemporalLayer(2, start + 5);
		context.SetCurrentTemporalLayer(0, start + 6);

		REQUIRE(context.GetTemporalLayerForPictureId(start + 0) == 0);
		REQUIRE(context.GetTemporalLayerForPictureId(start + 1) == 1);
		// There is no entry for 30769. The newest entry that is not later, 30768, decides, which
		// gives layer 1; picture 30772 is the first of layer 2.
		REQUIRE(context.GetTemporalLayerForPictureId(start + 2) == 1);
		REQUIRE(context.GetTemporalLayerForPictureId(start + 5) == 2);
		REQUIRE(context.GetTemporalLayerForPictureId(start + 6) == 0);

		// Setting the current layer again records nothing.
		context.SetCurrentTemporalLayer(0, start + 7);

		REQUIRE(context.GetTemporalLayerForPictureId(start + 6) == 0);

		context.SetCurrentTemporalLayer(1, start + 1000);
		context.SetCurrentTemporalLayer(2, start + 1001);

		REQUIRE(context.GetCurrentTemporalLayer() == 2);
		REQUIRE(context.GetTemporalLayerForPictureId(start + 1000) == 1);
		// start + 0 left: older than every kept entry, the oldest kept layer.
		REQUIRE(context.GetTemporalLayerForPictureId(start + 0) == 1);

		// Picture 0 comes after 31768 across the roll-over, so it becomes the newest entry and
		// leaves the lookup of 31768 below at layer 2.
		context.SetCurrentTemporalLayer(0, 0);

		REQUIRE(context.GetTemporalLayerForPictureId(0) == 0);
		// 31767 stays (1000 behind 0 across the roll-over): start + 0 gives 1.
		REQUIRE(context.GetTemporalLayerForPictureId(start + 0) == 1);
		REQUIRE(context.GetTemporalLayerForPictureId(start + 1001) == 2);
	}

	SECTION("drop packets that belong to other temporal layers with unordered pictureID")
	{
		context.SetCurrentSpatialLayer(0, 0);
		context.SetTargetSpatialLayer(0);
		context.SyncRequired();

		// The rows run in order on one context. From 32757 on the layer is 1, yet a late 32750 is
		// judged by the layer valid at that picture, 0, and its layer 1 packet is dropped. The
		// switch down at 32761 likewise leaves 32760 at layer 1. After the roll-over, 32763 is
		// older than 0 and still gets the layer 1 that 32762 began.
		struct Row
		{
			int16_t targetTemporalLayer; // -1: unchanged
			uint16_t pictureId;
			uint8_t tlIndex;
			bool forwarded;
		};

		// clang-format off
		const std::vector<Row> rows = {
			{  0, 32747, 0, true  }, { -1, 32747, 1, false },
			{ -1, 32748, 0, true  }, { -1, 32748, 1, false },
			{ -1, 32749, 0, true  }, { -1, 32749, 1, false },
			{  1, 32757, 0, true  }, { -1, 32757, 1, true  },
			{ -1, 32758, 0, true  }, { -1, 32758, 1, true  },
			{ -1, 32750, 0, true  }, { -1, 32750, 1, false },
			{ -1, 32759, 0, true  }, { -1, 32759, 1, true  },
			{  0, 32761, 0, true  }, { -1, 32761, 1, false },
			{ -1, 32760, 0, true  }, { -1, 32760, 1, true  },
			{  1, 32762, 0, true  }, { -1, 32762, 1, true  },
			{  0,     0, 0, true  }, { -1,     0, 1, false },
			{ -1,     1, 0, true  }, { -1,     1, 1, false },
			{ -1, 32763, 0, true  }, { -1, 32763, 1, true  },
		};
		// clang-format on

		for (size_t n = 0; n < rows.size(); ++n)
		{
			const auto& row = rows[n];

			INFO("row " << (n + 1));

			if (row.targetTemporalLayer >= 0)
			{
				// Changes the target before the row's packet is processed, so that this very
				// packet can carry out the switch.
				context.SetTargetTemporalLayer(row.targetTemporalLayer);
			}

			auto forwarded = processVP9Packet(context, row.pictureId, row.tlIndex);

			if (row.forwarded)
			{
				REQUIRE(forwarded);
				REQUIRE(forwarded->pictureId == row.pictureId);
			}
			else
			{
				REQUIRE(!forwarded);
			}
		}
	}
}

SCENARIO("VP9 payload descriptor parsing", "[rtp][codecs][vp9]")
{
	SECTION("key frame with a 15-bit picture id and layer indices")
	{
		// 0x80 0x00 is picture id 0 in its two-byte form. The layer byte 0x30 is 001 1 000 0 in
		// binary: TID 1, U 1, SID 0. Then come TL0PICIDX 0 and one payload byte.
		const uint8_t data[] = { 0xad, 0x80, 0x00, 0x30, 0x00, 0x42 };
		std::unique_ptr<VP9::PayloadDescriptor> payloadDescriptor(VP9::Parse(data, sizeof(data)));

		REQUIRE(payloadDescriptor);
		REQUIRE(payloadDescriptor->isKeyFrame);
		REQUIRE(payloadDescriptor->hasTwoBytesPictureId);
		REQUIRE(payloadDescriptor->pictureId == 0);
		REQUIRE(payloadDescriptor->slIndex == 0);
		REQUIRE(payloadDescriptor->tlIndex == 1);
		REQUIRE(payloadDescriptor->switchingUpPoint == 1);
		REQUIRE(payloadDescriptor->hasTl0PictureIndex);
	}

	SECTION("malformed descriptors are refused without reading past them")
	{
		// The two last fields are compared only when the descriptor is accepted.
		struct Case
		{
			std::vector<uint8_t> bytes;
			bool accepted;
			bool hasTl0PictureIndex;
			uint8_t slIndex;
		};

		// A descriptor with L needs a TL0PICIDX byte unless the flexible mode bit is set. In 0x20
		// 0x04 0x09 the layer byte 0x04 gives SID 2 and 0x09 is TL0PICIDX. In the 0xb0 case that
		// is accepted, 0x0e gives SID 7 and 0x33 is already payload.
		const std::vector<Case> cases = {
			{ {}, false, false, 0 },
			{ { 0x80 }, false, false, 0 },                   // I without picture id
			{ { 0x80, 0x80 }, false, false, 0 },             // M without the low byte
			{ { 0xa0, 0x05 }, false, false, 0 },             // L without the layer byte
			{ { 0xa0, 0x05, 0x02 }, false, false, 0 },       // layer byte without TL0PICIDX
			{ { 0xb0, 0x05, 0x02 }, false, false, 0 },       // flexible mode: a byte must still follow
			{ { 0x20, 0x04 }, false, false, 0 },             // L, no picture id, no TL0PICIDX
			{ { 0x20, 0x04, 0x09 }, true, true, 2 },         // L, no picture id
			{ { 0xb0, 0x85, 0x01, 0x0e, 0x33 }, true, false, 7 },
			{ { 0x01 }, true, false, 0 },                    // Z only
		};

		for (size_t n = 0; n < cases.size(); ++n)
		{
			INFO("case " << n);

			const auto& bytes = cases[n].bytes;
			// The copy has exactly the size of the input, so a memory checker can see a read one
			// byte past it. The empty case passes a null pointer with length 0.
			std::unique_ptr<uint8_t[]> copy(bytes.empty() ? nullptr : new uint8_t[bytes.size()]);

			if (!bytes.empty())
			{
				std::memcpy(copy.get(), bytes.data(), bytes.size());
			}

			std::unique_ptr<VP9::PayloadDescriptor> payloadDescriptor(VP9::Parse(copy.get(), bytes.size()));

			REQUIRE(static_cast<bool>(payloadDescriptor) == cases[n].accepted);

			if (payloadDescriptor)
			{
				REQUIRE(payloadDescriptor->hasTl0PictureIndex == cases[n].hasTl0PictureIndex);
				REQUIRE(payloadDescriptor->slIndex == cases[n].slIndex);
			}
		}
	}

	SECTION("ProcessRtpPacket attaches a handler that never changes the payload")
	{
		// Twelve bytes of RTP header, then 0xa8 (I, L, B), the one-byte picture id 5, the layer
		// byte 0x22 (TID 1, SID 1), TL0PICIDX 7 and one payload byte.
		const std::vector<uint8_t> bytes = {
			0x80, 0x60, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x02,
			0xa8, 0x05, 0x22, 0x07, 0xff,
		};
		std::vector<uint8_t> buffer(bytes);

		std::unique_ptr<RTC::RTP::Packet> packet(RTC::RTP::Packet::Parse(buffer.data(), buffer.size()));

		REQUIRE(packet);

		VP9::ProcessRtpPacket(packet.get());

		REQUIRE(packet->GetSpatialLayer() == 1);
		REQUIRE(packet->GetTemporalLayer() == 1);
		// P is clear, but the packet belongs to spatial layer 1, so it does not count as a key
		// frame.
		REQUIRE(!packet->IsKeyFrame());
		REQUIRE(!packet->GetPayloadEncoder());

		packet->RestorePayload();

		REQUIRE(buffer == bytes);
	}
}

SCENARIO("VP9 spatial layer switching", "[rtp][codecs][vp9]")
{
	rtpCommon::ResetBuffers();

	// One packet of picture `pictureId`: SID `sl`, TID `tl`, with B, E and U
	// as given, P set unless it is a key frame.
	auto process = [](VP9::EncodingContext& context,
	                  uint16_t pictureId,
	                  uint8_t sl,
	                  uint8_t tl,
	                  bool keyFrame,
	                  bool b,
	                  bool e,
	                  bool& marker,
	                  bool switchingUpPoint = false)
	{
		const uint8_t payload[] = {
			static_cast<uint8_t>(0xa0 | (keyFrame ? 0 : 0x40) | (b ? 0x08 : 0) | (e ? 0x04 : 0)),
			static_cast<uint8_t>((pictureId >> 8) | 0x80),
			static_cast<uint8_t>(pictureId & 0xFF),
			static_cast<uint8_t>((tl << 5) | (switchingUpPoint ? 0x10 : 0) | (sl << 1)),
			0x00,
			0x00,
		};

		VP9::PayloadDescriptorHandler handler(VP9::Parse(payload, sizeof(payload)));
		std::unique_ptr<RTC::RTP::Packet> packet(
		  RTC::RTP::Packet::Factory(rtpCommon::FactoryBuffer, sizeof(rtpCommon::FactoryBuffer)));

		packet->SetPayload(payload, sizeof(payload));

		// Cleared for each packet, so that a marker seen afterwards comes from this call and not
		// from an earlier one.
		marker = false;

		return handler.Process(&context, packet.get(), marker);
	};

	bool marker{ false };

	SECTION("downward switch in full SVC waits for the end of a base temporal layer picture")
	{
		VP9::EncodingContext context(MakeParams(3, 3));

		context.SetTargetSpatialLayer(1);
		context.SetTargetTemporalLayer(2);
		// Recorded in the histories from picture 9 on.
		context.SetCurrentSpatialLayer(2, 9);
		context.SetCurrentTemporalLayer(2, 9);
		context.SyncRequired();

		// Picture 10 of temporal layer 1: the end of spatial layer 1 would
		// switch to (1, 0), which drops its own temporal layer: no switch.
		REQUIRE(process(context, 10, 0, 1, false, true, false, marker));
		REQUIRE(!process(context, 10, 1, 1, false, false, true, marker));
		REQUIRE(process(context, 10, 2, 1, false, false, true, marker));
		// This packet ends spatial layer 2, still the current one, so the marker closes the
		// picture for the receiver.
		REQUIRE(marker);
		REQUIRE(context.GetCurrentSpatialLayer() == 2);

		// Picture 11 of temporal layer 0: not before the end of its spatial
		// layer 1.
		REQUIRE(process(context, 11, 0, 0, false, true, false, marker));
		REQUIRE(!marker);
		REQUIRE(process(context, 11, 1, 0, false, false, false, marker));
		REQUIRE(context.GetCurrentSpatialLayer() == 2);
		REQUIRE(process(context, 11, 1, 0, false, false, true, marker));
		// The switch happens on this packet: layer 1 is now the highest one forwarded, so its end
		// is the end of the picture.
		REQUIRE(marker);
		REQUIRE(context.GetCurrentSpatialLayer() == 1);
		REQUIRE(context.GetCurrentTemporalLayer() == 0);
		// Spatial layer 2 of the same picture is already above the new current layer.
		REQUIRE(!process(context, 11, 2, 0, false, false, true, marker));

		// The histories tell the old picture 10 was forwarded at (2, 2): a
		// late packet of it still passes, and changes no current layer.
		REQUIRE(context.GetSpatialLayerForPictureId(10) == 2);
		REQUIRE(context.GetTemporalLayerForPictureId(10) == 2);
		REQUIRE(process(context, 10, 2, 1, false, false, true, marker));
		// E is set, but a packet of an older picture gets no marker.
		REQUIRE(!marker);
		REQUIRE(context.GetCurrentSpatialLayer() == 1);
		REQUIRE(context.GetCurrentTemporalLayer() == 0);
	}

	SECTION("temporal layers go up at a switching-up point that begins a frame, down at the end of a target frame")
	{
		VP9::EncodingContext context(MakeParams(1, 3));

		context.SetTargetSpatialLayer(0);
		context.SetTargetTemporalLayer(2);
		context.SetCurrentSpatialLayer(0, 40);
		context.SetCurrentTemporalLayer(0, 40);
		context.SyncRequired();

		// Not a switching-up point, then one that does not begin its frame.
		REQUIRE(!process(context, 41, 0, 1, false, true, true, marker));
		REQUIRE(!process(context, 42, 0, 1, false, false, true, marker, true));
		REQUIRE(context.GetCurrentTemporalLayer() == 0);
		REQUIRE(process(context, 43, 0, 1, false, true, true, marker, true));
		// The target is 2, but the packet belongs to temporal layer 1, so the context climbs to
		// that layer and no further.
		REQUIRE(context.GetCurrentTemporalLayer() == 1);

		// Down only once a frame of the target layer ends.
		context.SetTargetTemporalLayer(0);

		REQUIRE(process(context, 44, 0, 0, false, true, false, marker));
		REQUIRE(context.GetCurrentTemporalLayer() == 1);
		REQUIRE(process(context, 44, 0, 0, false, false, true, marker));
		REQUIRE(context.GetCurrentTemporalLayer() == 0);
		// A switching-up point does not help here, because the target is now 0.
		REQUIRE(!process(context, 45, 0, 1, false, true, true, marker, true));
	}

	SECTION("upward switch waits for a key frame")
	{
		VP9::EncodingContext context(MakeParams(2, 1));

		context.SetTargetSpatialLayer(1);
		context.SetTargetTemporalLayer(0);
		context.SetCurrentSpatialLayer(0);
		context.SetCurrentTemporalLayer(0);
		context.SyncRequired();

		REQUIRE(process(context, 20, 0, 0, false, true, false, marker));
		REQUIRE(!process(context, 20, 1, 0, false, false, true, marker));
		REQUIRE(process(context, 21, 0, 0, true, true, false, marker));
		// The switch takes effect with the first packet of the key frame, so layer 1 of the same
		// picture 21 passes on the next line. In picture 20, which is predicted, it was dropped.
		REQUIRE(context.GetCurrentSpatialLayer() == 1);
		REQUIRE(process(context, 21, 1, 0, true, false, true, marker));
		REQUIRE(marker);
	}

	SECTION("K-SVC drops predicted frames of other spatial layers")
	{
		VP9::EncodingContext context(MakeParams(2, 1, true));

		context.SetTargetSpatialLayer(1);
		context.SetTargetTemporalLayer(0);
		context.SetCurrentSpatialLayer(1);
		context.SetCurrentTemporalLayer(0);
		context.SyncRequired();

		// With full SVC a lower spatial layer passes, as picture 10 shows above; with K-SVC a
		// predicted frame passes only in the current layer, here 1.
		REQUIRE(!process(context, 30, 0, 0, false, true, false, marker));
		REQUIRE(process(context, 30, 1, 0, false, true, true, marker));
		REQUIRE(marker);
	}

	SECTION("layers beyond the context's counts are dropped; missing targets are broken invariants")
	{
		VP9::EncodingContext context(MakeParams(2, 2));

		REQUIRE_THROWS_AS(process(context, 1, 0, 0, true, true, true, marker), std::runtime_error);

		context.SetTargetSpatialLayer(1);

		REQUIRE_THROWS_AS(process(context, 1, 0, 0, true, true, true, marker), std::runtime_error);

		context.SetTargetTemporalLayer(1);

		// Two layers of each kind allow the indices 0 and 1, so index 2 is refused in either
		// position even on a key frame.
		REQUIRE(!process(context, 1, 2, 0, true, true, true, marker));
		REQUIRE(!process(context, 1, 0, 2, true, true, true, marker));
		REQUIRE(process(context, 1, 0, 0, true, true, true, marker));
	}
}
