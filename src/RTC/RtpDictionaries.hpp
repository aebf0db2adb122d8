#ifndef SV_RTC_RTP_DICTIONARIES_HPP
#define SV_RTC_RTP_DICTIONARIES_HPP

// The RTP negotiation model of producers and consumers: MIME types, codecs,
// encodings, header extensions and RTCP settings, each read from its
// control-schema table (throwing SolvarienTypeError on a violation) and
// written back by a const FillBuffer.

#include "FBS/rtpParameters_generated.h"
#include "RTC/Parameters.hpp"
#include "Utils/DenseHashMap.hpp"
#include <flatbuffers/flatbuffers.h>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace RTC
{
	class RtpCodecMimeType
	{
	public:
		enum class Type : uint8_t
		{
			AUDIO = 0,
			VIDEO = 1,
			// Default of a value never set: names no media type.
			UNSET = 255
		};

		// Blocks of one hundred: 1xx audio, 2xx video, 3xx comfort noise and
		// telephone events, 4xx retransmission, FEC and redundancy.
		enum class Subtype : int32_t
		{
			// Default of a value never set: names no codec.
			UNSET = 0,
			// Audio codecs.
			OPUS      = 100,
			MULTIOPUS = 101,
			PCMA      = 102,
			PCMU      = 103,
			ISAC      = 104,
			G722      = 105,
			ILBC      = 106,
			SILK      = 107,
			// Video codecs.
			VP8  = 200,
			VP9  = 201,
			H264 = 202,
			AV1  = 203,
			// Complementary codecs.
			CN              = 300,
			TELEPHONE_EVENT = 301,
			// Feature codecs.
			RTX        = 400,
			ULPFEC     = 401,
			X_ULPFECUC = 402,
			FLEXFEC    = 403,
			RED        = 404
		};

	public:
		static const Utils::DenseHashMap<std::string, Type> String2Type;
		static const Utils::DenseHashMap<Type, std::string> Type2String;
		static const Utils::DenseHashMap<std::string, Subtype> String2Subtype;
		static const Utils::DenseHashMap<Subtype, std::string> Subtype2String;

	public:
		RtpCodecMimeType() = default;

	public:
		void SetMimeType(const std::string& mimeType);
		void UpdateMimeType();
		const std::string& ToString() const
		{
			return this->mimeType;
		}
		bool IsMediaCodec() const
		{
			return this->subtype >= Subtype::OPUS && this->subtype <= static_cast<Subtype>(299);
		}

	public:
		Type type{ Type::UNSET };
		Subtype subtype{ Subtype::UNSET };

	private:
		std::string mimeType;
	};

	class RtpHeaderExtensionUri
	{
	public:
		// Always the control-schema value plus one; kind k fills slot k - 1 of
		// the packet's header-extension id record. 0 and values above 12 are
		// no kind the core acts on.
		enum class Type : uint8_t
		{
			MID                    = 1,
			RTP_STREAM_ID          = 2,
			REPAIRED_RTP_STREAM_ID = 3,
			ABS_SEND_TIME          = 4,
			TRANSPORT_WIDE_CC_01   = 5,
			SSRC_AUDIO_LEVEL       = 6,
			DEPENDENCY_DESCRIPTOR  = 7,
			VIDEO_ORIENTATION      = 8,
			TIME_OFFSET            = 9,
			ABS_CAPTURE_TIME       = 10,
			PLAYOUT_DELAY          = 11,
			SOLVARIEN_PACKET_ID    = 12
		};

	public:
		static Type TypeFromFbs(FBS::RtpParameters::RtpHeaderExtensionUri uri);
		static FBS::RtpParameters::RtpHeaderExtensionUri TypeToFbs(Type type);
	};

	class RtcpFeedback
	{
	public:
		RtcpFeedback() = default;
		explicit RtcpFeedback(const FBS::RtpParameters::RtcpFeedback* data);

	public:
		flatbuffers::Offset<FBS::RtpParameters::RtcpFeedback> FillBuffer(
		  flatbuffers::FlatBufferBuilder& builder) const;

	public:
		std::string type;
		std::string parameter;
	};

	class RtpCodecParameters
	{
	public:
		RtpCodecParameters() = default;
		explicit RtpCodecParameters(const FBS::RtpParameters::RtpCodecParameters* data);

	public:
		flatbuffers::Offset<FBS::RtpParameters::RtpCodecParameters> FillBuffer(
		  flatbuffers::FlatBufferBuilder& builder) const;

	private:
		void CheckCodec() const;

	public:
		RtpCodecMimeType mimeType;
		uint8_t payloadType{ 0u };
		uint32_t clockRate{ 0u };
		uint8_t channels{ 1u };
		Parameters parameters;
		std::vector<RtcpFeedback> rtcpFeedback;
	};

	class RtpRtxParameters
	{
	public:
		RtpRtxParameters() = default;
		explicit RtpRtxParameters(const FBS::RtpParameters::Rtx* data);

	public:
		flatbuffers::Offset<FBS::RtpParameters::Rtx> FillBuffer(
		  flatbuffers::FlatBufferBuilder& builder) const;

	public:
		uint32_t ssrc{ 0u };
	};

	class RtpEncodingParameters
	{
	public:
		RtpEncodingParameters() = default;
		explicit RtpEncodingParameters(const FBS::RtpParameters::RtpEncodingParameters* data);

	public:
		flatbuffers::Offset<FBS::RtpParameters::RtpEncodingParameters> FillBuffer(
		  flatbuffers::FlatBufferBuilder& builder) const;

	public:
		uint32_t ssrc{ 0u };
		std::string rid;
		std::optional<uint8_t> codecPayloadType;
		std::optional<RtpRtxParameters> rtx;
		uint32_t maxBitrate{ 0u };
		bool dtx{ false };
		std::string scalabilityMode{ "S1T1" };
		uint8_t spatialLayers{ 1u };
		uint8_t temporalLayers{ 1u };
		bool ksvc{ false };
	};

	class RtpHeaderExtensionParameters
	{
	public:
		RtpHeaderExtensionParameters() = default;
		explicit RtpHeaderExtensionParameters(
		  const FBS::RtpParameters::RtpHeaderExtensionParameters* data);

	public:
		flatbuffers::Offset<FBS::RtpParameters::RtpHeaderExtensionParameters> FillBuffer(
		  flatbuffers::FlatBufferBuilder& builder) const;

	public:
		RtpHeaderExtensionUri::Type type{ RtpHeaderExtensionUri::Type::MID };
		uint8_t id{ 0u };
		bool encrypt{ false };
		Parameters parameters;
	};

	class RtcpParameters
	{
	public:
		RtcpParameters() = default;
		explicit RtcpParameters(const FBS::RtpParameters::RtcpParameters* data);

	public:
		flatbuffers::Offset<FBS::RtpParameters::RtcpParameters> FillBuffer(
		  flatbuffers::FlatBufferBuilder& builder) const;

	public:
		std::string cname;
		bool reducedSize{ true };
	};

	class RtpParameters
	{
	public:
		enum class Type : uint8_t
		{
			SIMPLE    = 0,
			SIMULCAST = 1,
			SVC       = 2,
			PIPE      = 3
		};

	public:
		static std::optional<Type> GetType(const RtpParameters& rtpParameters);
		static const std::string& GetTypeString(Type type);
		static FBS::RtpParameters::Type TypeToFbs(Type type);

	public:
		static const Utils::DenseHashMap<Type, std::string> Type2String;

	public:
		RtpParameters() = default;
		explicit RtpParameters(const FBS::RtpParameters::RtpParameters* data);

	public:
		flatbuffers::Offset<FBS::RtpParameters::RtpParameters> FillBuffer(
		  flatbuffers::FlatBufferBuilder& builder) const;
		// Never null once the parameters passed validation.
		const RtpCodecParameters* GetCodecForEncoding(const RtpEncodingParameters& encoding) const;
		// Null when no RTX codec repeats the encoding's codec.
		const RtpCodecParameters* GetRtxCodecForEncoding(const RtpEncodingParameters& encoding) const;

	private:
		const RtpCodecParameters* FindCodecByPayloadType(std::optional<uint8_t> payloadType) const;
		void ValidateCodecs();
		void ValidateEncodings();

	public:
		std::string mid;
		std::vector<RtpCodecParameters> codecs;
		std::vector<RtpEncodingParameters> encodings;
		std::vector<RtpHeaderExtensionParameters> headerExtensions;
		RtcpParameters rtcp;
		std::string hostTag;
	};
} // namespace RTC

#endif
