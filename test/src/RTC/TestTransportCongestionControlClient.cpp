#define SV_CLASS "TestTransportCongestionControlClient"

#include "RTC/TransportCongestionControlClient.hpp"
#include "libwebrtc/TrialsForTest.hpp"
#include "mocks/MockShared.hpp"
#include <catch2/catch_test_macros.hpp>
#include <vector>

namespace
{
	class Listener : public RTC::TransportCongestionControlClient::Listener
	{
	public:
		void OnTransportCongestionControlClientBitrates(
		  RTC::TransportCongestionControlClient* /*tccClient*/,
		  RTC::TransportCongestionControlClient::Bitrates& bitrates) override
		{
			this->events.push_back(bitrates);
		}
		void OnTransportCongestionControlClientSendRtpPacket(
		  RTC::TransportCongestionControlClient* /*tccClient*/,
		  RTC::RTP::Packet* packet,
		  const webrtc::PacedPacketInfo& pacingInfo) override
		{
			this->sentSizes.push_back(packet->GetLength());
			this->sentInfos.push_back(pacingInfo);
		}

		std::vector<RTC::TransportCongestionControlClient::Bitrates> events;
		std::vector<size_t> sentSizes;
		std::vector<webrtc::PacedPacketInfo> sentInfos;
	};

	struct Fixture
	{
		explicit Fixture(uint32_t initial = 600000u, uint32_t max = 0u, uint32_t min = 0u)
		  : shared([this] { return this->nowMs; }),
		    client(&listener, &shared, RTC::BweType::TRANSPORT_CC, initial, max, min)
		{
		}

		webrtc::TargetTransferRate Rate(int64_t bps)
		{
			webrtc::TargetTransferRate rate;

			rate.target_rate = webrtc::DataRate::BitsPerSec(bps);

			return rate;
		}

		// Advances the clock by 1 ms at a time and fires whatever timer is due.
		void Run(uint64_t ms)
		{
			for (uint64_t i = 0; i < ms; ++i)
			{
				this->nowMs += 1;

				for (uint64_t timeout = 1; timeout <= 25; ++timeout)
				{
					this->shared.FireTimers(timeout);
				}
			}
		}

		uint64_t nowMs{ 1000000 };
		mocks::MockShared shared;
		Listener listener;
		RTC::TransportCongestionControlClient client;
	};
} // namespace

SCENARIO("Congestion-control client: bitrate events", "[tccclient]")
{
	const testTrials::ScopedFieldTrials trials("");
	Fixture f;

	// The very first run only records the time.
	f.client.OnTargetTransferRate(f.Rate(100000));
	REQUIRE(f.listener.events.empty());

	f.nowMs += 10;
	f.client.OnTargetTransferRate(f.Rate(100000));
	REQUIRE(f.listener.events.size() == 1);
	REQUIRE(f.listener.events.back().availableBitrate == 100000u);

	// A target equal to the initial available bitrate is taken like any
	// other once something was emitted: it is what an estimate climbing back
	// to a cap equal to the start rate reports.
	f.client.OnTargetTransferRate(f.Rate(600000));
	REQUIRE(f.client.GetAvailableBitrate() == 600000u);
	REQUIRE(f.listener.events.size() == 2);
	REQUIRE(f.listener.events.back().availableBitrate == 600000u);

	struct Step
	{
		int64_t from;
		int64_t to;
		bool emits;
	};

	// clang-format off
	const Step steps[] =
	{
		{ 100000, 74000,  true },
		{ 100000, 76000,  false },
		{ 100000, 151000, true },
		{ 100000, 149000, false },
	};
	// clang-format on

	for (const auto& step : steps)
	{
		// Set the previous value without an event (less than 1 s, small change).
		f.client.OnTargetTransferRate(f.Rate(step.from));

		const size_t before = f.listener.events.size();

		f.nowMs += 1;
		f.client.OnTargetTransferRate(f.Rate(step.to));

		INFO(step.from << " -> " << step.to);
		REQUIRE((f.listener.events.size() == before + 1) == step.emits);
	}

	// A second later any change is reported.
	const size_t before = f.listener.events.size();

	f.nowMs += 1000;
	f.client.OnTargetTransferRate(f.Rate(101000));
	REQUIRE(f.listener.events.size() == before + 1);
}

SCENARIO("Congestion-control client: bitrate limits", "[tccclient]")
{
	const testTrials::ScopedFieldTrials trials("");

	SECTION("no desired bitrate: the initial bitrate with 0.85 of it as padding, and the 30 kbps floor")
	{
		Fixture f(600000u, 0u, 10000u);

		f.client.SetDesiredBitrate(0u, false);

		const auto& bitrates = f.client.GetBitrates();

		REQUIRE(bitrates.maxBitrate == 600000u);
		REQUIRE(bitrates.maxPaddingBitrate == 510000u);
		REQUIRE(bitrates.minBitrate == 30000u);
		REQUIRE(bitrates.startBitrate == 30000u);
	}

	SECTION("the maximum follows 1.35 x the desired trend, within 10 %")
	{
		Fixture f(300000u);

		f.client.SetDesiredBitrate(1000000u, true);
		REQUIRE(f.client.GetBitrates().maxBitrate == 1350000u);

		// A trend of 963000 gives 1300050: the current 1350000 lies within
		// 10 % of it and stays.
		f.client.SetDesiredBitrate(963000u, true);
		REQUIRE(f.client.GetBitrates().maxBitrate == 1350000u);

		// A trend of 800000 gives 1080000, outside: replaced.
		f.client.SetDesiredBitrate(800000u, true);
		REQUIRE(f.client.GetBitrates().maxBitrate == 1080000u);
		REQUIRE(f.client.GetBitrates().maxPaddingBitrate == 918000u);
	}

	SECTION("a maximum outgoing bitrate caps the maximum and the available bitrate; 0 removes it")
	{
		Fixture f(300000u);

		f.client.OnTargetTransferRate(f.Rate(900000));
		f.client.SetDesiredBitrate(1000000u, true);
		f.client.SetMaxOutgoingBitrate(500000u);

		REQUIRE(f.client.GetBitrates().maxBitrate == 500000u);
		REQUIRE(f.client.GetAvailableBitrate() == 500000u);

		f.client.SetMaxOutgoingBitrate(0u);
		REQUIRE(f.client.GetBitrates().maxBitrate == 1350000u);
	}
}

SCENARIO("Congestion-control client: packet loss from feedback", "[tccclient]")
{
	const testTrials::ScopedFieldTrials trials("");
	Fixture f;

	auto makeFeedback = [](uint16_t base) {
		auto feedback = std::make_unique<RTC::RTCP::FeedbackRtpTransportPacket>(1u, 2u);

		feedback->SetBase(base, 1000);

		// 10 statuses: 7 received, 3 lost (base+1..base+3).
		for (uint16_t i : { 0, 4, 5, 6, 7, 8, 9 })
		{
			feedback->AddPacket(static_cast<uint16_t>(base + i), 1000 + i, 1200u);
		}

		feedback->Finish();

		return feedback;
	};

	auto feedback = makeFeedback(100);

	REQUIRE(feedback->GetPacketStatusCount() == 10);

	f.client.ReceiveRtcpTransportFeedback(feedback.get());
	REQUIRE(f.client.GetPacketLoss() == 0.3);

	// Weighted: the newest counts most. 25 updates keep 24 values.
	for (int i = 0; i < 24; ++i)
	{
		f.client.ReceiveRtcpTransportFeedback(feedback.get());
	}

	REQUIRE(std::abs(f.client.GetPacketLoss() - 0.3) < 1e-12);

	// A feedback without statuses leaves the loss as it is.
	RTC::RTCP::FeedbackRtpTransportPacket empty(1u, 2u);

	f.client.ReceiveRtcpTransportFeedback(&empty);
	REQUIRE(std::abs(f.client.GetPacketLoss() - 0.3) < 1e-12);
}

SCENARIO("Congestion-control client: connection starts probing", "[tccclient]")
{
	const testTrials::ScopedFieldTrials trials("");
	Fixture f;

	// Before the connection nothing exists.
	REQUIRE(f.client.GetPacingInfo() == webrtc::PacedPacketInfo());

	f.client.TransportConnected();
	// Twice is harmless.
	f.client.TransportConnected();

	const auto info = f.client.GetPacingInfo();

	REQUIRE(info.probe_cluster_id == 1);
	REQUIRE(info.send_bitrate_bps == 1800000);

	// The pacer sends the clusters' padding through the listener.
	f.Run(200);

	REQUIRE_FALSE(f.listener.sentInfos.empty());
	REQUIRE(f.listener.sentInfos.front().probe_cluster_id == 1);

	bool sawSecond{ false };

	for (const auto& sent : f.listener.sentInfos)
	{
		if (sent.probe_cluster_id == 2)
		{
			sawSecond = true;
			REQUIRE(sent.send_bitrate_bps == 3600000);
		}
	}

	REQUIRE(sawSecond);

	// The process timer is never armed at 0 ms.
	REQUIRE(f.shared.CountActiveTimers(0) == 0u);

	f.client.TransportDisconnected();
	REQUIRE(f.client.GetBitrates().desiredBitrate == 0u);
}
