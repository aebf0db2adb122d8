/*
 * Gives byte counts their own type, so a size can't be mistaken for a rate or a duration;
 * arithmetic, ordering and the infinities come from the shared bases.
 */
#ifndef SV_LIBWEBRTC_API_UNITS_DATA_SIZE_HPP
#define SV_LIBWEBRTC_API_UNITS_DATA_SIZE_HPP

#include "libwebrtc/api/units/unit_base.hpp"
#include <string>

namespace webrtc
{
	// An amount of data, in bytes.
	class DataSize final : public RelativeUnit<DataSize>
	{
		// Both bases build their results through the private constructor, so both need friendship.
		friend class UnitBase<DataSize>;
		friend class RelativeUnit<DataSize>;

	public:
		constexpr DataSize() : RelativeUnit(0)
		{
		}

		static constexpr DataSize Bytes(int64_t bytes)
		{
			return DataSize(bytes);
		}
		static constexpr DataSize Bytes(double bytes)
		{
			return DataSize(units_internal::FromDouble(bytes));
		}
		// Without this overload an int argument would be ambiguous between the int64_t and double
		// forms.
		template<class T>
		  requires std::is_integral_v<T>
		static constexpr DataSize Bytes(T bytes)
		{
			return DataSize(static_cast<int64_t>(bytes));
		}

	public:
		constexpr int64_t bytes() const
		{
			return this->value_;
		}
		constexpr double bytes_double() const
		{
			return units_internal::ToDouble(this->value_);
		}

	private:
		constexpr explicit DataSize(int64_t value) : RelativeUnit(value)
		{
		}
	};

	std::string ToString(DataSize value);
} // namespace webrtc

#endif
