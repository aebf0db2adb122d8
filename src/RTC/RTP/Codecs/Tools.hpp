#ifndef SV_RTC_RTP_CODECS_TOOLS_HPP
#define SV_RTC_RTP_CODECS_TOOLS_HPP

#include "RTC/RTP/Codecs/EncodingContext.hpp"
#include "RTC/RtpDictionaries.hpp"
#include <cstddef>
#include <cstdint>

namespace RTC::RTP::Codecs::Tools
{
	// A new encoding context for the codec, owned by the caller, or null for
	// a codec without payload logic (forwarded as it is).
	EncodingContext* GetEncodingContext(
	  const RTC::RtpCodecMimeType& mimeType, const EncodingContext::Params& params);

	// Reads the picture id field that the VP8 and VP9 payload descriptors
	// share, at data[offset]: 7 bits, or 15 when its first bit (M) is set.
	// Returns its length in bytes (1 or 2), or 0 when data ends first.
	size_t ReadPictureId(const uint8_t* data, size_t len, size_t offset, uint16_t& pictureId);
} // namespace RTC::RTP::Codecs::Tools

#endif
