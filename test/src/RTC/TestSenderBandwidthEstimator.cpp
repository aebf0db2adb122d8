// Feeds made-up send records and matching transport feedback to a bandwidth estimator and checks
// the bitrate it then reports. SendBatch plays both ends: it registers packets with the estimator
// and builds the feedback that describes their arrival, which the test hands back to the same
// estimator. Results are read in two ways, from the getter and from the events the listener
// collects. One listener serves the whole scenario, so its events pile up across estimators.
#define SV_CLASS "TestSenderBandwidthEstimator"

#include "RTC/SenderBandwidthEstimator.hpp"
#include "mocks/MockShared.hpp"
#include <catch2/catch_test_macros.hpp>
#include <memory>
#include <vector>

namespace
{
	class Listener : public RTC::SenderBandwidthEstimator::Listener
	{
	public:
		void OnSenderBandwidthEstimatorAvailableBitrate(
		  RTC::SenderBandwidthEstimator* /*senderBwe*/, uint32_t availableBitrate, uint32_t previousAvailableBitrate) override
		{
			this->events.emplace_back(availableBitrate, previousAvailableBitrate);
		}

		// New bitrate first, previous one second, in the order of the calls.
		std::vector<std::pair<uint32_t, uint32_t>> events;
	};

	// 20 packets of 1000 bytes sent over 100 ms from `firstSentMs` and
	// received over `recvSpanMs`; returns the feedback.
	std::unique_ptr<RTC::RTCP::FeedbackRtpTransportPacket> SendBatch(
	  RTC::SenderBandwidthEstimator& bwe, uint16_t firstSeq, uint64_t firstSentMs, uint64_t recvSpanMs, bool probation = false, int count = 20)
	{
		auto feedback = std::make_unique<RTC::RTCP::FeedbackRtpTransportPacket>(1u, 2u);

		for (int i = 0; i < count; ++i)
		{
			RTC::SenderBandwidthEstimator::SentInfo info;

			info.wideSeq     = static_cast<uint16_t>(firstSeq + i);
			info.size        = 1000u;
			info.isProbation = probation;
			// Integer steps that put the last packet exactly 100 ms after the first: with 20
			// packets, i = 1 gives 5 and i = 19 gives 100. With a single packet the divisor falls
			// back to 1 instead of 0.
			info.sentAtMs    = firstSentMs + static_cast<uint64_t>(i) * 100u / (count - 1 > 0 ? count - 1 : 1);
			info.sendingAtMs = info.sentAtMs;
			bwe.RtpPacketSent(info);

			// The receive times start at 50000 whatever firstSentMs is, so the two clocks share no
			// origin and just the spans can be compared.
			const uint64_t recvMs = 50000u + static_cast<uint64_t>(i) * recvSpanMs / (count - 1 > 0 ? count - 1 : 1);

			if (i == 0)
			{
				feedback->SetBase(info.wideSeq, recvMs);
			}

			feedback->AddPacket(info.wideSeq, recvMs, 1500u);
		}

		feedback->Finish();

		return feedback;
	}
} // namespace

SCENARIO("Sender bandwidth estimator", "[senderbwe]")
{
	uint64_t nowMs{ 100000 };
	mocks::MockShared shared([&nowMs] { return nowMs; });
	Listener listener;

	struct Case
	{
		const char* name;
		uint32_t initial;
		uint64_t recvSpanMs;
		uint32_t expected;
	};

	// clang-format off
	const Case cases[] =
	{
		// Send and receive 200 bytes/ms: 1600000 bps, ratio 1: only raises.
		{ "ratio 1 raises",           1000000, 100, 1600000 },
		{ "ratio 1 keeps a higher",   2000000, 100, 2000000 },
		// Received over 160 ms: 125 bytes/ms, 1000000 bps, ratio 0.625: only lowers.
		{ "ratio 0.625 lowers",       2000000, 160, 1000000 },
		{ "ratio 0.625 never raises", 500000,  160, 500000 },
	};
	// clang-format on

	for (const auto& c : cases)
	{
		RTC::SenderBandwidthEstimator bwe(&listener, &shared, c.initial);

		bwe.TransportConnected();

		const auto feedback = SendBatch(bwe, 100, 99000, c.recvSpanMs);

		bwe.ReceiveRtcpTransportFeedback(feedback.get());

		INFO(c.name);
		REQUIRE(bwe.GetAvailableBitrate() == c.expected);
		// An event is expected even when the bitrate stays: the second row wants 2000000 for both
		// values.
		REQUIRE(listener.events.back() == std::make_pair(c.expected, c.initial));
	}

	SECTION("a single probation packet does not estimate; unknown packets are ignored")
	{
		RTC::SenderBandwidthEstimator bwe(&listener, &shared, 1000000);

		bwe.TransportConnected();
		// Forgets the events of the table rows above, so that the checks for an empty list speak
		// of the feedbacks below.
		listener.events.clear();

		auto single = SendBatch(bwe, 500, 99000, 100, true, 1);

		bwe.ReceiveRtcpTransportFeedback(single.get());
		REQUIRE(listener.events.empty());

		// A feedback for numbers never sent.
		RTC::RTCP::FeedbackRtpTransportPacket unknown(1u, 2u);

		unknown.SetBase(30000, 50000);

		for (uint16_t seq = 30000; seq < 30030; ++seq)
		{
			unknown.AddPacket(seq, 50000 + seq - 30000, 1500u);
		}

		unknown.Finish();
		bwe.ReceiveRtcpTransportFeedback(&unknown);
		REQUIRE(listener.events.empty());
		REQUIRE(bwe.GetAvailableBitrate() == 1000000u);

		bwe.TransportDisconnected();
		REQUIRE(bwe.GetAvailableBitrate() == 0u);
	}
}
