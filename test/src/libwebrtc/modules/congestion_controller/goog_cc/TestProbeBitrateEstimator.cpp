#define SV_CLASS "TestProbeBitrateEstimator"

#include "libwebrtc/modules/congestion_controller/goog_cc/probe_bitrate_estimator.hpp"
#include <catch2/catch_test_macros.hpp>

using namespace webrtc;

namespace
{
	constexpr int64_t BaseUs{ 1000000000 };

	PacketResult Probe(int clusterId, int64_t sendUs, int64_t receiveUs, int64_t bytes, int minProbes = 5, int minBytes = 1250)
	{
		PacketResult result;

		result.sent_packet.send_time   = Timestamp::Micros(BaseUs + sendUs);
		result.sent_packet.size        = DataSize::Bytes(bytes);
		result.sent_packet.pacing_info = PacedPacketInfo(clusterId, minProbes, minBytes);
		result.receive_time            = Timestamp::Micros(BaseUs + 50000 + receiveUs);

		return result;
	}
} // namespace

SCENARIO("Probe bitrate estimator", "[libwebrtc][probeestimator]")
{
	ProbeBitrateEstimator estimator;

	SECTION("a saturated link gives 0.95 x the receive rate, already at the fourth probe")
	{
		// Sent 2.5 ms apart, received 5 ms apart.
		REQUIRE_FALSE(estimator.HandleProbeAndEstimateBitrate(Probe(1, 0, 0, 250)));
		REQUIRE_FALSE(estimator.HandleProbeAndEstimateBitrate(Probe(1, 2500, 5000, 250)));
		REQUIRE_FALSE(estimator.HandleProbeAndEstimateBitrate(Probe(1, 5000, 10000, 250)));

		// Four probes and 1000 bytes: 750 bytes over 7.5 ms sent (800 kbps),
		// 750 bytes over 15 ms received (400 kbps).
		REQUIRE(estimator.HandleProbeAndEstimateBitrate(Probe(1, 7500, 15000, 250)) == DataRate::BitsPerSec(380000));

		// Five probes: 1000 bytes over 10 ms sent, 1000 bytes over 20 ms received.
		REQUIRE(estimator.HandleProbeAndEstimateBitrate(Probe(1, 10000, 20000, 250)) == DataRate::BitsPerSec(380000));

		REQUIRE(estimator.FetchAndResetLastEstimatedBitrate() == DataRate::BitsPerSec(380000));
		REQUIRE_FALSE(estimator.FetchAndResetLastEstimatedBitrate());
		REQUIRE(estimator.last_estimate() == DataRate::BitsPerSec(380000));
	}

	SECTION("an unsaturated link gives the smaller of the two rates")
	{
		for (int i = 0; i < 5; ++i)
		{
			estimator.HandleProbeAndEstimateBitrate(Probe(2, i * 2500, i * 2600, 250));
		}

		// Send 800 kbps, receive 769230 bps (above 0.9 x 800 kbps).
		REQUIRE(estimator.last_estimate() == DataRate::BitsPerSec(769230));
	}

	SECTION("a cluster of 5 probes / 1875 bytes needs 4 probes and 1500 bytes")
	{
		for (int i = 0; i < 3; ++i)
		{
			REQUIRE_FALSE(estimator.HandleProbeAndEstimateBitrate(Probe(3, i * 5000, i * 5000, 450, 5, 1875)));
		}

		// Four probes but only 1450 bytes.
		REQUIRE_FALSE(estimator.HandleProbeAndEstimateBitrate(Probe(3, 15000, 15000, 100, 5, 1875)));
		REQUIRE(estimator.HandleProbeAndEstimateBitrate(Probe(3, 20000, 20000, 100, 5, 1875)));
	}

	SECTION("implausible clusters give nothing")
	{
		struct Case
		{
			const char* name;
			int64_t sendStepUs;
			int64_t receiveStepUs;
		};

		// clang-format off
		const Case cases[] =
		{
			{ "received more than twice as fast",  10000,  4000 },
			{ "all sent at once",                  0,      5000 },
			{ "all received at once",              5000,   0 },
			{ "sent over more than 1 s",           260000, 5000 },
		};
		// clang-format on

		int clusterId{ 10 };

		for (const auto& c : cases)
		{
			ProbeBitrateEstimator fresh;

			for (int i = 0; i < 5; ++i)
			{
				INFO(c.name);
				REQUIRE_FALSE(fresh.HandleProbeAndEstimateBitrate(
				  Probe(clusterId, i * c.sendStepUs, i * c.receiveStepUs, 250)));
			}

			++clusterId;
		}
	}

	SECTION("refused packets and old clusters")
	{
		REQUIRE_FALSE(estimator.HandleProbeAndEstimateBitrate(Probe(PacedPacketInfo::kNotAProbe, 0, 0, 250)));
		REQUIRE_FALSE(estimator.HandleProbeAndEstimateBitrate(Probe(4, 0, 0, 250, 0, 1250)));
		REQUIRE_FALSE(estimator.HandleProbeAndEstimateBitrate(Probe(4, 2500, 5000, 250, 5, 0)));

		// Cluster 5 gets two probes, then nothing for more than 1 s: the two
		// are forgotten, so four new probes form a cluster of their own (kept,
		// the receive interval would span more than 1 s and give nothing).
		estimator.HandleProbeAndEstimateBitrate(Probe(5, 0, 0, 250));
		estimator.HandleProbeAndEstimateBitrate(Probe(5, 2500, 5000, 250));

		for (int i = 0; i < 3; ++i)
		{
			REQUIRE_FALSE(
			  estimator.HandleProbeAndEstimateBitrate(Probe(5, 1000000 + i * 2500, 1005001 + i * 5000, 250)));
		}

		REQUIRE(estimator.HandleProbeAndEstimateBitrate(Probe(5, 1007500, 1020001, 250)) == DataRate::BitsPerSec(380000));
	}
}
