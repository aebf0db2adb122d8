// Drives RtpTransportControllerSend with test doubles around it: a factory that hands it a
// recording network controller, a router that drops what is sent, and an observer that stores the
// reported rates. The fixture wires them together with a clock read from one of its members. A
// check puts the answer it wants into the fake's next update, calls Process() or an event method
// on the transport controller, and then looks at what reached the pacer, the observer or the fake.
#define SV_CLASS "TestRtpTransportControllerSend"

#include "RTC/RTP/ProbationGenerator.hpp"
#include "libwebrtc/TrialsForTest.hpp"
#include "libwebrtc/call/rtp_transport_controller_send.hpp"
#include <catch2/catch_test_macros.hpp>
#include <vector>

using namespace webrtc;

namespace
{
	// A network controller that records what it is told and answers with
	// the update the check sets.
	class FakeController : public NetworkControllerInterface
	{
	public:
		NetworkControlUpdate OnNetworkAvailability(NetworkAvailability msg) override
		{
			this->availability.push_back(msg);

			return this->next;
		}
		NetworkControlUpdate OnNetworkRouteChange(NetworkRouteChange /*msg*/) override
		{
			return this->next;
		}
		NetworkControlUpdate OnProcessInterval(ProcessInterval /*msg*/) override
		{
			++this->ticks;

			return this->next;
		}
		NetworkControlUpdate OnRemoteBitrateReport(RemoteBitrateReport /*msg*/) override
		{
			return {};
		}
		NetworkControlUpdate OnRoundTripTimeUpdate(RoundTripTimeUpdate msg) override
		{
			this->rtts.push_back(msg);

			return {};
		}
		NetworkControlUpdate OnSentPacket(SentPacket /*msg*/) override
		{
			return {};
		}
		NetworkControlUpdate OnStreamsConfig(StreamsConfig /*msg*/) override
		{
			return {};
		}
		NetworkControlUpdate OnTargetRateConstraints(TargetRateConstraints /*msg*/) override
		{
			return {};
		}
		NetworkControlUpdate OnTransportLossReport(TransportLossReport msg) override
		{
			this->losses.push_back(msg);

			return {};
		}
		NetworkControlUpdate OnTransportPacketsFeedback(TransportPacketsFeedback /*msg*/) override
		{
			return {};
		}
		NetworkControlUpdate OnNetworkStateEstimate(NetworkStateEstimate /*msg*/) override
		{
			return {};
		}

		// Stays set until a check changes it, so a target rate in it is delivered again on each
		// tick. The handlers for availability, route change and process ticks return a copy of it;
		// the others return an empty update.
		NetworkControlUpdate next;
		int ticks{ 0 };
		std::vector<NetworkAvailability> availability;
		std::vector<RoundTripTimeUpdate> rtts;
		std::vector<TransportLossReport> losses;
	};

	class FakeFactory : public NetworkControllerFactoryInterface
	{
	public:
		std::unique_ptr<NetworkControllerInterface> Create(NetworkControllerConfig config) override
		{
			this->config = config;

			auto controller  = std::make_unique<FakeController>();
			// Keeps a plain pointer for the checks while ownership goes to the caller with the
			// return. It is valid only as long as the caller keeps the object, and a second
			// Create() would replace it.
			this->controller = controller.get();

			return controller;
		}
		TimeDelta GetProcessInterval() const override
		{
			return TimeDelta::Millis(25);
		}

		FakeController* controller{ nullptr };
		NetworkControllerConfig config;
	};

	class Observer : public TargetTransferRateObserver
	{
	public:
		void OnTargetTransferRate(TargetTransferRate msg) override
		{
			this->rates.push_back(msg.target_rate.bps());
		}
		void OnStartRateUpdate(DataRate startRate) override
		{
			this->start = startRate;
		}

		std::vector<int64_t> rates;
		DataRate start;
	};

	class Router : public PacketRouter
	{
	public:
		void SendPacket(RTC::RTP::Packet* /*packet*/, const PacedPacketInfo& /*info*/) override
		{
		}
		RTC::RTP::Packet* GeneratePadding(size_t size) override
		{
			return this->generator.GetNextPacket(size);
		}

		RTC::RTP::ProbationGenerator generator;
	};

	struct Fixture
	{
		// Members are built in declaration order, so the clock value, router and factory exist
		// before the controller that receives them, and are destroyed after it. The lambda reads
		// nowMs through this, so the fixture must not be copied or moved.
		Fixture()
		  : controller(&router, nullptr, &factory, BitrateConstraints{ 30000, 600000, -1 }, [this] { return this->nowMs; })
		{
			controller.RegisterTargetTransferRateObserver(&observer);
		}

		int64_t nowMs{ 100000 };
		Router router;
		FakeFactory factory;
		Observer observer;
		RtpTransportControllerSend controller;
	};

	// The loss is the running total that an RTCP report block carries, not the loss since the
	// previous report; it is signed because duplicates can push it below zero.
	RTCPReportBlock Block(uint32_t ssrc, uint32_t highest, int32_t lost)
	{
		RTCPReportBlock block;

		block.source_ssrc                      = ssrc;
		block.extended_highest_sequence_number = highest;
		block.packets_lost                     = lost;

		return block;
	}
} // namespace

SCENARIO("Send-side transport controller: creation", "[libwebrtc][transportcontroller]")
{
	const testTrials::ScopedFieldTrials trials("");
	Fixture f;

	REQUIRE(f.observer.start == DataRate::BitsPerSec(600000));
	REQUIRE(f.factory.controller);
	// Already 1 because setting up the fixture runs one process tick; the check itself has not
	// called Process().
	REQUIRE(f.factory.controller->ticks == 1);
	REQUIRE(f.factory.config.constraints.min_data_rate == DataRate::BitsPerSec(30000));
	REQUIRE(f.factory.config.constraints.max_data_rate->IsPlusInfinity());
	REQUIRE(f.factory.config.constraints.at_time == Timestamp::Millis(100000));
	REQUIRE(f.controller.packet_sender()->pacing_bitrate_kbps() == 600);
}

SCENARIO("Send-side transport controller: receiver reports", "[libwebrtc][transportcontroller]")
{
	const testTrials::ScopedFieldTrials trials("");
	Fixture f;
	auto* fake = f.factory.controller;

	// The first block for an SSRC sets the base for later differences, and a round-trip time of 0
	// is not passed on.
	f.controller.OnReceivedRtcpReceiverReport({ Block(1, 1000, 10) }, 0, 101000);
	REQUIRE(fake->losses.empty());
	REQUIRE(fake->rtts.empty());

	f.controller.OnReceivedRtcpReceiverReport({ Block(1, 1100, 20) }, 40, 102000);
	REQUIRE(fake->losses.size() == 1);
	// The sequence number rose by 100 and the loss total from 10 to 20, so 10 were lost and 90
	// received. The interval starts at 100000, the fixture's clock, and not at 101000: a block
	// that gives no difference does not move the start.
	REQUIRE(fake->losses[0].packets_lost_delta == 10u);
	REQUIRE(fake->losses[0].packets_received_delta == 90u);
	REQUIRE(fake->losses[0].start_time == Timestamp::Millis(100000));
	REQUIRE(fake->losses[0].end_time == Timestamp::Millis(102000));
	REQUIRE(fake->rtts.size() == 1);
	REQUIRE(fake->rtts[0].round_trip_time == TimeDelta::Millis(40));

	// A cumulative loss going down (a remote reset or a lie) is not turned
	// into a huge unsigned loss count.
	f.controller.OnReceivedRtcpReceiverReport({ Block(1, 1200, 5) }, 0, 103000);
	// The total went from 20 to 5, a difference of -15, which as uint32_t would read 4294967281.
	REQUIRE(fake->losses.size() == 1);
}

SCENARIO("Send-side transport controller: updates reach the pacer and the observer", "[libwebrtc][transportcontroller]")
{
	const testTrials::ScopedFieldTrials trials("");
	Fixture f;
	auto* fake = f.factory.controller;
	auto* pacer = f.controller.packet_sender();

	// Catch2 runs the scenario from its top for each section, so every section starts with its own
	// fixture.
	SECTION("pacer configuration and congestion window")
	{
		PacerConfig pacerConfig;

		pacerConfig.data_window = DataSize::Bytes(12500);
		pacerConfig.time_window = TimeDelta::Micros(100000);
		fake->next.pacer_config = pacerConfig;
		fake->next.congestion_window = DataSize::Bytes(1000);
		f.controller.Process();

		// 12500 bytes are 100000 bits; spread over 100 ms they make 1000 kbps.
		REQUIRE(pacer->pacing_bitrate_kbps() == 1000);

		pacer->UpdateOutstandingData(1000);
		// Outstanding data equal to the window already counts as congested.
		REQUIRE(pacer->Congested());

		fake->next.congestion_window = DataSize::PlusInfinity();
		f.controller.Process();
		REQUIRE_FALSE(pacer->Congested());
	}

	SECTION("network availability and target rates")
	{
		TargetTransferRate rate;

		rate.target_rate                      = DataRate::BitsPerSec(500000);
		rate.network_estimate.round_trip_time = TimeDelta::Millis(100);
		fake->next.target_rate                = rate;
		f.controller.Process();
		f.controller.Process();
		// Reported once while nothing changes.
		REQUIRE(f.observer.rates == std::vector<int64_t>{ 500000 });

		f.controller.OnNetworkAvailability(true);
		REQUIRE(fake->availability.size() == 1);
		REQUIRE(f.observer.rates == std::vector<int64_t>{ 500000 });

		// The same value again changes nothing, not even the outstanding data.
		pacer->UpdateOutstandingData(777);
		f.controller.OnNetworkAvailability(true);
		REQUIRE(fake->availability.size() == 1);
		// The window is full only if the outstanding data is still 777; a reset to 0 by the
		// repeated call would leave the pacer uncongested.
		pacer->SetCongestionWindow(777);
		REQUIRE(pacer->Congested());
		pacer->SetCongestionWindow(-1);

		f.controller.OnNetworkAvailability(false);
		f.controller.Process();
		f.controller.Process();
		// The fake still answers 500000, but while the network is down the observer gets 0, and
		// just once for the two ticks.
		REQUIRE(f.observer.rates == std::vector<int64_t>{ 500000, 0 });

		f.controller.OnNetworkAvailability(true);
		REQUIRE(f.observer.rates == std::vector<int64_t>{ 500000, 0, 500000 });
	}

	SECTION("probe clusters go to the pacer")
	{
		ProbeClusterConfig probe;

		probe.target_data_rate  = DataRate::BitsPerSec(1800000);
		probe.id                = 5;
		fake->next.probe_cluster_configs = { probe };
		f.controller.Process();

		REQUIRE(pacer->GetPacingInfo().probe_cluster_id == 5);
		REQUIRE(pacer->GetPacingInfo().send_bitrate_bps == 1800000);
	}
}
