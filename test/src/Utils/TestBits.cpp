/*
 * Checks that CountSetBits() counts the one bits of 16-bit and 64-bit arguments, from no bit set
 * up to the full width.
 */
#include "Utils.hpp"
#include <catch2/catch_test_macros.hpp>

SCENARIO("Utils::Bits", "[utils][bits]")
{
	SECTION("CountSetBits()")
	{
		REQUIRE(Utils::Bits::CountSetBits(uint16_t{ 0x0000 }) == 0);
		REQUIRE(Utils::Bits::CountSetBits(uint16_t{ 0x8000 }) == 1);
		REQUIRE(Utils::Bits::CountSetBits(uint16_t{ 0x0101 }) == 2);
		REQUIRE(Utils::Bits::CountSetBits(uint16_t{ 0xFFFF }) == 16);
		REQUIRE(Utils::Bits::CountSetBits(uint64_t{ 0xFFFFFFFFFFFFFFFF }) == 64);
	}
}
