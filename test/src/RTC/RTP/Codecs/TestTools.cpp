/*
 * Covers two things the codecs have in common: the factory that turns a mime type and layer
 * parameters into an encoding context, and the text that payload descriptors print. The factory is
 * driven by a table and checked through the concrete class and the getters of the result. The
 * dumps are made by parsing short payloads, wrapping the descriptors in handlers, and comparing
 * what reaches standard output, indentation included.
 */
#include "RTC/RTP/Codecs/AV1.hpp"
#include "RTC/RTP/Codecs/H264.hpp"
#include "RTC/RTP/Codecs/Opus.hpp"
#include "RTC/RTP/Codecs/Tools.hpp"
#include "RTC/RTP/Codecs/VP8.hpp"
#include "RTC/RTP/Codecs/VP9.hpp"
#include "dependencyDescriptorWriter.hpp"
#include "testHelpers.hpp"
#include <catch2/catch_test_macros.hpp>
#include <catch2/matchers/catch_matchers_string.hpp>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

using namespace RTC::RTP::Codecs;
using MimeType = RTC::RtpCodecMimeType;
using Catch::Matchers::ContainsSubstring;
using Catch::Matchers::EndsWith;
using Catch::Matchers::StartsWith;

SCENARIO("Codec encoding contexts", "[rtp][codecs]")
{
	SECTION("GetEncodingContext picks the context of the codec, or none")
	{
		enum class Kind
		{
			None,
			Opus,
			VP8,
			VP9,
			H264,
			AV1
		};

		struct Case
		{
			MimeType::Type type;
			MimeType::Subtype subtype;
			Kind kind;
		};

		// Type and subtype have to agree: OPUS under VIDEO or VP8 under AUDIO yields no context,
		// although each subtype is supported under its own type.
		const std::vector<Case> cases = {
			{ MimeType::Type::AUDIO, MimeType::Subtype::OPUS, Kind::Opus },
			{ MimeType::Type::AUDIO, MimeType::Subtype::MULTIOPUS, Kind::Opus },
			{ MimeType::Type::AUDIO, MimeType::Subtype::PCMU, Kind::None },
			{ MimeType::Type::VIDEO, MimeType::Subtype::VP8, Kind::VP8 },
			{ MimeType::Type::VIDEO, MimeType::Subtype::VP9, Kind::VP9 },
			{ MimeType::Type::VIDEO, MimeType::Subtype::H264, Kind::H264 },
			{ MimeType::Type::VIDEO, MimeType::Subtype::AV1, Kind::AV1 },
			{ MimeType::Type::VIDEO, MimeType::Subtype::RTX, Kind::None },
			{ MimeType::Type::VIDEO, MimeType::Subtype::OPUS, Kind::None },
			{ MimeType::Type::AUDIO, MimeType::Subtype::VP8, Kind::None },
			{ MimeType::Type::UNSET, MimeType::Subtype::VP8, Kind::None },
		};

		EncodingContext::Params params;

		params.spatialLayers  = 3;
		params.temporalLayers = 2;
		params.ksvc           = true;

		for (size_t n = 0; n < cases.size(); ++n)
		{
			INFO("case " << n);

			MimeType mimeType;

			mimeType.type    = cases[n].type;
			mimeType.subtype = cases[n].subtype;

			std::unique_ptr<EncodingContext> context(Tools::GetEncodingContext(mimeType, params));

			switch (cases[n].kind)
			{
				case Kind::None:
					REQUIRE(!context);
					// Continues the for loop, since a null context must not reach the getters
					// below; the break in the other cases leaves just the switch and goes on to
					// them.
					continue;
				case Kind::Opus:
					// A pointer dynamic_cast gives null for a wrong class, so this fails if
					// another codec's context comes back.
					REQUIRE(dynamic_cast<Opus::EncodingContext*>(context.get()));
					break;
				case Kind::VP8:
					REQUIRE(dynamic_cast<VP8::EncodingContext*>(context.get()));
					break;
				case Kind::VP9:
					REQUIRE(dynamic_cast<VP9::EncodingContext*>(context.get()));
					break;
				case Kind::H264:
					REQUIRE(dynamic_cast<H264::EncodingContext*>(context.get()));
					break;
				case Kind::AV1:
					REQUIRE(dynamic_cast<AV1::EncodingContext*>(context.get()));
					break;
			}

			REQUIRE(context->GetSpatialLayers() == 3);
			REQUIRE(context->GetTemporalLayers() == 2);
			REQUIRE(context->IsKSvc());
			// -1 stands for no layer: a new context has neither a target nor a current layer until
			// one is set.
			REQUIRE(context->GetTargetSpatialLayer() == -1);
			REQUIRE(context->GetTargetTemporalLayer() == -1);
			REQUIRE(context->GetCurrentSpatialLayer() == -1);
			REQUIRE(context->GetCurrentTemporalLayer() == -1);
			REQUIRE(!context->GetIgnoreDtx());
		}
	}
}

SCENARIO("Codec payload descriptor dumps", "[rtp][codecs]")
{
	auto capture = [](const auto& dumpable, int indentation)
	{
		// Has to exist before Dump runs, as it collects what is written to the stdout descriptor
		// until Stop hands the text back.
		helpers::OutputCapture output(STDOUT_FILENO);

		dumpable.Dump(indentation);

		return output.Stop();
	};

	SECTION("VP8, VP9, H264 and Opus print their fields")
	{
		const uint8_t vp8[]  = { 0xd0, 0xc0, 0x11, 0x03 };
		// 0xad sets I, L, B, E and the lowest bit and leaves P clear. 0x80 0x00 is a 15-bit
		// picture id of 0, and 0x30 holds temporal layer 1 in its top three bits and spatial layer
		// 0. With P clear and B set this is a key frame.
		const uint8_t vp9[]  = { 0xad, 0x80, 0x00, 0x30, 0x00, 0x42 };
		// The low five bits of 0x07 give NAL unit type 7, a sequence parameter set, which counts
		// as a key frame.
		const uint8_t h264[] = { 0x07, 0x80, 0x11, 0x00 };
		// 0x7c has the stereo bit set and code 0; with no byte after the TOC it is DTX.
		const uint8_t opus[] = { 0x7c };

		VP8::PayloadDescriptorHandler vp8Handler(VP8::Parse(vp8, sizeof(vp8)));
		VP9::PayloadDescriptorHandler vp9Handler(VP9::Parse(vp9, sizeof(vp9)));
		H264::PayloadDescriptorHandler h264Handler(H264::Parse(h264, sizeof(h264), nullptr));
		Opus::PayloadDescriptorHandler opusHandler(Opus::Parse(opus, sizeof(opus)));

		const std::string vp8Dump  = capture(vp8Handler, 1);
		const std::string vp9Dump  = capture(vp9Handler, 0);
		const std::string h264Dump = capture(h264Handler, 0);
		const std::string opusDump = capture(opusHandler, 0);

		// Indentation 1 moves the tags in by two spaces and the fields by two more.
		REQUIRE_THAT(vp8Dump, StartsWith("  <VP8::PayloadDescriptor>\n    i:1|l:1|t:0|k:0\n"));
		REQUIRE_THAT(vp8Dump, ContainsSubstring("    pictureId: 17\n    tl0PictureIndex: 3\n"));
		REQUIRE_THAT(vp8Dump, EndsWith("  </VP8::PayloadDescriptor>\n"));
		REQUIRE_THAT(vp9Dump, ContainsSubstring("  i:1|p:0|l:1|f:0|b:1|e:1|v:0\n"));
		REQUIRE_THAT(vp9Dump, ContainsSubstring("  tlIndex: 1\n"));
		REQUIRE_THAT(vp9Dump, ContainsSubstring("  isKeyFrame: true\n"));
		REQUIRE_THAT(h264Dump, ContainsSubstring("  startOfFrame:0|endOfFrame:0\n"));
		REQUIRE_THAT(h264Dump, ContainsSubstring("  isKeyFrame: true\n"));
		REQUIRE_THAT(opusDump, ContainsSubstring("  stereo: 1\n  code: 0\n  is dtx: true\n"));
	}

	SECTION("AV1 nests its dependency descriptor, with the structure of a key frame")
	{
		ddWriter::Structure l1t3;

		l1t3.decodeTargetCount = 3;
		l1t3.templates         = ddWriter::Grid(1, 3);
		l1t3.chainCount        = 1;

		const auto bytes = ddWriter::Make(true, false, 0, 303, &l1t3);
		std::unique_ptr<DependencyDescriptor::TemplateDependencyStructure> structure;
		std::unique_ptr<DependencyDescriptor> dependencyDescriptor(
		  DependencyDescriptor::Parse(bytes.data(), bytes.size(), nullptr, structure));

		REQUIRE(dependencyDescriptor);

		// A unique_ptr cannot be copied, so AV1::Parse works on this very pointer; the test does
		// not use it afterwards.
		AV1::PayloadDescriptorHandler handler(AV1::Parse(dependencyDescriptor));

		const std::string dump = capture(handler, 0);

		REQUIRE_THAT(dump, StartsWith("<AV1::PayloadDescriptor>\n  <DependencyDescriptor>\n"));
		REQUIRE_THAT(dump, ContainsSubstring("    frameNumber: 303\n"));
		REQUIRE_THAT(dump, ContainsSubstring("    <TemplateDependencyStructure>\n      spatialLayers: 0\n"));
		REQUIRE_THAT(dump, ContainsSubstring("          temporalLayerId: 1\n"));
		REQUIRE_THAT(dump, ContainsSubstring("          decodeTargetIndications: SSS\n"));
		REQUIRE_THAT(dump, ContainsSubstring("          frameDiffs: 1\n          frameDiffChains: 1\n"));
		// Three decode targets give one bit each: (1 << 3) - 1 = 7, printed as 32 binary digits.
		REQUIRE_THAT(
		  dump, ContainsSubstring("    activeDecodeTargetsBitmask: 00000000000000000000000000000111\n"));
		REQUIRE_THAT(dump, EndsWith("  </DependencyDescriptor>\n</AV1::PayloadDescriptor>\n"));
	}
}
