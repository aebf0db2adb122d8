#ifndef SV_LIBWEBRTC_RTC_BASE_NUMERICS_SAFE_CONVERSIONS_HPP
#define SV_LIBWEBRTC_RTC_BASE_NUMERICS_SAFE_CONVERSIONS_HPP

#include <cmath>
#include <limits>
#include <type_traits>

namespace webrtc
{
	// Floating point to an integer type, truncating toward zero, saturating at
	// the type's limits; NaN gives 0. Used where a trial-tuned factor times a
	// rate could leave the integer range (a plain cast would be undefined).
	template<typename Int>
	  requires std::is_integral_v<Int>
	constexpr Int SaturatedCast(double value)
	{
		if (std::isnan(value))
		{
			return 0;
		}
		if (value >= static_cast<double>(std::numeric_limits<Int>::max()))
		{
			return std::numeric_limits<Int>::max();
		}
		if (value <= static_cast<double>(std::numeric_limits<Int>::min()))
		{
			return std::numeric_limits<Int>::min();
		}

		return static_cast<Int>(value);
	}
} // namespace webrtc

#endif
