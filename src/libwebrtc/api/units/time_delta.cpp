// Formats durations and timestamps, moving to a coarser unit only when the value is a whole number
// of it.
#define SV_CLASS "webrtc::TimeDelta"

#include "libwebrtc/api/units/time_delta.hpp"
#include "libwebrtc/api/units/timestamp.hpp"

namespace webrtc
{
	std::string ToString(TimeDelta value)
	{
		if (value.IsPlusInfinity())
		{
			return "+inf ms";
		}
		if (value.IsMinusInfinity())
		{
			return "-inf ms";
		}
		// 1500 prints as "1500 us", 2000 as "2 ms" and 3000000 as "3 s"; without the zero test, 0
		// would come out as "0 s".
		if (value.us() == 0 || value.us() % 1000 != 0)
		{
			return std::to_string(value.us()) + " us";
		}
		if (value.ms() % 1000 != 0)
		{
			return std::to_string(value.ms()) + " ms";
		}

		return std::to_string(value.seconds()) + " s";
	}

	std::string ToString(Timestamp value)
	{
		if (value.IsPlusInfinity())
		{
			return "+inf ms";
		}
		if (value.IsMinusInfinity())
		{
			return "-inf ms";
		}
		// Timestamps have no seconds form: 3000000 prints as "3000 ms", and 0 as "0 ms".
		if (value.us() % 1000 != 0)
		{
			return std::to_string(value.us()) + " us";
		}

		return std::to_string(value.ms()) + " ms";
	}
} // namespace webrtc
