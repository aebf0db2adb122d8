#ifndef SV_LIBWEBRTC_API_UNITS_DATA_RATE_HPP
#define SV_LIBWEBRTC_API_UNITS_DATA_RATE_HPP

#include "libwebrtc/api/units/data_size.hpp"
#include "libwebrtc/api/units/time_delta.hpp"
#include "libwebrtc/api/units/unit_base.hpp"
#include <string>

namespace webrtc
{
	// A bit rate, in bits per second.
	class DataRate final : public UnitBase<DataRate>
	{
		friend class UnitBase<DataRate>;

	public:
		constexpr DataRate() : UnitBase(0)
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
		constexpr explicit DataRate(int64_t value) : UnitBase(value)
		{
		}
	};

	// Mixed arithmetic. Finite operands follow the integer formulas (computed
	// wide, so they do not overflow before saturating); an infinite operand,
	// or a division by a zero duration or rate, gives an infinite (or zero)
	// result instead of undefined behaviour.

	// bytes x 8000000 / microseconds.
	constexpr DataRate operator/(DataSize size, TimeDelta duration)
	{
		using namespace units_internal;

		if (size.IsZero())
		{
			return DataRate::Zero();
		}
		if (size.IsInfinite() || duration.IsZero())
		{
			return (size.bytes() > 0) == (duration.us() >= 0) ? DataRate::PlusInfinity()
			                                                   : DataRate::MinusInfinity();
		}
		if (duration.IsInfinite())
		{
			return DataRate::Zero();
		}

		return DataRate::BitsPerSec(
		  FromWide(static_cast<__int128>(size.bytes()) * 8000000 / duration.us()));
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
		using namespace units_internal;

		if (size.IsZero())
		{
			return TimeDelta::Zero();
		}
		if (size.IsInfinite() || rate.IsZero())
		{
			return (size.bytes() > 0) == (rate.bps() >= 0) ? TimeDelta::PlusInfinity()
			                                               : TimeDelta::MinusInfinity();
		}
		if (rate.IsInfinite())
		{
			return TimeDelta::Zero();
		}

		return TimeDelta::Micros(FromWide(static_cast<__int128>(size.bytes()) * 8000000 / rate.bps()));
	}

	std::string ToString(DataRate value);
} // namespace webrtc

#endif
