#include "RTC/RTP/Codecs/AV1.hpp"
#include "RTC/RTP/Codecs/H264.hpp"
#include "RTC/RTP/Codecs/Opus.hpp"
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
}
