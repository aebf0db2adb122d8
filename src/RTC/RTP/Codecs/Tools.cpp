// Chooses the codec's encoding context from the mime type, and decodes the picture id for the VP8
// and VP9 parsers, which reject the payload when the returned length is 0.
#define SV_CLASS "RTC::RTP::Codecs::Tools"

#include "RTC/RTP/Codecs/Tools.hpp"
#include "RTC/RTP/Codecs/AV1.hpp"
#include "RTC/RTP/Codecs/H264.hpp"
#include "RTC/RTP/Codecs/Opus.hpp"
#include "RTC/RTP/Codecs/VP8.hpp"
#include "RTC/RTP/Codecs/VP9.hpp"

namespace RTC::RTP::Codecs::Tools
{
	EncodingContext* GetEncodingContext(
	  const RTC::RtpCodecMimeType& mimeType, const EncodingContext::Params& params)
	{
		// Type is matched before subtype, so a video subtype paired with AUDIO yields null.
		switch (mimeType.type)
		{
			case RTC::RtpCodecMimeType::Type::AUDIO:
			{
				switch (mimeType.subtype)
				{
					case RTC::RtpCodecMimeType::Subtype::OPUS:
					case RTC::RtpCodecMimeType::Subtype::MULTIOPUS:
						return new Opus::EncodingContext(params);

					default:
						return nullptr;
				}
			}

			case RTC::RtpCodecMimeType::Type::VIDEO:
			{
				switch (mimeType.subtype)
				{
					case RTC::RtpCodecMimeType::Subtype::VP8:
						return new VP8::EncodingContext(params);

					case RTC::RtpCodecMimeType::Subtype::VP9:
						return new VP9::EncodingContext(params);

					case RTC::RtpCodecMimeType::Subtype::H264:
						return new H264::EncodingContext(params);

					case RTC::RtpCodecMimeType::Subtype::AV1:
						return new AV1::EncodingContext(params);

					default:
						return nullptr;
				}
			}

			default:
				return nullptr;
		}
	}

	size_t ReadPictureId(const uint8_t* data, size_t len, size_t offset, uint16_t& pictureId)
	{
		// On either 0 return, pictureId is left unwritten.
		if (len <= offset)
		{
			return 0u;
		}

		const uint8_t byte = data[offset];

		// M bit: 15-bit picture id.
		if ((byte >> 7) & 0x01)
		{
			if (len <= offset + 1u)
			{
				return 0u;
			}

			// Masking out M keeps the id within 0x7FFF: bytes 0x81 0x02 give 258.
			pictureId = static_cast<uint16_t>(((byte & 0x7F) << 8) | data[offset + 1u]);

			return 2u;
		}

		pictureId = byte & 0x7F;

		// Only the length tells the forms apart: id 5 may arrive as 0x05 or as 0x80 0x05.
		return 1u;
	}
} // namespace RTC::RTP::Codecs::Tools
