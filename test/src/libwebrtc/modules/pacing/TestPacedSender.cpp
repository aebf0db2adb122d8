// Drives a pacer by hand with a fake router and a simulated microsecond clock, and checks when it
// wants to run again and what it asks the router for. Time moves only through Advance(), so each
// expected delay is exact. On a probe run the pacer requests padding, the fake router builds a
// packet of at most the requested size, and the pacer hands it back through SendPacket(), where
// its length and cluster info are recorded. The trials are set before the fixture, because the
// pacer is built with it.
#define SV_CLASS "TestPacedSender"

#include "RTC/RTP/ProbationGenerator.hpp"
#include "libwebrtc/TrialsForTest.hpp"
#include "libwebrtc/modules/pacing/paced_sender.hpp"
#include "testHelpers.hpp"
#include <catch2/catch_test_macros.hpp>
#include <unistd.h>
#include <vector>

using namespace webrtc;

namespace
{
	class FakeRouter : public PacketRouter
	{
	public:
		void SendPacket(RTC::RTP::Packet* packet, const PacedPacketInfo& clusterInfo) override
		{
			this->sent.push_back(packet->GetLength());
			this->infos.push_back(clusterInfo);
		}
		RTC::RTP::Packet* GeneratePadding(size_t targetSizeBytes) override
		{
			this->requested.push_back(targetSizeBytes);

			// The request is recorded before this check, so a test can tell a refused request from
			// one that was not made.
			if (!this->generate)
			{
				return nullptr;
			}

			return this->generator.GetNextPacket(targetSizeBytes);
		}

		RTC::RTP::ProbationGenerator generator;
		bool generate{ true };
		std::vector<size_t> requested;
		std::vector<size_t> sent;
		std::vector<PacedPacketInfo> infos;
	};

	struct Fixture
	{
		// The clock callback captures this, so a fixture must stay where it was built; a copy
		// would still read the first one's nowUs.
		explicit Fixture(const WebRtcKeyValueConfig* config = nullptr)
		  : pacer(&router, config ? config : &defaults, [this] { return this->nowUs; })
		{
		}

		void Advance(int64_t ms)
		{
			this->nowUs += ms * 1000;
		}

		testTrials::MapConfig defaults;
		int64_t nowUs{ 1000000000 };
		FakeRouter router;
		// Declared last: members are built in declaration order and destroyed in reverse, so the
		// configuration, the clock value and the router outlive the pacer that points to them.
		PacedSender pacer;
	};
} // namespace

SCENARIO("Paced sender: process interval", "[libwebrtc][pacer]")
{
	SECTION("default, paused, and from the trial")
	{
		struct Case
		{
			const char* trials;
			int64_t expected;
		};

		// clang-format off
		const Case cases[] =
		{
			{ "",                                    5 },
			{ "WebRTC-Pacer-MinPacketLimitMs/10/",   10 },
			// Never 0 ms: a timer re-armed at 0 ms would spin.
			{ "WebRTC-Pacer-MinPacketLimitMs/0/",    1 },
			{ "WebRTC-Pacer-MinPacketLimitMs/08/",   1 },
			{ "WebRTC-Pacer-MinPacketLimitMs/-5/",   1 },
		};
		// clang-format on

		for (const auto& c : cases)
		{
			const testTrials::ScopedFieldTrials trials(c.trials);
			Fixture f;

			INFO("trials '" << c.trials << "'");
			f.pacer.Process();
			REQUIRE(f.pacer.TimeUntilNextProcess() == c.expected);
			f.Advance(7);
			// After 7 ms a 10 ms interval has 3 ms left, while the shorter ones are overdue and
			// give 0, not a negative delay.
			REQUIRE(f.pacer.TimeUntilNextProcess() == std::max<int64_t>(0, c.expected - 7));
		}
	}

	SECTION("paused")
	{
		const testTrials::ScopedFieldTrials trials("");
		Fixture f;

		f.pacer.SetPacingRates(1000000, 0);
		f.pacer.CreateProbeCluster(1000000, 1);
		f.pacer.Pause();
		f.pacer.Process();
		// The pause wins over the waiting probe cluster: nothing is sent and the next run is 500
		// ms away. After Resume() the same cluster is sent.
		REQUIRE(f.pacer.TimeUntilNextProcess() == 500);
		REQUIRE(f.router.sent.empty());

		f.pacer.Resume();
		f.pacer.Process();
		REQUIRE_FALSE(f.router.sent.empty());
	}

	SECTION("a long gap between runs is logged")
	{
		const testTrials::ScopedFieldTrials trials("");
		Fixture f;

		f.Advance(2500);

		const testTrials::ScopedBweLogging logging(LogLevel::LOG_WARN);
		helpers::OutputCapture err(STDERR_FILENO);

		f.pacer.Process();

		const auto text = err.Stop();

		REQUIRE(
		  text ==
		  "webrtc::PacedSender::UpdateTimeAndGetElapsedMs() | elapsed time (2500 ms) longer than expected, limiting to 2000 ms\n");
	}
}

SCENARIO("Paced sender: probing", "[libwebrtc][pacer]")
{
	const testTrials::ScopedFieldTrials trials("");
	Fixture f;

	f.pacer.SetPacingRates(1000000, 0);

	SECTION("a probe run sends the recommended size in router-sized packets")
	{
		// 12 Mbps: 2 x 1 ms worth is 3000 bytes.
		f.pacer.CreateProbeCluster(12000000, 7);
		REQUIRE(f.pacer.GetPacingInfo().probe_cluster_id == 7);
		REQUIRE(f.pacer.TimeUntilNextProcess() == 0);

		f.pacer.Process();

		// Each request is what remains of the 3000 bytes: the generator's packets stop at 1400, so
		// 3000 - 1400 = 1600, then 1600 - 1400 = 200.
		REQUIRE(f.router.requested == std::vector<size_t>{ 3000, 1600, 200 });
		REQUIRE(f.router.sent == std::vector<size_t>{ 1400, 1400, 200 });
		REQUIRE(f.router.infos.front().probe_cluster_id == 7);
		// 3000 bytes at 12 Mbps take 2 ms.
		REQUIRE(f.pacer.TimeUntilNextProcess() == 2);
	}

	SECTION("no padding while congested")
	{
		f.pacer.CreateProbeCluster(1000000, 1);
		f.pacer.SetCongestionWindow(5000);
		// Outstanding data equal to the window already counts as congested.
		f.pacer.UpdateOutstandingData(5000);
		REQUIRE(f.pacer.Congested());

		f.pacer.Process();
		REQUIRE(f.router.requested.empty());

		// A window of -1 lifts the limit, although 5000 bytes are still outstanding.
		f.pacer.SetCongestionWindow(-1);
		REQUIRE_FALSE(f.pacer.Congested());
	}

	SECTION("a router without padding ends the run")
	{
		f.router.generate = false;
		f.pacer.CreateProbeCluster(1000000, 1);
		f.pacer.Process();

		REQUIRE(f.router.requested.size() == 1);
		REQUIRE(f.router.sent.empty());
	}

	SECTION("not probing: no padding and default pacing info")
	{
		f.pacer.Process();
		REQUIRE(f.router.requested.empty());
		REQUIRE(f.pacer.GetPacingInfo() == PacedPacketInfo());
	}
}

SCENARIO("Paced sender: rates and inserted packets", "[libwebrtc][pacer]")
{
	const testTrials::ScopedFieldTrials trials("");
	Fixture f;

	// With a window of one byte, a single counted packet is enough to report congestion, which
	// makes the counting visible.
	f.pacer.SetCongestionWindow(1);
	f.pacer.InsertPacket(1000);
	// Before any pacing rate nothing is counted.
	REQUIRE_FALSE(f.pacer.Congested());

	f.pacer.SetPacingRates(1500000, 0);
	REQUIRE(f.pacer.pacing_bitrate_kbps() == 1500);
	// A zero rate does not replace the last pacing rate.
	f.pacer.SetPacingRates(0, 0);
	REQUIRE(f.pacer.pacing_bitrate_kbps() == 1500);

	f.pacer.InsertPacket(1000);
	REQUIRE(f.pacer.Congested());

	// Probing can no longer be switched once packets were counted.
	f.pacer.SetProbingEnabled(false);
	// The cluster is still accepted, which shows that the call above had no effect.
	f.pacer.CreateProbeCluster(1000000, 1);
	REQUIRE(f.pacer.GetPacingInfo().probe_cluster_id == 1);
}
