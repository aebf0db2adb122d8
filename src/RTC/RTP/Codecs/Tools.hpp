#ifndef SV_RTC_RTP_CODECS_TOOLS_HPP
#define SV_RTC_RTP_CODECS_TOOLS_HPP

#include "RTC/RTP/Codecs/EncodingContext.hpp"
#include "RTC/RtpDictionaries.hpp"

namespace RTC::RTP::Codecs::Tools
{
	// A new encoding context for the codec, owned by the caller, or null for
	// a codec without payload logic (forwarded as it is).
	EncodingContext* GetEncodingContext(
	  const RTC::RtpCodecMimeType& mimeType, const EncodingContext::Params& params);
} // namespace RTC::RTP::Codecs::Tools

#endif
