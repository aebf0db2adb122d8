/*
 * Checks the conversions between milliseconds and three fixed-point formats: NTP seconds with a
 * 32-bit fraction, signed Q32.32 and the 24-bit absolute send time. Exact values pin the scale and
 * the rounding of each format, and round trips show that no millisecond is lost on the way back.
 */
#include "Utils.hpp"
#include <catch2/catch_test_macros.hpp>
#include <initializer_list>
#include <uv.h>

SCENARIO("Utils::Time", "[utils][time]")
{
	// 2^31 seconds in milliseconds, the first value whose seconds exceed a signed 32-bit integer
	// part. The negative bound is refused as well, so the accepted range is symmetric.
	constexpr int64_t OutOfRangeMs{ 2147483648000 };

	SECTION("Ntp2TimeMs() inverts TimeMs2Ntp()")
	{
		const uint64_t nowMs = uv_hrtime() / 1000000;
		const auto ntp       = Utils::Time::TimeMs2Ntp(nowMs);
		const auto nowMs2    = Utils::Time::Ntp2TimeMs(ntp);
		const auto ntp2      = Utils::Time::TimeMs2Ntp(nowMs2);

		REQUIRE(nowMs2 == nowMs);
		REQUIRE(ntp2.seconds == ntp.seconds);
		REQUIRE(ntp2.fractions == ntp.fractions);

		// Every millisecond of a second survives the round trip.
		for (uint64_t ms = 5000; ms < 6000; ++ms)
		{
			// The fraction is truncated, so 1 ms comes back as 0.9999999 ms before rounding. The
			// way back has to round to the nearest millisecond, or nearly every value would be one
			// too low.
			REQUIRE(Utils::Time::Ntp2TimeMs(Utils::Time::TimeMs2Ntp(ms)) == ms);
		}
	}

	SECTION("TimeMs2Ntp()")
	{
		auto ntp = Utils::Time::TimeMs2Ntp(1500);

		REQUIRE(ntp.seconds == 1);
		// Half a second is half of 2^32 units.
		REQUIRE(ntp.fractions == 2147483648);

		// Seconds above 2^31 are plain unsigned values.
		ntp = Utils::Time::TimeMs2Ntp(3990000000750);

		REQUIRE(ntp.seconds == 3990000000);
		REQUIRE(Utils::Time::Ntp2TimeMs(ntp) == 3990000000750);

		// 1 ms is 4294967.296 units, truncated.
		REQUIRE(Utils::Time::TimeMs2Ntp(1).fractions == 4294967);
	}

	SECTION("TimeMs2Q32x32()")
	{
		REQUIRE(Utils::Time::TimeMs2Q32x32(1000) == 4294967296);
		REQUIRE(Utils::Time::TimeMs2Q32x32(-1000) == -4294967296);
		REQUIRE(Utils::Time::TimeMs2Q32x32(0) == 0);
		REQUIRE(Utils::Time::TimeMs2Q32x32(1) == 4294967);
		REQUIRE_FALSE(Utils::Time::TimeMs2Q32x32(OutOfRangeMs).has_value());
		REQUIRE_FALSE(Utils::Time::TimeMs2Q32x32(-OutOfRangeMs).has_value());
		REQUIRE(Utils::Time::TimeMs2Q32x32(OutOfRangeMs - 1).has_value());
		REQUIRE(Utils::Time::TimeMs2Q32x32(-OutOfRangeMs + 1).has_value());
	}

	SECTION("Q32x32ToTimeMs()")
	{
		REQUIRE(Utils::Time::Q32x32ToTimeMs(4294967296) == 1000);
		REQUIRE(Utils::Time::Q32x32ToTimeMs(-4294967296) == -1000);
		REQUIRE(Utils::Time::Q32x32ToTimeMs(0) == 0);

		for (const int64_t ms : std::initializer_list<int64_t>{ 1, -1, 1000, -1000, 123456, -123456, OutOfRangeMs - 1, -OutOfRangeMs + 1 })
		{
			INFO("ms " << ms);

			// value() throws when the conversion was refused, so a wrong range check fails here
			// too.
			REQUIRE(Utils::Time::Q32x32ToTimeMs(Utils::Time::TimeMs2Q32x32(ms).value()) == ms);
		}
	}

	SECTION("TimeMsToAbsSendTime()")
	{
		// 999.999 s is 39.999 s modulo 64 s, and 39.999 * 2^18 = 10485497.856, which rounds up to
		// 0x9FFEFA. This conversion rounds where the NTP fraction is truncated.
		REQUIRE(Utils::Time::TimeMsToAbsSendTime(999999) == 0x9FFEFA);
		REQUIRE(Utils::Time::TimeMsToAbsSendTime(0) == 0);
		// 1 s is 2^18 units; 64 s wrap the 24 bits.
		REQUIRE(Utils::Time::TimeMsToAbsSendTime(1000) == 0x040000);
		REQUIRE(Utils::Time::TimeMsToAbsSendTime(64000) == 0);
	}
}
