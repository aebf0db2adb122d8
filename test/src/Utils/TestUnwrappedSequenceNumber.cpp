/*
 * Checks how 16-bit and 32-bit sequence numbers are unwrapped into values that keep their order
 * across the wrap. The unwrapper carries the state: Unwrap() places a value relative to the last
 * one it was given and then moves that reference, so the order of calls within a section matters.
 * PeekUnwrap() leaves the reference alone and Reset() drops it. Catch2 runs the scenario anew for
 * each section, so each starts with a fresh unwrapper.
 */
#include "Utils.hpp"
#include <catch2/catch_test_macros.hpp>
#include <string>

using TestSequence = Utils::UnwrappedSequenceNumber<uint16_t>;

namespace Catch
{
	// Lets Catch2 print a sequence when a comparison fails. Only the wrapped number is shown, so
	// two values a full range apart, such as 2 and 65538, print the same. The specialization has
	// to come before the first assertion that uses it.
	template<>
	struct StringMaker<TestSequence>
	{
		static std::string convert(const TestSequence& value)
		{
			return "{T:uint16_t, wrapped:" + std::to_string(value.Wrap()) + "}";
		}
	};
} // namespace Catch

SCENARIO("SCTP UnwrappedSequenceNumber", "[sctp]")
{
	TestSequence::Unwrapper unwrapper;

	SECTION("consecutive values order and add up, wrapped or not")
	{
		// The three starts cover a run without a border, one across half the range (32767 to
		// 32768) and one across the wrap (65535 to 0).
		for (const uint16_t first : { uint16_t{ 0 }, uint16_t{ 32766 }, uint16_t{ 65534 } })
		{
			INFO("first " << first);

			// The unwrapper outlives the loop pass. After the reset `first` is taken as it is and
			// not placed relative to the last value of the pass before.
			unwrapper.Reset();

			TestSequence s0 = unwrapper.Unwrap(first);
			TestSequence s1 = unwrapper.Unwrap(static_cast<uint16_t>(first + 1));
			TestSequence s2 = unwrapper.Unwrap(static_cast<uint16_t>(first + 2));
			TestSequence s3 = unwrapper.Unwrap(static_cast<uint16_t>(first + 3));

			REQUIRE(s0 < s1);
			REQUIRE(s0 < s2);
			REQUIRE(s0 < s3);
			REQUIRE(s1 < s2);
			REQUIRE(s1 < s3);
			REQUIRE(s2 < s3);
			REQUIRE(s3 > s0);
			REQUIRE(s2 > s1);

			REQUIRE(TestSequence::Difference(s1, s0) == 1);
			REQUIRE(TestSequence::Difference(s2, s0) == 2);
			REQUIRE(TestSequence::Difference(s3, s0) == 3);

			// The first value is never adjusted: 65534 continues with 65536.
			REQUIRE(s0.Wrap() == first);
			REQUIRE(s3.Wrap() == static_cast<uint16_t>(first + 3));
			// AddTo() and GetNextValue() return new values and leave s0 alone, whereas Increment()
			// and ++ below change their object. The order matters: the last AddTo() starts from
			// the incremented s0, so it needs 2 and not 3 to reach s3.
			REQUIRE(TestSequence::AddTo(s0, 3) == s3);
			REQUIRE(s0.GetNextValue() == s1);

			s0.Increment();
			REQUIRE(s0 == s1);
			++s1;
			REQUIRE(s1 == s2);
			REQUIRE(TestSequence::AddTo(s0, 2) == s3);
		}
	}

	SECTION("wrap around a few times")
	{
		const TestSequence s0 = unwrapper.Unwrap(0);
		TestSequence prev     = s0;
		TestSequence expected = s0;

		// 196608 is three times 65536, so the wrapped value falls back to 0 twice, at i = 65536
		// and i = 131072, while the unwrapped one goes on.
		for (uint32_t i = 1; i < 196608; ++i)
		{
			const TestSequence si = unwrapper.Unwrap(static_cast<uint16_t>(i));

			expected.Increment();

			REQUIRE(s0 < si);
			REQUIRE(prev < si);
			// Incrementing agrees with unwrapping the next wrapped value.
			REQUIRE(si == expected);

			prev = si;
		}

		// One addition of almost three ranges lands where the single steps did.
		REQUIRE(TestSequence::AddTo(s0, 196607) == prev);
	}

	SECTION("unwrapping a larger or a smaller number")
	{
		for (uint32_t i = 1; i < 131072; ++i)
		{
			const auto wrapped    = static_cast<uint16_t>(i);
			const TestSequence si = unwrapper.Unwrap(wrapped);

			// Each probe moves the unwrapper, so they go up (or down) in turn.
			for (const int step : { 1, 5, 10, 100 })
			{
				REQUIRE(unwrapper.Unwrap(static_cast<uint16_t>(wrapped + step)) > si);
			}

			// Brings the reference back from wrapped + 100, so that the steps down start at si
			// again.
			unwrapper.Unwrap(wrapped);

			for (const int step : { 1, 5, 10, 100 })
			{
				// For i = 1 the step of 5 gives the wrapped value 65532, which has to be read as
				// -4.
				REQUIRE(unwrapper.Unwrap(static_cast<uint16_t>(wrapped - step)) < si);
			}

			unwrapper.Unwrap(wrapped);
		}
	}

	SECTION("stepping back across 0 gives negative numbers")
	{
		const TestSequence zero = unwrapper.Unwrap(0);
		// 65532 is four steps behind 0 but 65532 steps ahead of it, so the shorter way back wins.
		// Wrap() then takes -4 modulo 65536.
		const TestSequence back = unwrapper.Unwrap(static_cast<uint16_t>(-4));
		const TestSequence one  = unwrapper.Unwrap(1);

		REQUIRE(back < zero);
		REQUIRE(back < one);
		REQUIRE(TestSequence::Difference(back, zero) == 4);
		REQUIRE(back.Wrap() == 65532);
	}

	SECTION("a step of exactly half the range goes the way the value went")
	{
		const TestSequence s0 = unwrapper.Unwrap(0);
		const TestSequence up = unwrapper.Unwrap(32768);

		REQUIRE(up > s0);
		REQUIRE(TestSequence::Difference(up, s0) == 32768);

		// Both directions are 32768 steps long here. 0 is numerically below 32768, so the value
		// goes back down to 0 and not on to 65536.
		const TestSequence down = unwrapper.Unwrap(0);

		REQUIRE(down == s0);

		// Just over half the range ahead is behind.
		REQUIRE(unwrapper.Unwrap(32769) < s0);
	}

	SECTION("PeekUnwrap() does not record and Reset() forgets")
	{
		unwrapper.Unwrap(65535);

		// Relative to 65535 the number 2 unwraps to 65538. The later calls reach 65537 and 65538
		// in turn, then return to 65535, three below the peeked value.
		const TestSequence peeked = unwrapper.PeekUnwrap(2);

		REQUIRE(peeked == unwrapper.PeekUnwrap(2));
		REQUIRE(unwrapper.Unwrap(1) < peeked);
		REQUIRE(unwrapper.Unwrap(2) == peeked);
		REQUIRE(TestSequence::Difference(peeked, unwrapper.Unwrap(65535)) == 3);

		unwrapper.Reset();

		// After the reset the first value is taken as it is again.
		REQUIRE(unwrapper.Unwrap(2) < peeked);
		REQUIRE(unwrapper.Unwrap(2).Wrap() == 2);
	}

	SECTION("difference is absolute")
	{
		const TestSequence thisValue  = unwrapper.Unwrap(20000);
		const TestSequence otherValue = TestSequence::AddTo(thisValue, 100);
		const TestSequence minusValue = TestSequence::AddTo(thisValue, -100);

		REQUIRE(TestSequence::Difference(thisValue, otherValue) == 100);
		REQUIRE(TestSequence::Difference(otherValue, thisValue) == 100);
		REQUIRE(TestSequence::Difference(thisValue, minusValue) == 100);
		REQUIRE(TestSequence::Difference(minusValue, thisValue) == 100);
	}

	SECTION("32-bit values: exactly 2^31 forward and backward")
	{
		using Tsn = Utils::UnwrappedSequenceNumber<uint32_t>;

		Tsn::Unwrapper tsnUnwrapper;

		// Taken as it is, and 0 then becomes 2^32. 0x80000000 is a tie that goes up to 2^32 +
		// 2^31, and the following 0 is a tie that goes back down to 2^32.
		const Tsn t0 = tsnUnwrapper.Unwrap(0xFFFFFFFF);
		const Tsn t1 = tsnUnwrapper.Unwrap(0);

		REQUIRE(t1 > t0);
		REQUIRE(Tsn::Difference(t1, t0) == 1);

		const Tsn forward = tsnUnwrapper.Unwrap(0x80000000);

		REQUIRE(forward > t1);
		REQUIRE(Tsn::Difference(forward, t1) == 0x80000000);

		const Tsn backward = tsnUnwrapper.Unwrap(0);

		REQUIRE(backward == t1);
		REQUIRE(backward.Wrap() == 0);
	}
}
