// Checks the receive-side bandwidth estimate that is based on 24-bit send times, and two of its
// building blocks: the windowed rate counter and the overuse detector. In the estimator cases a
// local clock variable sets the arrival time and AbsSendTime() encodes the matching send time, so
// the two spacings can be chosen independently. Five large packets form a probe cluster whose
// result reaches the observer and LatestEstimate(). The negative cases break one probe condition
// at a time.
#define SV_CLASS "TestRemoteBitrateEstimatorAbsSendTime"

#include "libwebrtc/TrialsForTest.hpp"
#include "libwebrtc/modules/remote_bitrate_estimator/overuse_estimator.hpp"
#include "libwebrtc/modules/remote_bitrate_estimator/remote_bitrate_estimator_abs_send_time.hpp"
#include "libwebrtc/rtc_base/rate_statistics.hpp"
#include <catch2/catch_test_macros.hpp>
#include <vector>

using namespace webrtc;

namespace
{
	class Observer : public RemoteBitrateObserver
	{
	public:
		void OnRembServerAvailableBitrate(
		  const RemoteBitrateEstimator* /*estimator*/, const std::vector<uint32_t>& ssrcs, uint32_t bitrate) override
		{
			// Every reported bitrate is kept, but only the newest list of SSRCs.
			this->bitrates.push_back(bitrate);
			this->lastSsrcs = ssrcs;
		}

		std::vector<uint32_t> bitrates;
		std::vector<uint32_t> lastSsrcs;
	};

	// 24-bit abs-send-time (6.18 fixed point seconds) of a time in ms.
	uint32_t AbsSendTime(int64_t ms)
	{
		// Adding 500 rounds to the nearest unit: 5 ms is 1310.72 units and becomes 1311. The mask
		// makes the value wrap every 64 seconds, as 2^24 / 2^18 = 64.
		return static_cast<uint32_t>(((ms << 18) + 500) / 1000) & 0xFFFFFFu;
	}
} // namespace

SCENARIO("Rate statistics", "[libwebrtc][absendtime]")
{
	// The scale 8000 turns bytes per millisecond into bits per second: 1000 bytes over 1000 ms
	// give 8000.
	RateStatistics stats(1000, 8000.0f);

	stats.Update(1000, 10000);
	// A single sample gives no rate until the window has grown to 1000 ms.
	REQUIRE_FALSE(stats.Rate(10500));
	// Both ends of the window count, so 10000 to 10999 is a full 1000 ms. One millisecond later
	// the sample at 10000 is outside.
	REQUIRE(stats.Rate(10999) == 8000u);

	stats.Update(1000, 10999);
	// 2000 bytes over 1000 ms: 16 kbps.
	REQUIRE(stats.Rate(10999) == 16000u);
	// The first sample left the window.
	REQUIRE(stats.Rate(11000) == 8000u);

	stats.Reset();
	REQUIRE_FALSE(stats.IsInitialized());
	// A window must be at least 1 ms and no longer than the 1000 ms given at construction.
	REQUIRE_FALSE(stats.SetWindowSize(0, 11000));
	REQUIRE_FALSE(stats.SetWindowSize(1001, 11000));
	REQUIRE(stats.SetWindowSize(500, 11000));
}

SCENARIO("Over-use detector: adaptive threshold trial", "[libwebrtc][absendtime]")
{
	struct Case
	{
		const char* group;
		double kUp;
		double kDown;
		double overuseTimeThreshold;
	};

	// clang-format off
	const Case cases[] =
	{
		{ "",                      0.0087, 0.039, 10.0 },
		{ "Enabled-0.01,0.02",     0.01,   0.02,  10.0 },
		{ "Disabled",              0.0087, 0.039, 100.0 },
	};
	// clang-format on

	for (const auto& c : cases)
	{
		const testTrials::MapConfig config{ { "WebRTC-AdaptiveBweThreshold", c.group } };
		OveruseDetector detector(&config);

		INFO(c.group);
		REQUIRE(detector.k_up() == c.kUp);
		REQUIRE(detector.k_down() == c.kDown);
		REQUIRE(detector.overusing_time_threshold() == c.overuseTimeThreshold);

		// Without the experiment the threshold never adapts.
		for (int i = 0; i < 100; ++i)
		{
			// An offset of zero lies well below the threshold, so an adapting detector lets the
			// threshold sink from its initial 12.5.
			detector.Detect(0.0, 5.0, 100, 1000 + i * 5);
		}

		// Compares two truth values: the threshold is still 12.5 exactly in the row whose overuse
		// time is 100. An empty group leaves the adaptation on.
		REQUIRE((detector.threshold() == 12.5) == (c.overuseTimeThreshold == 100.0));
	}
}

SCENARIO("Abs-send-time estimator", "[libwebrtc][absendtime]")
{
	const testTrials::ScopedFieldTrials trials("");
	int64_t nowMs{ 500000 };
	Observer observer;
	// The clock callback holds nowMs by reference, so assigning to it moves the estimator's time.
	RemoteBitrateEstimatorAbsSendTime estimator(&observer, [&nowMs] { return nowMs; });

	SECTION("five probes 5 ms apart set the estimate from 1.92 Mbps")
	{
		for (int i = 0; i < 5; ++i)
		{
			nowMs = 500000 + i * 5;
			estimator.IncomingPacketInfo(nowMs, AbsSendTime(1000 + i * 5), 1200, 1111);
		}

		// The probe sets 1200 x 8000 / 5 = 1920000 bps; the update of the same
		// packet (a normal verdict) then adds the minimum increase of 1 kbps.
		REQUIRE_FALSE(observer.bitrates.empty());
		REQUIRE(observer.bitrates.back() == 1921000u);
		REQUIRE(observer.lastSsrcs == std::vector<uint32_t>{ 1111u });

		std::vector<uint32_t> ssrcs;
		uint32_t bitrate{ 0 };

		REQUIRE(estimator.LatestEstimate(&ssrcs, &bitrate));
		REQUIRE(bitrate == 1921000u);

		estimator.RemoveStream(1111);
		// With its only stream gone the estimator still reports success, but with rate 0 and no
		// SSRCs.
		REQUIRE(estimator.LatestEstimate(&ssrcs, &bitrate));
		REQUIRE(bitrate == 0u);
		REQUIRE(ssrcs.empty());
	}

	SECTION("200-byte packets are never probes")
	{
		for (int i = 0; i < 5; ++i)
		{
			nowMs = 500000 + i * 5;
			estimator.IncomingPacketInfo(nowMs, AbsSendTime(1000 + i * 5), 200, 1111);
		}

		std::vector<uint32_t> ssrcs;
		uint32_t bitrate{ 0 };

		REQUIRE_FALSE(estimator.LatestEstimate(&ssrcs, &bitrate));
		REQUIRE(observer.bitrates.empty());
	}

	SECTION("a send time beyond 24 bits is ignored")
	{
		// 0x1000000 is 2^24, one more than the largest 24-bit value.
		estimator.IncomingPacketInfo(nowMs, 0x1000000u, 1200, 1111);

		std::vector<uint32_t> ssrcs;
		uint32_t bitrate{ 0 };

		REQUIRE_FALSE(estimator.LatestEstimate(&ssrcs, &bitrate));

		// Nothing was recorded: five good probes still make one cluster.
		for (int i = 0; i < 5; ++i)
		{
			nowMs = 500000 + i * 5;
			estimator.IncomingPacketInfo(nowMs, AbsSendTime(1000 + i * 5), 1200, 1111);
		}

		REQUIRE(observer.bitrates.back() == 1921000u);
	}

	SECTION("a received spacing more than 2 ms above the sent one is no probe result")
	{
		for (int i = 0; i < 5; ++i)
		{
			// Packets arrive 8 ms apart but were sent 5 ms apart. The difference of 3 ms exceeds
			// the allowed 2.
			nowMs = 500000 + i * 8;
			estimator.IncomingPacketInfo(nowMs, AbsSendTime(1000 + i * 5), 1200, 1111);
		}

		std::vector<uint32_t> ssrcs;
		uint32_t bitrate{ 0 };

		REQUIRE_FALSE(estimator.LatestEstimate(&ssrcs, &bitrate));
	}
}
