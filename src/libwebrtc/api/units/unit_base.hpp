#ifndef SV_LIBWEBRTC_API_UNITS_UNIT_BASE_HPP
#define SV_LIBWEBRTC_API_UNITS_UNIT_BASE_HPP

// Shared machinery of the congestion-control units. Each unit holds one
// signed 64-bit value; the largest value stands for plus infinity and the
// smallest for minus infinity. Every conversion from floating point or from a
// wider intermediate result goes through the saturating helpers here, so no
// operation converts an out-of-range or NaN double to an integer (undefined
// behaviour in C++).

#include <cmath>
#include <compare>
#include <cstdint>
#include <limits>
#include <type_traits>

namespace webrtc
{
	namespace units_internal
	{
		constexpr int64_t PlusInfinityVal{ std::numeric_limits<int64_t>::max() };
		constexpr int64_t MinusInfinityVal{ std::numeric_limits<int64_t>::min() };

		// Floating point to stored value: the infinities map to the infinite
		// values, a finite value is truncated toward zero. A finite value beyond
		// the 64-bit range saturates to the infinity of its sign. NaN carries no
		// quantity at all and reads as zero.
		constexpr int64_t FromDouble(double value)
		{
			if (std::isnan(value))
			{
				return 0;
			}
			// 2^63 is exactly representable; anything at or above it (or at or
			// below -2^63) does not fit a finite value.
			if (value >= 9223372036854775808.0)
			{
				return PlusInfinityVal;
			}
			if (value <= -9223372036854775808.0)
			{
				return MinusInfinityVal;
			}

			return static_cast<int64_t>(value);
		}

		constexpr double ToDouble(int64_t value)
		{
			if (value == PlusInfinityVal)
			{
				return std::numeric_limits<double>::infinity();
			}
			if (value == MinusInfinityVal)
			{
				return -std::numeric_limits<double>::infinity();
			}

			return static_cast<double>(value);
		}

		// A wide intermediate result back to a stored value, saturating.
		constexpr int64_t FromWide(__int128 value)
		{
			if (value >= static_cast<__int128>(PlusInfinityVal))
			{
				return PlusInfinityVal;
			}
			if (value <= static_cast<__int128>(MinusInfinityVal))
			{
				return MinusInfinityVal;
			}

			return static_cast<int64_t>(value);
		}

		// Value in a unit `divisor` times coarser, rounded to nearest with
		// halves away from zero. The infinities stay infinite.
		constexpr int64_t RoundedDiv(int64_t value, int64_t divisor)
		{
			if (value == PlusInfinityVal || value == MinusInfinityVal)
			{
				return value;
			}

			const __int128 wide = value;

			if (value >= 0)
			{
				return static_cast<int64_t>((wide + divisor / 2) / divisor);
			}

			return static_cast<int64_t>((wide - divisor / 2) / divisor);
		}

		// Integer product with the infinity rules of scaling (infinity times a
		// positive number keeps its sign, times a negative number flips it,
		// times zero is zero), saturating when a finite product overflows.
		constexpr int64_t Multiply(int64_t value, int64_t factor)
		{
			if (value == PlusInfinityVal || value == MinusInfinityVal)
			{
				if (factor == 0)
				{
					return 0;
				}

				return (value > 0) == (factor > 0) ? PlusInfinityVal : MinusInfinityVal;
			}

			return FromWide(static_cast<__int128>(value) * factor);
		}

		// Scaling by a floating-point factor: the product rounded to nearest,
		// halves away from zero, then the floating-point construction rule.
		inline int64_t Scale(int64_t value, double factor)
		{
			return FromDouble(std::round(ToDouble(value) * factor));
		}
	} // namespace units_internal

	// CRTP base of the four units: the infinite values, queries and ordering.
	template<class Unit>
	class UnitBase
	{
	public:
		static constexpr Unit Zero()
		{
			return Unit(0);
		}
		static constexpr Unit PlusInfinity()
		{
			return Unit(units_internal::PlusInfinityVal);
		}
		static constexpr Unit MinusInfinity()
		{
			return Unit(units_internal::MinusInfinityVal);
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

		constexpr bool operator==(const UnitBase& other) const
		{
			return this->value_ == other.value_;
		}
		constexpr auto operator<=>(const UnitBase& other) const
		{
			return this->value_ <=> other.value_;
		}

	protected:
		constexpr explicit UnitBase(int64_t value) : value_(value)
		{
		}

		// Sum rule: plus infinity wins, then minus infinity, else the plain sum
		// (saturating instead of overflowing).
		static constexpr int64_t Add(int64_t a, int64_t b)
		{
			using namespace units_internal;

			if (a == PlusInfinityVal || b == PlusInfinityVal)
			{
				return PlusInfinityVal;
			}
			if (a == MinusInfinityVal || b == MinusInfinityVal)
			{
				return MinusInfinityVal;
			}

			return FromWide(static_cast<__int128>(a) + b);
		}

		// Difference rule: a = +inf or b = -inf gives +inf, then a = -inf or
		// b = +inf gives -inf, else the plain difference.
		static constexpr int64_t Subtract(int64_t a, int64_t b)
		{
			using namespace units_internal;

			if (a == PlusInfinityVal || b == MinusInfinityVal)
			{
				return PlusInfinityVal;
			}
			if (a == MinusInfinityVal || b == PlusInfinityVal)
			{
				return MinusInfinityVal;
			}

			return FromWide(static_cast<__int128>(a) - b);
		}

	protected:
		int64_t value_;
	};

	// Units that add to themselves (rates, sizes, durations): same-type
	// arithmetic with the sum and difference rules above, ratios and scaling.
	template<class Unit>
	class RelativeUnit : public UnitBase<Unit>
	{
	public:
		// Same-type arithmetic (sum and difference rules above).
		constexpr Unit operator+(const Unit& other) const
		{
			return Unit(UnitBase<Unit>::Add(this->value_, other.value_));
		}
		constexpr Unit operator-(const Unit& other) const
		{
			return Unit(UnitBase<Unit>::Subtract(this->value_, other.value_));
		}
		Unit& operator+=(const Unit& other)
		{
			this->value_ = UnitBase<Unit>::Add(this->value_, other.value_);

			return static_cast<Unit&>(*this);
		}
		Unit& operator-=(const Unit& other)
		{
			this->value_ = UnitBase<Unit>::Subtract(this->value_, other.value_);

			return static_cast<Unit&>(*this);
		}
		// Ratio of two quantities: quotient of the floating-point readings.
		constexpr double operator/(const Unit& other) const
		{
			return units_internal::ToDouble(this->value_) / units_internal::ToDouble(other.value_);
		}
		// Scaling, rounded to nearest with halves away from zero.
		Unit operator*(double factor) const
		{
			return Unit(units_internal::Scale(this->value_, factor));
		}
		template<class T>
		  requires std::is_integral_v<T>
		constexpr Unit operator*(T factor) const
		{
			return Unit(units_internal::Multiply(this->value_, static_cast<int64_t>(factor)));
		}
		// Integer division, truncating; an infinity stays infinite (its sign
		// follows the divisor's) and so does a division by zero.
		template<class T>
		  requires std::is_integral_v<T>
		constexpr Unit operator/(T integralDivisor) const
		{
			const auto divisor = static_cast<int64_t>(integralDivisor);

			using namespace units_internal;

			if (divisor == 0 || this->value_ == PlusInfinityVal || this->value_ == MinusInfinityVal)
			{
				if (this->value_ == 0)
				{
					return Unit(0);
				}

				const bool positive = (this->value_ > 0) == (divisor >= 0);

				return Unit(positive ? PlusInfinityVal : MinusInfinityVal);
			}

			return Unit(FromWide(static_cast<__int128>(this->value_) / divisor));
		}

	protected:
		constexpr explicit RelativeUnit(int64_t value) : UnitBase<Unit>(value)
		{
		}
	};
} // namespace webrtc

#endif
