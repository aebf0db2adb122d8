#ifndef SV_TEST_RTP_PARAMETERS_HELPERS_HPP
#define SV_TEST_RTP_PARAMETERS_HELPERS_HPP

// Small builders of control-schema tables for the RTP parameter checks: a
// codec or encoding is described by a plain record and written with the
// generated builders, as a host would send it.

#include "FBS/rtpParameters_generated.h"
#include <flatbuffers/flatbuffers.h>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace rtpParametersHelpers
{
	// Finishes the builder with the given table as root and reads it back.
	template<typename T>
	const T* FinishAndRead(flatbuffers::FlatBufferBuilder& builder, flatbuffers::Offset<T> offset)
	{
		builder.Finish(offset);

		return flatbuffers::GetRoot<T>(builder.GetBufferPointer());
	}

	// Whether a field is present on the wire (defaults are left out).
	template<typename T>
	bool HasField(const T* table, flatbuffers::voffset_t vtableOffset)
	{
		return reinterpret_cast<const flatbuffers::Table*>(table)->CheckField(vtableOffset);
	}

	inline flatbuffers::Offset<FBS::RtpParameters::Parameter> IntegerParameter(
	  flatbuffers::FlatBufferBuilder& builder, const char* name, int32_t value)
	{
		const auto member = FBS::RtpParameters::CreateIntegerValue(builder, value);

		return FBS::RtpParameters::CreateParameterDirect(
		  builder, name, FBS::RtpParameters::Value::IntegerValue, member.Union());
	}

	inline flatbuffers::Offset<FBS::RtpParameters::Parameter> StringParameter(
	  flatbuffers::FlatBufferBuilder& builder, const char* name, const char* value)
	{
		const auto member = FBS::RtpParameters::CreateStringValueDirect(builder, value);

		return FBS::RtpParameters::CreateParameterDirect(
		  builder, name, FBS::RtpParameters::Value::StringValue, member.Union());
	}

	struct Codec
	{
		std::string mimeType;
		uint8_t payloadType{ 0u };
		// The "apt" integer parameter, when given.
		std::optional<int32_t> apt{};
		uint32_t clockRate{ 90000u };
	};

	struct Encoding
	{
		uint32_t ssrc{ 0u };
		std::optional<uint8_t> codecPayloadType{};
		std::optional<std::string> scalabilityMode{};
		std::string rid{};
	};

	inline flatbuffers::Offset<FBS::RtpParameters::RtpCodecParameters> WriteCodec(
	  flatbuffers::FlatBufferBuilder& builder, const Codec& codec)
	{
		std::vector<flatbuffers::Offset<FBS::RtpParameters::Parameter>> parameters;

		if (codec.apt.has_value())
		{
			parameters.push_back(IntegerParameter(builder, "apt", codec.apt.value()));
		}

		return FBS::RtpParameters::CreateRtpCodecParametersDirect(
		  builder,
		  codec.mimeType.c_str(),
		  codec.payloadType,
		  codec.clockRate,
		  flatbuffers::nullopt,
		  &parameters,
		  nullptr);
	}

	inline flatbuffers::Offset<FBS::RtpParameters::RtpEncodingParameters> WriteEncoding(
	  flatbuffers::FlatBufferBuilder& builder, const Encoding& encoding)
	{
		return FBS::RtpParameters::CreateRtpEncodingParametersDirect(
		  builder,
		  encoding.ssrc,
		  encoding.rid.empty() ? nullptr : encoding.rid.c_str(),
		  encoding.codecPayloadType.has_value()
		    ? flatbuffers::Optional<uint8_t>(encoding.codecPayloadType.value())
		    : flatbuffers::nullopt,
		  0,
		  false,
		  encoding.scalabilityMode.has_value() ? encoding.scalabilityMode->c_str() : nullptr);
	}

	// A whole RTP parameters table with the given codecs and encodings, no
	// header extensions and the CNAME "cname".
	inline const FBS::RtpParameters::RtpParameters* WriteRtpParameters(
	  flatbuffers::FlatBufferBuilder& builder,
	  const std::vector<Codec>& codecs,
	  const std::vector<Encoding>& encodings)
	{
		std::vector<flatbuffers::Offset<FBS::RtpParameters::RtpCodecParameters>> codecOffsets;
		std::vector<flatbuffers::Offset<FBS::RtpParameters::RtpEncodingParameters>> encodingOffsets;
		std::vector<flatbuffers::Offset<FBS::RtpParameters::RtpHeaderExtensionParameters>> headerExtensions;

		for (const auto& codec : codecs)
		{
			codecOffsets.push_back(WriteCodec(builder, codec));
		}

		for (const auto& encoding : encodings)
		{
			encodingOffsets.push_back(WriteEncoding(builder, encoding));
		}

		const auto rtcp = FBS::RtpParameters::CreateRtcpParametersDirect(builder, "cname");

		return FinishAndRead(
		  builder,
		  FBS::RtpParameters::CreateRtpParametersDirect(
		    builder, "mid", &codecOffsets, &headerExtensions, &encodingOffsets, rtcp));
	}
} // namespace rtpParametersHelpers

#endif
