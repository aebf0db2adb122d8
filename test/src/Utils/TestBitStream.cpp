#include "Utils.hpp"
#include <catch2/catch_test_macros.hpp>
#include <cstring>
#include <stdexcept>
#include <vector>

SCENARIO("Utils::BitStream", "[utils][bitstream]")
{
	SECTION("reading bits most significant first")
	{
		const uint8_t data[] = { 0xA5, 0x0F };
		Utils::BitStream bitStream(data, sizeof(data));

		REQUIRE(bitStream.GetLength() == 2);
		REQUIRE(bitStream.GetLeftBits() == 16);
		REQUIRE(bitStream.GetBit() == 1);
		REQUIRE(bitStream.GetBits(3) == 0b010);
		REQUIRE(bitStream.GetLeftBits() == 12);
		REQUIRE(bitStream.GetBits(0) == 0);
		REQUIRE(bitStream.GetOffset() == 4);
		REQUIRE(bitStream.GetBits(12) == 0x50F);
		REQUIRE(bitStream.GetLeftBits() == 0);
		REQUIRE(bitStream.GetOffset() == 16);
	}

	SECTION("GetBits() keeps the last 32 of more bits")
	{
		const uint8_t data[] = { 0xFF, 0x12, 0x34, 0x56, 0x78 };
		Utils::BitStream bitStream(data, sizeof(data));

		REQUIRE(bitStream.GetBits(40) == 0x12345678);
		REQUIRE(bitStream.GetOffset() == 40);
	}

	SECTION("ReadNs()")
	{
		struct Case
		{
			uint8_t byte;
			uint32_t n;
			uint32_t value;
			uint32_t offset;
		};

		const Case cases[] = {
			{ 0xC0, 5, 3, 3 }, // v 3 is not below m 3: one more bit.
			{ 0x40, 5, 1, 2 }, // v 1 < m 3.
			{ 0xE0, 5, 4, 3 },
			{ 0xFF, 1, 0, 0 }, // One possible value: nothing read.
			{ 0xFF, 2, 1, 1 },
			{ 0xFF, 256, 255, 8 },
		};

		for (const auto& c : cases)
		{
			INFO("byte " << int{ c.byte } << ", n " << c.n);

			Utils::BitStream bitStream(&c.byte, 1);
			const auto value = bitStream.ReadNs(c.n);

			REQUIRE(value.has_value());
			REQUIRE(value.value() == c.value);
			REQUIRE(bitStream.GetOffset() == c.offset);
		}
	}

	SECTION("ReadNs() without enough bits")
	{
		const uint8_t data[] = { 0xFF };
		Utils::BitStream bitStream(data, sizeof(data));

		REQUIRE_FALSE(bitStream.ReadNs(0).has_value());
		REQUIRE(bitStream.GetOffset() == 0);

		// One bit left: the two bits of v are missing, nothing moves.
		bitStream.SkipBits(7);
		REQUIRE_FALSE(bitStream.ReadNs(5).has_value());
		REQUIRE(bitStream.GetOffset() == 7);

		// Exactly two bits left and v 3 >= m 3: the extra bit is missing and
		// the two bits stay consumed.
		Utils::BitStream other(data, sizeof(data));

		other.SkipBits(6);
		REQUIRE_FALSE(other.ReadNs(5).has_value());
		REQUIRE(other.GetOffset() == 8);
	}

	SECTION("writing after Reset()")
	{
		Utils::BitStream bitStream;

		bitStream.Reset();

		REQUIRE(bitStream.GetLength() == 255);
		REQUIRE(bitStream.GetOffset() == 0);

		bitStream.PutBit(1);
		bitStream.PutBits(6, 5);

		REQUIRE(bitStream.GetOffset() == 7);
		REQUIRE(bitStream.GetData()[0] == 0x8A);

		// Zero bits are written as well, over earlier ones.
		bitStream.PutBits(0, 4, 0b0110);
		REQUIRE(bitStream.GetData()[0] == 0x6A);
		REQUIRE(bitStream.GetOffset() == 11);

		bitStream.PutBit(7, 1);
		REQUIRE(bitStream.GetData()[0] == 0x6B);
		REQUIRE(bitStream.GetOffset() == 12);

		bitStream.PutBits(0, 0xFFFFFFFF);
		REQUIRE(bitStream.GetOffset() == 12);

		bitStream.PutBits(32, 0xDEADBEEF);
		REQUIRE(bitStream.GetOffset() == 44);
		REQUIRE(Utils::Byte::Get4Bytes(bitStream.GetData(), 1) == 0x0DEADBEE);
		REQUIRE(bitStream.GetData()[5] == 0xF0);
	}

	SECTION("PutBits() refuses more than 32 bits")
	{
		Utils::BitStream bitStream;

		bitStream.Reset();

		REQUIRE_THROWS_AS(bitStream.PutBits(33, 0), std::runtime_error);
		REQUIRE_THROWS_AS(bitStream.PutBits(0, 33, 0), std::runtime_error);
		REQUIRE(bitStream.GetOffset() == 0);
	}

	SECTION("Write() codes ns(n) that ReadNs() reads back")
	{
		Utils::BitStream bitStream;

		bitStream.Reset();
		bitStream.Write(0, 5, 1);
		REQUIRE(bitStream.GetData()[0] == 0x40);
		REQUIRE(bitStream.GetOffset() == 2);

		bitStream.Reset();
		bitStream.Write(0, 5, 3);
		REQUIRE(bitStream.GetData()[0] == 0xC0);
		REQUIRE(bitStream.GetOffset() == 3);

		for (const uint32_t n : { 1u, 2u, 3u, 5u, 7u, 8u, 100u, 0x80000001u, 0xFFFFFFFFu })
		{
			for (const uint32_t value : { 0u, 1u, n / 2, n - 1 })
			{
				if (value >= n)
				{
					continue;
				}

				INFO("n " << n << ", value " << value);

				Utils::BitStream writer;

				writer.Reset();
				writer.Write(3, n, value);

				Utils::BitStream reader(writer.GetData(), 8);

				reader.SkipBits(3);
				REQUIRE(reader.ReadNs(n) == value);
			}
		}
	}

	SECTION("the copy is capped at 255 bytes")
	{
		std::vector<uint8_t> data(300, 0xFF);

		Utils::BitStream bitStream(data.data(), data.size());

		// Copying more would have run over the length and offset fields.
		REQUIRE(bitStream.GetLength() == 255);
		REQUIRE(bitStream.GetOffset() == 0);
		REQUIRE(bitStream.GetLeftBits() == 2040);

		Utils::BitStream empty(nullptr, 0);

		REQUIRE(empty.GetLength() == 0);
		REQUIRE(empty.GetLeftBits() == 0);
	}

	SECTION("reads past the length give 0 and touch nothing")
	{
		const uint8_t data[] = { 0xFF, 0xFF, 0xFF };
		Utils::BitStream bitStream(data, 2);

		bitStream.SkipBits(14);
		// Two valid bits, then zeros (the third source byte was not copied).
		REQUIRE(bitStream.GetBits(4) == 0b1100);
		REQUIRE(bitStream.GetOffset() == 18);
		REQUIRE(bitStream.GetLeftBits() == 0);
		REQUIRE(bitStream.GetBit() == 0);

		// Huge counts and skips saturate the offset instead of wrapping it
		// back to readable positions.
		bitStream.SkipBits(SIZE_MAX);
		REQUIRE(bitStream.GetOffset() == UINT32_MAX);
		REQUIRE(bitStream.GetBits(SIZE_MAX) == 0);
		REQUIRE(bitStream.GetBit() == 0);
		REQUIRE(bitStream.GetOffset() == UINT32_MAX);
		REQUIRE(bitStream.GetLeftBits() == 0);
		REQUIRE_FALSE(bitStream.ReadNs(5).has_value());
	}

	SECTION("writes past the end are dropped")
	{
		Utils::BitStream bitStream;

		// Nothing is writable before Reset().
		bitStream.PutBits(8, 0xFF);
		REQUIRE(bitStream.GetData()[0] == 0x00);

		bitStream.Reset();

		// The last 4 bits of the 255 bytes are written, the rest dropped.
		bitStream.PutBits(2036, 8, 0xFF);
		REQUIRE(bitStream.GetData()[254] == 0x0F);
		REQUIRE(bitStream.GetOffset() == 8);

		bitStream.PutBit(2040, 1);
		bitStream.PutBit(UINT32_MAX, 1);
		bitStream.PutBits(UINT32_MAX - 3, 32, 0xFFFFFFFF);
		bitStream.Write(UINT32_MAX, 5, 4);

		uint8_t expected[255]{};

		expected[254] = 0x0F;

		REQUIRE(std::memcmp(bitStream.GetData(), expected, sizeof(expected)) == 0);

		// An offset at the end keeps advancing without writing.
		bitStream.SkipBits(SIZE_MAX);
		bitStream.PutBits(32, 0xFFFFFFFF);
		REQUIRE(bitStream.GetOffset() == UINT32_MAX);
		REQUIRE(std::memcmp(bitStream.GetData(), expected, sizeof(expected)) == 0);
	}
}
