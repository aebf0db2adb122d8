#define SV_CLASS "Utils::Crypto"

#include "Logger.hpp"
#include "Utils.hpp"
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <openssl/rand.h>
#include <openssl/sha.h>
#include <algorithm>
#include <climits>
#include <random>

namespace
{
	// Byte table of a reflected CRC-32 polynomial.
	constexpr std::array<uint32_t, 256> MakeCrcTable(uint32_t polynomial)
	{
		std::array<uint32_t, 256> table{};

		for (uint32_t i = 0; i < 256; ++i)
		{
			uint32_t crc = i;

			for (int bit = 0; bit < 8; ++bit)
			{
				crc = (crc & 1u) ? (crc >> 1) ^ polynomial : (crc >> 1);
			}

			table[i] = crc;
		}

		return table;
	}

	constexpr auto Crc32TableData  = MakeCrcTable(0xEDB88320u);
	constexpr auto Crc32cTableData = MakeCrcTable(0x82F63B78u);

	static_assert(Crc32TableData[1] == 0x77073096u);
	static_assert(Crc32cTableData[1] == 0xF26B8303u);

	// `previous` is the CRC of the bytes before `data` (0 for none), so that a
	// CRC can be computed over several pieces in turn.
	uint32_t ComputeCrc(const uint32_t* table, const uint8_t* data, size_t size, uint32_t previous = 0u)
	{
		uint32_t crc = previous ^ 0xFFFFFFFFu;

		for (size_t i = 0; i < size; ++i)
		{
			crc = (crc >> 8) ^ table[(crc ^ data[i]) & 0xFFu];
		}

		return crc ^ 0xFFFFFFFFu;
	}

	constexpr char RandomStringAlphabet[]{ "0123456789abcdefghijklmnopqrstuvwxyz" };
	constexpr uint64_t RandomStringAlphabetSize{ sizeof(RandomStringAlphabet) - 1 };
	constexpr size_t RandomStringMaxLength{ 64 };

	// Used as key when the caller passes none: OpenSSL takes a null key as
	// "keep the previous key", which would MAC under another caller's key.
	const uint8_t EmptyKey[1]{ 0u };
} // namespace

namespace Utils
{
	/* Class variables. */

	thread_local std::mt19937_64 Crypto::rng;
	thread_local EVP_MAC* Crypto::mac{ nullptr };
	thread_local EVP_MAC_CTX* Crypto::hmacSha1Ctx{ nullptr };
	thread_local uint8_t Crypto::hmacSha1Buffer[20];

	constinit const std::array<uint32_t, 256> Crypto::Crc32Table  = Crc32TableData;
	constinit const std::array<uint32_t, 256> Crypto::Crc32cTable = Crc32cTableData;

	/* Class methods. */

	void Crypto::ClassInit()
	{
		// Seed the thread's generator from the system's random device; the
		// first draw forms the high half of the seed.
		{
			std::random_device device("default");
			const uint64_t high = device();
			const uint64_t low  = device();

			Crypto::rng.seed((high << 32) | low);
		}

		// A second call on the same thread replaces the handles instead of
		// leaking them.
		ClassDestroy();

		Crypto::mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);

		SV_ASSERT(Crypto::mac != nullptr, "OpenSSL EVP_MAC_fetch() failed");

		Crypto::hmacSha1Ctx = EVP_MAC_CTX_new(Crypto::mac);

		SV_ASSERT(Crypto::hmacSha1Ctx != nullptr, "OpenSSL EVP_MAC_CTX_new() failed");
	}

	void Crypto::ClassDestroy()
	{
		if (Crypto::hmacSha1Ctx)
		{
			EVP_MAC_CTX_free(Crypto::hmacSha1Ctx);
			Crypto::hmacSha1Ctx = nullptr;
		}

		if (Crypto::mac)
		{
			EVP_MAC_free(Crypto::mac);
			Crypto::mac = nullptr;
		}
	}

	std::string Crypto::GetRandomString(size_t length)
	{
		length = std::min(length, RandomStringMaxLength);

		std::string str(length, '\0');

		if (length == 0)
		{
			return str;
		}

		// The characters are keys and passwords: draw them from the CSPRNG.
		// One batch covers a whole string unless a draw gets rejected.
		uint64_t draws[RandomStringMaxLength];
		size_t available{ 0 };

		for (size_t i = 0; i < length;)
		{
			if (available == 0)
			{
				WriteRandomBytes(reinterpret_cast<uint8_t*>(draws), sizeof(draws));
				available = RandomStringMaxLength;
			}

			const uint64_t x = draws[--available];
			// Multiply-and-shift onto [0, 36) with rejection of the 16 low
			// products (2^64 mod 36) that would favour some characters.
			const unsigned __int128 product = static_cast<unsigned __int128>(x) * RandomStringAlphabetSize;
			const auto low                  = static_cast<uint64_t>(product);

			if (low < (-RandomStringAlphabetSize) % RandomStringAlphabetSize)
			{
				continue;
			}

			str[i++] = RandomStringAlphabet[static_cast<size_t>(product >> 64)];
		}

		return str;
	}

	void Crypto::WriteRandomBytes(uint8_t* buffer, size_t length)
	{
		// RAND_bytes() takes an int count.
		while (length > 0)
		{
			const size_t chunk = std::min(length, static_cast<size_t>(INT_MAX));
			const int ret      = RAND_bytes(buffer, static_cast<int>(chunk));

			SV_ASSERT(ret == 1, "OpenSSL RAND_bytes() failed");

			buffer += chunk;
			length -= chunk;
		}
	}

	uint32_t Crypto::GetCRC32(const uint8_t* data, size_t size, uint32_t previous)
	{
		return ComputeCrc(Crypto::Crc32Table.data(), data, size, previous);
	}

	uint32_t Crypto::GetCRC32c(const uint8_t* data, size_t size)
	{
		const uint32_t crc = ComputeCrc(Crypto::Crc32cTable.data(), data, size);

		// SCTP carries the checksum least significant byte first.
		return ((crc & 0x000000FFu) << 24) | ((crc & 0x0000FF00u) << 8) | ((crc & 0x00FF0000u) >> 8) |
		       ((crc & 0xFF000000u) >> 24);
	}

	const uint8_t* Crypto::GetHmacSha1(
	  const uint8_t* key, size_t keyLength, const uint8_t* data, size_t dataLength)
	{
		return GetHmacSha1(key, keyLength, { { data, dataLength } });
	}

	const uint8_t* Crypto::GetHmacSha1(
	  const uint8_t* key, size_t keyLength, std::initializer_list<std::pair<const uint8_t*, size_t>> pieces)
	{
		SV_ASSERT(Crypto::hmacSha1Ctx != nullptr, "Utils::Crypto::ClassInit() not called on this thread");

		if (!key || keyLength == 0)
		{
			key       = EmptyKey;
			keyLength = 0;
		}

		char digest[] = "sha1";
		OSSL_PARAM params[2];

		params[0] = OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0);
		params[1] = OSSL_PARAM_construct_end();

		int ret = EVP_MAC_init(Crypto::hmacSha1Ctx, key, keyLength, params);

		SV_ASSERT(ret == 1, "OpenSSL EVP_MAC_init() failed");

		size_t dataLength{ 0 };

		for (const auto& [data, length] : pieces)
		{
			ret = EVP_MAC_update(Crypto::hmacSha1Ctx, data, length);

			SV_ASSERT(ret == 1, "OpenSSL EVP_MAC_update() failed [data length:%zu bytes]", length);

			dataLength += length;
		}

		size_t resultLen{ 0 };

		ret = EVP_MAC_final(Crypto::hmacSha1Ctx, Crypto::hmacSha1Buffer, &resultLen, SHA_DIGEST_LENGTH);

		SV_ASSERT(ret == 1, "OpenSSL EVP_MAC_final() failed [data length:%zu bytes]", dataLength);
		SV_ASSERT(
		  resultLen == SHA_DIGEST_LENGTH, "OpenSSL HMAC_Final() resultLen is %zu instead of 20", resultLen);

		return Crypto::hmacSha1Buffer;
	}
} // namespace Utils
