/*
 * Checks the big-endian integer accessors and the 4-byte and 8-byte padding helpers of
 * Utils::Byte. The accessor sections work on a buffer that is built afresh for each section, and
 * look at neighbouring bytes to catch writes that run too far. The padding sections feed tables of
 * PadRow to CheckTable(), which runs one generic lambda per unsigned type through CheckColumn().
 * That way a single input such as 255 shows both the wrapped 8-bit result and the wider results
 * that do not wrap. PredicateRows() brings yes/no expectations into the same row form.
 */
#include "Utils.hpp"
#include <catch2/catch_test_macros.hpp>
#include <cstring>
#include <limits>
#include <optional>
#include <type_traits>
#include <vector>

namespace
{
	// One row of a padding table: the input and the expected result for
	// uint8_t, uint16_t, uint32_t and uint64_t arguments (no value: the input
	// does not fit the type, or is not tried). size_t is checked like
	// uint64_t, which it is on the platforms this code runs on.
	struct PadRow
	{
		uint64_t input;
		std::optional<uint64_t> u8;
		std::optional<uint64_t> u16;
		std::optional<uint64_t> u32;
		std::optional<uint64_t> u64;
	};

	// Max64 - 3 and Max64 - 7 are the highest multiples of 4 and 8 that fit in 64 bits.
	constexpr uint64_t Max64{ std::numeric_limits<uint64_t>::max() };

	// The member pointer picks the expected value that belongs to T, so one loop serves each
	// width. If fn returned a promoted int, 255 padded as uint8_t would show up as 256 instead of
	// the 0 the table expects.
	template<typename T, typename Fn>
	void CheckColumn(const std::vector<PadRow>& rows, std::optional<uint64_t> PadRow::*column, Fn fn)
	{
		// The arithmetic happens in T: no widening of the result.
		static_assert(std::is_same_v<decltype(fn(T{})), T>);

		for (const auto& row : rows)
		{
			if (!(row.*column).has_value())
			{
				continue;
			}

			INFO("input " << row.input << ", type of " << sizeof(T) << " bytes");

			// The cast loses nothing as long as a row leaves empty the columns its input does not
			// fit, so keep to that when adding rows.
			const T result = fn(static_cast<T>(row.input));

			REQUIRE(static_cast<uint64_t>(result) == (row.*column).value());
		}
	}

	// fn is a generic lambda, called once per argument type.
	template<typename Fn>
	void CheckTable(const std::vector<PadRow>& rows, Fn fn)
	{
		CheckColumn<uint8_t>(rows, &PadRow::u8, fn);
		CheckColumn<uint16_t>(rows, &PadRow::u16, fn);
		CheckColumn<uint32_t>(rows, &PadRow::u32, fn);
		CheckColumn<uint64_t>(rows, &PadRow::u64, fn);
		CheckColumn<size_t>(rows, &PadRow::u64, fn);
	}

	// For the predicates: the row's expected value is 1 (padded) or 0.
	std::vector<PadRow> PredicateRows(const std::vector<std::pair<uint64_t, bool>>& values)
	{
		std::vector<PadRow> rows;

		for (const auto& [input, padded] : values)
		{
			const uint64_t expected = padded ? 1 : 0;
			PadRow row{ input, {}, {}, {}, expected };

			// An expectation is set just for types that can hold the input: 65532 is tried with
			// 16, 32 and 64 bits, but as uint8_t it would be cut to 252 and test another number.
			if (input <= 0xFF)
			{
				row.u8 = expected;
			}
			if (input <= 0xFFFF)
			{
				row.u16 = expected;
			}
			if (input <= 0xFFFFFFFF)
			{
				row.u32 = expected;
			}

			rows.push_back(row);
		}

		return rows;
	}

	// Includes values near the top of each width: 4294967292 is a multiple of 4 but not of 8,
	// while 4294967288 is a multiple of both.
	const std::vector<uint64_t> PredicateInputs{
		0,   1,     2,     3,          4,          5,          8,
		9,   252,   255,   256,        65532,      65535,      4294967288,
		4294967292, 4294967295, Max64 - 7, Max64 - 3, Max64,
	};
} // namespace

SCENARIO("Utils::Byte", "[utils][byte]")
{
	// clang-format off
	uint8_t buffer[] =
	{
		0x00, 0x01, 0x02, 0x03,
		0x80, 0x40, 0x20, 0x10,
		0x7f, 0xff, 0xff, 0x00,
		0xff, 0xff, 0xff, 0x00,
		0x80, 0x00, 0x00, 0x00
	};
	// clang-format on

	SECTION("Get3Bytes() and Set3Bytes()")
	{
		REQUIRE(Utils::Byte::Get3Bytes(buffer, 4) == 0x804020);

		Utils::Byte::Set3Bytes(buffer, 4, 5666777);

		REQUIRE(Utils::Byte::Get3Bytes(buffer, 4) == 5666777);
		// Big-endian, and the neighbours are untouched.
		REQUIRE(buffer[3] == 0x03);
		// 5666777 is 0x5677D9, so the most significant byte, 0x56, comes first.
		REQUIRE(buffer[4] == 0x56);
		REQUIRE(buffer[5] == 0x77);
		REQUIRE(buffer[6] == 0xD9);
		REQUIRE(buffer[7] == 0x10);

		// Only bits 23 to 0 of the value are written.
		Utils::Byte::Set3Bytes(buffer, 4, 0xAB123456);

		REQUIRE(Utils::Byte::Get3Bytes(buffer, 4) == 0x123456);
		REQUIRE(buffer[3] == 0x03);
	}

	SECTION("Get3BytesSigned() and Set3BytesSigned()")
	{
		// The bytes 7f ff ff, ff ff ff and 80 00 00 are the largest value, minus one and the
		// smallest value in 24-bit two's complement, so bit 23 has to be extended into the top
		// byte of the int32_t.
		REQUIRE(Utils::Byte::Get3BytesSigned(buffer, 8) == 8388607);
		REQUIRE(Utils::Byte::Get3BytesSigned(buffer, 12) == -1);
		REQUIRE(Utils::Byte::Get3BytesSigned(buffer, 16) == -8388608);

		for (int32_t value : { 8388607, -1, -8388608, 0, 1, -2 })
		{
			// Writes bytes 0 to 2, for example ff ff fe for -2, so byte 3 is the first one that
			// must survive.
			Utils::Byte::Set3BytesSigned(buffer, 0, value);

			REQUIRE(Utils::Byte::Get3BytesSigned(buffer, 0) == value);
			REQUIRE(buffer[3] == 0x03);
		}
	}

	SECTION("2, 4 and 8-byte big-endian accessors")
	{
		REQUIRE(Utils::Byte::Get2Bytes(buffer, 4) == 0x8040);
		REQUIRE(Utils::Byte::Get4Bytes(buffer, 4) == 0x80402010);
		REQUIRE(Utils::Byte::Get8Bytes(buffer, 4) == 0x804020107fffff00);

		uint8_t out[8]{};

		Utils::Byte::Set8Bytes(out, 0, 0x0102030405060708);
		REQUIRE(std::memcmp(out, "\x01\x02\x03\x04\x05\x06\x07\x08", 8) == 0);

		Utils::Byte::Set4Bytes(out, 2, 0xA1B2C3D4);
		REQUIRE(std::memcmp(out, "\x01\x02\xA1\xB2\xC3\xD4\x07\x08", 8) == 0);

		Utils::Byte::Set2Bytes(out, 6, 0xEEFF);
		// The array now ends in d4 ee ff, so this read at an odd offset takes the last byte of the
		// 4-byte write and the first of the 2-byte write.
		REQUIRE(Utils::Byte::Get2Bytes(out, 5) == 0xD4EE);
	}

	SECTION("IsPaddedTo4Bytes() and IsPaddedTo8Bytes()")
	{
		std::vector<std::pair<uint64_t, bool>> by4;
		std::vector<std::pair<uint64_t, bool>> by8;

		for (const auto input : PredicateInputs)
		{
			// The remainder gives an expected answer that does not depend on how the predicates
			// work.
			by4.emplace_back(input, input % 4 == 0);
			by8.emplace_back(input, input % 8 == 0);
		}

		// The cast gives the answer the argument's own type, which CheckColumn() insists on, and
		// lets it compare as 1 or 0.
		CheckTable(
		  PredicateRows(by4), [](auto v) { return static_cast<decltype(v)>(Utils::Byte::IsPaddedTo4Bytes(v)); });
		CheckTable(
		  PredicateRows(by8), [](auto v) { return static_cast<decltype(v)>(Utils::Byte::IsPaddedTo8Bytes(v)); });
	}

	// Rounding 254 up gives 256, which is 0 in uint8_t and stays 256 in the wider types. An exact
	// multiple such as 252 comes back unchanged, even at the top of its type.
	SECTION("PadTo4Bytes() wraps to 0 at the top of the argument's type")
	{
		// clang-format off
		const std::vector<PadRow> rows{
			{ 0,          0,  0,     0,          0 },
			{ 1,          4,  4,     4,          4 },
			{ 3,          4,  4,     4,          4 },
			{ 4,          4,  4,     4,          4 },
			{ 5,          8,  8,     8,          8 },
			{ 15,         16, 16,    16,         16 },
			{ 252,        252, 252,  252,        252 },
			{ 254,        0,  256,   256,        256 },
			{ 255,        0,  256,   256,        256 },
			{ 65532,      {}, 65532, 65532,      65532 },
			{ 65535,      {}, 0,     65536,      65536 },
			{ 4294967292, {}, {},    4294967292, 4294967292 },
			{ 4294967295, {}, {},    0,          4294967296 },
			{ Max64 - 3,  {}, {},    {},         Max64 - 3 },
			{ Max64,      {}, {},    {},         0 },
		};
		// clang-format on

		CheckTable(rows, [](auto v) { return Utils::Byte::PadTo4Bytes(v); });
	}

	// Rounding down cannot overflow, so an input gives the same result in each type that holds it:
	// 15 is binary 1111 and becomes 1100, which is 12.
	SECTION("PadDownTo4Bytes() clears the two low bits")
	{
		// clang-format off
		const std::vector<PadRow> rows{
			{ 0,          0,   0,     0,          0 },
			{ 3,          0,   0,     0,          0 },
			{ 5,          4,   4,     4,          4 },
			{ 15,         12,  12,    12,         12 },
			{ 255,        252, 252,   252,        252 },
			{ 65535,      {},  65532, 65532,      65532 },
			{ 4294967295, {},  {},    4294967292, 4294967292 },
			{ Max64,      {},  {},    {},         Max64 - 3 },
		};
		// clang-format on

		CheckTable(rows, [](auto v) { return Utils::Byte::PadDownTo4Bytes(v); });
	}

	// The wrap starts earlier than with 4 bytes: as uint8_t, 248 is the last input to keep its
	// value, and 252, which PadTo4Bytes() returns unchanged, becomes 0.
	SECTION("PadTo8Bytes() wraps to 0 at the top of the argument's type")
	{
		// clang-format off
		const std::vector<PadRow> rows{
			{ 0,          0,  0,     0,          0 },
			{ 1,          8,  8,     8,          8 },
			{ 7,          8,  8,     8,          8 },
			{ 8,          8,  8,     8,          8 },
			{ 9,          16, 16,    16,         16 },
			{ 17,         24, 24,    24,         24 },
			{ 248,        248, 248,  248,        248 },
			{ 252,        0,  256,   256,        256 },
			{ 255,        0,  256,   256,        256 },
			{ 65532,      {}, 0,     65536,      65536 },
			{ 4294967288, {}, {},    4294967288, 4294967288 },
			{ 4294967292, {}, {},    0,          4294967296 },
			{ Max64 - 7,  {}, {},    {},         Max64 - 7 },
			{ Max64 - 3,  {}, {},    {},         0 },
		};
		// clang-format on

		CheckTable(rows, [](auto v) { return Utils::Byte::PadTo8Bytes(v); });
	}
}
