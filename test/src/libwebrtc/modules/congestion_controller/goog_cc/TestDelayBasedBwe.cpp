// Feeds the delay-based bandwidth estimator with synthetic transport feedback and checks how the
// estimate and the detector state respond. A generator simulates a path whose queue grows, drains
// or stays level; its send clock, sequence numbers and queue carry over from one report to the
// next, so a fresh estimator is paired with a fresh generator. The checks bring the detector into
// the wanted state, often through a helper that feeds growing delay until a reduction happens, and
// then compare the result with a rate worked out by hand.
#define SV_CLASS "TestDelayBasedBwe"

#include "libwebrtc/TrialsForTest.hpp"
#include "libwebrtc/modules/congestion_controller/goog_cc/delay_based_bwe.hpp"
#include <catch2/catch_test_macros.hpp>

using namespace webrtc;

namespace
{
	// Packets of 1000 bytes every 10 ms; each one waits `queueMs` in a queue
	// that grows (or drains) by `growthMs` per packet. Reports carry five
	// packets and are processed when the last one arrives.
	class FeedbackGenerator
	{
	public:
		TransportPacketsFeedback Next(double growthMs, int packets = 5)
		{
			TransportPacketsFeedback feedback;

			for (int i = 0; i < packets; ++i)
			{
				PacketResult result;

				// The queue cannot go below empty, so no packet arrives sooner than 50 ms after
				// sending. With a growth of 2.0, packets sent 10 ms apart arrive 12 ms apart,
				// which is the trend the detector looks for.
				this->queueMs = std::max(0.0, this->queueMs + growthMs);
				result.sent_packet.send_time       = this->sendTime;
				result.sent_packet.size            = DataSize::Bytes(1000);
				result.sent_packet.sequence_number = this->sequence++;
				result.receive_time =
				  this->sendTime + TimeDelta::Millis(50) + TimeDelta::Micros(static_cast<int64_t>(this->queueMs * 1000));
				feedback.packet_feedbacks.push_back(result);
				// Overwritten for each packet, so the report ends up with the arrival time of the
				// last one plus the extra delay.
				feedback.feedback_time = result.receive_time + this->feedbackDelay;
				this->sendTime += TimeDelta::Millis(10);
			}

			return feedback;
		}

	public:
		// Added to the processing time of each report (the packets' own times
		// are not affected).
		TimeDelta feedbackDelay{ TimeDelta::Zero() };
		Timestamp sendTime{ Timestamp::Seconds(10) };
		int64_t sequence{ 0 };
		double queueMs{ 0.0 };
	};

	DataRate Kbps(int64_t kbps)
	{
		return DataRate::KilobitsPerSec(kbps);
	}

	// Feeds reports of a growing queue until the detector says overusing and
	// the estimate was updated (the first reduction waits until the rate
	// control allows one).
	DelayBasedBwe::Result FeedUntilOveruse(
	  DelayBasedBwe& bwe, FeedbackGenerator& gen, std::optional<DataRate> acked, bool inAlr)
	{
		// 40 reports of 5 packets build up to 400 ms of queue. Both conditions below are needed,
		// because overuse can be detected on a report where the rate control does not reduce yet.
		for (int i = 0; i < 40; ++i)
		{
			auto result = bwe.IncomingPacketFeedbackVector(gen.Next(2.0), acked, std::nullopt, std::nullopt, inAlr);

			if (bwe.DetectorState() == BandwidthUsage::kBwOverusing && result.updated)
			{
				return result;
			}
		}

		// FAIL throws, so the return below is not reached.
		FAIL("no overuse detected");

		return {};
	}
} // namespace

SCENARIO("Delay-based BWE: reports without received packets", "[libwebrtc][delaybwe]")
{
	const testTrials::MapConfig config;
	DelayBasedBwe bwe(&config, nullptr);
	TransportPacketsFeedback feedback;

	REQUIRE_FALSE(bwe.IncomingPacketFeedbackVector(feedback, Kbps(500), std::nullopt, std::nullopt, false).updated);

	PacketResult lost;

	lost.sent_packet.send_time = Timestamp::Seconds(1);
	feedback.packet_feedbacks  = { lost, lost };
	feedback.feedback_time     = Timestamp::Seconds(2);

	// The probe rate of 900 kbps is not used either, because no packet in the report was received.
	REQUIRE_FALSE(bwe.IncomingPacketFeedbackVector(feedback, Kbps(500), Kbps(900), std::nullopt, false).updated);

	std::vector<uint32_t> ssrcs;
	DataRate bitrate;

	REQUIRE_FALSE(bwe.LatestEstimate(&ssrcs, &bitrate));
	REQUIRE_FALSE(bwe.LatestEstimate(nullptr, &bitrate));
	REQUIRE_FALSE(bwe.LatestEstimate(&ssrcs, nullptr));
}

SCENARIO("Delay-based BWE: reacting to queueing delay", "[libwebrtc][delaybwe]")
{
	const testTrials::MapConfig config;
	FeedbackGenerator gen;

	SECTION("a steady path increases the estimate, a growing queue backs off from the acked rate")
	{
		DelayBasedBwe bwe(&config, nullptr);

		bwe.SetStartBitrate(Kbps(1000));

		DelayBasedBwe::Result result;

		for (int i = 0; i < 20; ++i)
		{
			result = bwe.IncomingPacketFeedbackVector(gen.Next(0.0), Kbps(800), std::nullopt, std::nullopt, false);
		}

		REQUIRE(result.updated);
		REQUIRE_FALSE(result.probe);
		REQUIRE(result.target_bitrate > Kbps(1000));
		REQUIRE(bwe.DetectorState() == BandwidthUsage::kBwNormal);

		result = FeedUntilOveruse(bwe, gen, Kbps(800), false);

		REQUIRE(result.updated);
		// This is 0.85 x the acknowledged 800 kbps, not x the estimate, which had grown past 1000
		// kbps.
		REQUIRE(result.target_bitrate == Kbps(680));
		REQUIRE_FALSE(result.backoff_in_alr);

		std::vector<uint32_t> ssrcs;
		DataRate bitrate;

		REQUIRE(bwe.LatestEstimate(&ssrcs, &bitrate));
		REQUIRE(ssrcs == std::vector<uint32_t>{ 0u });
		REQUIRE(bitrate == Kbps(680));

		// The next report comes 50 ms later: too early to reduce again.
		result = bwe.IncomingPacketFeedbackVector(gen.Next(2.0), Kbps(800), std::nullopt, std::nullopt, false);

		REQUIRE(bwe.DetectorState() == BandwidthUsage::kBwOverusing);
		REQUIRE_FALSE(result.updated);
	}

	SECTION("in ALR with the limited back-off the previous target is the reference")
	{
		struct Case
		{
			const char* alrBackoff;
			DataRate expected;
			bool backoffInAlr;
		};

		// With the trial enabled the cut is 0.85 x the previous target of 1000 kbps; in the other
		// case it is 0.85 x the acknowledged 300 kbps.
		for (const Case c : { Case{ "Enabled", Kbps(850), true }, Case{ "", Kbps(255), false } })
		{
			const testTrials::MapConfig alrConfig{ { "WebRTC-Bwe-AlrLimitedBackoff", c.alrBackoff } };
			DelayBasedBwe bwe(&alrConfig, nullptr);
			FeedbackGenerator localGen;

			bwe.SetStartBitrate(Kbps(1000));
			// One steady report records 1000 kbps (x 1.0: the first increase
			// step is held by 1.5 x 300 kbps + 10 kbps) as the previous target.
			REQUIRE(
			  bwe.IncomingPacketFeedbackVector(localGen.Next(0.0), Kbps(300), std::nullopt, std::nullopt, true)
			    .target_bitrate == Kbps(1000));

			const auto result = FeedUntilOveruse(bwe, localGen, Kbps(300), true);

			INFO("trial '" << c.alrBackoff << "'");
			REQUIRE(result.updated);
			REQUIRE(result.target_bitrate == c.expected);
			REQUIRE(result.backoff_in_alr == c.backoffInAlr);
		}
	}

	SECTION("overuse without an acked rate halves the estimate, once per initial back-off interval")
	{
		const testTrials::MapConfig intervalConfig{
			{ "WebRTC-BweAimdRateControlConfig", "initial_backoff_interval:500ms" }
		};
		DelayBasedBwe bwe(&intervalConfig, nullptr);
		std::vector<uint32_t> ssrcs;
		DataRate before;

		bwe.SetStartBitrate(Kbps(1000));

		DelayBasedBwe::Result result;

		for (int i = 0; i < 40 && !result.updated; ++i)
		{
			// An estimate exists before the first report because the start bitrate was set.
			// Reading it ahead of each report keeps the value that the halving starts from.
			REQUIRE(bwe.LatestEstimate(&ssrcs, &before));
			result = bwe.IncomingPacketFeedbackVector(
			  gen.Next(i < 30 ? 0.0 : 2.0), std::nullopt, std::nullopt, std::nullopt, false);

			if (bwe.DetectorState() != BandwidthUsage::kBwOverusing)
			{
				// Drops increases from the steady reports, so the loop ends on a reduction and not
				// on the first update.
				result = {};
			}
		}

		REQUIRE(result.updated);
		REQUIRE_FALSE(result.probe);
		REQUIRE(result.target_bitrate == before / 2);

		const DataRate halved = result.target_bitrate;
		int halvings{ 0 };

		// 10 reports 60 ms apart: one more halving once 500 ms have passed.
		for (int i = 0; i < 10; ++i)
		{
			result = bwe.IncomingPacketFeedbackVector(gen.Next(2.0), std::nullopt, std::nullopt, std::nullopt, false);

			// The loop spans about 600 ms, so one interval of 500 ms fits and a second does not.
			// The estimate ends at a quarter of what it was before the overuse.
			if (result.updated)
			{
				++halvings;
				REQUIRE(result.target_bitrate == halved / 2);
			}
		}

		REQUIRE(halvings == 1);
	}

	SECTION("a probe result wins while not overusing")
	{
		DelayBasedBwe bwe(&config, nullptr);

		bwe.SetStartBitrate(Kbps(300));

		const auto result =
		  bwe.IncomingPacketFeedbackVector(gen.Next(0.0), Kbps(300), Kbps(2000), std::nullopt, false);

		REQUIRE(result.updated);
		REQUIRE(result.probe);
		// The probe rate is taken over as it is, although the start rate and the acknowledged rate
		// are both 300 kbps.
		REQUIRE(result.target_bitrate == Kbps(2000));

		std::vector<uint32_t> ssrcs;
		DataRate bitrate;

		REQUIRE(bwe.LatestEstimate(&ssrcs, &bitrate));
		REQUIRE(bitrate == Kbps(2000));
	}

	SECTION("a pause longer than 2 s rebuilds the grouper and the detector")
	{
		struct Case
		{
			TimeDelta pause;
			BandwidthUsage stateAfter;
		};

		// Reports follow each other by 60 ms (5 packets of 10 ms, 2 ms more
		// queue each); the extra delay puts 2000 ms or 2001 ms between them.
		for (const Case c : { Case{ TimeDelta::Millis(1940), BandwidthUsage::kBwOverusing },
		                      Case{ TimeDelta::Millis(1941), BandwidthUsage::kBwNormal } })
		{
			DelayBasedBwe bwe(&config, nullptr);
			FeedbackGenerator localGen;

			bwe.SetStartBitrate(Kbps(1000));
			FeedUntilOveruse(bwe, localGen, Kbps(800), false);
			// Set after overuse is reached, so the delay affects just the report that follows. The
			// arrival times inside that report continue without a gap; it is the processing time
			// that jumps. A distance of exactly 2000 ms keeps the state, 2001 ms discards it.
			localGen.feedbackDelay = c.pause;
			bwe.IncomingPacketFeedbackVector(localGen.Next(2.0), Kbps(800), std::nullopt, std::nullopt, false);

			INFO("extra delay " << c.pause.ms());
			REQUIRE(bwe.DetectorState() == c.stateAfter);
		}
	}

	SECTION("the end of underuse is reported once, on the report where it happens")
	{
		DelayBasedBwe bwe(&config, nullptr);

		bwe.SetStartBitrate(Kbps(1000));
		// 20 reports of 5 packets drain 2 ms per packet, 200 ms in all, so the queue is empty
		// exactly when the growth switches to 0.
		gen.queueMs = 200.0;

		int flagged{ 0 };
		bool sawUnderuse{ false };

		for (int i = 0; i < 60; ++i)
		{
			const double growth   = i < 20 ? -2.0 : 0.0;
			// Taken before the report, so an underuse state is noted even if this report ends it.
			const auto before     = bwe.DetectorState();
			const auto result     = bwe.IncomingPacketFeedbackVector(gen.Next(growth), Kbps(800), std::nullopt, std::nullopt, false);
			sawUnderuse          |= before == BandwidthUsage::kBwUnderusing;

			if (result.recovered_from_overuse)
			{
				++flagged;
				REQUIRE(bwe.DetectorState() == BandwidthUsage::kBwNormal);
			}
		}

		REQUIRE(sawUnderuse);
		REQUIRE(flagged == 1);
	}
}
