// Drives the trendline estimator with synthetic inter-arrival deltas and checks the slope, the
// verdict and the adaptive threshold it reports. No packets or real clock are involved: the cases
// pass the arrival delta, send delta and timestamps straight to Update. Sections share the
// estimator and clock declared at the top of the scenario, and Catch2 reruns that setup for each
// section, so no samples carry over between them. A second scenario attaches a predictor and
// checks whose verdict State() returns.
#define SV_CLASS "TestTrendlineEstimator"

#include "libwebrtc/modules/congestion_controller/goog_cc/trendline_estimator.hpp"
#include <catch2/catch_test_macros.hpp>

using namespace webrtc;

namespace
{
	// Feeds `count` samples 20 ms apart in send time whose arrival spacing is
	// 20 ms + `growthMs` (the queue grows by `growthMs` per sample).
	void Feed(TrendlineEstimator& trendline, int64_t& nowMs, int count, double growthMs)
	{
		// The clock is the caller's, so consecutive calls form one continuous sample stream.
		for (int i = 0; i < count; ++i)
		{
			nowMs += 20;
			trendline.Update(20.0 + growthMs, 20.0, nowMs, nowMs, true);
		}
	}

	class FixedPredictor : public NetworkStatePredictor
	{
	public:
		BandwidthUsage Update(int64_t /*sendTimeMs*/, int64_t /*arrivalTimeMs*/, BandwidthUsage state) override
		{
			// Recording the argument shows which verdict the estimator reached by itself. The
			// field starts at overuse, so reading normal later proves that this method ran.
			this->seen = state;

			return BandwidthUsage::kBwUnderusing;
		}

		BandwidthUsage seen{ BandwidthUsage::kBwOverusing };
	};
} // namespace

SCENARIO("Trendline estimator: slope window and verdicts", "[libwebrtc][trendline]")
{
	TrendlineEstimator trendline(nullptr);
	int64_t nowMs{ 1000 };

	SECTION("no slope before the window holds 20 samples")
	{
		Feed(trendline, nowMs, 19, 5.0);

		REQUIRE(trendline.prev_trend() == 0.0);
		REQUIRE(trendline.State() == BandwidthUsage::kBwNormal);

		Feed(trendline, nowMs, 1, 5.0);

		REQUIRE(trendline.prev_trend() > 0.0);
	}

	SECTION("a growing queue is overuse, but only from the second sample above the threshold")
	{
		Feed(trendline, nowMs, 20, 5.0);

		// First sample with a slope: above the threshold, 10 ms not yet exceeded.
		REQUIRE(trendline.State() == BandwidthUsage::kBwNormal);

		Feed(trendline, nowMs, 1, 5.0);

		REQUIRE(trendline.State() == BandwidthUsage::kBwOverusing);
	}

	SECTION("a draining queue is underuse and a steady one normal")
	{
		Feed(trendline, nowMs, 25, -5.0);

		REQUIRE(trendline.State() == BandwidthUsage::kBwUnderusing);

		Feed(trendline, nowMs, 200, 0.0);

		REQUIRE(trendline.State() == BandwidthUsage::kBwNormal);
	}

	SECTION("equal arrival times keep the previous slope")
	{
		// The clock stands still, so the samples have no spread in time to fit a line through.
		// Thirty samples exceed the window of 20, which rules out a short window as the reason for
		// the zero slope.
		for (int i = 0; i < 30; ++i)
		{
			trendline.Update(25.0, 20.0, nowMs, nowMs, true);
		}

		REQUIRE(trendline.prev_trend() == 0.0);
	}

	SECTION("samples without deltas do not count")
	{
		for (int i = 0; i < 30; ++i)
		{
			nowMs += 20;
			trendline.Update(25.0, 20.0, nowMs, nowMs, false);
		}

		REQUIRE(trendline.prev_trend() == 0.0);
		REQUIRE(trendline.threshold() == 12.5);
	}

	SECTION("the threshold stays within [6, 600], and a spike leaves it unchanged")
	{
		Feed(trendline, nowMs, 300, 0.0);

		REQUIRE(trendline.threshold() == 6.0);

		// Once the scaled slope is more than 15 above the threshold, the
		// threshold no longer follows it.
		Feed(trendline, nowMs, 40, 200.0);

		const double threshold = trendline.threshold();

		REQUIRE(threshold < 100.0);

		Feed(trendline, nowMs, 20, 200.0);

		REQUIRE(trendline.threshold() == threshold);

		for (int i = 0; i < 2000; ++i)
		{
			nowMs += 20;
			// The +200 and -200 ms steps cancel in pairs, swinging the delay without letting it
			// build up.
			trendline.Update(20.0 + (i % 2 == 0 ? 200.0 : -200.0), 20.0, nowMs, nowMs, true);
			REQUIRE(trendline.threshold() >= 6.0);
			REQUIRE(trendline.threshold() <= 600.0);
		}
	}
}

SCENARIO("Trendline estimator: a predictor has the last word", "[libwebrtc][trendline]")
{
	FixedPredictor predictor;
	TrendlineEstimator trendline(&predictor);

	// Even a sample without deltas consults the predictor, whose answer replaces the estimator's
	// own normal verdict.
	trendline.Update(20.0, 20.0, 0, 0, false);

	REQUIRE(predictor.seen == BandwidthUsage::kBwNormal);
	REQUIRE(trendline.State() == BandwidthUsage::kBwUnderusing);
}
