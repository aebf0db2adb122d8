#ifndef SV_LIBWEBRTC_API_UNITS_TIMESTAMP_HPP
#define SV_LIBWEBRTC_API_UNITS_TIMESTAMP_HPP

#include "libwebrtc/api/units/time_delta.hpp"
#include "libwebrtc/api/units/unit_base.hpp"
#include <string>

namespace webrtc
{
	// A point on the subsystem's monotonic clock, in microseconds. Unlike the
	// other units it does not add to itself: a timestamp plus a duration is a
	// timestamp, and the difference of two timestamps is a duration. It is
	// built and read as the duration since the clock's origin.
	class Timestamp final : public UnitBase<Timestamp>
	{
		friend class UnitBase<Timestamp>;

	public:
		constexpr Timestamp() : UnitBase(0)
		{
		}

		template<class T>
		static constexpr Timestamp Micros(T us)
		{
			return Timestamp(TimeDelta::Micros(us));
		}
		template<class T>
		static constexpr Timestamp Millis(T ms)
		{
			return Timestamp(TimeDelta::Millis(ms));
		}
		template<class T>
		static constexpr Timestamp Seconds(T seconds)
		{
			return Timestamp(TimeDelta::Seconds(seconds));
		}

	public:
		constexpr int64_t us() const
		{
			return SinceOrigin().us();
		}
		constexpr int64_t ms() const
		{
			return SinceOrigin().ms();
		}
		constexpr int64_t seconds() const
		{
			return SinceOrigin().seconds();
		}
		constexpr double us_double() const
		{
			return SinceOrigin().us_double();
		}
		constexpr double ms_double() const
		{
			return SinceOrigin().ms_double();
		}

		constexpr Timestamp operator+(TimeDelta delta) const
		{
			return Timestamp(SinceOrigin() + delta);
		}
		constexpr Timestamp operator-(TimeDelta delta) const
		{
			return Timestamp(SinceOrigin() - delta);
		}
		constexpr TimeDelta operator-(Timestamp other) const
		{
			return SinceOrigin() - other.SinceOrigin();
		}
		Timestamp& operator+=(TimeDelta delta)
		{
			*this = *this + delta;

			return *this;
		}
		Timestamp& operator-=(TimeDelta delta)
		{
			*this = *this - delta;

			return *this;
		}

	private:
		constexpr explicit Timestamp(int64_t value) : UnitBase(value)
		{
		}
		constexpr explicit Timestamp(TimeDelta sinceOrigin) : UnitBase(sinceOrigin.us())
		{
		}

		constexpr TimeDelta SinceOrigin() const
		{
			return TimeDelta::Micros(this->value_);
		}
	};

	std::string ToString(Timestamp value);
} // namespace webrtc

#endif
