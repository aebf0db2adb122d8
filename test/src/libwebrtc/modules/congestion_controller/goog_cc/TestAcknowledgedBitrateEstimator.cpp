#define SV_CLASS "TestAcknowledgedBitrateEstimator"

#include "libwebrtc/TrialsForTest.hpp"
#include "libwebrtc/modules/congestion_controller/goog_cc/acknowledged_bitrate_estimator.hpp"
#include "libwebrtc/modules/congestion_controller/goog_cc/bitrate_estimator.hpp"
#include <catch2/catch_test_macros.hpp>
#include <cmath>

using namespace webrtc;

namespace
{
	// Acknowledges `bytes` every 10 ms from `fromMs` (inclusive) to `toMs`
	// (exclusive).
	void Ack(BitrateEstimator& estimator, int64_t fromMs, int64_t toMs, int64_t bytes, bool inAlr = false)
	{
		for (int64_t t = fromMs; t < toMs; t += 10)
		{
			estimator.Update(Timestamp::Millis(t), DataSize::Bytes(bytes), inAlr);
		}
	}

	class SpyBitrateEstimator : public BitrateEstimator
	{
	public:
		using BitrateEstimator::BitrateEstimator;

		void Update(Timestamp atTime, DataSize amount, bool inAlr) override
		{
			this->amounts.push_back(amount.bytes());
			this->alr.push_back(inAlr);
			this->times.push_back(atTime);
		}
		void ExpectFastRateChange() override
		{
			++this->fastChanges;
		}

		std::vector<int64_t> amounts;
		std::vector<bool> alr;
		std::vector<Timestamp> times;
		int fastChanges{ 0 };
	};
} // namespace

SCENARIO("Bitrate estimator: windows and Bayesian update", "[libwebrtc][ackedbitrate]")
{
	const testTrials::MapConfig config;
	BitrateEstimator estimator(&config);

	SECTION("no estimate before a full initial window; the window average is available")
	{
		Ack(estimator, 0, 210, 1000);

		REQUIRE_FALSE(estimator.bitrate());
		// 21000 bytes over 200 ms, minus the last ack that opened nothing.
		REQUIRE(estimator.PeekRate() == DataRate::BitsPerSec(21000 * 8000 / 200));
	}

	SECTION("a sample equal to the estimate keeps it; twice the estimate moves it to about 1.35 times")
	{
		Ack(estimator, 0, 500, 1000);
		REQUIRE_FALSE(estimator.bitrate());

		// The ack at 500 ms closes the first window: 50 packets, 800 kbps.
		Ack(estimator, 500, 510, 1000);
		REQUIRE(estimator.bitrate() == DataRate::KilobitsPerSec(800));

		// The ack at 650 ms closes a 150 ms window of 15 packets: 800 kbps.
		Ack(estimator, 510, 660, 1000);
		REQUIRE(estimator.bitrate() == DataRate::KilobitsPerSec(800));

		// Variance now 0, so 0 + 5 predicted against 100: a smaller move than
		// from the initial variance of 50, shown next.
		BitrateEstimator fresh(&config);

		Ack(fresh, 0, 500, 1000);
		Ack(fresh, 500, 660, 2000);

		const double expectedKbps = (100.0 * 800.0 + 55.0 * 1600.0) / 155.0;

		REQUIRE(std::abs(fresh.bitrate()->kbps_double() - expectedKbps) < 0.01);
	}

	SECTION("a gap longer than the window drops the bytes gathered so far")
	{
		Ack(estimator, 0, 100, 1000);
		// 700 ms later: the 10 packets are dropped and of the 790 ms covered,
		// 790 % 500 = 290 ms remain.
		estimator.Update(Timestamp::Millis(790), DataSize::Bytes(500), false);

		REQUIRE(estimator.PeekRate() == DataSize::Bytes(500) / TimeDelta::Millis(290));
	}

	SECTION("time going backwards restarts the window")
	{
		Ack(estimator, 1000, 1300, 1000);
		estimator.Update(Timestamp::Millis(500), DataSize::Bytes(1000), false);

		REQUIRE_FALSE(estimator.PeekRate());

		Ack(estimator, 510, 1010, 1000);

		REQUIRE(estimator.bitrate() == DataRate::KilobitsPerSec(800));
	}

	SECTION("the floor bounds the estimate and out-of-range windows are refused")
	{
		const testTrials::MapConfig floorConfig{
			{ "WebRTC-BweThroughputWindowConfig", "floor:1000kbps,initial_window_ms:100,window_ms:1001" }
		};
		BitrateEstimator floored(&floorConfig);

		Ack(floored, 0, 510, 1000);
		// The first sample is taken as it is (800 kbps, after the default
		// 500 ms window); later ones are raised to the floor.
		REQUIRE(floored.bitrate() == DataRate::KilobitsPerSec(800));
		Ack(floored, 510, 2010, 100);
		REQUIRE(floored.bitrate() == DataRate::KilobitsPerSec(1000));
	}

	SECTION("expecting a fast change widens the variance")
	{
		BitrateEstimator fast(&config);

		Ack(estimator, 0, 510, 1000);
		Ack(fast, 0, 510, 1000);
		fast.ExpectFastRateChange();
		Ack(estimator, 510, 660, 2000);
		Ack(fast, 510, 660, 2000);

		REQUIRE(estimator.bitrate() > DataRate::KilobitsPerSec(800));

		REQUIRE(fast.bitrate() > estimator.bitrate());
	}
}

SCENARIO("Acknowledged bitrate estimator", "[libwebrtc][ackedbitrate]")
{
	const testTrials::MapConfig config;
	auto spyOwner = std::make_unique<SpyBitrateEstimator>(&config);
	auto* spy     = spyOwner.get();
	AcknowledgedBitrateEstimator estimator(&config, std::move(spyOwner));

	std::vector<PacketResult> packets;

	for (int i = 0; i < 4; ++i)
	{
		PacketResult packet;

		packet.sent_packet.send_time          = Timestamp::Millis(100 + i * 10);
		packet.sent_packet.size               = DataSize::Bytes(1000);
		packet.sent_packet.prior_unacked_data = DataSize::Bytes(i == 0 ? 300 : 0);
		packet.receive_time                   = Timestamp::Millis(150 + i * 10);
		packets.push_back(packet);
	}

	estimator.SetAlr(true);
	estimator.SetAlrEndedTime(Timestamp::Millis(115));
	estimator.IncomingPacketFeedbackVector(packets);

	// Size plus prior unacknowledged data, at the receive time, with the ALR flag.
	REQUIRE(spy->amounts == std::vector<int64_t>{ 1300, 1000, 1000, 1000 });
	REQUIRE(spy->times.front() == Timestamp::Millis(150));
	REQUIRE(spy->alr.front());
	// Only the first packet sent after the ALR end widens the variance, once.
	REQUIRE(spy->fastChanges == 1);

	estimator.IncomingPacketFeedbackVector(packets);
	REQUIRE(spy->fastChanges == 1);
}
