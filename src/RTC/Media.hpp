#ifndef SV_RTC_MEDIA_HPP
#define SV_RTC_MEDIA_HPP

#include <cstdint>

namespace RTC
{
	namespace Media
	{
		// Kind of a producer's or consumer's media.
		enum class Kind : uint8_t
		{
			AUDIO = 0,
			VIDEO = 1
		};
	} // namespace Media
} // namespace RTC

#endif
