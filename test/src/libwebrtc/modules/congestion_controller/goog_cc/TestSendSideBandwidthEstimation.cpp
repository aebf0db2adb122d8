// Tests the send-side estimator, which merges loss reports, receiver and delay-based estimates,
// RTT and configured limits into one target rate. Inputs arrive through the update calls with
// explicit times, and the outcome is read back through CurrentEstimate. Most rate tests first
// leave the start phase, because during it the target may jump to the largest estimate instead of
// moving by the loss rules. Trials are installed before an estimator is built, so that its
// constructor sees them.
#define SV_CLASS "TestSendSideBandwidthEstimation"

#include "libwebrtc/TrialsForTest.hpp"
#include "libwebrtc/modules/congestion_controller/goog_cc/send_side_bandwidth_estimation.hpp"
#include "testHelpers.hpp"
#include <catch2/catch_test_macros.hpp>
#include <unistd.h>

using namespace webrtc;

namespace
{
	constexpr Timestamp T0{ Timestamp::Seconds(100) };

	DataRate Bps(int64_t bps)
	{
		return DataRate::BitsPerSec(bps);
	}

	struct Estimate
	{
		int bitrate;
		// Loss is a fraction of 256, so 64 means 25 %.
		uint8_t loss;
		int64_t rtt;
	};

	Estimate Current(const SendSideBandwidthEstimation& bwe)
	{
		Estimate e{ 0, 0, 0 };

		bwe.CurrentEstimate(&e.bitrate, &e.loss, &e.rtt);

		return e;
	}

	// An estimator at `rate` whose start phase ended (a first, empty loss
	// report 2 s before `at`).
	void StartAfterStartPhase(SendSideBandwidthEstimation& bwe, DataRate rate, Timestamp at)
	{
		// The first report starts the clock of the start phase, which lasts 2 s. Dating it 2 s
		// back means the phase is over at exactly `at`, while zero packets leave the loss figures
		// untouched.
		bwe.UpdatePacketsLost(0, 0, at - TimeDelta::Seconds(2));
		bwe.SetBitrates(rate, DataRate::Zero(), DataRate::PlusInfinity(), at);
	}
} // namespace

SCENARIO("Send-side estimation: loss reports", "[libwebrtc][sendside]")
{
	// Catch2 runs the scenario body again for each section, so every section gets a new estimator.
	const testTrials::ScopedFieldTrials trials("");
	SendSideBandwidthEstimation bwe;

	SECTION("reports are accumulated until 20 packets")
	{
		StartAfterStartPhase(bwe, Bps(300000), T0);
		bwe.UpdatePacketsLost(2, 10, T0);
		// Ten packets are too few to judge, so neither the loss nor the target moves yet.
		REQUIRE(Current(bwe).loss == 0);
		REQUIRE(Current(bwe).bitrate == 300000);

		bwe.UpdatePacketsLost(3, 10, T0);
		// Both reports count together: 5 lost of 20 is 5 x 256 / 20 = 64.
		REQUIRE(Current(bwe).loss == 64);
	}

	struct Case
	{
		const char* name;
		int64_t startBps;
		int lost;
		int packets;
		int64_t expectedBps;
	};

	// clang-format off
	const Case cases[] =
	{
		// 300 kbps x 1.08 + 1 kbps.
		{ "no loss ramps up",           300000,  0,  20,  325000 },
		// 1 Mbps x (512 - 64) / 512.
		{ "25 % loss cuts",             1000000, 5,  20,  875000 },
		// Fraction 13 (5 %): between the thresholds.
		{ "5 % loss holds",             1000000, 13, 256, 1000000 },
		// Fraction 5 (2 %): at the low threshold still ramps.
		{ "2 % loss ramps",             1000000, 5,  256, 1081000 },
	};
	// clang-format on

	for (const auto& c : cases)
	{
		// The loop stands outside any section and shares the pass with one, so it uses its own
		// estimator and leaves `bwe` alone.
		SendSideBandwidthEstimation fresh;

		StartAfterStartPhase(fresh, Bps(c.startBps), T0);
		fresh.UpdatePacketsLost(c.lost, c.packets, T0);

		INFO(c.name);
		REQUIRE(Current(fresh).bitrate == c.expectedBps);
	}

	SECTION("one cut per loss report")
	{
		StartAfterStartPhase(bwe, Bps(1000000), T0);
		bwe.UpdatePacketsLost(5, 20, T0);
		REQUIRE(Current(bwe).bitrate == 875000);

		bwe.UpdateEstimate(T0 + TimeDelta::Seconds(1));
		// A second has passed, but the same report may not cut twice.
		REQUIRE(Current(bwe).bitrate == 875000);

		// The next report cuts again (300 ms + RTT 0 passed).
		bwe.UpdatePacketsLost(5, 20, T0 + TimeDelta::Seconds(1));
		// The same 25 % loss takes another eighth: 875000 x 448 / 512 = 765625.
		REQUIRE(Current(bwe).bitrate == 765625);
	}

	SECTION("receiver blocks carry fraction, packets and RTT")
	{
		StartAfterStartPhase(bwe, Bps(1000000), T0);
		// (64 x 100 + 128) >> 8 = 25 lost of 100.
		bwe.UpdateReceiverBlock(64, TimeDelta::Millis(120), 100, T0);

		REQUIRE(Current(bwe).loss == 64);
		REQUIRE(Current(bwe).rtt == 120);
		REQUIRE(Current(bwe).bitrate == 875000);

		// A zero RTT is ignored, so the last real value of 120 ms stays.
		bwe.UpdateRtt(TimeDelta::Zero(), T0);
		REQUIRE(Current(bwe).rtt == 120);
	}

	SECTION("in the start phase the target jumps to the largest estimate")
	{
		bwe.SetBitrates(Bps(300000), DataRate::Zero(), DataRate::PlusInfinity(), T0);
		bwe.UpdateReceiverEstimate(T0, Bps(2000000));
		// This first report starts the start phase at T0. Lossless traffic outside that phase
		// would only ramp 300000 to 325000.
		bwe.UpdatePacketsLost(0, 20, T0);

		REQUIRE(bwe.IsInStartPhase(T0 + TimeDelta::Millis(1999)));
		REQUIRE_FALSE(bwe.IsInStartPhase(T0 + TimeDelta::Seconds(2)));
		// No delay-based estimate: the receiver estimate is the largest.
		REQUIRE(Current(bwe).bitrate == 2000000);
	}
}

SCENARIO("Send-side estimation: caps and limits", "[libwebrtc][sendside]")
{
	const testTrials::ScopedFieldTrials trials("");
	SendSideBandwidthEstimation bwe;

	SECTION("the delay-based estimate caps; 0 caps nothing")
	{
		StartAfterStartPhase(bwe, Bps(1000000), T0);
		bwe.UpdateDelayBasedEstimate(T0, Bps(500000));
		// The cap takes effect at once, without waiting for a loss report or UpdateEstimate.
		REQUIRE(Current(bwe).bitrate == 500000);

		bwe.UpdateDelayBasedEstimate(T0, DataRate::Zero());
		bwe.SetSendBitrate(Bps(800000), T0);
		REQUIRE(Current(bwe).bitrate == 800000);
	}

	SECTION("configured limits")
	{
		// The minimum never goes below 5000. A maximum of zero or either infinity falls back to 1
		// Gbps, and a maximum below the minimum is raised to it, as with 20000 against 50000.
		struct Case
		{
			DataRate min;
			DataRate max;
			int expectedMin;
			int expectedMaxClamp;
		};

		// clang-format off
		const Case cases[] =
		{
			{ Bps(1000),  Bps(0),                   5000,  1000000000 },
			{ Bps(1000),  DataRate::MinusInfinity(), 5000,  1000000000 },
			{ Bps(1000),  DataRate::PlusInfinity(),  5000,  1000000000 },
			{ Bps(50000), Bps(2000000),             50000, 2000000 },
			{ Bps(50000), Bps(20000),               50000, 50000 },
		};
		// clang-format on

		for (const auto& c : cases)
		{
			SendSideBandwidthEstimation limited;

			limited.SetMinMaxBitrate(c.min, c.max);
			REQUIRE(limited.GetMinBitrate() == c.expectedMin);
			// 2 Gbps lies above every maximum in the table and 1 bps below every minimum, so the
			// two calls show both clamps.
			limited.SetSendBitrate(Bps(2000000000), T0);
			REQUIRE(Current(limited).bitrate == c.expectedMaxClamp);
			limited.SetSendBitrate(Bps(1), T0);
			REQUIRE(Current(limited).bitrate == c.expectedMin);
		}
	}

	SECTION("a target below the minimum warns at most once per 10 s")
	{
		const testTrials::ScopedBweLogging logging(LogLevel::LOG_WARN);
		// The capture must be running before the first low target is set, or the first warning
		// would be missed.
		helpers::OutputCapture err(STDERR_FILENO);

		bwe.SetMinMaxBitrate(Bps(100000), DataRate::PlusInfinity());
		bwe.SetSendBitrate(Bps(1000), T0);
		// Exactly 10 s after the first warning is still too soon; the call one millisecond later
		// prints the second line.
		bwe.SetSendBitrate(Bps(1000), T0 + TimeDelta::Seconds(10));
		bwe.SetSendBitrate(Bps(1000), T0 + TimeDelta::Millis(10001));

		const auto text = err.Stop();
		const std::string line =
		  "webrtc::SendSideBandwidthEstimation::CapBitrateToThresholds() | Estimated available bandwidth 1 kbps is below configured min bitrate 100 kbps\n";

		REQUIRE(text == line + line);
		// Limiting the warnings does not affect the clamp: the target is raised to the minimum
		// each time.
		REQUIRE(Current(bwe).bitrate == 100000);
	}

	SECTION("a route change returns to the initial state")
	{
		StartAfterStartPhase(bwe, Bps(1000000), T0);
		bwe.UpdatePacketsLost(5, 20, T0);
		bwe.OnRouteChange();

		const auto e = Current(bwe);

		REQUIRE(e.bitrate == 5000);
		REQUIRE(e.loss == 0);
		REQUIRE(e.rtt == 0);
		// The time of the first report is forgotten too, so the start phase stays open, however
		// late, until a new report arrives.
		REQUIRE(bwe.IsInStartPhase(T0 + TimeDelta::Seconds(100)));
	}
}

SCENARIO("Send-side estimation: RTT back-off and feedback timeout", "[libwebrtc][sendside]")
{
	SECTION("RTT above the limit halves the target every 300 ms, not below 5 kbps")
	{
		const testTrials::ScopedFieldTrials trials("WebRTC-Bwe-MaxRttLimit/limit:2s/");
		SendSideBandwidthEstimation bwe;

		StartAfterStartPhase(bwe, Bps(40000), T0);
		// Before any propagation RTT nothing happens.
		bwe.UpdateEstimate(T0);
		REQUIRE(Current(bwe).bitrate == 40000);

		// 3 s is above the 2 s limit set by the trial, which arms the back-off.
		bwe.UpdatePropagationRtt(T0, TimeDelta::Seconds(3));

		SentPacket sent;

		sent.send_time = T0;
		bwe.OnSentPacket(sent);

		// The steps share one estimator, so their order matters. The target goes 40000, 20000,
		// 10000, 5000; at 299 ms the 300 ms interval has not passed, and at 900 ms the half would
		// be 2500, so the 5000 floor holds.
		struct Step
		{
			TimeDelta at;
			int expected;
		};

		// clang-format off
		const Step steps[] =
		{
			{ TimeDelta::Millis(0),    20000 },
			{ TimeDelta::Millis(299),  20000 },
			{ TimeDelta::Millis(300),  10000 },
			{ TimeDelta::Millis(600),  5000 },
			{ TimeDelta::Millis(900),  5000 },
		};
		// clang-format on

		for (const auto& step : steps)
		{
			bwe.UpdateEstimate(T0 + step.at);
			INFO("at " << step.at.ms() << " ms");
			REQUIRE(Current(bwe).bitrate == step.expected);
		}

		REQUIRE(bwe.GetEstimatedLinkCapacity() <= Bps(10000));
	}

	SECTION("feedback timeout")
	{
		// With the trial on, 20 s without a loss report cuts the target to 0.8 of its value,
		// 800000. At 20.5 s the last cut is only 500 ms old, so nothing happens; at 21.001 s it is
		// more than 1 s old and 0.8 x 800000 = 640000 follows. Without the trial the target stays
		// put.
		struct Case
		{
			const char* trials;
			int after20s;
			int after20500ms;
			int after21001ms;
		};

		for (const Case c : { Case{ "", 1000000, 1000000, 1000000 },
		                      Case{ "WebRTC-FeedbackTimeout/Enabled/", 800000, 800000, 640000 } })
		{
			// Each case installs its own trials ahead of its own estimator, so the two settings do
			// not mix.
			const testTrials::ScopedFieldTrials trials(c.trials);
			SendSideBandwidthEstimation bwe;

			StartAfterStartPhase(bwe, Bps(1000000), T0);
			// 13 % loss: holds, and records the loss feedback time.
			bwe.UpdatePacketsLost(13, 256, T0);
			REQUIRE(Current(bwe).bitrate == 1000000);

			INFO("trials '" << c.trials << "'");
			bwe.UpdateEstimate(T0 + TimeDelta::Seconds(20));
			REQUIRE(Current(bwe).bitrate == c.after20s);
			bwe.UpdateEstimate(T0 + TimeDelta::Millis(20500));
			REQUIRE(Current(bwe).bitrate == c.after20500ms);
			bwe.UpdateEstimate(T0 + TimeDelta::Millis(21001));
			REQUIRE(Current(bwe).bitrate == c.after21001ms);
		}
	}

	SECTION("loss experiment thresholds")
	{
		// The three numbers are the low loss threshold, the high loss threshold and the bitrate in
		// kbps below which loss is ignored.
		const testTrials::ScopedFieldTrials trials("WebRTC-BweLossExperiment/Enabled-0.05,0.2,100/");
		SendSideBandwidthEstimation bwe;

		// 12 / 256 = 4.7 %: below the raised low threshold, so it ramps.
		StartAfterStartPhase(bwe, Bps(1000000), T0);
		bwe.UpdatePacketsLost(12, 256, T0);
		// 1000000 x 1.08 + 1000. With the default low threshold of 2 % this loss would hold the
		// target at 1000000.
		REQUIRE(Current(bwe).bitrate == 1081000);

		// Below the 100 kbps threshold loss is ignored.
		SendSideBandwidthEstimation low;

		StartAfterStartPhase(low, Bps(50000), T0);
		low.UpdatePacketsLost(128, 256, T0);
		// Half of the packets are lost, yet the target still ramps: 50000 x 1.08 + 1000 = 55000.
		REQUIRE(Current(low).bitrate == 55000);
	}
}

SCENARIO("Send-side estimation: with the loss-based estimator", "[libwebrtc][sendside]")
{
	const testTrials::ScopedFieldTrials trials("WebRTC-Bwe-LossBasedControl/Enabled/");
	SendSideBandwidthEstimation bwe;

	// In the start phase every update resets the loss-based estimator to the
	// start rate; afterwards it ramps through it.
	StartAfterStartPhase(bwe, Bps(1000000), T0);
	bwe.UpdatePacketsLost(0, 20, T0);
	REQUIRE(Current(bwe).bitrate == 1081000);

	// Half of a report lost, 500 kbps acknowledged: the loss-based estimate
	// drops to 0.99 x 500 kbps and caps the target.
	TransportPacketsFeedback report;

	for (int i = 0; i < 10; ++i)
	{
		PacketResult result;

		result.sent_packet.send_time = T0;
		// Even packets arrive and odd ones are lost, so 5 of 10 are missing.
		result.receive_time          = i % 2 == 0 ? T0 + TimeDelta::Millis(50) : Timestamp::PlusInfinity();
		report.packet_feedbacks.push_back(result);
	}

	report.feedback_time = T0 + TimeDelta::Millis(100);
	bwe.SetAcknowledgedRate(Bps(500000), T0 + TimeDelta::Millis(100));
	bwe.IncomingPacketFeedbackVector(report);
	// The acknowledged rate and the report are handed over first, so this update can use both and
	// bring the target from 1081000 to the new cap in one step.
	bwe.UpdateEstimate(T0 + TimeDelta::Millis(100));

	REQUIRE(Current(bwe).bitrate == 495000);
}
