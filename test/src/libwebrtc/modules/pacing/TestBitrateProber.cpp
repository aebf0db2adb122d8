// Checks when the prober asks for the next probe, when a cluster counts as complete and how
// waiting clusters follow one another. Time is passed in as plain milliseconds, so each case
// controls it exactly. A cluster is created, becomes due at once, is started by its first
// ProbeSent and ends when both its probe count and its byte count are reached. Further scenarios
// cover a clock starting at 0 and limits taken from field trials.
#define SV_CLASS "TestBitrateProber"

#include "libwebrtc/TrialsForTest.hpp"
#include "libwebrtc/modules/pacing/bitrate_prober.hpp"
#include "testHelpers.hpp"
#include <catch2/catch_test_macros.hpp>
#include <unistd.h>

using namespace webrtc;

SCENARIO("Bitrate prober: clusters and pacing", "[libwebrtc][prober]")
{
	const testTrials::MapConfig config;
	BitrateProber prober(config);
	const int64_t nowMs{ 10000 };

	REQUIRE_FALSE(prober.IsProbing());
	REQUIRE(prober.TimeUntilNextProbe(nowMs) == -1);
	REQUIRE(prober.RecommendedMinProbeSize() == 0u);

	SECTION("a 1 Mbps cluster needs 5 probes and 1875 bytes")
	{
		prober.CreateProbeCluster(1000000, nowMs, 7);

		REQUIRE(prober.IsProbing());

		const auto info = prober.CurrentCluster();

		REQUIRE(info);
		REQUIRE(info->probe_cluster_id == 7);
		REQUIRE(info->send_bitrate_bps == 1000000);
		REQUIRE(info->probe_cluster_min_probes == 5);
		// 15 ms at 1 Mbps is 15000 bits, or 1875 bytes. The recommended size of 250 bytes is 2 ms
		// at the same rate.
		REQUIRE(info->probe_cluster_min_bytes == 1875);
		REQUIRE(prober.RecommendedMinProbeSize() == 250u);
		// Due at once.
		REQUIRE(prober.TimeUntilNextProbe(nowMs) == 0);

		// 1200 bytes at 1 Mbps take 9.6 ms: next probe 10 ms after the start.
		prober.ProbeSent(nowMs, 1200);
		REQUIRE(prober.TimeUntilNextProbe(nowMs) == 10);
		// A probe 2 or 3 ms late is still due; at 4 ms late the answer becomes -1.
		REQUIRE(prober.TimeUntilNextProbe(nowMs + 12) == 0);
		REQUIRE(prober.TimeUntilNextProbe(nowMs + 13) == 0);

		{
			const testTrials::ScopedBweLogging logging(LogLevel::LOG_WARN);
			helpers::OutputCapture err(STDERR_FILENO);
			const int late = prober.TimeUntilNextProbe(nowMs + 14);
			// The capture ends before the checks, so Catch2's own output does not go into it.
			const auto text = err.Stop();

			REQUIRE(late == -1);
			REQUIRE(text.find("probe delay too high [next_ms:10010, now_ms:10014]") != std::string::npos);
		}

		// Enough bytes but only 2 probes: the cluster stays.
		prober.ProbeSent(nowMs + 10, 1200);
		REQUIRE(prober.IsProbing());

		for (int i = 0; i < 3; ++i)
		{
			prober.ProbeSent(nowMs + 20 + i * 10, 100);
		}

		// 5 probes and 2700 bytes: done, probing suspended.
		REQUIRE_FALSE(prober.IsProbing());
		REQUIRE_FALSE(prober.CurrentCluster());
		REQUIRE(prober.TimeUntilNextProbe(nowMs + 60) == -1);
	}

	SECTION("a new cluster queues behind the one being sent")
	{
		prober.CreateProbeCluster(1000000, nowMs, 1);
		prober.ProbeSent(nowMs, 1000);
		prober.CreateProbeCluster(2000000, nowMs + 1, 2);

		REQUIRE(prober.IsProbing());
		REQUIRE(prober.CurrentCluster()->probe_cluster_id == 1);

		// Four more probes bring cluster 1 to 5 probes and 5000 bytes, past both minimums, and
		// cluster 2 moves up.
		for (int i = 0; i < 4; ++i)
		{
			prober.ProbeSent(nowMs + 10 + i, 1000);
		}

		REQUIRE(prober.CurrentCluster()->probe_cluster_id == 2);
	}

	SECTION("clusters older than 5 s are dropped when the next one is created")
	{
		prober.CreateProbeCluster(1000000, nowMs, 1);
		prober.CreateProbeCluster(1000000, nowMs + 5001, 2);

		REQUIRE(prober.CurrentCluster()->probe_cluster_id == 2);
	}

	SECTION("refused input")
	{
		// With no cluster waiting, a sent probe has nothing to count towards and changes nothing.
		prober.ProbeSent(nowMs, 1000);
		REQUIRE_FALSE(prober.IsProbing());

		prober.CreateProbeCluster(0, nowMs, 1);
		REQUIRE_FALSE(prober.IsProbing());

		prober.CreateProbeCluster(1000000, nowMs, 1);
		prober.ProbeSent(nowMs, 0);
		REQUIRE(prober.CurrentCluster());
		// The refused send did not start the cluster.
		REQUIRE(prober.TimeUntilNextProbe(nowMs + 100) == 0);

		prober.SetEnabled(false);
		prober.CreateProbeCluster(1000000, nowMs, 2);
		REQUIRE_FALSE(prober.IsProbing());
	}

	SECTION("a suspended prober resumes with a new cluster, an inactive one with a large packet")
	{
		prober.CreateProbeCluster(1000000, nowMs, 1);

		// Five probes of 400 bytes make 2000, enough to complete the cluster and suspend probing.
		for (int i = 0; i < 5; ++i)
		{
			prober.ProbeSent(nowMs + i * 3, 400);
		}

		REQUIRE_FALSE(prober.IsProbing());
		prober.OnIncomingPacket(1500);
		// Suspended, not inactive: a packet alone does not restart.
		REQUIRE_FALSE(prober.IsProbing());

		prober.CreateProbeCluster(1000000, nowMs + 100, 2);
		REQUIRE(prober.IsProbing());
	}
}

SCENARIO("Bitrate prober: a clock that starts at 0", "[libwebrtc][prober]")
{
	const testTrials::MapConfig config;
	BitrateProber prober(config);

	// A probe sent at time 0 is a started cluster, not a broken invariant.
	prober.CreateProbeCluster(1000000, 0, 1);
	REQUIRE_NOTHROW(prober.ProbeSent(0, 1200));
	REQUIRE(prober.TimeUntilNextProbe(0) == 10);
	REQUIRE_NOTHROW(prober.ProbeSent(10, 1200));
	// Pacing counts from the start of the cluster, not from the last probe: 2400 bytes at 1 Mbps
	// take 19.2 ms, so the next probe is due at 19 ms, 9 ms from now.
	REQUIRE(prober.TimeUntilNextProbe(10) == 9);
}

SCENARIO("Bitrate prober: configuration trials", "[libwebrtc][prober]")
{
	const testTrials::MapConfig config{
		{ "WebRTC-Bwe-ProbingConfiguration", "min_probe_packets_sent:3,min_probe_duration:30ms" },
		{ "WebRTC-Bwe-ProbingBehavior", "min_probe_packets_sent:4,min_probe_delta:2ms" },
	};
	BitrateProber prober(config);

	prober.CreateProbeCluster(1000000, 100, 1);

	// Both trials set the probe count and the value from ProbingBehavior, 4, wins. The 30 ms
	// duration still applies: 30 ms at 1 Mbps is 3750 bytes.
	REQUIRE(prober.CurrentCluster()->probe_cluster_min_probes == 4);
	REQUIRE(prober.CurrentCluster()->probe_cluster_min_bytes == 3750);
	REQUIRE(prober.RecommendedMinProbeSize() == 500u);
}
