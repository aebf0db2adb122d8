#include "RTC/RTP/Codecs/AV1.hpp"
#include "RTC/RTP/Codecs/H264.hpp"
#include "RTC/RTP/Codecs/Opus.hpp"
#include "RTC/RTP/Codecs/PictureIdList.hpp"
#include "RTC/RTP/Codecs/Tools.hpp"
#include "RTC/RTP/Codecs/VP8.hpp"
#include "RTC/RTP/Codecs/VP9.hpp"
#include <catch2/catch_test_macros.hpp>
#include <memory>
#include <vector>

using namespace RTC::RTP::Codecs;
using MimeType = RTC::RtpCodecMimeType;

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
					continue;
				case Kind::Opus:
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
			REQUIRE(context->GetTargetSpatialLayer() == -1);
			REQUIRE(context->GetTargetTemporalLayer() == -1);
			REQUIRE(context->GetCurrentSpatialLayer() == -1);
			REQUIRE(context->GetCurrentTemporalLayer() == -1);
			REQUIRE(!context->GetIgnoreDtx());
		}
	}

	SECTION("picture id history: lookups and trimming across the 15-bit roll-over")
	{
		PictureIdList list;

		list.Push(30767, 0);
		list.Push(30768, 1);
		list.Push(30772, 2);
		list.Push(30773, 0);

		const int16_t current{ 0 };

		REQUIRE(list.GetLayer(30767, current) == 0);
		REQUIRE(list.GetLayer(30768, current) == 1);
		REQUIRE(list.GetLayer(30769, current) == 1);
		REQUIRE(list.GetLayer(30772, current) == 2);
		REQUIRE(list.GetLayer(30773, current) == 0);

		// 1000 behind stays.
		list.Push(31767, 1);

		REQUIRE(list.GetSize() == 5);

		// 1001 behind leaves: only 30767.
		list.Push(31768, 2);

		REQUIRE(list.GetSize() == 5);
		REQUIRE(list.GetLayer(31767, current) == 1);
		REQUIRE(list.GetLayer(30767, current) == 1);

		// Across the roll-over everything below 31767 leaves.
		list.Push(0, 0);

		REQUIRE(list.GetSize() == 3);
		REQUIRE(list.GetLayer(0, current) == 0);
		REQUIRE(list.GetLayer(31767, current) == 1);

		// A single entry tells nothing.
		PictureIdList single;

		single.Push(5, 2);

		REQUIRE(single.GetLayer(4, 1) == 1);
	}
}
