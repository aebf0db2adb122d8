/*
 * Checks comparison and distance of numbers that wrap, either at a bit width N or at a divisor.
 * Fixed cases pin the borders at a type's full width, while ForEachType() repeats the narrow-width
 * cases for four unsigned types, which shows that the result follows N and not the size of T. The
 * last two sections measure forward and reverse distances, first modulo the type's range and then
 * modulo 123.
 */
#include "Utils.hpp"
#include <catch2/catch_test_macros.hpp>
#include <limits>

namespace
{
	constexpr uint64_t Max64{ std::numeric_limits<uint64_t>::max() };

	// Runs check<T>() for the four unsigned widths.
	template<typename Check>
	void ForEachType(Check check)
	{
		// T appears in no parameter of the lambda, so it can't be deduced and has to be named in
		// this explicit operator call. The word `template` is needed because Check is a dependent
		// type.
		check.template operator()<uint8_t>();
		check.template operator()<uint16_t>();
		check.template operator()<uint32_t>();
		check.template operator()<uint64_t>();
	}
} // namespace

SCENARIO("Utils::Number", "[utils][number]")
{
	using Utils::Number;

	SECTION("IsEqualThan() compares only the low N bits")
	{
		REQUIRE_FALSE(Number::IsEqualThan<uint16_t>(0, 16));
		REQUIRE(Number::IsEqualThan<uint16_t>(7, 7));

		ForEachType(
		  []<typename T>()
		  {
			  // 16 is 10000 in binary, so its low four bits are 0 and it equals 0. In the same way
			  // 128 has its low seven bits clear, while 127 has them all set.
			  REQUIRE(Number::IsEqualThan<T, 4>(0, 16));
			  REQUIRE(Number::IsEqualThan<T, 7>(0, 128));
			  REQUIRE_FALSE(Number::IsEqualThan<T, 7>(0, 127));
		  });
	}

	SECTION("IsHigherThan() and IsLowerThan() across the wrap")
	{
		REQUIRE(Number::IsHigherThan<uint8_t>(10, 255));
		REQUIRE_FALSE(Number::IsHigherThan<uint8_t>(255, 10));
		REQUIRE_FALSE(Number::IsHigherThan<uint8_t>(10, 10));
		REQUIRE(Number::IsHigherThan<uint64_t>(0, Max64));
		// Max64 / 2 - 1 lies 2^63 - 1 steps after Max64, one step short of half the range, so it
		// still counts as higher.
		REQUIRE(Number::IsHigherThan<uint64_t>(Max64 / 2 - 1, Max64));
		REQUIRE(Number::IsHigherThan<uint64_t>(Max64, Max64 / 2 + 1));

		REQUIRE(Number::IsLowerThan<uint8_t>(1, 2));
		REQUIRE(Number::IsLowerThan<uint8_t>(255, 0));
		REQUIRE(Number::IsLowerThan<uint64_t>(1000000, 2000000));
		REQUIRE(Number::IsLowerThan<uint64_t>(Max64, 0));
		REQUIRE(Number::IsLowerThan<uint64_t>(Max64 / 2 + 1, Max64));
		REQUIRE(Number::IsLowerThan<uint64_t>(Max64, Max64 / 2 - 1));

		// 32-bit RTP timestamps: just below half the range ahead is higher.
		REQUIRE(Number::IsHigherThan<uint32_t>(0x7FFFFFFF, 0));
		// Exactly half the range apart, the tie goes to the numerically smaller value, here 0.
		REQUIRE_FALSE(Number::IsHigherThan<uint32_t>(0x80000000, 0));

		ForEachType(
		  []<typename T>()
		  {
			  // In four bits 14 is followed by 15 and 0, so 0 is two steps ahead. In six bits 64
			  // is 0, equal and so not higher. In three bits 15 is 7, and 2 follows it by three
			  // steps.
			  REQUIRE(Number::IsHigherThan<T, 4>(0, 14));
			  REQUIRE_FALSE(Number::IsHigherThan<T, 6>(0, 64));
			  REQUIRE(Number::IsLowerThan<T, 3>(15, 2));
			  // Exactly half apart: the numerically smaller one is higher.
			  REQUIRE(Number::IsLowerThan<T, 2>(3, 1));
			  REQUIRE(Number::IsHigherThan<T, 2>(1, 3));
			  REQUIRE_FALSE(Number::IsHigherThan<T, 2>(3, 1));
		  });
	}

	SECTION("IsHigherOrEqualThan() and IsLowerOrEqualThan()")
	{
		REQUIRE(Number::IsHigherOrEqualThan<uint64_t>(0, Max64));
		REQUIRE(Number::IsLowerOrEqualThan<uint64_t>(Max64, 0));
		REQUIRE_FALSE(Number::IsHigherOrEqualThan<uint64_t>(Max64, 0));

		ForEachType(
		  []<typename T>()
		  {
			  // 32 in five bits and 4 in two bits are both 0, so these two hold through equality
			  // alone.
			  REQUIRE(Number::IsHigherOrEqualThan<T, 5>(0, 32));
			  REQUIRE(Number::IsLowerOrEqualThan<T, 2>(0, 4));
			  REQUIRE(Number::IsLowerOrEqualThan<T, 2>(3, 1));
			  REQUIRE_FALSE(Number::IsLowerOrEqualThan<T, 2>(1, 3));
		  });
	}

	SECTION("ForwardDiff() and ReverseDiff() modulo the type's width")
	{
		REQUIRE(Number::ForwardDiff(4711u, 4711u) == 0);
		REQUIRE(Number::ReverseDiff(4711u, 4711u) == 0);

		for (int i = 0; i < 256; ++i)
		{
			const auto x = static_cast<uint8_t>(i);
			const auto y = static_cast<uint8_t>(x - 1);

			// One step back is the largest forward distance.
			REQUIRE(static_cast<uint64_t>(Number::ForwardDiff(x, y)) == 255);
			REQUIRE(static_cast<uint64_t>(Number::ReverseDiff(x, y)) == 1);
			// An int argument is converted to T first.
			REQUIRE(static_cast<uint64_t>(Number::ForwardDiff<uint8_t>(x, i + 255)) == 255);
			// i + 255 and i - 257 are both i - 1 modulo 256: for i = 0 they are 255 and -257, and
			// each becomes 255, the same as y.
			REQUIRE(static_cast<uint64_t>(Number::ReverseDiff<uint8_t>(x, i - 257)) == 1);
		}
	}

	SECTION("ForwardDiff() and ReverseDiff() with a divisor")
	{
		struct Row
		{
			uint8_t a;
			uint8_t b;
			uint8_t forward;
			uint8_t reverse;
		};

		// Forward is (b - a) modulo 123 and reverse is (a - b) modulo 123. For a = 122 and b = 0
		// the forward distance is -122 + 123 = 1. Unless both are 0, the two add up to 123.
		for (const Row& row : { Row{ 0, 122, 122, 1 }, Row{ 122, 122, 0, 0 }, Row{ 1, 0, 122, 1 },
		                        Row{ 0, 0, 0, 0 }, Row{ 122, 0, 1, 122 } })
		{
			// Without the conversion to int a uint8_t would be streamed as a character.
			INFO("a " << int{ row.a } << ", b " << int{ row.b });

			REQUIRE(Number::ForwardDiff<uint8_t, 123>(row.a, row.b) == row.forward);
			REQUIRE(Number::ReverseDiff<uint8_t, 123>(row.a, row.b) == row.reverse);
		}
	}
}
