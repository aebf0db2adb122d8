#ifndef SV_LIBWEBRTC_API_UNITS_DATA_RATE_HPP
#define SV_LIBWEBRTC_API_UNITS_DATA_RATE_HPP

#include "libwebrtc/api/units/data_size.hpp"
#include "libwebrtc/api/units/time_delta.hpp"
#include "libwebrtc/api/units/unit_base.hpp"
#include <string>

namespace webrtc
{
	// A bit rate, in bits per second.
	class DataRate final : public RelativeUnit<DataRate>
	{
		friend class UnitBase<DataRate>;
		friend class RelativeUnit<DataRate>;

	public:
		constexpr DataRate() : RelativeUnit(0)
		{
		}

		static constexpr DataRate BitsPerSec(int64_t bps)
		{
			return DataRate(bps);
		}
		static constexpr DataRate KilobitsPerSec(int64_t kbps)
		{
			return DataRate(units_internal::Multiply(kbps, 1000));
		}
		static constexpr DataRate BitsPerSec(double bps)
		{
			return DataRate(units_internal::FromDouble(bps));
		}
		static constexpr DataRate KilobitsPerSec(double kbps)
		{
			return DataRate(units_internal::FromDouble(kbps * 1000.0));
		}
		template<class T>
		  requires std::is_integral_v<T>
		static constexpr DataRate BitsPerSec(T bps)
		{
			return BitsPerSec(static_cast<int64_t>(bps));
		}
		template<class T>
		  requires std::is_integral_v<T>
		static constexpr DataRate KilobitsPerSec(T kbps)
		{
			return KilobitsPerSec(static_cast<int64_t>(kbps));
		}

	public:
		constexpr int64_t bps() const
		{
			return this->value_;
		}
		// Always (bps + 500) / 1000, truncating; the infinities stay infinite.
		constexpr int64_t kbps() const
		{
			if (IsInfinite())
			{
				return this->value_;
			}

			return static_cast<int64_t>((static_cast<__int128>(this->value_) + 500) / 1000);
		}
		constexpr double bps_double() const
		{
			return units_internal::ToDouble(this->value_);
		}
		constexpr double kbps_double() const
		{
			return bps_double() / 1000.0;
		}

	private:
		constexpr explicit DataRate(int64_t value) : RelativeUnit(value)
		{
		}
	};

	// Mixed arithmetic. Finite operands follow the integer formulas (computed
	// wide, so they do not overflow before saturating); an infinite operand,
	// or a division by a zero duration or rate, gives an infinite (or zero)
	// result instead of undefined behaviour.

	namespace units_internal
	{
		// bytes x 8000000 / divisor with the rules of the mixed divisions: a
		// zero numerator gives 0; an infinite numerator or a zero divisor gives
		// the infinity of the quotient's sign; an infinite divisor gives 0.
		constexpr int64_t BytesTimes8MDividedBy(int64_t bytes, int64_t divisor)
		{
			if (bytes == 0)
			{
				return 0;
			}
			if (bytes == PlusInfinityVal || bytes == MinusInfinityVal || divisor == 0)
			{
				return (bytes > 0) == (divisor >= 0) ? PlusInfinityVal : MinusInfinityVal;
			}
			if (divisor == PlusInfinityVal || divisor == MinusInfinityVal)
			{
				return 0;
			}

			return FromWide(static_cast<__int128>(bytes) * 8000000 / divisor);
		}
	} // namespace units_internal

	// bytes x 8000000 / microseconds.
	constexpr DataRate operator/(DataSize size, TimeDelta duration)
	{
		return DataRate::BitsPerSec(units_internal::BytesTimes8MDividedBy(size.bytes(), duration.us()));
	}

	// (bps x microseconds + 4000000) / 8000000.
	constexpr DataSize operator*(DataRate rate, TimeDelta duration)
	{
		using namespace units_internal;

		if (rate.IsZero() || duration.IsZero())
		{
			return DataSize::Zero();
		}
		if (rate.IsInfinite() || duration.IsInfinite())
		{
			return (rate.bps() > 0) == (duration.us() > 0) ? DataSize::PlusInfinity()
			                                               : DataSize::MinusInfinity();
		}

		return DataSize::Bytes(
		  FromWide((static_cast<__int128>(rate.bps()) * duration.us() + 4000000) / 8000000));
	}

	constexpr DataSize operator*(TimeDelta duration, DataRate rate)
	{
		return rate * duration;
	}

	// Time the size takes at the rate: bytes x 8000000 / bps microseconds.
	constexpr TimeDelta operator/(DataSize size, DataRate rate)
	{
		return TimeDelta::Micros(units_internal::BytesTimes8MDividedBy(size.bytes(), rate.bps()));
	}

	std::string ToString(DataRate value);
} // namespace webrtc

#endif
