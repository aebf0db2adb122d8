#ifndef SV_LIBWEBRTC_API_UNITS_TIMESTAMP_HPP
#define SV_LIBWEBRTC_API_UNITS_TIMESTAMP_HPP

#include "libwebrtc/api/units/time_delta.hpp"
#include <string>

namespace webrtc
{
	// A point on the subsystem's monotonic clock, in microseconds. Unlike the
	// other units it does not add to itself: a timestamp plus a duration is a
	// timestamp, and the difference of two timestamps is a duration.
	class Timestamp final
	{
	public:
		constexpr Timestamp() = default;

		static constexpr Timestamp Zero()
		{
			return Timestamp(0);
		}
		static constexpr Timestamp PlusInfinity()
		{
			return Timestamp(units_internal::PlusInfinityVal);
		}
		static constexpr Timestamp MinusInfinity()
		{
			return Timestamp(units_internal::MinusInfinityVal);
		}
		static constexpr Timestamp Micros(int64_t us)
		{
			return Timestamp(us);
		}
		static constexpr Timestamp Millis(int64_t ms)
		{
			return Timestamp(units_internal::Multiply(ms, 1000));
		}
		static constexpr Timestamp Seconds(int64_t seconds)
		{
			return Timestamp(units_internal::Multiply(seconds, 1000000));
		}
		static constexpr Timestamp Micros(double us)
		{
			return Timestamp(units_internal::FromDouble(us));
		}
		static constexpr Timestamp Millis(double ms)
		{
			return Timestamp(units_internal::FromDouble(ms * 1000.0));
		}
		template<class T>
		  requires std::is_integral_v<T>
		static constexpr Timestamp Micros(T us)
		{
			return Micros(static_cast<int64_t>(us));
		}
		template<class T>
		  requires std::is_integral_v<T>
		static constexpr Timestamp Millis(T ms)
		{
			return Millis(static_cast<int64_t>(ms));
		}
		template<class T>
		  requires std::is_integral_v<T>
		static constexpr Timestamp Seconds(T seconds)
		{
			return Seconds(static_cast<int64_t>(seconds));
		}

	public:
		constexpr bool IsZero() const
		{
			return this->value_ == 0;
		}
		constexpr bool IsFinite() const
		{
			return !IsInfinite();
		}
		constexpr bool IsInfinite() const
		{
			return IsPlusInfinity() || IsMinusInfinity();
		}
		constexpr bool IsPlusInfinity() const
		{
			return this->value_ == units_internal::PlusInfinityVal;
		}
		constexpr bool IsMinusInfinity() const
		{
			return this->value_ == units_internal::MinusInfinityVal;
		}
		constexpr int64_t us() const
		{
			return this->value_;
		}
		constexpr int64_t ms() const
		{
			return units_internal::RoundedDiv(this->value_, 1000);
		}
		constexpr int64_t seconds() const
		{
			return units_internal::RoundedDiv(this->value_, 1000000);
		}
		constexpr double us_double() const
		{
			return units_internal::ToDouble(this->value_);
		}
		constexpr double ms_double() const
		{
			return us_double() / 1000.0;
		}

		constexpr bool operator==(const Timestamp& other) const = default;
		constexpr auto operator<=>(const Timestamp& other) const = default;

		constexpr Timestamp operator+(TimeDelta delta) const
		{
			return Timestamp((TimeDelta::Micros(this->value_) + delta).us());
		}
		constexpr Timestamp operator-(TimeDelta delta) const
		{
			return Timestamp((TimeDelta::Micros(this->value_) - delta).us());
		}
		constexpr TimeDelta operator-(Timestamp other) const
		{
			return TimeDelta::Micros(this->value_) - TimeDelta::Micros(other.value_);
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
		constexpr explicit Timestamp(int64_t value) : value_(value)
		{
		}

	private:
		int64_t value_{ 0 };
	};

	std::string ToString(Timestamp value);
} // namespace webrtc

#endif
