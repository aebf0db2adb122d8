#define SV_CLASS "TestSimulatedLink"

// The estimators against a simulated bottleneck link, on simulated time: a
// sender paced at the current target, a link of fixed capacity whose queue
// adds delay (tail drop when it holds more than 500 ms), optional random
// loss, and a receiver that reports every packet 50 ms at a time. The
// reports feed the acknowledged-bitrate, delay-based and send-side
// estimators the way the network controller does.

#include "libwebrtc/TrialsForTest.hpp"
#include "libwebrtc/modules/congestion_controller/goog_cc/acknowledged_bitrate_estimator.hpp"
#include "libwebrtc/modules/congestion_controller/goog_cc/delay_based_bwe.hpp"
#include "libwebrtc/modules/congestion_controller/goog_cc/send_side_bandwidth_estimation.hpp"
#include <catch2/catch_test_macros.hpp>
#include <deque>
#include <random>

using namespace webrtc;

namespace
{
	constexpr int64_t PacketBytes{ 1200 };
	constexpr int64_t OneWayDelayUs{ 25000 };
	constexpr int64_t MaxQueueUs{ 500000 };
	constexpr int64_t FeedbackIntervalUs{ 50000 };
	constexpr int64_t ProcessIntervalUs{ 25000 };
	constexpr int64_t LossReportIntervalUs{ 1000000 };

	class SimulatedLink
	{
	public:
		SimulatedLink(int64_t capacityBps, double lossRatio, DataRate startRate)
		  : capacityBps(capacityBps), lossRatio(lossRatio), delayBwe(&config, nullptr), ackedBitrate(&config)
		{
			const Timestamp now = Timestamp::Micros(this->nowUs);

			this->delayBwe.SetMinBitrate(DataRate::BitsPerSec(5000));
			this->delayBwe.SetStartBitrate(startRate);
			this->sendSide.SetBitrates(startRate, DataRate::BitsPerSec(5000), DataRate::PlusInfinity(), now);
		}

		int64_t TargetBps() const
		{
			int bitrate{ 0 };
			uint8_t loss{ 0 };
			int64_t rtt{ 0 };

			this->sendSide.CurrentEstimate(&bitrate, &loss, &rtt);

			return bitrate;
		}

		// Runs for `durationMs` of simulated time; returns the average target
		// over the run and its minimum and maximum.
		struct Stats
		{
			double averageBps;
			int64_t minBps;
			int64_t maxBps;
		};

		Stats Run(int64_t durationMs)
		{
			Stats stats{ 0.0, INT64_MAX, 0 };
			const int64_t endUs = this->nowUs + durationMs * 1000;
			int64_t samples{ 0 };

			while (this->nowUs < endUs)
			{
				this->nowUs += 1000;
				SendDue();
				DeliverFeedbackDue();

				if (this->nowUs % ProcessIntervalUs == 0)
				{
					this->sendSide.UpdateEstimate(Timestamp::Micros(this->nowUs));
				}

				const int64_t target = TargetBps();

				stats.averageBps += static_cast<double>(target);
				stats.minBps = std::min(stats.minBps, target);
				stats.maxBps = std::max(stats.maxBps, target);
				++samples;
			}

			stats.averageBps /= static_cast<double>(samples);

			return stats;
		}

		// Milliseconds until the target first satisfies `predicate`, or -1.
		template<typename Predicate>
		int64_t RunUntil(int64_t limitMs, Predicate predicate)
		{
			for (int64_t ms = 0; ms < limitMs; ++ms)
			{
				Run(1);

				if (predicate(TargetBps()))
				{
					return ms + 1;
				}
			}

			return -1;
		}

	public:
		int64_t capacityBps;
		double lossRatio;

	private:
		struct InFlight
		{
			PacketResult result;
			// When the report that carries it reaches the sender.
			int64_t reportedAtUs;
		};

		void SendDue()
		{
			while (this->nextSendUs <= this->nowUs)
			{
				const int64_t sendUs = this->nextSendUs;
				PacketResult packet;

				packet.sent_packet.send_time       = Timestamp::Micros(sendUs);
				packet.sent_packet.size            = DataSize::Bytes(PacketBytes);
				packet.sent_packet.sequence_number = this->sequence++;

				// The link: FIFO at the capacity, tail drop, random loss.
				const int64_t arrivalAtLinkUs = sendUs;
				const int64_t queueUs         = std::max<int64_t>(0, this->linkFreeUs - arrivalAtLinkUs);
				const bool dropped = queueUs > MaxQueueUs || this->uniform(this->rng) < this->lossRatio;

				if (!dropped)
				{
					const int64_t serviceUs = PacketBytes * 8 * 1000000 / this->capacityBps;

					this->linkFreeUs    = std::max(this->linkFreeUs, arrivalAtLinkUs) + serviceUs;
					packet.receive_time = Timestamp::Micros(this->linkFreeUs + OneWayDelayUs);
				}

				// Reported in the first report after it arrives (or would have).
				const int64_t arrivedUs = dropped ? sendUs + OneWayDelayUs : packet.receive_time.us();
				const int64_t reportUs =
				  (arrivedUs / FeedbackIntervalUs + 1) * FeedbackIntervalUs + OneWayDelayUs;

				this->inFlight.push_back({ packet, reportUs });

				const int64_t rate = std::max<int64_t>(TargetBps(), 5000);

				this->nextSendUs += PacketBytes * 8 * 1000000 / rate;
			}
		}

		void DeliverFeedbackDue()
		{
			TransportPacketsFeedback report;

			// Reports are delivered in order; packets of one report may have
			// been sent out of the report order of others, so scan them all.
			for (auto it = this->inFlight.begin(); it != this->inFlight.end();)
			{
				if (it->reportedAtUs <= this->nowUs)
				{
					report.packet_feedbacks.push_back(it->result);
					it = this->inFlight.erase(it);
				}
				else
				{
					++it;
				}
			}

			if (report.packet_feedbacks.empty())
			{
				return;
			}

			const Timestamp now  = Timestamp::Micros(this->nowUs);
			report.feedback_time = now;

			// Round-trip time from the newest packet of the report.
			const auto& newest = report.packet_feedbacks.back();
			const TimeDelta rtt = now - newest.sent_packet.send_time;

			this->delayBwe.OnRttUpdate(rtt);
			this->sendSide.UpdateRtt(rtt, now);

			this->ackedBitrate.IncomingPacketFeedbackVector(report.SortedByReceiveTime());

			const auto acked  = this->ackedBitrate.bitrate();
			const auto result = this->delayBwe.IncomingPacketFeedbackVector(report, acked, std::nullopt, std::nullopt, false);

			this->sendSide.SetAcknowledgedRate(acked, now);

			if (result.updated)
			{
				this->sendSide.UpdateDelayBasedEstimate(now, result.target_bitrate);
			}

			this->sendSide.IncomingPacketFeedbackVector(report);

			for (const auto& packet : report.packet_feedbacks)
			{
				++this->expected;
				this->lost += packet.receive_time.IsPlusInfinity() ? 1 : 0;
			}

			if (this->nowUs - this->lastLossReportUs >= LossReportIntervalUs)
			{
				this->sendSide.UpdatePacketsLost(this->lost, this->expected, now);
				this->lost             = 0;
				this->expected         = 0;
				this->lastLossReportUs = this->nowUs;
			}
		}

	private:
		const testTrials::MapConfig config;
		DelayBasedBwe delayBwe;
		AcknowledgedBitrateEstimator ackedBitrate;
		SendSideBandwidthEstimation sendSide;
		std::mt19937 rng{ 12345u };
		std::uniform_real_distribution<double> uniform{ 0.0, 1.0 };
		std::deque<InFlight> inFlight;
		int64_t nowUs{ 1000000000 };
		int64_t nextSendUs{ 1000000000 };
		int64_t linkFreeUs{ 0 };
		int64_t sequence{ 0 };
		int lost{ 0 };
		int expected{ 0 };
		int64_t lastLossReportUs{ 1000000000 };
	};
} // namespace

SCENARIO("Simulated bottleneck link: the estimate follows the capacity", "[libwebrtc][simulatedlink]")
{
	// The registry's default text must not change the estimators' behaviour
	// here; the loss-based estimator stays off.
	const testTrials::ScopedFieldTrials trials("");

	struct Case
	{
		const char* name;
		double lossRatio;
	};

	for (const Case c : { Case{ "no random loss", 0.0 }, Case{ "1 % random loss", 0.01 } })
	{
		INFO(c.name);

		SimulatedLink link(2000000, c.lossRatio, DataRate::KilobitsPerSec(1000));

		// Settles: from 1 Mbps to 80 % of the 2 Mbps capacity within 20 s
		// (about 6 s seen). Over the 20 s after a further 10 s, the AIMD
		// saw-tooth stays between about 84 % and 103 % of the capacity with
		// an average of about 94 %; checked with some margin.
		const int64_t reachedMs = link.RunUntil(20000, [](int64_t bps) { return bps >= 1600000; });

		CAPTURE(reachedMs);
		REQUIRE(reachedMs > 0);

		link.Run(10000);

		const auto settled = link.Run(20000);

		CAPTURE(settled.averageBps, settled.minBps, settled.maxBps);
		REQUIRE(settled.averageBps >= 1700000.0);
		REQUIRE(settled.averageBps <= 2100000.0);
		REQUIRE(settled.minBps >= 1500000);
		REQUIRE(settled.maxBps <= 2200000);

		// The capacity halves: the target falls below 1.2 Mbps within 1 s
		// (250 to 550 ms seen) and settles near 1 Mbps (about 92 % on
		// average, 82 % to 104 %).
		link.capacityBps = 1000000;

		const int64_t backoffMs = link.RunUntil(1000, [](int64_t bps) { return bps <= 1200000; });

		CAPTURE(backoffMs);
		REQUIRE(backoffMs > 0);

		link.Run(10000);

		const auto halved = link.Run(20000);

		CAPTURE(halved.averageBps, halved.minBps, halved.maxBps);
		REQUIRE(halved.averageBps >= 850000.0);
		REQUIRE(halved.averageBps <= 1050000.0);
		REQUIRE(halved.minBps >= 750000);
		REQUIRE(halved.maxBps <= 1100000);

		// The capacity comes back: the target recovers to 80 % of it within
		// 20 s (12 to 15 s seen: the known capacity is dropped once the
		// throughput exceeds it, and the increase turns multiplicative).
		link.capacityBps = 2000000;

		const int64_t recoveredMs = link.RunUntil(20000, [](int64_t bps) { return bps >= 1600000; });

		CAPTURE(recoveredMs);
		REQUIRE(recoveredMs > 0);
	}
}
