/*
 * Tests the VP8 payload descriptor from raw bytes to forwarded packet. Parsing is checked field by
 * field and against truncated input, and rewriting by encoding new ids into the buffer and parsing
 * it again. Layer filtering runs packet sequences through one encoding context, whose target
 * layer, current layer and id mapping carry over from packet to packet, so row order matters. The
 * last part follows received packets whose 7-bit picture id is widened to 15 bits when the buffer
 * has room.
 */
#include "RTC/RTP/Codecs/VP8.hpp"
#include "RTC/RTP/Packet.hpp"
#include "RTC/RTP/rtpCommon.hpp"
#include <catch2/catch_test_macros.hpp>
#include <cstring>
#include <memory>
#include <vector>

using namespace RTC::RTP::Codecs;

namespace
{
	// Sends one packet with a 15-bit picture id, a TL0PICIDX and a TID byte
	// (Y set) through a handler; the descriptor of the forwarded (rewritten)
	// payload, or null when dropped.
	std::unique_ptr<VP8::PayloadDescriptor> processVP8Packet(
	  VP8::EncodingContext& context, uint16_t pictureId, uint8_t tl0PictureIndex, uint8_t tlIndex)
	{
		// X and S, then I, L and T, then four bytes to be patched below. Nothing follows the
		// descriptor, so these packets are not key frames.
		const uint8_t payload[] = { 0x90, 0xe0, 0x80, 0x00, 0x00, 0x00 };

		std::unique_ptr<RTC::RTP::Packet> packet(
		  RTC::RTP::Packet::Factory(rtpCommon::FactoryBuffer, sizeof(rtpCommon::FactoryBuffer)));

		packet->SetPayload(payload, sizeof(payload));

		uint8_t* data = packet->GetPayload();

		// The top bit is M, which marks the two-byte form, so 15 bits are left for the id: 32767
		// becomes 0xff 0xff, and 1 becomes 0x80 0x01.
		data[2] = static_cast<uint8_t>((pictureId >> 8) | 0x80);
		data[3] = static_cast<uint8_t>(pictureId & 0xFF);
		data[4] = tl0PictureIndex;
		// The layer takes the top two bits and 0x20 is Y, so layer 1 gives 0x60. Layers above 3 do
		// not fit and would be cut off by the cast.
		data[5] = static_cast<uint8_t>((tlIndex << 6) | 0x20);

		auto* payloadDescriptor = VP8::Parse(data, packet->GetPayloadLength());

		REQUIRE(payloadDescriptor);

		// The handler takes ownership of the descriptor and frees it when this function returns.
		VP8::PayloadDescriptorHandler handler(payloadDescriptor);
		bool marker{ false };

		if (!handler.Process(&context, packet.get(), marker))
		{
			return nullptr;
		}

		// Parsed again from the packet, because the new ids are in its bytes; the first descriptor
		// keeps the ids that came in.
		return std::unique_ptr<VP8::PayloadDescriptor>(
		  VP8::Parse(packet->GetPayload(), packet->GetPayloadLength()));
	}

	EncodingContext::Params MakeParams(uint8_t spatialLayers, uint8_t temporalLayers)
	{
		EncodingContext::Params params;

		params.spatialLayers  = spatialLayers;
		params.temporalLayers = temporalLayers;
		params.ksvc           = false;

		return params;
	}
} // namespace

SCENARIO("VP8 payload descriptor", "[rtp][codecs][vp8]")
{
	// Filled by position in the tests below: eight one-bit or small header values, the picture id,
	// four more values, then six booleans. Reordering members silently changes what the tables
	// mean.
	struct Fields
	{
		uint8_t extended, nonReference, start, partitionIndex, i, l, t, k;
		uint16_t pictureId;
		uint8_t tl0PictureIndex, tlIndex, y, keyIndex;
		bool isKeyFrame, hasPictureId, hasOneBytePictureId, hasTwoBytesPictureId, hasTl0PictureIndex,
		  hasTlIndex;
	};

	// Dereferences the pointer at once, so callers require it to be non-null first.
	auto requireFields = [](const VP8::PayloadDescriptor* payloadDescriptor, const Fields& expected)
	{
		REQUIRE(payloadDescriptor->extended == expected.extended);
		REQUIRE(payloadDescriptor->nonReference == expected.nonReference);
		REQUIRE(payloadDescriptor->start == expected.start);
		REQUIRE(payloadDescriptor->partitionIndex == expected.partitionIndex);
		REQUIRE(payloadDescriptor->i == expected.i);
		REQUIRE(payloadDescriptor->l == expected.l);
		REQUIRE(payloadDescriptor->t == expected.t);
		REQUIRE(payloadDescriptor->k == expected.k);
		REQUIRE(payloadDescriptor->pictureId == expected.pictureId);
		REQUIRE(payloadDescriptor->tl0PictureIndex == expected.tl0PictureIndex);
		REQUIRE(payloadDescriptor->tlIndex == expected.tlIndex);
		REQUIRE(payloadDescriptor->y == expected.y);
		REQUIRE(payloadDescriptor->keyIndex == expected.keyIndex);
		REQUIRE(payloadDescriptor->isKeyFrame == expected.isKeyFrame);
		REQUIRE(payloadDescriptor->hasPictureId == expected.hasPictureId);
		REQUIRE(payloadDescriptor->hasOneBytePictureId == expected.hasOneBytePictureId);
		REQUIRE(payloadDescriptor->hasTwoBytesPictureId == expected.hasTwoBytesPictureId);
		REQUIRE(payloadDescriptor->hasTl0PictureIndex == expected.hasTl0PictureIndex);
		REQUIRE(payloadDescriptor->hasTlIndex == expected.hasTlIndex);
	};

	SECTION("parse payload descriptor")
	{
		// X and the first reserved bit, S; I; 7-bit picture id 17; P 0.
		uint8_t originalBuffer[] = { 0xd0, 0x80, 0x11, 0x00 };
		uint8_t buffer[4];

		// Encode writes into this copy, and the untouched original is what the result is compared
		// with.
		std::memcpy(buffer, originalBuffer, sizeof(buffer));

		std::unique_ptr<VP8::PayloadDescriptor> payloadDescriptor(VP8::Parse(buffer, sizeof(buffer)));

		REQUIRE(payloadDescriptor);
		// The last byte is the first payload byte. Its lowest bit (P) is 0, S is set and the
		// partition index is 0, which together make a key frame.
		requireFields(
		  payloadDescriptor.get(),
		  { 1, 0, 1, 0, 1, 0, 0, 0, 17, 0, 0, 0, 0, true, true, true, false, false, false });

		SECTION("encode payload descriptor")
		{
			// Writing back the parsed values has to leave the buffer as it was, including the
			// reserved bit in 0xd0.
			payloadDescriptor->Encode(buffer, payloadDescriptor->pictureId, payloadDescriptor->tl0PictureIndex);

			SECTION("compare encoded payload descriptor with original buffer")
			{
				REQUIRE(std::memcmp(buffer, originalBuffer, sizeof(buffer)) == 0);
			}
		}
	}

	SECTION("parse payload descriptor 2")
	{
		// X, second reserved bit; T and K with RSV 1110; TID 3, Y, KEYIDX 4.
		uint8_t originalBuffer[] = { 0x88, 0x3e, 0xe4, 0x00 };
		uint8_t buffer[4];

		std::memcpy(buffer, originalBuffer, sizeof(buffer));

		std::unique_ptr<VP8::PayloadDescriptor> payloadDescriptor(VP8::Parse(buffer, sizeof(buffer)));

		REQUIRE(payloadDescriptor);
		// P is 0 here too, but S is clear, so the packet does not start the partition and is not a
		// key frame.
		requireFields(
		  payloadDescriptor.get(),
		  { 1, 0, 0, 0, 0, 0, 1, 1, 0, 0, 3, 1, 4, false, false, false, false, false, true });

		SECTION("encode payload descriptor")
		{
			payloadDescriptor->Encode(buffer, payloadDescriptor->pictureId, payloadDescriptor->tl0PictureIndex);

			SECTION("compare encoded payloadDescriptor with original buffer")
			{
				REQUIRE(std::memcmp(buffer, originalBuffer, sizeof(buffer)) == 0);
			}
		}
	}

	SECTION("parse payload descriptor, encode")
	{
		uint8_t buffer[] = { 0xd0, 0xc0, 0x11, 0x03 };

		std::unique_ptr<VP8::PayloadDescriptor> payloadDescriptor(VP8::Parse(buffer, sizeof(buffer)));

		REQUIRE(payloadDescriptor);
		REQUIRE(payloadDescriptor->pictureId == 17);
		REQUIRE(payloadDescriptor->tl0PictureIndex == 3);

		SECTION("encode payload descriptor")
		{
			// The id stays in one byte, so the buffer becomes 0xd0 0xc0 0x14 0x01 and its length
			// does not change.
			payloadDescriptor->Encode(buffer, 20, 1);

			// Shadows the outer descriptor on purpose of the check: the new values are read from
			// the bytes, not from the object that wrote them.
			std::unique_ptr<VP8::PayloadDescriptor> payloadDescriptor(VP8::Parse(buffer, sizeof(buffer)));

			REQUIRE(payloadDescriptor);
			REQUIRE(payloadDescriptor->pictureId == 20);
			REQUIRE(payloadDescriptor->tl0PictureIndex == 1);
		}

		// Catch2 runs the scenario again from the top for each leaf section, so this one starts
		// with the original buffer, not the one encoded above.
		SECTION("restore payload descriptor")
		{
			payloadDescriptor->Encode(buffer, 20, 1);
			// The descriptor still holds the parsed 17 and 3 after Encode wrote 20 and 1, and that
			// is what makes Restore possible.
			payloadDescriptor->Restore(buffer);

			std::unique_ptr<VP8::PayloadDescriptor> payloadDescriptor(VP8::Parse(buffer, sizeof(buffer)));

			REQUIRE(payloadDescriptor);
			REQUIRE(payloadDescriptor->pictureId == 17);
			REQUIRE(payloadDescriptor->tl0PictureIndex == 3);
		}
	}

	SECTION("parse payload descriptor, I flag set but no space for pictureId")
	{
		uint8_t buffer[] = { 0xd0, 0x80 };

		std::unique_ptr<VP8::PayloadDescriptor> payloadDescriptor(VP8::Parse(buffer, sizeof(buffer)));

		REQUIRE(!payloadDescriptor);
	}

	SECTION("parse payload descriptor, X flag is not set, no keyframe")
	{
		// Without X the descriptor is a single byte, so 0x01 is already payload; its P bit is 1,
		// hence no key frame despite S.
		uint8_t buffer[] = { 0x50, 0x01 };

		std::unique_ptr<VP8::PayloadDescriptor> payloadDescriptor(VP8::Parse(buffer, sizeof(buffer)));

		REQUIRE(payloadDescriptor);
		requireFields(
		  payloadDescriptor.get(),
		  { 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, false, false, false, false, false, false });
	}

	SECTION("parse payload descriptor, X flag is not set, keyframe")
	{
		uint8_t buffer[] = { 0x50, 0x00 };

		std::unique_ptr<VP8::PayloadDescriptor> payloadDescriptor(VP8::Parse(buffer, sizeof(buffer)));

		REQUIRE(payloadDescriptor);
		requireFields(
		  payloadDescriptor.get(),
		  { 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, true, false, false, false, false, false });
	}

	SECTION("malformed descriptors are refused without reading past them")
	{
		struct Case
		{
			std::vector<uint8_t> bytes;
			bool accepted;
		};

		// Each buffer is parsed from an exact-size heap copy: a read past its
		// end is an AddressSanitizer report.
		const std::vector<Case> cases = {
			{ {}, false },
			{ { 0x80 }, false },                   // X without the extension byte
			{ { 0x90, 0x80 }, false },             // I without picture id
			{ { 0x90, 0x80, 0x80 }, false },       // M without the low byte
			{ { 0x90, 0x40 }, false },             // L without TL0PICIDX
			{ { 0x90, 0x20 }, false },             // T without TID byte
			{ { 0x90, 0x10 }, false },             // K without KEYIDX byte
			{ { 0x90, 0xf0, 0x81, 0x02, 0x03 }, false }, // all present but the TID byte
			{ { 0x90, 0xf0, 0x81, 0x02, 0x03, 0x40 }, true }, // ends with the descriptor
			{ { 0x90, 0x0f }, true },              // RSV bits only
			{ { 0x6f }, true },                    // X clear, reserved bits, N, PID 7
		};

		for (size_t n = 0; n < cases.size(); ++n)
		{
			INFO("case " << n);

			const auto& bytes = cases[n].bytes;
			// The empty case passes null with length 0, so Parse has to check the length before it
			// reads the first byte.
			std::unique_ptr<uint8_t[]> copy(bytes.empty() ? nullptr : new uint8_t[bytes.size()]);

			if (!bytes.empty())
			{
				std::memcpy(copy.get(), bytes.data(), bytes.size());
			}

			std::unique_ptr<VP8::PayloadDescriptor> payloadDescriptor(VP8::Parse(copy.get(), bytes.size()));

			REQUIRE(static_cast<bool>(payloadDescriptor) == cases[n].accepted);

			if (payloadDescriptor)
			{
				// No payload byte follows the descriptor: never a key frame.
				REQUIRE(!payloadDescriptor->isKeyFrame);
				// The length has to count the optional bytes: 0x90 0xf0 0x81 0x02 0x03 0x40 is 1 +
				// 1 + 2 + 1 + 1 = 6, with T and K sharing the last one.
				REQUIRE(payloadDescriptor->GetLength() == bytes.size());
			}
		}
	}
}

SCENARIO("process VP8 payload descriptor", "[rtp][codecs][vp8]")
{
	rtpCommon::ResetBuffers();

	// One packet in and what is expected out. The two output columns are ignored when the packet
	// is to be dropped.
	struct Row
	{
		uint16_t pictureId;
		uint8_t tl0PictureIndex;
		uint8_t tlIndex;
		bool forwarded;
		uint16_t outPictureId;
		uint8_t outTl0PictureIndex;
	};

	// Feeds the rows in order through the caller's context. State remains after the call, so a
	// second run on the same context continues the sequence.
	auto run = [](VP8::EncodingContext& context, const std::vector<Row>& rows)
	{
		for (size_t n = 0; n < rows.size(); ++n)
		{
			const auto& row = rows[n];

			INFO("row " << (n + 1));

			auto forwarded = processVP8Packet(context, row.pictureId, row.tl0PictureIndex, row.tlIndex);

			if (!row.forwarded)
			{
				REQUIRE(!forwarded);

				continue;
			}

			REQUIRE(forwarded);
			REQUIRE(forwarded->pictureId == row.outPictureId);
			// Picture id and TL0PICIDX may be renumbered, but the temporal layer goes out as it
			// came in.
			REQUIRE(forwarded->tlIndex == row.tlIndex);
			REQUIRE(forwarded->tl0PictureIndex == row.outTl0PictureIndex);
		}
	};

	VP8::EncodingContext context(MakeParams(0, 2));

	// Starts as if layer 0 were already being forwarded. Without SyncRequired the ids pass
	// unchanged until something is dropped.
	context.SetTargetTemporalLayer(0);
	context.SetCurrentTemporalLayer(0);

	SECTION("do not drop TL0PICIDX from temporal layers higher than 0")
	{
		// Picture 2 of layer 1 is dropped first, then the late picture 1 of layer 0 arrives with
		// the same TL0PICIDX. Had the drop also given up index 1, the base layer packet could not
		// go out with it.
		run(context, { { 0, 0, 0, true, 0, 0 }, { 2, 1, 1, false, 0, 0 }, { 1, 1, 0, true, 1, 1 } });
	}

	SECTION("drop packets that belong to other temporal layers after rolling over pictureID")
	{
		// After a sync request the output numbering continues from its own values, not from the
		// input: picture 32767 goes out as 1, and picture 0 after the wrap as 2.
		context.SyncRequired();

		run(context, { { 32767, 0, 0, true, 1, 1 }, { 0, 0, 0, true, 2, 1 }, { 1, 0, 1, false, 0, 0 } });
	}

	SECTION("old packets with higher temporal layer than current are dropped")
	{
		context.SyncRequired();

		// Picture 0 is older than picture 2 and belongs to layer 1, above the current layer 0. It
		// must be dropped without changing the current layer.
		run(context, { { 1, 0, 0, true, 1, 1 }, { 2, 0, 0, true, 2, 1 }, { 0, 0, 1, false, 0, 0 } });

		REQUIRE(context.GetCurrentTemporalLayer() == 0);
	}

	SECTION("packets with higher temporal layer than current are dropped")
	{
		context.SyncRequired();

		run(context, { { 1, 0, 0, true, 1, 1 }, { 2, 0, 0, true, 2, 1 } });

		context.SetTargetTemporalLayer(2);

		// Layer 1 is within the new target of 2 and has Y set, yet it is not the target layer
		// itself, so it is dropped and the current layer stays 0.
		run(context, { { 3, 0, 1, false, 0, 0 } });

		REQUIRE(context.GetCurrentTemporalLayer() == 0);
	}

	SECTION("a layer-sync packet of the target layer raises the current layer; lowering the target drops at once")
	{
		context.SyncRequired();
		context.SetTargetTemporalLayer(1);

		// Y is set on every packet this helper sends.
		run(context, { { 10, 5, 0, true, 1, 1 }, { 11, 5, 1, true, 2, 1 }, { 12, 6, 0, true, 3, 2 } });

		REQUIRE(context.GetCurrentTemporalLayer() == 1);

		// No sync point is needed to go down: picture 13 of layer 1 is dropped at once, and
		// picture 14 goes out as 4, right after 3, so receivers see no gap.
		context.SetTargetTemporalLayer(0);

		run(context, { { 13, 6, 1, false, 0, 0 }, { 14, 7, 0, true, 4, 3 } });

		REQUIRE(context.GetCurrentTemporalLayer() == 0);
	}

	SECTION("a dropped picture id is refused when it comes again")
	{
		context.SyncRequired();

		run(context, { { 100, 1, 0, true, 1, 1 }, { 101, 1, 1, false, 0, 0 }, { 102, 2, 0, true, 2, 2 } });
		// Picture 102 already went out as 2, the id after 1, so no output id is left for 101.
		run(context, { { 101, 1, 1, false, 0, 0 } });
	}

	SECTION("no current temporal layer yet: new packets with Y 0 are dropped")
	{
		VP8::EncodingContext fresh(MakeParams(1, 2));

		fresh.SetTargetTemporalLayer(0);

		// A packet of layer 0 without Y.
		const uint8_t payload[] = { 0x90, 0xe0, 0x80, 0x05, 0x01, 0x00 };

		// Built in the same FactoryBuffer that processVP8Packet uses below, so this packet must
		// not be read after that call.
		std::unique_ptr<RTC::RTP::Packet> packet(
		  RTC::RTP::Packet::Factory(rtpCommon::FactoryBuffer, sizeof(rtpCommon::FactoryBuffer)));

		packet->SetPayload(payload, sizeof(payload));

		VP8::PayloadDescriptorHandler handler(VP8::Parse(packet->GetPayload(), packet->GetPayloadLength()));
		bool marker{ false };

		// The packet is of the target layer, but with Y 0 it is no point to start from, so the
		// current layer stays unset at -1.
		REQUIRE(!handler.Process(&fresh, packet.get(), marker));
		REQUIRE(fresh.GetCurrentTemporalLayer() == -1);

		// The same with Y set passes and makes layer 0 current.
		const auto forwarded = processVP8Packet(fresh, 6, 2, 0);

		REQUIRE(forwarded);
		REQUIRE(fresh.GetCurrentTemporalLayer() == 0);
		// The dropped layer-0 picture gave its picture id and its TL0PICIDX
		// up: the next picture takes both, and the output has no gap.
		REQUIRE(forwarded->pictureId == 5);
		// One drop shifts both numbers by one: 6 - 1 = 5 and 2 - 1 = 1.
		REQUIRE(forwarded->tl0PictureIndex == 1);
		REQUIRE(!marker);
	}

	SECTION("Process without a target temporal layer is a broken invariant")
	{
		// The target layer is left at its initial -1, which Process refuses with an exception
		// instead of dropping the packet.
		VP8::EncodingContext fresh(MakeParams(1, 2));

		REQUIRE_THROWS_AS(processVP8Packet(fresh, 1, 1, 0), std::runtime_error);
	}
}

SCENARIO("encode VP8 payload descriptor", "[rtp][codecs][vp8]")
{
	rtpCommon::ResetBuffers();

	SECTION("encode based on specific encoder")
	{
		// X; I, L, T; 7-bit picture id 1; TL0PICIDX 1; TID 3, Y, KEYIDX 8.
		uint8_t buffer[] = { 0x80, 0xe0, 0x01, 0x01, 0xe8, 0x40, 0x7a, 0xd8 };

		// The handler made below owns this object; the raw pointer is kept so that the test can
		// change the parsed picture id, and it is valid as long as the handler lives.
		auto* payloadDescriptor = VP8::Parse(buffer, sizeof(buffer));

		REQUIRE(payloadDescriptor);

		VP8::EncodingContext context(MakeParams(0, 3));

		// Target and current layer are both 3 so that the packet, whose TID is 3, is forwarded.
		context.SetTargetTemporalLayer(3);
		context.SetCurrentTemporalLayer(3);

		REQUIRE(payloadDescriptor->pictureId == 1);

		VP8::PayloadDescriptorHandler handler(payloadDescriptor);
		bool marker{ false };

		// Gives a packet with the original bytes, since Process and Encode rewrite the payload of
		// the packet they get.
		auto newPacket = [&buffer]()
		{
			std::unique_ptr<RTC::RTP::Packet> packet(
			  RTC::RTP::Packet::Factory(rtpCommon::FactoryBuffer, sizeof(rtpCommon::FactoryBuffer)));

			packet->SetPayload(buffer, sizeof(buffer));

			return packet;
		};

		auto packet = newPacket();

		REQUIRE(handler.GetEncoder() == nullptr);
		REQUIRE(handler.Process(&context, packet.get(), marker));

		// The encoder keeps the ids of this Process call, so the same rewrite can be applied later
		// to another copy of the packet.
		auto encoder1 = handler.GetEncoder();

		REQUIRE(encoder1);

		// Stands in for the next picture. The bytes in the buffer still say 1, so Process has to
		// work from the descriptor.
		payloadDescriptor->pictureId = 2;

		// The old packet has to go first: both use FactoryBuffer, and a plain assignment would
		// build the new one before destroying the old.
		packet.reset();
		packet = newPacket();

		REQUIRE(handler.Process(&context, packet.get(), marker));
		REQUIRE(payloadDescriptor->pictureId == 2);

		auto encoder2 = handler.GetEncoder();

		REQUIRE(encoder2);

		packet.reset();
		packet = newPacket();
		// Applied after the second Process call on purpose: reading 1 below shows that the first
		// encoder was not changed by it.
		handler.Encode(packet.get(), encoder1.get());

		std::unique_ptr<VP8::PayloadDescriptor> payloadDescriptor2(
		  VP8::Parse(packet->GetPayload(), packet->GetPayloadLength()));

		REQUIRE(payloadDescriptor2);
		REQUIRE(payloadDescriptor2->pictureId == 1);
		// Rewritten in its one-byte form.
		REQUIRE(payloadDescriptor2->hasOneBytePictureId);

		packet.reset();
		packet = newPacket();
		handler.Encode(packet.get(), encoder2.get());

		std::unique_ptr<VP8::PayloadDescriptor> payloadDescriptor3(
		  VP8::Parse(packet->GetPayload(), packet->GetPayloadLength()));

		REQUIRE(payloadDescriptor3);
		// The fresh packet carried picture id 1, so the 2 can have come from nothing but the
		// second encoder.
		REQUIRE(payloadDescriptor3->pictureId == 2);
	}

	SECTION("a 7-bit picture id keeps its M bit clear whatever value is written")
	{
		uint8_t buffer[] = { 0x80, 0xc0, 0x05, 0x09, 0x00 };
		std::unique_ptr<VP8::PayloadDescriptor> payloadDescriptor(VP8::Parse(buffer, sizeof(buffer)));

		REQUIRE(payloadDescriptor);

		payloadDescriptor->Encode(buffer, 300, 7);

		std::unique_ptr<VP8::PayloadDescriptor> reparsed(VP8::Parse(buffer, sizeof(buffer)));

		REQUIRE(reparsed);
		REQUIRE(reparsed->hasOneBytePictureId);
		// 300 is 256 + 44, so 44 is read back. A set M bit would make the parser take the
		// TL0PICIDX byte as the low half of the id.
		REQUIRE(reparsed->pictureId == (300 & 0x7F));
		REQUIRE(reparsed->tl0PictureIndex == 7);
	}

	SECTION("writers abort without payload")
	{
		uint8_t buffer[] = { 0x80, 0xc0, 0x05, 0x09, 0x00 };
		std::unique_ptr<VP8::PayloadDescriptor> payloadDescriptor(VP8::Parse(buffer, sizeof(buffer)));

		REQUIRE_THROWS_AS(payloadDescriptor->Encode(nullptr, 1, 1), std::runtime_error);

		// release() hands the descriptor over, as the handler frees it; keeping it in the
		// unique_ptr as well would free it twice.
		VP8::PayloadDescriptorHandler handler(payloadDescriptor.release());
		std::unique_ptr<RTC::RTP::Packet> packet(
		  RTC::RTP::Packet::Factory(rtpCommon::FactoryBuffer, sizeof(rtpCommon::FactoryBuffer)));

		// The packet comes straight from the factory with no payload set, so there is nothing to
		// restore into.
		REQUIRE_THROWS_AS(handler.Restore(packet.get()), std::runtime_error);
	}
}

SCENARIO("VP8 receive path widens 7-bit picture ids", "[rtp][codecs][vp8]")
{
	// Header (12 bytes) + X; I, L; 7-bit picture id 17; TL0PICIDX 4; payload.
	const std::vector<uint8_t> bytes = {
		0x80, 0x60, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x02,
		0x90, 0xc0, 0x11, 0x04, 0x00, 0xaa, 0xbb,
	};

	SECTION("with room the picture id becomes 15-bit with the same value")
	{
		std::vector<uint8_t> buffer(bytes);

		// Must come before Parse: resizing may move the vector's storage, and the packet works on
		// the pointer it is given. The ten extra bytes are the room passed as the third argument.
		buffer.resize(bytes.size() + 10);

		std::unique_ptr<RTC::RTP::Packet> packet(
		  RTC::RTP::Packet::Parse(buffer.data(), bytes.size(), buffer.size()));

		REQUIRE(packet);

		VP8::ProcessRtpPacket(packet.get());

		// One byte is inserted: 0x11 becomes 0x80 0x11, M with seven zero bits and then 17, and
		// what follows moves back by one.
		REQUIRE(packet->GetLength() == bytes.size() + 1);
		REQUIRE(packet->IsKeyFrame());

		const uint8_t expected[] = { 0x90, 0xc0, 0x80, 0x11, 0x04, 0x00, 0xaa, 0xbb };

		REQUIRE(packet->GetPayloadLength() == sizeof(expected));
		REQUIRE(std::memcmp(packet->GetPayload(), expected, sizeof(expected)) == 0);

		// Rewritten ids above 127 fit.
		VP8::EncodingContext context(MakeParams(1, 1));

		context.SetTargetTemporalLayer(0);
		// The rewritten id below is 1, not 17, because of this request for a new start.
		context.SyncRequired();

		bool marker{ false };

		REQUIRE(packet->ProcessPayload(&context, marker));

		std::unique_ptr<VP8::PayloadDescriptor> rewritten(
		  VP8::Parse(packet->GetPayload(), packet->GetPayloadLength()));

		// The two-byte form stays even though 1 would fit in seven bits, so the payload length
		// does not change during forwarding.
		REQUIRE(rewritten->hasTwoBytesPictureId);
		REQUIRE(rewritten->pictureId == 1);

		packet->RestorePayload();

		// Restoring undoes the rewrite of the ids but not the widening, hence the comparison with
		// the widened bytes and not with the received ones.
		REQUIRE(std::memcmp(packet->GetPayload(), expected, sizeof(expected)) == 0);
	}

	SECTION("without a spare byte the packet keeps its 7-bit picture id and stays usable")
	{
		// Exact-size heap buffer: any write past it is reported.
		auto buffer = std::make_unique<uint8_t[]>(bytes.size());

		std::memcpy(buffer.get(), bytes.data(), bytes.size());

		// Length and capacity are equal, which tells the packet that it cannot grow.
		std::unique_ptr<RTC::RTP::Packet> packet(
		  RTC::RTP::Packet::Parse(buffer.get(), bytes.size(), bytes.size()));

		REQUIRE(packet);
		REQUIRE_NOTHROW(VP8::ProcessRtpPacket(packet.get()));
		REQUIRE(packet->GetLength() == bytes.size());
		REQUIRE(packet->IsKeyFrame());
		// Skips the 12-byte RTP header, as the received bytes include it and GetPayload does not.
		REQUIRE(std::memcmp(packet->GetPayload(), bytes.data() + 12, bytes.size() - 12) == 0);

		VP8::EncodingContext context(MakeParams(1, 1));

		context.SetTargetTemporalLayer(0);
		context.SyncRequired();

		bool marker{ false };

		REQUIRE(packet->ProcessPayload(&context, marker));

		std::unique_ptr<VP8::PayloadDescriptor> rewritten(
		  VP8::Parse(packet->GetPayload(), packet->GetPayloadLength()));

		REQUIRE(rewritten);
		REQUIRE(rewritten->hasOneBytePictureId);
		REQUIRE(rewritten->pictureId == 1);
		// The TL0PICIDX is renumbered by the sync as well: 4 goes out as 1.
		REQUIRE(rewritten->tl0PictureIndex == 1);

		packet->RestorePayload();

		REQUIRE(std::memcmp(packet->GetPayload(), bytes.data() + 12, bytes.size() - 12) == 0);
	}

	SECTION("a payload that does not parse gets no handler")
	{
		std::vector<uint8_t> buffer(bytes.begin(), bytes.begin() + 14); // 0x90 0xc0: no picture id

		std::unique_ptr<RTC::RTP::Packet> packet(RTC::RTP::Packet::Parse(buffer.data(), buffer.size()));

		REQUIRE(packet);

		VP8::ProcessRtpPacket(packet.get());

		REQUIRE(packet->GetLength() == buffer.size());
		REQUIRE(!packet->GetPayloadEncoder());

		bool marker{ false };

		// With no handler attached the packet passes unfiltered, and the null context is accepted.
		REQUIRE(packet->ProcessPayload(nullptr, marker));
	}
}
