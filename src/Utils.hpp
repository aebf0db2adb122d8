#ifndef SV_UTILS_HPP
#define SV_UTILS_HPP

// Utilities shared by the whole core. Small functions are header-only so the
// hot path inlines them; the rest live in src/Utils/*.cpp.

#include <openssl/types.h>
#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <type_traits>
#include <utility>

struct sockaddr;

namespace Utils
{
	class IP
	{
	public:
		// AF_INET, AF_INET6 or 0 (not an IP address in its strict text form).
		static int GetFamily(const std::string& ip);
		// Aborts on a family other than AF_INET and AF_INET6.
		static void GetAddressInfo(const struct sockaddr* addr, int& family, std::string& ip, uint16_t& port);
		static size_t GetAddressLen(const struct sockaddr* addr);
		// Rewrites the text in place into its canonical form and returns a
		// copy; throws SolvarienTypeError (text unchanged) if it is no IP.
		static std::string NormalizeIp(std::string& ip);
	};

	class File
	{
	public:
		// Throws SolvarienError unless the path is a readable regular file.
		static void CheckFile(const char* file);
		static void CheckFile(const std::string& file)
		{
			CheckFile(file.c_str());
		}
	};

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

	class Crypto
	{
	public:
		// Per thread, before any other operation of this class on it.
		static void ClassInit();
		static void ClassDestroy();

		// Uniform in [min, max] (min <= max) from the thread's
		// (non-cryptographic) generator: start values, jitter, ports and the
		// like.
		template<typename T>
		static T GetRandomUInt(T min = 0, T max = std::numeric_limits<T>::max())
		{
			static_assert(std::is_unsigned_v<T>);

			// The standard distribution is not defined for 8-bit types.
			using D = std::conditional_t<(sizeof(T) < sizeof(unsigned short)), unsigned short, T>;

			std::uniform_int_distribution<D> distribution(min, max);

			return static_cast<T>(distribution(Crypto::rng));
		}
		// min(length, 64) characters of [0-9a-z], from OpenSSL's CSPRNG:
		// used for ICE credentials and SRTP keys.
		static std::string GetRandomString(size_t length);
		static void WriteRandomBytes(uint8_t* buffer, size_t length);
		// `previous` is the CRC-32 of the bytes in front of `data` (0 for
		// none): a CRC can be computed over several pieces in turn.
		static uint32_t GetCRC32(const uint8_t* data, size_t size, uint32_t previous = 0u);
		// CRC-32C with its four bytes reversed, ready for a big-endian store
		// into the SCTP checksum field.
		static uint32_t GetCRC32c(const uint8_t* data, size_t size);
		// Points to a thread-local 20-byte buffer, overwritten by the next
		// call on the same thread.
		static const uint8_t* GetHmacSha1(
		  const uint8_t* key, size_t keyLength, const uint8_t* data, size_t dataLength);
		// The same over the pieces one after another, as if they were one
		// buffer.
		static const uint8_t* GetHmacSha1(
		  const uint8_t* key,
		  size_t keyLength,
		  std::initializer_list<std::pair<const uint8_t*, size_t>> pieces);
		static const uint8_t* GetHmacSha1(const std::string& key, const uint8_t* data, size_t dataLength)
		{
			return GetHmacSha1(
			  reinterpret_cast<const uint8_t*>(key.data()), key.size(), data, dataLength);
		}

	public:
		thread_local static std::mt19937_64 rng;
		thread_local static EVP_MAC* mac;
		thread_local static EVP_MAC_CTX* hmacSha1Ctx;
		thread_local static uint8_t hmacSha1Buffer[20];
		// Byte tables of the reflected CRC-32 (0xEDB88320) and CRC-32C
		// (0x82F63B78) polynomials.
		static const std::array<uint32_t, 256> Crc32Table;
		static const std::array<uint32_t, 256> Crc32cTable;
	};

	class String
	{
	public:
		// Lower-cases ASCII letters in place; every other byte (digits,
		// punctuation, bytes of multi-byte UTF-8 characters) is unchanged.
		static void ToLowerCase(std::string& str)
		{
			for (auto& c : str)
			{
				if (c >= 'A' && c <= 'Z')
				{
					c = static_cast<char>(c - 'A' + 'a');
				}
			}
		}
		// Standard Base64 with '=' padding and no line breaks. Throws
		// SolvarienTypeError for inputs whose encoding exceeds 65535 bytes.
		static std::string Base64Encode(const uint8_t* data, size_t length);
		static std::string Base64Encode(const std::string& str);
		// Decodes into a thread-local 65536-byte buffer, valid until the next
		// Base64 call on this thread. Bytes outside the alphabet are skipped.
		static uint8_t* Base64Decode(const uint8_t* data, size_t length, size_t& outLength);
		static uint8_t* Base64Decode(const std::string& str, size_t& outLength);
	};

	class Time
	{
	public:
		// NTP timestamp of RFC 3550: seconds and 1/2^32 fractions of a second.
		struct Ntp
		{
			uint32_t seconds;
			uint32_t fractions;
		};

		static Ntp TimeMs2Ntp(uint64_t ms)
		{
			Ntp ntp{};

			ntp.seconds = static_cast<uint32_t>(ms / 1000);
			ntp.fractions =
			  static_cast<uint32_t>((static_cast<double>(ms % 1000) / 1000) * NtpFractionalUnit);

			return ntp;
		}
		static uint64_t Ntp2TimeMs(Ntp ntp)
		{
			return (static_cast<uint64_t>(ntp.seconds) * 1000) +
			       static_cast<uint64_t>(std::round(static_cast<double>(ntp.fractions) * 1000 / NtpFractionalUnit));
		}
		// Q32.32 signed fixed-point seconds (absolute capture time); no value
		// out of the range of 2^31 seconds either way.
		static std::optional<int64_t> TimeMs2Q32x32(int64_t ms)
		{
			if (ms >= Q32x32OutOfRangeMs || ms <= -Q32x32OutOfRangeMs)
			{
				return std::nullopt;
			}

			return static_cast<int64_t>(std::round(static_cast<double>(ms) * 4294967.296));
		}
		static int64_t Q32x32ToTimeMs(int64_t q32x32)
		{
			return static_cast<int64_t>(std::round(static_cast<double>(q32x32) * 1000 / NtpFractionalUnit));
		}
		// 24-bit abs-send-time: 6.18 fixed-point seconds.
		static uint32_t TimeMsToAbsSendTime(uint64_t ms)
		{
			return static_cast<uint32_t>(((ms << 18) + 500) / 1000) & 0x00FFFFFF;
		}

	private:
		static constexpr double NtpFractionalUnit{ 4294967296.0 };
		static constexpr int64_t Q32x32OutOfRangeMs{ 2147483648000 };
	};
} // namespace Utils

#include "Utils/BitStream.hpp"
#include "Utils/UnwrappedSequenceNumber.hpp"

#endif
