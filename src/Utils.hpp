#ifndef SV_UTILS_HPP
#define SV_UTILS_HPP

// Utilities shared by the whole core. Small functions are header-only so the
// hot path inlines them; the rest live in src/Utils/*.cpp.

#include <bit>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>

namespace Utils
{
	// Big-endian (network order) reads and writes at a byte offset. No bounds
	// check: callers guarantee the bytes are there.
	class Byte
	{
	public:
		static uint8_t Get1Byte(const uint8_t* data, size_t i)
		{
			return data[i];
		}
		static uint16_t Get2Bytes(const uint8_t* data, size_t i)
		{
			return static_cast<uint16_t>((uint16_t{ data[i] } << 8) | uint16_t{ data[i + 1] });
		}
		static uint32_t Get3Bytes(const uint8_t* data, size_t i)
		{
			return (uint32_t{ data[i] } << 16) | (uint32_t{ data[i + 1] } << 8) | uint32_t{ data[i + 2] };
		}
		static int32_t Get3BytesSigned(const uint8_t* data, size_t i)
		{
			uint32_t value = Get3Bytes(data, i);

			if (value & 0x800000u)
			{
				value |= 0xFF000000u;
			}

			return static_cast<int32_t>(value);
		}
		static uint32_t Get4Bytes(const uint8_t* data, size_t i)
		{
			return (uint32_t{ data[i] } << 24) | (uint32_t{ data[i + 1] } << 16) |
			       (uint32_t{ data[i + 2] } << 8) | uint32_t{ data[i + 3] };
		}
		static uint64_t Get8Bytes(const uint8_t* data, size_t i)
		{
			return (uint64_t{ Get4Bytes(data, i) } << 32) | Get4Bytes(data, i + 4);
		}
		static void Set1Byte(uint8_t* data, size_t i, uint8_t value)
		{
			data[i] = value;
		}
		static void Set2Bytes(uint8_t* data, size_t i, uint16_t value)
		{
			data[i]     = static_cast<uint8_t>(value >> 8);
			data[i + 1] = static_cast<uint8_t>(value);
		}
		static void Set3Bytes(uint8_t* data, size_t i, uint32_t value)
		{
			data[i]     = static_cast<uint8_t>(value >> 16);
			data[i + 1] = static_cast<uint8_t>(value >> 8);
			data[i + 2] = static_cast<uint8_t>(value);
		}
		static void Set3BytesSigned(uint8_t* data, size_t i, int32_t value)
		{
			Set3Bytes(data, i, static_cast<uint32_t>(value) & 0xFFFFFFu);
		}
		static void Set4Bytes(uint8_t* data, size_t i, uint32_t value)
		{
			data[i]     = static_cast<uint8_t>(value >> 24);
			data[i + 1] = static_cast<uint8_t>(value >> 16);
			data[i + 2] = static_cast<uint8_t>(value >> 8);
			data[i + 3] = static_cast<uint8_t>(value);
		}
		static void Set8Bytes(uint8_t* data, size_t i, uint64_t value)
		{
			Set4Bytes(data, i, static_cast<uint32_t>(value >> 32));
			Set4Bytes(data, i + 4, static_cast<uint32_t>(value));
		}
		template<typename T>
		static bool IsPaddedTo4Bytes(T size)
		{
			static_assert(std::is_unsigned_v<T>);

			return (size & 0x03) == 0;
		}
		template<typename T>
		static bool IsPaddedTo8Bytes(T size)
		{
			static_assert(std::is_unsigned_v<T>);

			return (size & 0x07) == 0;
		}
		// Rounded up in T itself: within 3 of T's maximum it wraps to 0.
		template<typename T>
		static T PadTo4Bytes(T size)
		{
			static_assert(std::is_unsigned_v<T>);

			return static_cast<T>(static_cast<T>(size + 3) & static_cast<T>(~T{ 3 }));
		}
		template<typename T>
		static T PadTo8Bytes(T size)
		{
			static_assert(std::is_unsigned_v<T>);

			return static_cast<T>(static_cast<T>(size + 7) & static_cast<T>(~T{ 7 }));
		}
		template<typename T>
		static T PadDownTo4Bytes(T size)
		{
			static_assert(std::is_unsigned_v<T>);

			return static_cast<T>(size & static_cast<T>(~T{ 3 }));
		}
	};

	class Bits
	{
	public:
		template<typename T>
		static size_t CountSetBits(T mask)
		{
			static_assert(std::is_unsigned_v<T>);

			return static_cast<size_t>(std::popcount(mask));
		}
	};

	// Wrap-around comparisons of sequence numbers, timestamps and the like.
	// N is the number of significant bits (0: all bits of T).
	class Number
	{
	public:
		template<typename T, uint8_t N = 0>
		static constexpr T Mask()
		{
			static_assert(std::is_unsigned_v<T>);
			constexpr unsigned W = (N == 0) ? sizeof(T) * 8 : N;

			if constexpr (W >= sizeof(T) * 8)
			{
				return static_cast<T>(~T{ 0 });
			}
			else
			{
				return static_cast<T>((T{ 1 } << W) - 1);
			}
		}
		template<typename T, uint8_t N = 0>
		static constexpr T Half()
		{
			constexpr unsigned W = (N == 0) ? sizeof(T) * 8 : N;

			return static_cast<T>(T{ 1 } << (W - 1));
		}
		template<typename T, uint8_t N = 0>
		static bool IsEqualThan(T lhs, T rhs)
		{
			return (lhs & Mask<T, N>()) == (rhs & Mask<T, N>());
		}
		template<typename T, uint8_t N = 0>
		static bool IsHigherThan(T lhs, T rhs)
		{
			const T a = lhs & Mask<T, N>();
			const T b = rhs & Mask<T, N>();

			return (a > b && static_cast<T>(a - b) < Half<T, N>()) ||
			       (a < b && static_cast<T>(b - a) >= Half<T, N>());
		}
		template<typename T, uint8_t N = 0>
		static bool IsLowerThan(T lhs, T rhs)
		{
			return IsHigherThan<T, N>(rhs, lhs);
		}
		template<typename T, uint8_t N = 0>
		static bool IsHigherOrEqualThan(T lhs, T rhs)
		{
			return IsEqualThan<T, N>(lhs, rhs) || IsHigherThan<T, N>(lhs, rhs);
		}
		template<typename T, uint8_t N = 0>
		static bool IsLowerOrEqualThan(T lhs, T rhs)
		{
			return IsEqualThan<T, N>(lhs, rhs) || IsLowerThan<T, N>(lhs, rhs);
		}
		// Distance from a forward to b; with M > 0 values live in [0, M).
		template<typename T, T M = 0>
		static T ForwardDiff(T a, T b)
		{
			static_assert(std::is_unsigned_v<T>);

			if constexpr (M == 0)
			{
				return static_cast<T>(b - a);
			}
			else
			{
				return a <= b ? static_cast<T>(b - a) : static_cast<T>(M - (a - b));
			}
		}
		template<typename T, T M = 0>
		static T ReverseDiff(T a, T b)
		{
			return ForwardDiff<T, M>(b, a);
		}
	};

	class String
	{
	public:
		// Lower-cases in place, byte by byte, under the C locale.
		static void ToLowerCase(std::string& str)
		{
			for (auto& c : str)
			{
				c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
			}
		}
	};
} // namespace Utils

#endif
