#ifndef SV_UTILS_UNWRAPPED_SEQUENCE_NUMBER_HPP
#define SV_UTILS_UNWRAPPED_SEQUENCE_NUMBER_HPP

#include <compare>
#include <cstdint>
#include <limits>
#include <optional>
#include <type_traits>

namespace Utils
{
	// A wrapping sequence number of the unsigned type T (16 or 32 bits)
	// turned into a signed 64-bit number that keeps growing across
	// wrap-arounds, so that values order totally. Values come from an
	// Unwrapper, or from arithmetic on other values.
	template<typename T>
	class UnwrappedSequenceNumber
	{
		static_assert(std::is_unsigned_v<T> && sizeof(T) <= 4, "T must be an unsigned type of at most 32 bits");

	public:
		static constexpr int64_t Span{ int64_t{ 1 } << std::numeric_limits<T>::digits };
		static constexpr int64_t HalfSpan{ Span / 2 };

	public:
		class Unwrapper
		{
		public:
			// The first value unwraps to itself; later ones to the last number
			// plus their distance from the last value, taken within half the
			// span either way (exactly half counts as it came: forward when the
			// value grew, backward when it shrank). Records the result.
			UnwrappedSequenceNumber Unwrap(T value)
			{
				const UnwrappedSequenceNumber unwrapped = PeekUnwrap(value);

				this->lastValue     = value;
				this->lastUnwrapped = unwrapped.value;

				return unwrapped;
			}
			// The same without recording anything.
			UnwrappedSequenceNumber PeekUnwrap(T value) const
			{
				if (!this->lastValue.has_value())
				{
					return UnwrappedSequenceNumber(static_cast<int64_t>(value));
				}

				int64_t delta = static_cast<int64_t>(value) - static_cast<int64_t>(this->lastValue.value());

				if (delta < -HalfSpan)
				{
					delta += Span;
				}
				else if (delta > HalfSpan)
				{
					delta -= Span;
				}

				return UnwrappedSequenceNumber(this->lastUnwrapped + delta);
			}
			// Forgets the last value: the next one unwraps to itself.
			void Reset()
			{
				this->lastValue.reset();
				this->lastUnwrapped = 0;
			}

		private:
			int64_t lastUnwrapped{ 0 };
			std::optional<T> lastValue;
		};

	public:
		static UnwrappedSequenceNumber AddTo(UnwrappedSequenceNumber value, int64_t n)
		{
			return UnwrappedSequenceNumber(value.value + n);
		}
		// Absolute difference of the numbers, as T.
		static T Difference(UnwrappedSequenceNumber a, UnwrappedSequenceNumber b)
		{
			return static_cast<T>(a.value > b.value ? a.value - b.value : b.value - a.value);
		}

	public:
		// The low bits of the number, as they travel on the wire.
		T Wrap() const
		{
			return static_cast<T>(this->value);
		}
		UnwrappedSequenceNumber GetNextValue() const
		{
			return UnwrappedSequenceNumber(this->value + 1);
		}
		void Increment()
		{
			++this->value;
		}
		UnwrappedSequenceNumber& operator++()
		{
			++this->value;

			return *this;
		}
		UnwrappedSequenceNumber operator++(int)
		{
			const UnwrappedSequenceNumber previous = *this;

			++this->value;

			return previous;
		}
		auto operator<=>(const UnwrappedSequenceNumber& other) const = default;
		bool operator==(const UnwrappedSequenceNumber& other) const  = default;

	private:
		explicit UnwrappedSequenceNumber(int64_t value) : value(value)
		{
		}

	private:
		int64_t value;
	};
} // namespace Utils

#endif
