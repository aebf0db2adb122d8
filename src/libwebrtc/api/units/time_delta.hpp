/*
 * Gives durations a type of their own, held as one signed count of microseconds. The factories
 * scale their argument to that count and the readers convert back from it. Integer readers round,
 * while floating-point factories truncate.
 */
#ifndef SV_LIBWEBRTC_API_UNITS_TIME_DELTA_HPP
#define SV_LIBWEBRTC_API_UNITS_TIME_DELTA_HPP

#include "libwebrtc/api/units/unit_base.hpp"
#include <string>

namespace webrtc
{
	// A duration, in microseconds; negative durations are valid.
	class TimeDelta final : public RelativeUnit<TimeDelta>
	{
		friend class UnitBase<TimeDelta>;
		friend class RelativeUnit<TimeDelta>;

	public:
		using RelativeUnit::operator-;

		constexpr TimeDelta() : RelativeUnit(0)
		{
		}

		static constexpr TimeDelta Micros(int64_t us)
		{
			return TimeDelta(us);
		}
		static constexpr TimeDelta Millis(int64_t ms)
		{
			// An overflowing product saturates to an infinity instead of wrapping, and an infinite
			// argument stays infinite.
			return TimeDelta(units_internal::Multiply(ms, 1000));
		}
		static constexpr TimeDelta Seconds(int64_t seconds)
		{
			return TimeDelta(units_internal::Multiply(seconds, 1000000));
		}
		static constexpr TimeDelta Micros(double us)
		{
			return TimeDelta(units_internal::FromDouble(us));
		}
		static constexpr TimeDelta Millis(double ms)
		{
			// Scaled first, then truncated toward zero: 1.2345 ms is stored as 1234 us.
			return TimeDelta(units_internal::FromDouble(ms * 1000.0));
		}
		static constexpr TimeDelta Seconds(double seconds)
		{
			return TimeDelta(units_internal::FromDouble(seconds * 1000000.0));
		}
		// Other integer types (int, size_t...) take the integer forms.
		template<class T>
		  requires std::is_integral_v<T>
		static constexpr TimeDelta Micros(T us)
		{
			// The cast selects the non-template int64_t overload, so this call doesn't recurse.
			return Micros(static_cast<int64_t>(us));
		}
		template<class T>
		  requires std::is_integral_v<T>
		static constexpr TimeDelta Millis(T ms)
		{
			return Millis(static_cast<int64_t>(ms));
		}
		template<class T>
		  requires std::is_integral_v<T>
		static constexpr TimeDelta Seconds(T seconds)
		{
			return Seconds(static_cast<int64_t>(seconds));
		}

	public:
		constexpr int64_t us() const
		{
			return this->value_;
		}
		constexpr int64_t ms() const
		{
			// Halves round away from zero: 1499 us reads as 1 ms, 1500 as 2 and -1500 as -2.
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
		constexpr double seconds_double() const
		{
			return us_double() / 1000000.0;
		}
		constexpr TimeDelta Abs() const
		{
			// Minus infinity becomes plus infinity here, because the negation goes through
			// Subtract; a plain minus on the stored value would overflow.
			return this->value_ < 0 ? -*this : *this;
		}
		// Declaring this hides the base's binary minus, which is why the using-declaration above
		// brings it back.
		constexpr TimeDelta operator-() const
		{
			return TimeDelta(Subtract(0, this->value_));
		}

	private:
		constexpr explicit TimeDelta(int64_t value) : RelativeUnit(value)
		{
		}
	};

	std::string ToString(TimeDelta value);
} // namespace webrtc

#endif
