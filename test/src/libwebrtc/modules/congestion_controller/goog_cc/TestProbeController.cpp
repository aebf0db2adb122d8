// Drives the probe controller through start-up, further probing and the later triggers, comparing
// the probe rates that each call returns. The controller sends nothing itself: its setters and
// Process hand back the clusters to send, and an empty list means no probe is due. Most later
// triggers are tested only after start-up has completed, because a controller still waiting for
// results treats a new estimate as a probing result. Time enters through the millisecond
// arguments, so the calls must be made in rising time order.
#define SV_CLASS "TestProbeController"

#include "libwebrtc/TrialsForTest.hpp"
#include "libwebrtc/modules/congestion_controller/goog_cc/probe_controller.hpp"
#include <catch2/catch_test_macros.hpp>

using namespace webrtc;

namespace
{
	constexpr int64_t NowMs{ 100000 };

	// Keeps only the target rates, in sending order, so that a whole probing decision can be
	// compared in one line.
	std::vector<int64_t> Rates(const std::vector<ProbeClusterConfig>& probes)
	{
		std::vector<int64_t> rates;

		for (const auto& probe : probes)
		{
			rates.push_back(probe.target_data_rate.bps());
		}

		return rates;
	}

	// A controller whose start-up probing ended (results too low, then the
	// 1000 ms wait) with `estimate` as the estimate.
	void CompleteStartup(ProbeController& controller, int64_t maxBps, int64_t estimate)
	{
		// With no maximum, the start rate of 300000 sets a threshold of 1260000 for further
		// probing. Callers must pass an estimate below that, or the next line starts another probe
		// and the wait begins again.
		controller.SetBitrates(100000, 300000, maxBps, NowMs);
		controller.SetEstimatedBitrate(estimate, NowMs);
		// The wait ends only when more than 1000 ms have passed, hence 1001.
		controller.Process(NowMs + 1001);
		REQUIRE(controller.state() == ProbeController::State::kProbingComplete);
	}
} // namespace

SCENARIO("Probe controller: start-up and further probing", "[libwebrtc][probecontroller]")
{
	// The controller receives a pointer, so the configuration is declared first and outlives it.
	const testTrials::MapConfig config;
	ProbeController controller(&config);

	const auto probes = controller.SetBitrates(100000, 300000, -1, NowMs);

	REQUIRE(probes.size() == 2);
	// The default start-up probes are 3 and 6 times the start rate of 300000. The -1 means that no
	// maximum is set.
	REQUIRE(Rates(probes) == std::vector<int64_t>{ 900000, 1800000 });

	for (size_t i = 0; i < probes.size(); ++i)
	{
		REQUIRE(probes[i].id == static_cast<int32_t>(i + 1));
		REQUIRE(probes[i].target_duration == TimeDelta::Millis(15));
		REQUIRE(probes[i].target_probe_count == 5);
		REQUIRE(probes[i].at_time == Timestamp::Millis(NowMs));
	}

	REQUIRE(controller.state() == ProbeController::State::kWaitingForProbingResult);
	// The threshold is 0.7 x the highest probe: 0.7 x 1800000 = 1260000.
	REQUIRE(controller.min_bitrate_to_probe_further_bps() == 1260000);

	SECTION("a result above the threshold probes further, a lower one does not")
	{
		// A result above 1260000 is followed by one probe at twice its value: 2 x 1300000.
		REQUIRE(Rates(controller.SetEstimatedBitrate(1300000, NowMs + 100)) == std::vector<int64_t>{ 2600000 });
		REQUIRE(controller.SetEstimatedBitrate(1200000, NowMs + 200).empty());
		// 1820000 is the new threshold (0.7 x 2600000).
		REQUIRE(controller.SetEstimatedBitrate(1800000, NowMs + 300).empty());

		// The wait restarted with the probe at NowMs + 100, so at NowMs + 1100 exactly 1000 ms
		// have passed and the controller is still waiting.
		REQUIRE(controller.Process(NowMs + 1100).empty());
		REQUIRE(controller.state() == ProbeController::State::kWaitingForProbingResult);
		controller.Process(NowMs + 1101);
		REQUIRE(controller.state() == ProbeController::State::kProbingComplete);
		// This would clear the 1820000 threshold, but results no longer lead to further probes
		// once probing is complete.
		REQUIRE(controller.SetEstimatedBitrate(3000000, NowMs + 1200).empty());
	}

	SECTION("without a maximum probes stop at 5 Mbps")
	{
		const auto capped = controller.SetEstimatedBitrate(4000000, NowMs + 100);

		// Twice 4000000 would be 8000000. Once a probe reaches the cap there is nothing higher to
		// try, so the state completes without the wait.
		REQUIRE(Rates(capped) == std::vector<int64_t>{ 5000000 });
		REQUIRE(controller.state() == ProbeController::State::kProbingComplete);
	}

	SECTION("the network going away ends the wait")
	{
		NetworkAvailability msg;

		msg.at_time           = Timestamp::Millis(NowMs + 10);
		msg.network_available = false;
		REQUIRE(controller.OnNetworkAvailability(msg).empty());
		REQUIRE(controller.state() == ProbeController::State::kProbingComplete);
	}

	SECTION("cluster ids keep increasing across a reset")
	{
		controller.Reset(NowMs + 10);
		REQUIRE(controller.state() == ProbeController::State::kInit);

		const auto again = controller.SetBitrates(100000, 300000, -1, NowMs + 20);

		REQUIRE(again.size() == 2);
		// Only the state returns to its beginning. The id counter goes on from 2, so results of
		// old clusters cannot be mistaken for new ones.
		REQUIRE(again[0].id == 3);
		REQUIRE(again[1].id == 4);
	}
}

SCENARIO("Probe controller: network availability before a start bitrate", "[libwebrtc][probecontroller]")
{
	const testTrials::MapConfig config;
	ProbeController controller(&config);
	NetworkAvailability msg;

	msg.at_time           = Timestamp::Millis(NowMs);
	msg.network_available = false;
	REQUIRE(controller.OnNetworkAvailability(msg).empty());
	// Not available: no start-up probing yet.
	REQUIRE(controller.SetBitrates(100000, 300000, -1, NowMs).empty());

	msg.network_available = true;
	// The rates given while the network was away were kept, so its return starts the same probes
	// from 300000.
	REQUIRE(Rates(controller.OnNetworkAvailability(msg)) == std::vector<int64_t>{ 900000, 1800000 });
}

SCENARIO("Probe controller: probing after start-up", "[libwebrtc][probecontroller]")
{
	SECTION("a raised maximum above the estimate is probed once")
	{
		const testTrials::MapConfig config;
		ProbeController controller(&config);

		CompleteStartup(controller, 1000000, 800000);

		// The estimate of 800000 is below the new maximum, so the raise from 1000000 gives a
		// single probe at the maximum itself.
		REQUIRE(Rates(controller.SetBitrates(100000, 0, 2000000, NowMs + 2000)) == std::vector<int64_t>{ 2000000 });
		REQUIRE(controller.SetBitrates(100000, 0, 2000000, NowMs + 2100).empty());
		// A lower maximum is not probed.
		REQUIRE(controller.SetBitrates(100000, 0, 1500000, NowMs + 2200).empty());
	}

	SECTION("allocation probes, capped at twice the allocation")
	{
		const testTrials::MapConfig config;
		ProbeController controller(&config);

		CompleteStartup(controller, -1, 500000);

		REQUIRE(
		  Rates(controller.OnMaxTotalAllocatedBitrate(1000000, NowMs + 2000)) ==
		  std::vector<int64_t>{ 1000000, 2000000 });
		// The same allocation again: nothing.
		REQUIRE(controller.OnMaxTotalAllocatedBitrate(1000000, NowMs + 2100).empty());

		// Capped probing: a raised maximum of 10 Mbps is probed at 2 x 1 Mbps.
		REQUIRE(
		  Rates(controller.SetBitrates(100000, 0, 10000000, NowMs + 2300)) == std::vector<int64_t>{ 2000000 });

		// Without capped probing the maximum itself is probed.
		const testTrials::MapConfig uncapped{ { "WebRTC-BweCappedProbing", "Disabled" } };
		ProbeController other(&uncapped);

		CompleteStartup(other, -1, 500000);
		// The allocation is set as in the capped case, which leaves the trial as the only
		// difference.
		other.OnMaxTotalAllocatedBitrate(1000000, NowMs + 2000);
		REQUIRE(Rates(other.SetBitrates(100000, 0, 10000000, NowMs + 2300)) == std::vector<int64_t>{ 10000000 });
	}

	SECTION("allocation probing restricted to ALR only stores the value outside ALR")
	{
		const testTrials::MapConfig config{ { "WebRTC-BweAllocProbingOnlyInAlr", "Enabled" } };
		ProbeController controller(&config);

		CompleteStartup(controller, -1, 500000);

		REQUIRE(controller.OnMaxTotalAllocatedBitrate(1000000, NowMs + 2000).empty());

		controller.SetAlrStartTimeMs(NowMs + 2050);
		// Same value as stored: still nothing; a new one probes.
		REQUIRE(controller.OnMaxTotalAllocatedBitrate(1000000, NowMs + 2100).empty());
		// Being in ALR is not enough: the value must also differ from the stored 1000000.
		REQUIRE(controller.OnMaxTotalAllocatedBitrate(1200000, NowMs + 2200).size() == 2);
	}

	SECTION("periodic ALR probing")
	{
		const testTrials::MapConfig config;
		ProbeController controller(&config);

		CompleteStartup(controller, -1, 500000);
		controller.EnablePeriodicAlrProbing(true);
		controller.SetAlrStartTimeMs(NowMs + 3000);

		REQUIRE(controller.Process(NowMs + 7999).empty());
		// The 5 s interval runs from the ALR start at NowMs + 3000, so 7999 is one millisecond
		// early. The probe is twice the estimate of 500000.
		REQUIRE(Rates(controller.Process(NowMs + 8000)) == std::vector<int64_t>{ 1000000 });
	}

	SECTION("a large drop is probed for in ALR, at most once per 5 s")
	{
		const testTrials::MapConfig config;
		ProbeController controller(&config);

		CompleteStartup(controller, -1, 1000000);
		controller.SetEstimatedBitrate(500000, NowMs + 2000);

		// Not in ALR: nothing.
		REQUIRE(controller.RequestProbe(NowMs + 2100).empty());

		controller.SetAlrStartTimeMs(NowMs + 2100);
		// The probe aims at 0.85 x the rate before the drop, 0.85 x 1000000, not at a multiple of
		// the current 500000.
		REQUIRE(Rates(controller.RequestProbe(NowMs + 2200)) == std::vector<int64_t>{ 850000 });
		REQUIRE(controller.RequestProbe(NowMs + 2300).empty());

		// Shortly after ALR ended also counts; after 5 s the drop is stale.
		controller.SetAlrStartTimeMs(std::nullopt);
		controller.SetAlrEndedTimeMs(NowMs + 6000);
		// The last probe is 5100 ms old and ALR ended 1300 ms ago, so neither blocks the request.
		// The drop at NowMs + 2000 is 5300 ms old, and that alone does.
		REQUIRE(controller.RequestProbe(NowMs + 7300).empty());
	}

	SECTION("rapid recovery probes a drop outside ALR")
	{
		const testTrials::MapConfig config{ { "WebRTC-BweRapidRecoveryExperiment", "Enabled" } };
		ProbeController controller(&config);

		CompleteStartup(controller, -1, 1000000);
		controller.SetEstimatedBitrate(500000, NowMs + 2000);
		REQUIRE(Rates(controller.RequestProbe(NowMs + 2100)) == std::vector<int64_t>{ 850000 });
	}

	SECTION("trials tune the start-up probes")
	{
		const testTrials::MapConfig config{
			{ "WebRTC-Bwe-ProbingConfiguration", "p1:2,p2:4" },
			{ "WebRTC-Bwe-InitialProbing", "p2" },
		};
		ProbeController controller(&config);

		// The second trial clears p2 and leaves p1 at 2, so only 2 x 300000 is probed.
		REQUIRE(Rates(controller.SetBitrates(100000, 300000, -1, NowMs)) == std::vector<int64_t>{ 600000 });
	}
}
