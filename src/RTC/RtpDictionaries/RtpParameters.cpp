// Reads a complete set of RTP parameters, checks its parts against each other and answers which
// codec serves an encoding. The constructor loads the lists, then runs ValidateCodecs() and
// ValidateEncodings(); the second also fills in missing payload types. GetType() and
// GetCodecForEncoding() rely on that result and assert when an encoding has no matching codec.
// FillBuffer() writes the validated state, including the payload types filled in.
#define SV_CLASS "RTC::RtpParameters"

#include "Logger.hpp"
#include "RTC/RtpDictionaries.hpp"
#include "SolvarienError.hpp"

namespace RTC
{
	/* Class variables. */

	// clang-format off
	const Utils::DenseHashMap<RtpParameters::Type, std::string> RtpParameters::Type2String =
	{
		{ RtpParameters::Type::SIMPLE,    "simple"    },
		{ RtpParameters::Type::SIMULCAST, "simulcast" },
		{ RtpParameters::Type::SVC,       "svc"       },
		{ RtpParameters::Type::PIPE,      "pipe"      }
	};
	// clang-format on

	namespace
	{
		// The key is created on the first call and shared afterwards, so lookups do not build a
		// new string each time.
		const std::string& AptKey()
		{
			static const std::string Key{ "apt" };

			return Key;
		}
	} // namespace

	/* Class methods. */

	std::optional<RtpParameters::Type> RtpParameters::GetType(const RtpParameters& rtpParameters)
	{
		// An empty result means that no type fits; PIPE is never returned from here.
		if (rtpParameters.encodings.empty())
		{
			return std::nullopt;
		}

		// More than one encoding is simulcast whatever the layer counts; ValidateEncodings() has
		// already refused several spatial layers in that case.
		if (rtpParameters.encodings.size() > 1u)
		{
			return Type::SIMULCAST;
		}

		const auto& encoding    = rtpParameters.encodings[0];
		// Looked up before the layer test, so the assertion on the payload type applies to
		// single-layer encodings too.
		const auto* mediaCodec  = rtpParameters.GetCodecForEncoding(encoding);

		if (encoding.spatialLayers <= 1u && encoding.temporalLayers <= 1u)
		{
			return Type::SIMPLE;
		}

		// Reached with one encoding of several spatial or temporal layers. One spatial and three
		// temporal layers give SVC with VP8, but no type with Opus.
		if (mediaCodec->mimeType.type == RtpCodecMimeType::Type::VIDEO)
		{
			switch (mediaCodec->mimeType.subtype)
			{
				case RtpCodecMimeType::Subtype::VP8:
				case RtpCodecMimeType::Subtype::VP9:
				case RtpCodecMimeType::Subtype::H264:
				case RtpCodecMimeType::Subtype::AV1:
				{
					return Type::SVC;
				}

				default:
				{
					break;
				}
			}
		}

		return std::nullopt;
	}

	const std::string& RtpParameters::GetTypeString(Type type)
	{
		return RtpParameters::Type2String.at(type);
	}

	FBS::RtpParameters::Type RtpParameters::TypeToFbs(Type type)
	{
		// A plain cast, so both enumerations must keep the same numbers.
		return static_cast<FBS::RtpParameters::Type>(type);
	}

	/* Instance methods. */

	RtpParameters::RtpParameters(const FBS::RtpParameters::RtpParameters* data)
	{
		if (data->mid())
		{
			this->mid.assign(data->mid()->c_str(), data->mid()->size());
		}

		// A missing list reads as an empty one.
		if (data->codecs())
		{
			this->codecs.reserve(data->codecs()->size());

			for (const auto* codec : *data->codecs())
			{
				this->codecs.emplace_back(codec);
			}
		}

		// Covers a missing list as well as a present but empty one.
		if (this->codecs.empty())
		{
			SV_THROW_TYPE_ERROR("empty codecs");
		}

		if (data->encodings())
		{
			this->encodings.reserve(data->encodings()->size());

			for (const auto* encoding : *data->encodings())
			{
				this->encodings.emplace_back(encoding);
			}
		}

		if (this->encodings.empty())
		{
			SV_THROW_TYPE_ERROR("empty encodings");
		}

		if (data->headerExtensions())
		{
			this->headerExtensions.reserve(data->headerExtensions()->size());

			for (const auto* headerExtension : *data->headerExtensions())
			{
				this->headerExtensions.emplace_back(headerExtension);
			}
		}

		if (!data->rtcp())
		{
			SV_THROW_TYPE_ERROR("missing rtcp");
		}

		this->rtcp = RtcpParameters(data->rtcp());

		if (data->hostTag())
		{
			this->hostTag.assign(data->hostTag()->c_str(), data->hostTag()->size());
		}

		// Both checks need the full lists, and the order matters: once payload types are known to
		// be unique, the lookups by payload type in ValidateEncodings() have at most one match.
		ValidateCodecs();
		ValidateEncodings();
	}

	flatbuffers::Offset<FBS::RtpParameters::RtpParameters> RtpParameters::FillBuffer(
	  flatbuffers::FlatBufferBuilder& builder) const
	{
		// The children are finished first and only their offsets collected, as FlatBuffers forbids
		// starting a table while another is open.
		std::vector<flatbuffers::Offset<FBS::RtpParameters::RtpCodecParameters>> codecs;

		codecs.reserve(this->codecs.size());

		for (const auto& codec : this->codecs)
		{
			codecs.emplace_back(codec.FillBuffer(builder));
		}

		std::vector<flatbuffers::Offset<FBS::RtpParameters::RtpEncodingParameters>> encodings;

		encodings.reserve(this->encodings.size());

		for (const auto& encoding : this->encodings)
		{
			encodings.emplace_back(encoding.FillBuffer(builder));
		}

		std::vector<flatbuffers::Offset<FBS::RtpParameters::RtpHeaderExtensionParameters>> headerExtensions;

		headerExtensions.reserve(this->headerExtensions.size());

		for (const auto& headerExtension : this->headerExtensions)
		{
			headerExtensions.emplace_back(headerExtension.FillBuffer(builder));
		}

		const auto rtcp = this->rtcp.FillBuffer(builder);

		// Every field is written, also when empty, so readers of a dump always
		// find all of them.
		return FBS::RtpParameters::CreateRtpParametersDirect(
		  builder,
		  this->mid.c_str(),
		  &codecs,
		  &headerExtensions,
		  &encodings,
		  rtcp,
		  this->hostTag.c_str());
	}

	// The pointer refers to an element of codecs and holds only while that vector is left
	// unchanged.
	const RtpCodecParameters* RtpParameters::GetCodecForEncoding(
	  const RtpEncodingParameters& encoding) const
	{
		const auto* codec = FindCodecByPayloadType(encoding.codecPayloadType);

		// Validated parameters cannot fail here, since ValidateEncodings() leaves each encoding
		// with a payload type found in codecs; changing either list afterwards can break this.
		SV_ASSERT(codec != nullptr, "no valid codec payload type for the given encoding");

		return codec;
	}

	const RtpCodecParameters* RtpParameters::GetRtxCodecForEncoding(
	  const RtpEncodingParameters& encoding) const
	{
		if (!encoding.codecPayloadType.has_value())
		{
			return nullptr;
		}

		// Widened instead of narrowing apt: an apt of 352 stays different from 96, whereas cut to
		// 8 bits it would match.
		const auto payloadType = static_cast<int32_t>(encoding.codecPayloadType.value());

		for (const auto& codec : this->codecs)
		{
			// HasInteger() comes first, so GetInteger() is not asked for a value that is absent or
			// of another kind.
			if (
			  codec.mimeType.subtype == RtpCodecMimeType::Subtype::RTX &&
			  codec.parameters.HasInteger(AptKey()) && codec.parameters.GetInteger(AptKey()) == payloadType)
			{
				return std::addressof(codec);
			}
		}

		return nullptr;
	}

	// Returns null both for an unset payload type and for one no codec carries; callers decide
	// whether that is an error.
	const RtpCodecParameters* RtpParameters::FindCodecByPayloadType(
	  std::optional<uint8_t> payloadType) const
	{
		if (!payloadType.has_value())
		{
			return nullptr;
		}

		for (const auto& codec : this->codecs)
		{
			if (codec.payloadType == payloadType.value())
			{
				return std::addressof(codec);
			}
		}

		return nullptr;
	}

	// Makes payload types unique and ties each RTX codec to an existing codec it may repeat.
	void RtpParameters::ValidateCodecs()
	{
		Utils::DenseHashSet<uint8_t> payloadTypes;

		for (const auto& codec : this->codecs)
		{
			// insert() reports false in second when the value is already in the set.
			if (!payloadTypes.insert(codec.payloadType).second)
			{
				SV_THROW_TYPE_ERROR("duplicated payloadType");
			}

			if (codec.mimeType.subtype != RtpCodecMimeType::Subtype::RTX)
			{
				continue;
			}

			// Guaranteed an integer by the codec's own check.
			const int32_t apt = codec.parameters.GetInteger(AptKey());
			// The search runs over the whole list, so an RTX codec may stand before the codec it
			// refers to.
			const RtpCodecParameters* target{ nullptr };

			// Compared as integers, so an apt outside 0-255 finds nothing.
			for (const auto& candidate : this->codecs)
			{
				if (static_cast<int32_t>(candidate.payloadType) == apt)
				{
					target = std::addressof(candidate);

					break;
				}
			}

			if (!target)
			{
				SV_THROW_TYPE_ERROR("apt in RTX codec points to a non existing codec");
			}

			switch (target->mimeType.subtype)
			{
				// An apt equal to the RTX codec's own payload type finds that codec itself and
				// ends here.
				case RtpCodecMimeType::Subtype::RTX:
				{
					SV_THROW_TYPE_ERROR("apt in RTX codec points to a RTX codec");
				}

				case RtpCodecMimeType::Subtype::ULPFEC:
				{
					SV_THROW_TYPE_ERROR("apt in RTX codec points to a ULPFEC codec");
				}

				case RtpCodecMimeType::Subtype::FLEXFEC:
				{
					SV_THROW_TYPE_ERROR("apt in RTX codec points to a FLEXFEC codec");
				}

				default:
				{
					break;
				}
			}
		}
	}

	// Gives each encoding a payload type that belongs to a media codec, or throws. It writes to
	// the encodings, which is why the method is not const.
	void RtpParameters::ValidateEncodings()
	{
		const RtpCodecParameters* firstMediaCodec{ nullptr };

		for (const auto& codec : this->codecs)
		{
			// Subtypes 100 to 299 count as media, so a list holding just RTX or comfort noise has
			// no default to offer.
			if (codec.mimeType.IsMediaCodec())
			{
				firstMediaCodec = std::addressof(codec);

				break;
			}
		}

		if (!firstMediaCodec)
		{
			SV_THROW_TYPE_ERROR("no media codecs found");
		}

		for (auto& encoding : this->encodings)
		{
			// Temporal layers are not limited: two encodings with one spatial and three temporal
			// layers pass, as does a single encoding with three spatial layers. Tested before the
			// payload type, so it also covers encodings that take the default.
			if (encoding.spatialLayers > 1u && this->encodings.size() > 1u)
			{
				SV_THROW_TYPE_ERROR(
				  "cannot use both simulcast and encodings with multiple SVC spatial layers");
			}

			if (!encoding.codecPayloadType.has_value())
			{
				// The default is the first media codec in list order, so the order of codecs
				// matters to callers that omit the payload type. It needs no further check, having
				// been selected as a media codec.
				encoding.codecPayloadType = firstMediaCodec->payloadType;

				continue;
			}

			const auto* codec = FindCodecByPayloadType(encoding.codecPayloadType);

			if (!codec)
			{
				SV_THROW_TYPE_ERROR("unknown codecPayloadType");
			}

			// The payload type exists but belongs to a helper such as RTX or telephone-event,
			// which cannot carry an encoding's media.
			if (!codec->mimeType.IsMediaCodec())
			{
				SV_THROW_TYPE_ERROR("invalid codecPayloadType");
			}
		}
	}
} // namespace RTC
