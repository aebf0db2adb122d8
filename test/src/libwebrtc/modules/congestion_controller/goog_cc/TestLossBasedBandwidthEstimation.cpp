// Checks the loss-based bandwidth estimator and its configuration with hand-made packet reports
// and fixed times, so the expected rates can be worked out on paper. Trial text reaches the code
// through shared state, since neither constructor takes it, so the sections install their trials
// before building the object that reads them. Acknowledged rates and loss reports only feed the
// estimator's averages; a later Update turns them into a new estimate, raising it when loss is low
// and cutting it when loss is high.
#define SV_CLASS "TestLossBasedBandwidthEstimation"

#include "libwebrtc/TrialsForTest.hpp"
#include "libwebrtc/modules/congestion_controller/goog_cc/loss_based_bandwidth_estimation.hpp"
#include <catch2/catch_test_macros.hpp>
#include <cmath>

using namespace webrtc;

namespace
{
	constexpr Timestamp T0{ Timestamp::Seconds(100) };

	// The first `received` packets arrive and the rest are lost, so Results(9, 1) stands for a
	// loss ratio of 0.1.
	std::vector<PacketResult> Results(int received, int lost)
	{
		std::vector<PacketResult> results;

		for (int i = 0; i < received + lost; ++i)
		{
			PacketResult result;

			result.sent_packet.send_time = T0;
			// A receive time of plus infinity is what marks a packet as lost; any finite time
			// counts as received.
			result.receive_time          = i < received ? T0 + TimeDelta::Millis(50) : Timestamp::PlusInfinity();
			results.push_back(result);
		}

		return results;
	}
} // namespace

SCENARIO("Loss-based estimation: configuration", "[libwebrtc][lossbased]")
{
	SECTION("off by default")
	{
		const testTrials::ScopedFieldTrials trials("");
		const LossBasedControlConfig config;

		REQUIRE_FALSE(config.enabled);
		REQUIRE(config.min_increase_factor.Get() == 1.02);
		REQUIRE(config.loss_bandwidth_balance_decrease.Get() == DataRate::BitsPerSec(4000));
	}

	SECTION("switched on and tuned by its trial")
	{
		const testTrials::ScopedFieldTrials trials(
		  "WebRTC-Bwe-LossBasedControl/Enabled,min_incr:1.05,balance_decr:8kbps/");
		const LossBasedControlConfig config;

		REQUIRE(config.enabled);
		REQUIRE(config.min_increase_factor.Get() == 1.05);
		REQUIRE(config.loss_bandwidth_balance_decrease.Get() == DataRate::BitsPerSec(8000));
		// The trial text does not name this key, so it keeps its default while its neighbours
		// change.
		REQUIRE(config.max_increase_factor.Get() == 1.08);
	}
}

SCENARIO("Loss-based estimation: thresholds, increase and decrease", "[libwebrtc][lossbased]")
{
	SECTION("thresholds at 1 Mbps")
	{
		const testTrials::ScopedFieldTrials trials("");
		LossBasedBandwidthEstimation estimation;

		// Without an initial bitrate there is no rate to derive a threshold from, and 1.0 lets
		// even heavy loss count as low enough to increase.
		REQUIRE(estimation.loss_increase_threshold() == 1.0);

		estimation.SetInitialBitrate(DataRate::BitsPerSec(1000000));

		REQUIRE(std::abs(estimation.loss_increase_threshold() - std::sqrt(0.0005)) < 1e-12);
		// The threshold is the square root of balance over bitrate: 4000 / 1000000 = 0.004 with
		// the default decrease balance. A higher bitrate therefore tolerates less loss.
		REQUIRE(std::abs(estimation.loss_decrease_threshold() - std::sqrt(0.004)) < 1e-12);
	}

	SECTION("increase by an RTT-dependent factor")
	{
		const testTrials::ScopedFieldTrials trials("");

		struct Case
		{
			// The factor is 1.08 up to 200 ms and 1.02 from 800 ms, linear in between, and 1000
			// bps is added on top. At 500 ms it is halfway: 1000000 x 1.05 + 1000 = 1051000.
			TimeDelta rtt;
			int64_t expectedBps;
		};

		// clang-format off
		const Case cases[] =
		{
			{ TimeDelta::Millis(100),  1081000 },
			{ TimeDelta::Millis(200),  1081000 },
			{ TimeDelta::Millis(500),  1051000 },
			{ TimeDelta::Millis(800),  1021000 },
			{ TimeDelta::Millis(2000), 1021000 },
		};
		// clang-format on

		for (const auto& c : cases)
		{
			// A new estimator for each case keeps one increase from feeding into the next.
			LossBasedBandwidthEstimation estimation;

			estimation.SetInitialBitrate(DataRate::BitsPerSec(1000000));
			estimation.Update(T0, DataRate::BitsPerSec(1000000), c.rtt);

			INFO("rtt " << c.rtt.ms());
			REQUIRE(estimation.GetEstimate() == DataRate::BitsPerSec(c.expectedBps));
		}

		// Never set: the increase threshold is 1, so it rises from the minimum.
		LossBasedBandwidthEstimation fresh;

		fresh.Update(T0, DataRate::BitsPerSec(300000), TimeDelta::Millis(100));
		// 300000 x 1.08 + 1000 = 325000.
		REQUIRE(fresh.GetEstimate() == DataRate::BitsPerSec(325000));
	}

	SECTION("decrease to 0.99 of the acknowledged maximum, once per loss report")
	{
		// Windows of 0: the averages follow the last report exactly.
		const testTrials::ScopedFieldTrials trials(
		  "WebRTC-Bwe-LossBasedControl/Enabled,loss_win:0ms,loss_max_win:0ms/");
		LossBasedBandwidthEstimation estimation;

		estimation.SetInitialBitrate(DataRate::BitsPerSec(1000000));
		estimation.UpdateAcknowledgedBitrate(DataRate::BitsPerSec(800000), T0);
		estimation.UpdateLossStatistics(Results(9, 1), T0);
		// A loss of 0.1 is above the decrease threshold at 1 Mbps, about 0.063, so this update
		// cuts.
		estimation.Update(T0, DataRate::BitsPerSec(1000000), TimeDelta::Millis(100));

		// Floor: 4000 x 0.1^-2 = 400000; 0.99 x 800000 is higher.
		REQUIRE(estimation.GetEstimate() == DataRate::BitsPerSec(792000));

		estimation.UpdateAcknowledgedBitrate(DataRate::BitsPerSec(400000), T0 + TimeDelta::Seconds(5));
		estimation.Update(T0 + TimeDelta::Seconds(5), DataRate::BitsPerSec(792000), TimeDelta::Millis(100));

		// The loss average is still 0.1, too high to increase, and the last report has already
		// been used for a cut, so the estimate holds although the acknowledged rate has halved.
		REQUIRE(estimation.GetEstimate() == DataRate::BitsPerSec(792000));

		// A new loss report allows the next decrease.
		estimation.UpdateLossStatistics(Results(9, 1), T0 + TimeDelta::Seconds(5));
		estimation.Update(T0 + TimeDelta::Seconds(5), DataRate::BitsPerSec(792000), TimeDelta::Millis(100));

		// Five seconds of decay have brought the acknowledged maximum close to 400000, so the cut
		// lands far below 792000.
		REQUIRE(estimation.GetEstimate() < DataRate::BitsPerSec(792000));
	}

	SECTION("loss ratio of a report")
	{
		const testTrials::ScopedFieldTrials trials(
		  "WebRTC-Bwe-LossBasedControl/Enabled,loss_win:0ms,loss_max_win:0ms/");
		LossBasedBandwidthEstimation estimation;

		estimation.SetInitialBitrate(DataRate::BitsPerSec(1000000));
		estimation.UpdateLossStatistics({}, T0);
		// Nothing was recorded: the estimate increases.
		estimation.Update(T0, DataRate::BitsPerSec(1000000), TimeDelta::Millis(100));
		REQUIRE(estimation.GetEstimate() == DataRate::BitsPerSec(1081000));

		estimation.UpdateAcknowledgedBitrate(DataRate::BitsPerSec(100000), T0);
		estimation.UpdateLossStatistics(Results(0, 4), T0);
		estimation.Update(T0 + TimeDelta::Seconds(1), DataRate::BitsPerSec(1000000), TimeDelta::Millis(100));
		// All lost: loss 1, floor 4000, so 0.99 x the acknowledged maximum.
		REQUIRE(estimation.GetEstimate() == DataRate::BitsPerSec(99000));
	}

	SECTION("the acknowledged maximum follows peaks and decays")
	{
		const testTrials::ScopedFieldTrials trials("");
		LossBasedBandwidthEstimation estimation;

		estimation.UpdateAcknowledgedBitrate(DataRate::BitsPerSec(1000000), T0);
		REQUIRE(estimation.decreased_bitrate() == DataRate::BitsPerSec(990000));

		// The gap equals the 800 ms decay window, which makes the exponent exactly -1. A lower
		// rate pulls the maximum down gradually, whereas a higher one replaces it at once.
		estimation.UpdateAcknowledgedBitrate(DataRate::BitsPerSec(500000), T0 + TimeDelta::Millis(800));

		// 1000000 - 500000 x (1 - e^-1) = 683940 (rounded), then x 0.99.
		const int64_t expectedMax = 1000000 - std::llround(500000.0 * (1.0 - std::exp(-1.0)));

		REQUIRE(estimation.decreased_bitrate() == DataRate::BitsPerSec(expectedMax) * 0.99);
	}
}
