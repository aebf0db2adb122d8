/*
 * Checks how the retransmission timeout follows round-trip samples, and when the error counter
 * reports that its limit is passed. Samples go in through ObserveRttMs, which updates a smoothed
 * RTT and a variation, and GetRtoMs is read afterwards, so the expected values depend on the order
 * of the samples. Each section builds its own objects, so nothing carries over between sections.
 * The expected milliseconds are tied to the limits in MakeRtoOptions: changing one of those means
 * working out the tables again. The last scenario uses default options instead, apart from the
 * retransmission limit, and compares the dumped text.
 */
#include "RTC/SCTP/tx/RetransmissionTimeout.hpp"
#include "testHelpers.hpp"
#include <catch2/catch_test_macros.hpp>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{
	RTC::SCTP::SctpOptions MakeRtoOptions(uint64_t minRttVarianceMs = 220)
	{
		RTC::SCTP::SctpOptions options;

		options.initialRtoMs     = 200;
		options.minRtoMs         = 120;
		options.maxRtoMs         = 800;
		// Inclusive bound on a sample: 8000 is taken, while 8100 is refused and leaves the RTO as
		// it was.
		options.maxRttMs         = 8000;
		options.minRttVarianceMs = minRttVarianceMs;

		return options;
	}

	// Feeds the samples in order and checks the RTO after each one.
	void ObserveAndRequireRto(
	  RTC::SCTP::RetransmissionTimeout& rto, const std::vector<std::pair<uint64_t, uint64_t>>& rows)
	{
		// The estimator carries its state from row to row, and from one call to the next on the
		// same object, so a row's value holds only after the rows before it.
		for (const auto& [rtt, expected] : rows)
		{
			INFO("sample " << rtt);

			rto.ObserveRttMs(rtt);
			REQUIRE(rto.GetRtoMs() == expected);
		}
	}

	// RTT spikes up to 728 ms: the variation grows fast and holds the RTO at
	// the maximum even once the samples are small again.
	const std::vector<std::pair<uint64_t, uint64_t>> UnstableRows{
		{ 124, 372 }, { 402, 623 }, { 728, 800 }, { 89, 800 }, { 126, 800 }
	};
} // namespace

SCENARIO("SCTP retransmission timeout", "[sctp][rto]")
{
	SECTION("initial value, out-of-range samples and the first sample")
	{
		RTC::SCTP::RetransmissionTimeout rto(MakeRtoOptions());

		// The answer tells whether the sample was taken: the caller re-arms
		// the retransmission timer only on one that was.
		REQUIRE(rto.GetRtoMs() == 200);
		REQUIRE(!rto.ObserveRttMs(8100));
		REQUIRE(!rto.ObserveRttMs(0));
		REQUIRE(rto.GetRtoMs() == 200);
		// The first sample becomes the smoothed RTT and half of it the variation: 124 + 4 x 62 =
		// 372.
		REQUIRE(rto.ObserveRttMs(124));
		REQUIRE(rto.GetRtoMs() == 372);
		REQUIRE(rto.GetSrttMs() == 124);
		REQUIRE(!rto.ObserveRttMs(8100));
		REQUIRE(rto.GetRtoMs() == 372);
		REQUIRE(rto.ObserveRttMs(8000));
	}

	SECTION("stable samples converge")
	{
		RTC::SCTP::RetransmissionTimeout rto(MakeRtoOptions());

		// Each later sample keeps three quarters of the variation and adds a quarter of its
		// deviation: 128 gives 46.5 + 1 = 47.5, and 124.5 + 4 x 47.5 is about 315. In the last row
		// the variation would drop below the floor of 27, so the RTO stays at about 125 + 108.
		ObserveAndRequireRto(rto, { { 124, 372 }, { 128, 315 }, { 123, 268 }, { 125, 233 }, { 127, 233 } });
	}

	SECTION("unstable samples drive the RTO to the maximum")
	{
		RTC::SCTP::RetransmissionTimeout rto(MakeRtoOptions());

		ObserveAndRequireRto(rto, UnstableRows);
	}

	SECTION("after instability steady samples bring the RTO down step by step")
	{
		RTC::SCTP::RetransmissionTimeout rto(MakeRtoOptions());

		ObserveAndRequireRto(rto, UnstableRows);
		// The variation decays by a quarter per sample: no jump back to the
		// steady value.
		ObserveAndRequireRto(
		  rto,
		  { { 124, 800 },
		    { 122, 709 },
		    { 123, 630 },
		    { 124, 562 },
		    { 122, 505 },
		    { 124, 454 },
		    { 124, 410 },
		    { 124, 372 },
		    { 124, 340 } });
	}

	SECTION("a steady RTT keeps the RTO above it by the variance floor")
	{
		RTC::SCTP::RetransmissionTimeout rto(MakeRtoOptions());

		for (int i = 0; i < 1000; ++i)
		{
			rto.ObserveRttMs(124);

			// Never at or below the RTT itself, or every packet would be sent
			// twice.
			REQUIRE(rto.GetRtoMs() > 124);
		}

		// 124 + 4 x 27 (220 / 8, cut to whole ms).
		REQUIRE(rto.GetRtoMs() == 232);
	}

	SECTION("clamped to the minimum and the maximum")
	{
		RTC::SCTP::RetransmissionTimeout low(MakeRtoOptions());
		RTC::SCTP::RetransmissionTimeout high(MakeRtoOptions());

		for (int i = 0; i < 1000; ++i)
		{
			// 1 + 4 x 27 is 109, which is raised to 120. The samples for the other object are
			// below 8000, so they are taken, but their RTO is far over 800.
			low.ObserveRttMs(1);
			high.ObserveRttMs(7999);
			high.ObserveRttMs(7900);
		}

		REQUIRE(low.GetRtoMs() == 120);
		REQUIRE(high.GetRtoMs() == 800);
	}

	SECTION("the variance floor follows the option")
	{
		// The floor is an eighth of the option: 120 gives 15 and 124 + 4 x 15 = 184; 320 gives 40
		// and 124 + 4 x 40 = 284.
		const std::vector<std::pair<uint64_t, uint64_t>> rows{ { 120, 184 }, { 320, 284 } };

		for (const auto& [minRttVariance, expected] : rows)
		{
			RTC::SCTP::RetransmissionTimeout rto(MakeRtoOptions(minRttVariance));

			for (int i = 0; i < 1000; ++i)
			{
				rto.ObserveRttMs(124);
			}

			REQUIRE(rto.GetRtoMs() == expected);
		}
	}
}

SCENARIO("SCTP retransmission error counter", "[sctp][errorcounter]")
{
	RTC::SCTP::SctpOptions options;

	SECTION("limit 0: the first error exceeds it")
	{
		options.maxRetransmissions = 0;
		RTC::SCTP::RetransmissionErrorCounter counter(options);

		// The error is counted even when the answer is false, so the counter ends one above the
		// limit.
		REQUIRE(!counter.Increment("test"));
		REQUIRE(counter.GetCounter() == 1);
		REQUIRE(counter.IsExhausted());
	}

	SECTION("limit 3: three errors pass, the fourth exceeds it, Clear starts over")
	{
		options.maxRetransmissions = 3;
		RTC::SCTP::RetransmissionErrorCounter counter(options);

		for (uint64_t i = 1; i <= 3; ++i)
		{
			REQUIRE(counter.Increment("test"));
			REQUIRE(counter.GetCounter() == i);
			REQUIRE(!counter.IsExhausted());
		}

		REQUIRE(!counter.Increment("test"));
		REQUIRE(counter.IsExhausted());
		counter.Clear();
		REQUIRE(counter.GetCounter() == 0);
		REQUIRE(!counter.IsExhausted());
	}

	SECTION("no limit: every call counts and none fails")
	{
		// Emptying the optional is what means no limit; a value of 0 would fail on the first
		// error.
		options.maxRetransmissions.reset();
		RTC::SCTP::RetransmissionErrorCounter counter(options);

		for (int i = 0; i < 100; ++i)
		{
			REQUIRE(counter.Increment("test"));
		}

		REQUIRE(counter.GetCounter() == 100);
		REQUIRE(!counter.IsExhausted());
	}
}

SCENARIO("SCTP retransmission timeout and error counter dumps", "[sctp][rto][errorcounter]")
{
	RTC::SCTP::SctpOptions options;

	options.maxRetransmissions.reset();

	RTC::SCTP::RetransmissionTimeout rto(options);
	RTC::SCTP::RetransmissionErrorCounter counter(options);

	// Counted before the capture starts, so that the dump has a counter of 1 to show.
	counter.Increment("test");

	helpers::OutputCapture capture(STDOUT_FILENO);

	// The argument is the indentation level, two spaces each: the header searched for below has
	// two spaces at level 1, and the counter's fields have two at level 0.
	rto.Dump(1);
	counter.Dump(0);

	const std::string out = capture.Stop();

	REQUIRE(out.find("  <SCTP::RetransmissionTimeout>\n") != std::string::npos);
	// The floor is the option scaled by 1/8: 220 gives 27.
	REQUIRE(out.find("    min rtt variance (ms): 27\n") != std::string::npos);
	// No sample was fed, so this is still the initial value of the default options.
	REQUIRE(out.find("    rto (ms): 500\n") != std::string::npos);
	REQUIRE(out.find("  limit: Infinite\n  counter: 1\n  exhausted: no\n") != std::string::npos);
}
