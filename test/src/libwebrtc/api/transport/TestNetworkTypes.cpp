// Checks the plain value types that carry congestion-control input and results. The first scenario
// pins down default values, where -1 and plus infinity stand for "not set", and the rate derived
// from a pacer's window. The second fills one feedback report with built packet results and checks
// how its selection methods split and order them by receive time.
#define SV_CLASS "TestNetworkTypes"

#include "libwebrtc/api/transport/network_types.hpp"
#include "libwebrtc/rtc_base/network/sent_packet.hpp"
#include <catch2/catch_test_macros.hpp>

using namespace webrtc;

namespace
{
	// The receive time decides how a result is classified: a finite one counts as received, plus
	// infinity as lost. Size keeps its default, zero.
	PacketResult MakeResult(Timestamp receive, int64_t sendMs, int64_t seq)
	{
		PacketResult result;

		result.receive_time                = receive;
		result.sent_packet.send_time       = Timestamp::Millis(sendMs);
		result.sent_packet.sequence_number = seq;

		return result;
	}
} // namespace

SCENARIO("Network-control types: defaults and pacing info", "[libwebrtc][networktypes]")
{
	REQUIRE(PacedPacketInfo() == PacedPacketInfo(-1, -1, -1));

	const PacedPacketInfo probe(3, 5, 1000);

	// The three-argument constructor leaves the bitrate unset.
	REQUIRE(probe.send_bitrate_bps == -1);
	REQUIRE_FALSE(probe == PacedPacketInfo());

	const rtc::SentPacket sent;

	REQUIRE(sent.packet_id == -1);
	REQUIRE(sent.send_time_ms == -1);

	const PacketResult result;

	REQUIRE(result.sent_packet.send_time.IsPlusInfinity());
	REQUIRE(result.receive_time.IsPlusInfinity());
	REQUIRE(result.sent_packet.size.IsZero());

	const NetworkControlUpdate update;

	REQUIRE_FALSE(update.congestion_window);
	REQUIRE_FALSE(update.pacer_config);
	REQUIRE_FALSE(update.target_rate);
	REQUIRE(update.probe_cluster_configs.empty());

	PacerConfig pacer;

	pacer.data_window = DataSize::Bytes(12500);
	pacer.time_window = TimeDelta::Micros(100000);
	// 12500 bytes are 100000 bits; spread over 0.1 s they give 1000000 bps.
	REQUIRE(pacer.data_rate() == DataRate::BitsPerSec(1000000));
}

SCENARIO("Network-control types: feedback selections", "[libwebrtc][networktypes]")
{
	TransportPacketsFeedback feedback;

	SECTION("all lost")
	{
		feedback.packet_feedbacks = { MakeResult(Timestamp::PlusInfinity(), 1, 1),
			                            MakeResult(Timestamp::PlusInfinity(), 2, 2) };

		REQUIRE(feedback.ReceivedWithSendInfo().empty());
		REQUIRE(feedback.SortedByReceiveTime().empty());
		REQUIRE(feedback.LostWithSendInfo().size() == 2);
		REQUIRE(feedback.PacketsWithFeedback().size() == 2);
	}

	SECTION("received packets sorted by receive time, send time, then sequence number")
	{
		feedback.packet_feedbacks = {
			MakeResult(Timestamp::Millis(20), 5, 10), MakeResult(Timestamp::Millis(10), 9, 11),
			MakeResult(Timestamp::PlusInfinity(), 1, 12), MakeResult(Timestamp::Millis(10), 9, 3),
			MakeResult(Timestamp::Millis(10), 4, 20), MakeResult(Timestamp::MinusInfinity(), 1, 13),
		};

		// The three packets received at 10 ms come first: number 20 was sent earliest, at 4 ms,
		// while 3 and 11 share send time 9 and fall back to sequence order. Number 10, received at
		// 20 ms, is last although it was sent before two of them.
		const auto sorted = feedback.SortedByReceiveTime();

		REQUIRE(sorted.size() == 4);
		REQUIRE(sorted[0].sent_packet.sequence_number == 20);
		REQUIRE(sorted[1].sent_packet.sequence_number == 3);
		REQUIRE(sorted[2].sent_packet.sequence_number == 11);
		REQUIRE(sorted[3].sent_packet.sequence_number == 10);
		// Minus infinity is neither received nor reported lost.
		REQUIRE(feedback.ReceivedWithSendInfo().size() == 4);
		// Only number 12, with plus infinity, is counted.
		REQUIRE(feedback.LostWithSendInfo().size() == 1);
	}
}
