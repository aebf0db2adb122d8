/*
 * Checks the checksums, HMAC-SHA1 and random helpers of Utils::Crypto against known vectors and
 * against properties that must hold. Small builders make the input bytes, and ToHex() turns a MAC
 * into text that can be compared and kept. The generator, the HMAC context and the MAC buffer are
 * state that belongs to a thread, so a test that reseeds or compares the generator saves it first
 * and puts it back. On a new thread, ClassInit() comes before the use of the HMAC functions and
 * ClassDestroy() after the results have been copied out.
 */
#include "Utils.hpp"
#include <catch2/catch_test_macros.hpp>
#include <algorithm>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace
{
	std::vector<uint8_t> Bytes(std::initializer_list<uint8_t> bytes)
	{
		return { bytes };
	}

	std::vector<uint8_t> Repeat(uint8_t value, size_t count)
	{
		return std::vector<uint8_t>(count, value);
	}

	// Each value is cut to its low 8 bits, so a negative step works too: first 0x1F, step -1 and
	// count 32 give 1f, 1e and so on down to 00.
	std::vector<uint8_t> Sequence(int first, int step, size_t count)
	{
		std::vector<uint8_t> bytes;

		for (size_t i = 0; i < count; ++i)
		{
			bytes.push_back(static_cast<uint8_t>(first + (step * static_cast<int>(i))));
		}

		return bytes;
	}

	std::vector<uint8_t> FromString(const std::string& str)
	{
		// The iterator pair copies the characters without a terminating NUL, so "123456789" gives
		// nine bytes.
		return { str.begin(), str.end() };
	}

	std::string ToHex(const uint8_t* data, size_t length)
	{
		static const char* digits = "0123456789abcdef";
		std::string hex;

		for (size_t i = 0; i < length; ++i)
		{
			// The high half of the byte goes first: 0xb6 becomes "b6", and a 20-byte MAC becomes
			// 40 characters.
			hex.push_back(digits[data[i] >> 4]);
			hex.push_back(digits[data[i] & 0x0F]);
		}

		return hex;
	}

	const std::string Alphabet{ "0123456789abcdefghijklmnopqrstuvwxyz" };
} // namespace

SCENARIO("Utils::Crypto", "[utils][crypto]")
{
	struct CrcCase
	{
		const char* name;
		std::vector<uint8_t> data;
		uint32_t expected;
	};

	SECTION("GetCRC32()")
	{
		const std::vector<CrcCase> cases{
			{ "empty", {}, 0 },
			{ "one zero", Bytes({ 0x00 }), 0xD202EF8D },
			{ "random",
			  Bytes({ 0xff, 0x00, 0xab, 0xcd, 0x12, 0x39, 0x54, 0xbb, 0xdd, 0xee, 0x01, 0x01, 0x01, 0x01, 0x88,
			          0x88, 0xaa }),
			  0xEEE31378 },
			{ "check value", FromString("123456789"), 0xCBF43926 },
		};

		for (const auto& c : cases)
		{
			INFO(c.name);

			// An empty vector passes a null pointer: nothing may be read.
			REQUIRE(Utils::Crypto::GetCRC32(c.data.data(), c.data.size()) == c.expected);

			// Continued over two pieces, split at every position: the same CRC.
			for (size_t split = 0; split <= c.data.size(); ++split)
			{
				// The CRC of the first piece is the starting value for the second. At split 0 the
				// head covers no bytes and is 0, so passing 0 has to mean the same as starting
				// afresh.
				const uint32_t head = Utils::Crypto::GetCRC32(c.data.data(), split);

				REQUIRE(
				  Utils::Crypto::GetCRC32(c.data.data() + split, c.data.size() - split, head) == c.expected);
			}
		}
	}

	SECTION("GetCRC32c() returns the checksum byte-swapped for SCTP")
	{
		const std::vector<CrcCase> cases{
			{ "empty", {}, 0 },
			{ "one zero", Bytes({ 0x00 }), 0x51537D52 },
			{ "four zeros", Repeat(0x00, 4), 0xC74B6748 },
			{ "short", Bytes({ 0x01, 0x02, 0x03, 0x04 }), 0xF48C3029 },
			{ "long", Bytes({ 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08 }), 0x811F8946 },
			{ "32 zeros", Repeat(0x00, 32), 0xAA36918A },
			{ "32 ones", Repeat(0xFF, 32), 0x43ABA862 },
			{ "32 incrementing", Sequence(0x00, 1, 32), 0x4E79DD46 },
			{ "32 decrementing", Sequence(0x1F, -1, 32), 0x5CDB3F11 },
			{ "SCSI command PDU",
			  Bytes({ 0x01, 0xc0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
			          0x00, 0x00, 0x00, 0x00, 0x14, 0x00, 0x00, 0x00, 0x00, 0x00, 0x04, 0x00,
			          0x00, 0x00, 0x00, 0x14, 0x00, 0x00, 0x00, 0x18, 0x28, 0x00, 0x00, 0x00,
			          0x00, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00 }),
			  0x563A96D9 },
			// The standard check value 0xE3069283, byte-swapped.
			{ "check value", FromString("123456789"), 0x839206E3 },
		};

		for (const auto& c : cases)
		{
			INFO(c.name);

			REQUIRE(Utils::Crypto::GetCRC32c(c.data.data(), c.data.size()) == c.expected);
		}
	}

	SECTION("CRC tables")
	{
		// Entry 1 differs between the two tables, so mixing them up would fail here.
		REQUIRE(Utils::Crypto::Crc32Table[1] == 0x77073096);
		REQUIRE(Utils::Crypto::Crc32cTable[1] == 0xF26B8303);
		REQUIRE(Utils::Crypto::Crc32Table[255] == 0x2D02EF8D);
	}

	SECTION("GetHmacSha1() matches the RFC 2202 vectors")
	{
		struct HmacCase
		{
			std::vector<uint8_t> key;
			std::string data;
			std::string expected;
		};

		const std::vector<HmacCase> cases{
			{ Repeat(0x0b, 20), "Hi There", "b617318655057264e28bc0b6fb378c8ef146be00" },
			{ FromString("Jefe"), "what do ya want for nothing?", "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79" },
			// A key longer than the block size is hashed first.
			{ Repeat(0xaa, 80),
			  "Test Using Larger Than Block-Size Key - Hash Key First",
			  "aa4ae5e15272d00e95705637ce8a3b55ed402112" },
		};

		for (const auto& c : cases)
		{
			// The pointer leads to a buffer that the next call reuses, so it is turned into text
			// before the loop goes on.
			const uint8_t* mac = Utils::Crypto::GetHmacSha1(
			  c.key.data(), c.key.size(), reinterpret_cast<const uint8_t*>(c.data.data()), c.data.size());

			REQUIRE(ToHex(mac, 20) == c.expected);
		}

		// The string-key form gives the same result.
		const std::string data{ "what do ya want for nothing?" };
		// The message has 28 bytes, and the pieces below cover it as 2 + 0 + 9 + 17. The cuts fall
		// inside words, so the result can only match if the pieces are joined without anything
		// between them.
		const auto* bytes = reinterpret_cast<const uint8_t*>(data.data());
		const auto* key   = reinterpret_cast<const uint8_t*>("Jefe");

		// And so do pieces fed one after another (an empty one included).
		REQUIRE(
		  ToHex(
		    Utils::Crypto::GetHmacSha1(
		      key, 4, { { bytes, 2 }, { bytes + 2, 0 }, { bytes + 2, 9 }, { bytes + 11, data.size() - 11 } }),
		    20) == "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79");

		REQUIRE(
		  ToHex(
		    Utils::Crypto::GetHmacSha1(
		      std::string("Jefe"), reinterpret_cast<const uint8_t*>(data.data()), data.size()),
		    20) == "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79");
	}

	SECTION("GetHmacSha1() with an empty key does not reuse the previous key")
	{
		const uint8_t key[] = { 'k', 'e', 'y' };

		// Leaves a non-empty key behind on purpose: if an empty key were taken to mean "keep the
		// current one", the two checks below would get this key's MAC.
		Utils::Crypto::GetHmacSha1(key, sizeof(key), nullptr, 0);

		// HMAC-SHA1 of an empty message under an empty key.
		REQUIRE(ToHex(Utils::Crypto::GetHmacSha1(nullptr, 0, nullptr, 0), 20) == "fbdb1d1b18aa6c08324b7d64b71fb76370690e1d");
		// Here the pointer is valid but the length is 0, so it is the length that must decide that
		// the key is empty.
		REQUIRE(ToHex(Utils::Crypto::GetHmacSha1(key, 0, nullptr, 0), 20) == "fbdb1d1b18aa6c08324b7d64b71fb76370690e1d");
	}

	SECTION("GetHmacSha1() returns one buffer that the next call overwrites")
	{
		const uint8_t key[]   = { 1, 2, 3 };
		const uint8_t data1[] = { 4, 5, 6 };
		const uint8_t data2[] = { 7, 8, 9 };

		const uint8_t* first = Utils::Crypto::GetHmacSha1(key, sizeof(key), data1, sizeof(data1));
		uint8_t firstCopy[20];

		// The copy has to be made before the second call. Both returned pointers are equal, so
		// comparing through them would compare the buffer with itself.
		std::memcpy(firstCopy, first, 20);

		const uint8_t* second = Utils::Crypto::GetHmacSha1(key, sizeof(key), data2, sizeof(data2));

		REQUIRE(first == second);
		REQUIRE(std::memcmp(firstCopy, second, 20) != 0);
	}

	SECTION("WriteRandomBytes()")
	{
		uint8_t a[32]{};
		uint8_t b[32]{};
		const uint8_t zeros[32]{};

		Utils::Crypto::WriteRandomBytes(a, sizeof(a));
		Utils::Crypto::WriteRandomBytes(b, sizeof(b));

		// Two equal 32-byte draws, or one of all zeros, are too unlikely to make this check fail
		// by chance.
		REQUIRE(std::memcmp(a, zeros, sizeof(a)) != 0);
		REQUIRE(std::memcmp(a, b, sizeof(a)) != 0);
	}

	SECTION("GetRandomString()")
	{
		REQUIRE(Utils::Crypto::GetRandomString(0).empty());
		REQUIRE(Utils::Crypto::GetRandomString(32).size() == 32);
		REQUIRE(Utils::Crypto::GetRandomString(64).size() == 64);
		// Lengths above 64 are cut to 64 rather than refused, so a caller asking for more gets a
		// shorter string than it asked for.
		REQUIRE(Utils::Crypto::GetRandomString(100).size() == 64);

		// Every character of the alphabet turns up, and only those.
		std::set<char> seen;

		// 200 strings of 64 characters make 12,800 draws over an alphabet of 36, enough for a
		// missing character to point to a real gap.
		for (int i = 0; i < 200; ++i)
		{
			for (const char c : Utils::Crypto::GetRandomString(64))
			{
				REQUIRE(Alphabet.find(c) != std::string::npos);
				seen.insert(c);
			}
		}

		REQUIRE(seen.size() == Alphabet.size());
	}

	SECTION("GetRandomString() does not come from the seeded generator")
	{
		// Keys and passwords must not be predictable from the generator that
		// hands out sequence numbers and ports.
		const auto saved = Utils::Crypto::rng;

		// The same seed goes in before both calls, so strings drawn from this generator would come
		// out equal.
		Utils::Crypto::rng.seed(1234);
		const std::string first = Utils::Crypto::GetRandomString(32);
		Utils::Crypto::rng.seed(1234);
		const std::string second = Utils::Crypto::GetRandomString(32);

		// Restored before the check, because a failing REQUIRE leaves the section by an exception
		// and would otherwise leave the known seed in place for later tests.
		Utils::Crypto::rng = saved;

		REQUIRE(first != second);
	}
}

SCENARIO("Utils::Crypto::GetRandomUInt()", "[utils][crypto]")
{
	SECTION("draws over the whole range do not repeat")
	{
		std::set<uint32_t> numbers32;
		std::set<uint64_t> numbers64;

		for (int i = 0; i < 200; ++i)
		{
			// 200 draws form 19,900 pairs, so a fair 32-bit generator repeats a value in only
			// about five of a million runs.
			const auto number = Utils::Crypto::GetRandomUInt<uint32_t>(0, 4294967295);

			REQUIRE(numbers32.find(number) == numbers32.end());
			numbers32.insert(number);
		}

		for (int i = 0; i < 200; ++i)
		{
			const auto number = Utils::Crypto::GetRandomUInt<uint64_t>(0, 18446744073709551615ULL);

			REQUIRE(numbers64.find(number) == numbers64.end());
			numbers64.insert(number);
		}
	}

	SECTION("bounds are inclusive and respected")
	{
		// With equal bounds there is just one possible result. The 255 case does the same at the
		// top of uint8_t, where max + 1 would not fit the type.
		REQUIRE(Utils::Crypto::GetRandomUInt<uint32_t>(7, 7) == 7);
		REQUIRE(Utils::Crypto::GetRandomUInt<uint8_t>(255, 255) == 255);

		std::set<uint16_t> seen;

		for (int i = 0; i < 2000; ++i)
		{
			const auto number = Utils::Crypto::GetRandomUInt<uint16_t>(10, 15);

			REQUIRE(number >= 10);
			REQUIRE(number <= 15);
			seen.insert(number);
		}

		// The range 10 to 15 holds 15 - 10 + 1 = 6 values, so both ends must have turned up.
		REQUIRE(seen.size() == 6);

		std::set<uint8_t> seen8;

		for (int i = 0; i < 5000; ++i)
		{
			// Without arguments the range is that of the whole type. With 5000 even draws, the
			// chance of missing one of the 256 values is below one in a million.
			seen8.insert(Utils::Crypto::GetRandomUInt<uint8_t>());
		}

		REQUIRE(seen8.size() == 256);
	}

	SECTION("the whole 32-bit range is the top half of one 64-bit draw")
	{
		const auto saved = Utils::Crypto::rng;
		// Copied before the draw, so that copy() below yields the very 64-bit number that
		// GetRandomUInt() is about to use up.
		std::mt19937_64 copy{ Utils::Crypto::rng };

		const auto number = Utils::Crypto::GetRandomUInt<uint32_t>();

		Utils::Crypto::rng = saved;

		// A draw of 0x1122334455667788 would have to give 0x11223344. Taking the low half, or
		// scaling in another way, would change the sequence that a given seed produces.
		REQUIRE(number == static_cast<uint32_t>(copy() >> 32));
	}

	SECTION("each thread has its own generator and HMAC context")
	{
		uint64_t uninitialized{ 0 };
		uint64_t initialized[2]{};
		std::string macs[2];
		bool released[2]{};

		// A thread that skipped ClassInit() draws the default-seeded sequence.
		std::thread([&]() { uninitialized = Utils::Crypto::GetRandomUInt<uint64_t>(); }).join();

		// This also shows that a draw over the full 64-bit range hands out the generator's number
		// as it is.
		REQUIRE(uninitialized == std::mt19937_64{}());

		for (int i = 0; i < 2; ++i)
		{
			// Each thread is joined before the next one starts, so the captured variables are not
			// accessed by two threads at once.
			std::thread(
			  [&, i]()
			  {
				  Utils::Crypto::ClassInit();

				  initialized[i] = Utils::Crypto::GetRandomUInt<uint64_t>();

				  const uint8_t key[]  = { 'J', 'e', 'f', 'e' };
				  const std::string data{ "what do ya want for nothing?" };

				  // ToHex() copies the MAC into a string owned by the test, which must happen
				  // before ClassDestroy() lets go of the buffer.
				  macs[i] = ToHex(
				    Utils::Crypto::GetHmacSha1(
				      key, sizeof(key), reinterpret_cast<const uint8_t*>(data.data()), data.size()),
				    20);

				  Utils::Crypto::ClassDestroy();

				  // Checked on this thread: assertions stay on the runner's.
				  released[i] = Utils::Crypto::hmacSha1Ctx == nullptr && Utils::Crypto::mac == nullptr;
			  })
			  .join();
		}

		// ClassInit() must seed each thread differently; with a fixed seed both threads would draw
		// the same first number.
		REQUIRE(initialized[0] != initialized[1]);
		REQUIRE(initialized[0] != uninitialized);
		REQUIRE(macs[0] == "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79");
		REQUIRE(macs[1] == macs[0]);
		REQUIRE(released[0]);
		REQUIRE(released[1]);
		// This thread's context is untouched by the others.
		REQUIRE(Utils::Crypto::hmacSha1Ctx != nullptr);
	}
}
