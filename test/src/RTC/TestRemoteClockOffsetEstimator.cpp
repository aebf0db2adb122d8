/*
 * Checks how the offset between a remote and the local clock is estimated from Sender Reports.
 * Each report yields a sample of arrival time minus remote time minus half the round-trip time,
 * and the expected offsets are those of a median over the last seven samples, available from the
 * third on. The translation of remote instants applies that offset and gives no value when the
 * result would not fit our clock. Most sections feed one report per second through Step(), which
 * varies only the delay.
 */
#include "RTC/RemoteClockOffsetEstimator.hpp"
#include <catch2/catch_test_macros.hpp>
#include <cstdint>
#include <limits>

namespace
{
	constexpr uint64_t RemoteBaseMs{ 3976000000000u };
	constexpr uint64_t LocalBaseMs{ 1000000u };
	// Both sides are made signed before subtracting because the remote time is the larger one: the
	// result is -3975999000000.
	constexpr int64_t BaseOffsetMs{ static_cast<int64_t>(LocalBaseMs) - static_cast<int64_t>(RemoteBaseMs) };

	// A report sent once per second whose sample is BaseOffsetMs + delayMs.
	void Step(RTC::RemoteClockOffsetEstimator& estimator, uint64_t i, uint64_t delayMs)
	{
		// The round-trip time is 0, so the whole delayMs stays in the sample.
		estimator.AddSenderReport(RemoteBaseMs + 1000u * i, LocalBaseMs + 1000u * i + delayMs, 0u);
	}
} // namespace

SCENARIO("RemoteClockOffsetEstimator", "[rtp][rtcp][remoteclockoffsetestimator]")
{
	RTC::RemoteClockOffsetEstimator estimator;

	SECTION("no offset until MinSampleCount Sender Reports have been received")
	{
		// Two samples are one short of the minimum, so there is still no offset; the third one
		// makes it available.
		Step(estimator, 0, 0);
		Step(estimator, 1, 0);

		REQUIRE_FALSE(estimator.GetOffsetMs().has_value());

		Step(estimator, 2, 0);

		REQUIRE(estimator.GetOffsetMs().has_value());
		REQUIRE(estimator.GetOffsetMs().value() == BaseOffsetMs);
	}

	SECTION("the offset carries the Sender Report one way delay when the RTT is unknown")
	{
		for (uint64_t i{ 0u }; i < 3u; ++i)
		{
			Step(estimator, i, 40);
		}

		REQUIRE(estimator.GetOffsetMs().has_value());
		REQUIRE(estimator.GetOffsetMs().value() == BaseOffsetMs + 40);
	}

	SECTION("half of the RTT is removed from the offset")
	{
		for (uint64_t i{ 0u }; i < 3u; ++i)
		{
			// 40 ms of delay less 80 / 2 leaves exactly the base offset.
			estimator.AddSenderReport(RemoteBaseMs + 1000u * i, LocalBaseMs + 1000u * i + 40u, 80u);
		}

		REQUIRE(estimator.GetOffsetMs().has_value());
		REQUIRE(estimator.GetOffsetMs().value() == BaseOffsetMs);
	}

	SECTION("a single delayed Sender Report does not move the offset")
	{
		for (uint64_t i{ 0u }; i < 7u; ++i)
		{
			Step(estimator, i, 20);
		}

		REQUIRE(estimator.GetOffsetMs().value() == BaseOffsetMs + 20);

		// The window now holds six samples with 20 and one with 500; the median stays at 20, while
		// a mean would move by almost 70.
		Step(estimator, 7, 500);

		REQUIRE(estimator.GetOffsetMs().has_value());
		REQUIRE(estimator.GetOffsetMs().value() == BaseOffsetMs + 20);
	}

	SECTION("the offset follows a sustained change in delay")
	{
		for (uint64_t i{ 0u }; i < 7u; ++i)
		{
			Step(estimator, i, 0);
		}

		REQUIRE(estimator.GetOffsetMs().value() == BaseOffsetMs);

		// Seven new samples push out all of the old ones.
		for (uint64_t i{ 7u }; i < 14u; ++i)
		{
			Step(estimator, i, 100);
		}

		REQUIRE(estimator.GetOffsetMs().value() == BaseOffsetMs + 100);
	}

	SECTION("delayed Sender Reports move the offset once they are the majority")
	{
		for (uint64_t i{ 0u }; i < 7u; ++i)
		{
			Step(estimator, i, 0);
		}

		for (uint64_t i{ 7u }; i < 10u; ++i)
		{
			Step(estimator, i, 300);
		}

		// Three delayed samples of seven.
		REQUIRE(estimator.GetOffsetMs().value() == BaseOffsetMs);

		// The window slides to samples 4 to 10: three with 0 and four with 300, so the middle one
		// is now a 300.
		Step(estimator, 10, 300);

		// Four of seven.
		REQUIRE(estimator.GetOffsetMs().value() == BaseOffsetMs + 300);
	}

	SECTION("the offset tracks a drifting remote clock")
	{
		// Repeats the estimator's own window length; the expected values below hold only while the
		// two agree.
		const size_t windowSize{ 7u };

		for (uint64_t i{ 0u }; i < 7u; ++i)
		{
			Step(estimator, i, i);
		}

		// Delays 0 to 6 have 3 in the middle, which is 7 / 2 in integers.
		REQUIRE(estimator.GetOffsetMs().value() == BaseOffsetMs + static_cast<int64_t>(windowSize / 2));

		for (uint64_t i{ 7u }; i < 14u; ++i)
		{
			Step(estimator, i, i);
		}

		// Delays 7 to 13 have 10 in the middle: 7 + 3.
		REQUIRE(
		  estimator.GetOffsetMs().value() == BaseOffsetMs + static_cast<int64_t>(windowSize + (windowSize / 2)));
	}

	SECTION("all the Sender Reports of a compound packet produce a single sample")
	{
		// The three share one arrival time, which marks them as one packet; only the first becomes
		// a sample.
		estimator.AddSenderReport(RemoteBaseMs, LocalBaseMs, 0);
		estimator.AddSenderReport(RemoteBaseMs + 1, LocalBaseMs, 0);
		estimator.AddSenderReport(RemoteBaseMs + 2, LocalBaseMs, 0);

		REQUIRE_FALSE(estimator.GetOffsetMs().has_value());
		REQUIRE(estimator.GetSampleCount() == 1u);

		estimator.AddSenderReport(RemoteBaseMs + 1000, LocalBaseMs + 1000, 0);
		estimator.AddSenderReport(RemoteBaseMs + 1001, LocalBaseMs + 1000, 0);
		estimator.AddSenderReport(RemoteBaseMs + 2000, LocalBaseMs + 2000, 0);

		// Had the last report of each packet been kept, the samples would be -2, -1 and 0 from the
		// base and the median -1.
		REQUIRE(estimator.GetOffsetMs().has_value());
		REQUIRE(estimator.GetOffsetMs().value() == BaseOffsetMs);
	}

	SECTION("Sender Reports with no NTP timestamp are ignored")
	{
		// The arrival times differ, so these are ignored for the zero remote time and not as parts
		// of one packet.
		estimator.AddSenderReport(0, LocalBaseMs, 0);
		estimator.AddSenderReport(0, LocalBaseMs + 1000, 0);
		estimator.AddSenderReport(0, LocalBaseMs + 2000, 0);

		REQUIRE_FALSE(estimator.GetOffsetMs().has_value());
		REQUIRE(estimator.GetSampleCount() == 0u);
	}

	SECTION("remote times are translated into our clock")
	{
		RTC::RemoteClockOffsetEstimator untrainedEstimator;

		// Without an offset there is nothing to translate with, so the answer is empty and not the
		// remote time unchanged.
		REQUIRE_FALSE(untrainedEstimator.RemoteMsToLocalMs(RemoteBaseMs).has_value());

		for (uint64_t i{ 0u }; i < 3u; ++i)
		{
			Step(estimator, i, 0);
		}

		REQUIRE(estimator.RemoteMsToLocalMs(RemoteBaseMs).has_value());
		REQUIRE(estimator.RemoteMsToLocalMs(RemoteBaseMs).value() == LocalBaseMs);
		REQUIRE(estimator.RemoteMsToLocalMs(RemoteBaseMs + 500).has_value());
		REQUIRE(estimator.RemoteMsToLocalMs(RemoteBaseMs + 500).value() == LocalBaseMs + 500);
		// 0 plus a negative offset is before our clock began.
		REQUIRE_FALSE(estimator.RemoteMsToLocalMs(0).has_value());
		// Exactly our clock's 0 still maps.
		REQUIRE(estimator.RemoteMsToLocalMs(RemoteBaseMs - LocalBaseMs).value() == 0u);
		// One millisecond earlier would be -1 on our clock.
		REQUIRE_FALSE(estimator.RemoteMsToLocalMs(RemoteBaseMs - LocalBaseMs - 1).has_value());
	}

	SECTION("Reset() clears the estimation")
	{
		for (uint64_t i{ 0u }; i < 3u; ++i)
		{
			Step(estimator, i, 0);
		}

		REQUIRE(estimator.GetOffsetMs().has_value());

		estimator.Reset();

		REQUIRE_FALSE(estimator.GetOffsetMs().has_value());

		// After a reset the minimum count applies again, so three more samples are needed.
		for (uint64_t i{ 0u }; i < 3u; ++i)
		{
			Step(estimator, i, 0);
		}

		REQUIRE(estimator.GetOffsetMs().has_value());
		REQUIRE(estimator.GetOffsetMs().value() == BaseOffsetMs);
	}

	SECTION("offsets are signed both ways and never wrap")
	{
		// Local clock ahead of the remote one: a positive offset.
		estimator.AddSenderReport(1000, 5001000, 0);
		estimator.AddSenderReport(2000, 5002000, 0);
		estimator.AddSenderReport(3000, 5003000, 0);

		REQUIRE(estimator.GetOffsetMs().value() == 5000000);
		REQUIRE(estimator.RemoteMsToLocalMs(10).value() == 5000010u);
		// Beyond the 64-bit range: no value rather than a wrapped one.
		REQUIRE_FALSE(estimator.RemoteMsToLocalMs(std::numeric_limits<uint64_t>::max() - 10).has_value());

		// A half RTT larger than the one-way delay gives a negative sample,
		// kept negative.
		RTC::RemoteClockOffsetEstimator other;

		// 1010 - 1000 - 100 / 2 = -40.
		other.AddSenderReport(1000, 1010, 100);
		other.AddSenderReport(2000, 2010, 100);
		other.AddSenderReport(3000, 3010, 100);

		REQUIRE(other.GetOffsetMs().value() == -40);
		REQUIRE_FALSE(other.RemoteMsToLocalMs(39).has_value());
		REQUIRE(other.RemoteMsToLocalMs(40).value() == 0u);

		// Instants beyond the signed range give no sample at all.
		RTC::RemoteClockOffsetEstimator huge;

		// One call has the remote time out of range and the other the local time; both are
		// refused.
		huge.AddSenderReport(std::numeric_limits<uint64_t>::max(), 1000, 0);
		huge.AddSenderReport(1000, std::numeric_limits<uint64_t>::max(), 0);

		REQUIRE(huge.GetSampleCount() == 0u);
	}
}
