// Runs the goog_cc network controller, created through its factory in feedback-only mode, on
// made-up timestamps counted from a fixed start. Helpers build the constraints, ticks and packet
// reports; the scenarios feed them in and read rates, probes, pacing and window from the returned
// updates, or compare captured log text. The initial configuration takes effect on the first
// process tick, so that tick normally comes before other events. A value missing from an update
// means there is nothing new to apply, and several checks rely on that.
#define SV_CLASS "TestGoogCcNetworkControl"

#include "libwebrtc/TrialsForTest.hpp"
#include "libwebrtc/modules/congestion_controller/goog_cc/goog_cc_network_control.hpp"
#include "testHelpers.hpp"
#include <catch2/catch_test_macros.hpp>
#include <unistd.h>

using namespace webrtc;

namespace
{
	constexpr Timestamp T0{ Timestamp::Seconds(1000) };

	// The factory is local and gone on return, while the controller lives on. The config is handed
	// over by address; callers declare it before the controller, so it outlives it.
	std::unique_ptr<NetworkControllerInterface> MakeController(
	  const WebRtcKeyValueConfig& config, TargetRateConstraints constraints, StreamsConfig streams = {})
	{
		GoogCcFactoryConfig factoryConfig;

		factoryConfig.feedback_only = true;

		GoogCcNetworkControllerFactory factory(std::move(factoryConfig));
		NetworkControllerConfig controllerConfig;

		REQUIRE(factory.GetProcessInterval() == TimeDelta::Millis(25));

		controllerConfig.constraints         = constraints;
		controllerConfig.stream_based_config = streams;
		controllerConfig.key_value_config    = &config;

		return factory.Create(controllerConfig);
	}

	// Rates that are not passed in keep the struct's defaults: the minimum in all cases, the
	// maximum when maxBps is absent.
	TargetRateConstraints Constraints(int64_t startBps, std::optional<int64_t> maxBps = std::nullopt)
	{
		TargetRateConstraints constraints;

		constraints.at_time       = T0;
		constraints.starting_rate = DataRate::BitsPerSec(startBps);

		if (maxBps)
		{
			constraints.max_data_rate = DataRate::BitsPerSec(*maxBps);
		}

		return constraints;
	}

	ProcessInterval Tick(Timestamp at)
	{
		ProcessInterval interval;

		interval.at_time = at;

		return interval;
	}

	// `count` packets of `bytes`, sent 10 ms apart from `firstSend`, received
	// `owdMs` later (or lost), reported at `feedbackTime`.
	TransportPacketsFeedback Report(
	  Timestamp firstSend, int count, int64_t bytes, int64_t owdMs, Timestamp feedbackTime, bool lost = false)
	{
		// Static, so the numbering goes on across calls and controllers and does not start again
		// at 0 within a run.
		static int64_t sequence{ 0 };
		TransportPacketsFeedback report;

		for (int i = 0; i < count; ++i)
		{
			PacketResult result;

			result.sent_packet.send_time       = firstSend + TimeDelta::Millis(10 * i);
			result.sent_packet.size            = DataSize::Bytes(bytes);
			result.sent_packet.sequence_number = sequence++;
			// An infinite receive time is how a lost packet is expressed; owdMs is then ignored.
			result.receive_time =
			  lost ? Timestamp::PlusInfinity() : result.sent_packet.send_time + TimeDelta::Millis(owdMs);
			report.packet_feedbacks.push_back(result);
		}

		report.feedback_time = feedbackTime;

		return report;
	}

	std::vector<int64_t> Rates(const std::vector<ProbeClusterConfig>& probes)
	{
		std::vector<int64_t> rates;

		for (const auto& probe : probes)
		{
			rates.push_back(probe.target_data_rate.bps());
		}

		return rates;
	}
} // namespace

SCENARIO("Goog CC: the first process tick applies the initial configuration", "[libwebrtc][googcc]")
{
	const testTrials::MapConfig config;
	auto controller = MakeController(config, Constraints(300000));

	const auto update = controller->OnProcessInterval(Tick(T0));

	// Initial probes at 3 and 6 times the start rate of 300 kbps.
	REQUIRE(Rates(update.probe_cluster_configs) == std::vector<int64_t>{ 900000, 1800000 });
	REQUIRE(update.target_rate);
	REQUIRE(update.target_rate->target_rate == DataRate::BitsPerSec(300000));
	REQUIRE(update.pacer_config);
	// 300 kbps x 2.5 over one second.
	REQUIRE(update.pacer_config->data_window == DataSize::Bytes(93750));
	REQUIRE(update.pacer_config->time_window == TimeDelta::Seconds(1));
	REQUIRE_FALSE(update.congestion_window);

	// Nothing changed: no new target.
	const auto again = controller->OnProcessInterval(Tick(T0 + TimeDelta::Millis(25)));

	REQUIRE_FALSE(again.target_rate);
	REQUIRE(again.probe_cluster_configs.empty());

	// A report without packets changes nothing.
	TransportPacketsFeedback empty;

	empty.feedback_time = T0 + TimeDelta::Millis(30);

	const auto none = controller->OnTransportPacketsFeedback(empty);

	REQUIRE_FALSE(none.target_rate);
	REQUIRE_FALSE(none.pacer_config);
	REQUIRE(none.probe_cluster_configs.empty());
}

SCENARIO("Goog CC: losses reach the loss-based estimate at most once per second", "[libwebrtc][googcc]")
{
	const testTrials::MapConfig config;
	auto controller = MakeController(config, Constraints(1000000));

	controller->OnProcessInterval(Tick(T0));

	// 20 packets, all lost: counted at once (the first loss update is due).
	controller->OnTransportPacketsFeedback(Report(T0, 20, 1000, 50, T0 + TimeDelta::Millis(300), true));

	auto update = controller->OnProcessInterval(Tick(T0 + TimeDelta::Millis(300)));

	REQUIRE(update.target_rate);
	REQUIRE(update.target_rate->network_estimate.loss_rate_ratio == 1.0f);

	// Received packets within the same second: counted, not reported yet.
	controller->OnTransportPacketsFeedback(Report(T0 + TimeDelta::Millis(300), 40, 1000, 50, T0 + TimeDelta::Millis(800)));
	update = controller->OnProcessInterval(Tick(T0 + TimeDelta::Millis(800)));
	// This tick is 500 ms after the first loss update, so a target, if there is one, must still
	// show the old ratio; mixing in the 40 received packets would give 20 / 60, about 0.33. The
	// extra parentheses are needed because Catch2 cannot take apart an expression with ||.
	REQUIRE((!update.target_rate || update.target_rate->network_estimate.loss_rate_ratio == 1.0f));

	// After the second: 40 received, 0 lost.
	controller->OnTransportPacketsFeedback(Report(T0 + TimeDelta::Millis(1000), 1, 1000, 50, T0 + TimeDelta::Millis(1400)));
	update = controller->OnProcessInterval(Tick(T0 + TimeDelta::Millis(1400)));
	REQUIRE(update.target_rate);
	// 1100 ms have passed since the update at 300 ms, so a new ratio is due. The 20 losses already
	// reported are not counted again.
	REQUIRE(update.target_rate->network_estimate.loss_rate_ratio == 0.0f);
}

SCENARIO("Goog CC: constraints are repaired", "[libwebrtc][googcc]")
{
	const testTrials::MapConfig config;

	SECTION("a start rate below the floor")
	{
		auto controller = MakeController(config, Constraints(1000));

		const testTrials::ScopedBweLogging logging(LogLevel::LOG_ERROR);
		// Started after the controller is built, so the text holds what this tick logs. The
		// comparison is exact: one extra line would fail it.
		helpers::OutputCapture err(STDERR_FILENO);
		const auto update = controller->OnProcessInterval(Tick(T0));
		const auto text   = err.Stop();

		REQUIRE(
		  text ==
		  "webrtc::GoogCcNetworkController::ClampConstraints() | start bitrate smaller than min bitrate [starting_rate_:1000, min_data_rate_:5000]\n");
		REQUIRE(update.target_rate->target_rate == DataRate::BitsPerSec(5000));
	}

	SECTION("a minimum allocation above the maximum raises both")
	{
		auto controller = MakeController(config, Constraints(100000, 200000));

		// Applies the 100 kbps start rate and the 200 kbps maximum first, so the captured messages
		// come from the new allocation.
		controller->OnProcessInterval(Tick(T0));

		StreamsConfig streams;

		streams.at_time                     = T0;
		streams.min_total_allocated_bitrate = DataRate::BitsPerSec(300000);

		const testTrials::ScopedBweLogging logging(LogLevel::LOG_ERROR);
		helpers::OutputCapture err(STDERR_FILENO);
		const auto update = controller->OnStreamsConfig(streams);
		const auto text   = err.Stop();

		// The order of the two lines is part of the check: the maximum is compared with the new
		// minimum of 300000 first, the start rate after it.
		REQUIRE(
		  text ==
		  "webrtc::GoogCcNetworkController::ClampConstraints() | max bitrate smaller than min bitrate [max_data_rate_:200000, min_data_rate_:300000]\n"
		  "webrtc::GoogCcNetworkController::ClampConstraints() | start bitrate smaller than min bitrate [starting_rate_:100000, min_data_rate_:300000]\n");
		REQUIRE(update.pacer_config);
		// Pacing follows the minimum allocation: 300 kbps x 2.5.
		REQUIRE(update.pacer_config->data_window == DataSize::Bytes(93750));

		const auto next = controller->OnProcessInterval(Tick(T0 + TimeDelta::Millis(25)));

		REQUIRE(next.target_rate);
		REQUIRE(next.target_rate->target_rate == DataRate::BitsPerSec(300000));
	}
}

SCENARIO("Goog CC: REMB, RTCP RTT and RTCP loss are ignored in feedback-only mode", "[libwebrtc][googcc]")
{
	const testTrials::MapConfig config;
	auto controller = MakeController(config, Constraints(1000000));

	controller->OnProcessInterval(Tick(T0));

	RemoteBitrateReport remb;

	remb.receive_time = T0;
	remb.bandwidth    = DataRate::BitsPerSec(100000);

	// A peer may send REMB at any rate: at the default level nothing is
	// logged, and with warnings on one line says so for the first REMB of a
	// controller and none for the rest.
	const auto rembLog = [&remb, &config](LogLevel level)
	{
		// A new controller per call is needed because the message is logged for the first REMB a
		// controller gets; a used one would stay silent.
		auto fresh = MakeController(config, Constraints(1000000));
		const testTrials::ScopedBweLogging logging(level);
		helpers::OutputCapture err(STDERR_FILENO);

		for (int i = 0; i < 100; ++i)
		{
			fresh->OnRemoteBitrateReport(remb);
		}

		return err.Stop();
	};

	REQUIRE(rembLog(LogLevel::LOG_ERROR).empty());
	REQUIRE(
	  rembLog(LogLevel::LOG_WARN) ==
	  "webrtc::GoogCcNetworkController::OnRemoteBitrateReport() | Received REMB for packet feedback only "
	  "GoogCC, ignoring it and any further one\n");

	controller->OnRemoteBitrateReport(remb);

	RoundTripTimeUpdate rtt;

	rtt.receive_time    = T0;
	rtt.round_trip_time = TimeDelta::Seconds(5);
	controller->OnRoundTripTimeUpdate(rtt);

	TransportLossReport loss;

	loss.receive_time       = T0;
	loss.packets_lost_delta = 100;
	controller->OnTransportLossReport(loss);

	const auto update = controller->OnProcessInterval(Tick(T0 + TimeDelta::Millis(25)));

	// The 1 Mbps from the first tick still stands. A REMB of 100 kbps, a 5 s round trip and 100
	// lost packets all speak for a lower rate, so the missing target shows that none of them was
	// applied.
	REQUIRE_FALSE(update.target_rate);
}

SCENARIO("Goog CC: congestion window", "[libwebrtc][googcc]")
{
	const testTrials::MapConfig config{ { "WebRTC-CongestionWindow", "QueueSize:0" } };

	struct Case
	{
		int64_t firstRttMs;
		int64_t firstWindow;
		int64_t secondRttMs;
		int64_t secondWindow;
	};

	// clang-format off
	const Case cases[] =
	{
		// 1 Mbps x 100 ms; then the mean of the new value and the old window.
		{ 100, 12500, 300, 12500 },
		{ 300, 37500, 100, 25000 },
		// Never below 3000 bytes.
		{ 10,  3000,  10,  3000 },
	};
	// clang-format on

	for (const auto& c : cases)
	{
		// A fresh controller per case, because earlier RTTs and the old window influence the next
		// result.
		auto controller = MakeController(config, Constraints(1000000));

		controller->OnProcessInterval(Tick(T0));

		// One packet per report: its feedback RTT is the report's maximum.
		const auto first = controller->OnTransportPacketsFeedback(
		  Report(T0, 1, 1000, c.firstRttMs / 2, T0 + TimeDelta::Millis(c.firstRttMs)));
		// The packet leaves at 500 ms and its feedback comes secondRttMs later; that difference is
		// the RTT under test, with the arrival placed halfway.
		const auto second = controller->OnTransportPacketsFeedback(Report(
		  T0 + TimeDelta::Millis(500), 1, 1000, c.secondRttMs / 2, T0 + TimeDelta::Millis(500 + c.secondRttMs)));

		INFO("first RTT " << c.firstRttMs << " ms, second " << c.secondRttMs << " ms");
		REQUIRE(first.congestion_window == DataSize::Bytes(c.firstWindow));
		// In the first case 300 ms alone would mean 37500 and a mean of 25000, but the smaller RTT
		// of 100 ms still decides: (12500 + 12500) / 2 = 12500. In the second case the mean is
		// (12500 + 37500) / 2 = 25000. In the third, 1 Mbps x 10 ms is 1250 bytes, raised to 3000.
		REQUIRE(second.congestion_window == DataSize::Bytes(c.secondWindow));
	}

	// A report of lost packets only has no RTT: no window.
	auto controller = MakeController(config, Constraints(1000000));

	controller->OnProcessInterval(Tick(T0));
	// The lost flag overrides the delay of 0, so no packet in this report has an arrival time.
	REQUIRE_FALSE(controller->OnTransportPacketsFeedback(Report(T0, 5, 1000, 0, T0 + TimeDelta::Millis(100), true))
	                .congestion_window);
}

SCENARIO("Goog CC: safe reset on route change", "[libwebrtc][googcc]")
{
	const testTrials::MapConfig config{ { "WebRTC-Bwe-SafeResetOnRouteChange", "Enabled,ack" } };
	auto controller = MakeController(config, Constraints(2000000));

	controller->OnProcessInterval(Tick(T0));

	// 51 packets of 1000 bytes received 10 ms apart: the first 500 ms window
	// closes at the 51st, 800 kbps acknowledged.
	controller->OnTransportPacketsFeedback(Report(T0, 51, 1000, 50, T0 + TimeDelta::Millis(600)));

	NetworkRouteChange change;

	change.at_time                   = T0 + TimeDelta::Seconds(1);
	change.constraints.at_time       = change.at_time;
	change.constraints.starting_rate = DataRate::BitsPerSec(2000000);

	const auto update = controller->OnNetworkRouteChange(change);

	// The probes are 3 and 6 times the acknowledged 800 kbps. Starting from the 2 Mbps that the
	// route change asks for, they would be 6 and 12 Mbps.
	REQUIRE(Rates(update.probe_cluster_configs) == std::vector<int64_t>{ 2400000, 4800000 });
	REQUIRE(update.target_rate);
	REQUIRE(update.target_rate->target_rate == DataRate::BitsPerSec(800000));
}
