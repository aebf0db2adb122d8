// Checks how sent packets are matched with transport feedback, from sequence-number unwrapping up
// to whole reports. Packets are first registered and then marked as sent, which puts them in
// flight; a feedback then turns them into results with receive times, or into losses. Feedback is
// either built through the RTCP class or, for an extreme status count, assembled byte by byte and
// parsed. Field trials are set before the adapter is constructed, and the scoped object outlives
// it.
#define SV_CLASS "TestTransportFeedbackAdapter"

#include "RTC/RTCP/FeedbackRtpTransport.hpp"
#include "libwebrtc/TrialsForTest.hpp"
#include "libwebrtc/modules/congestion_controller/rtp/transport_feedback_adapter.hpp"
#include <catch2/catch_test_macros.hpp>
#include <memory>

using namespace webrtc;

namespace
{
	// Registration has to come first, because a sent notification for an unregistered number
	// yields nothing. Overhead is 0 here, so each packet adds exactly `length` bytes to the data
	// in flight.
	void RegisterAndSend(TransportFeedbackAdapter& adapter, uint16_t seq, int64_t sendMs, size_t length = 1000)
	{
		RtpPacketSendInfo info;

		info.transport_sequence_number = seq;
		info.length                    = length;
		adapter.AddPacket(info, 0u, Timestamp::Millis(sendMs));
		adapter.ProcessSentPacket(rtc::SentPacket(seq, sendMs));
	}

	// A feedback with base `base` and one received status per `received`
	// entry (sequence number, arrival in ms).
	std::unique_ptr<RTC::RTCP::FeedbackRtpTransportPacket> Feedback(
	  uint16_t base, int64_t referenceMs, const std::vector<std::pair<uint16_t, int64_t>>& received)
	{
		auto feedback = std::make_unique<RTC::RTCP::FeedbackRtpTransportPacket>(1111u, 2222u);

		// The base is set before any status is added and Finish() closes the packet after the last
		// one. Numbers skipped between two entries become "not received": entries 10 and 13 also
		// announce 11 and 12.
		feedback->SetBase(base, referenceMs);

		for (const auto& [seq, arrivalMs] : received)
		{
			REQUIRE(
			  feedback->AddPacket(seq, arrivalMs, 1200u) ==
			  RTC::RTCP::FeedbackRtpTransportPacket::AddPacketResult::SUCCESS);
		}

		feedback->Finish();

		return feedback;
	}

	void Put16(std::vector<uint8_t>& bytes, uint16_t value)
	{
		// High byte first, the network byte order that RTCP fields use.
		bytes.push_back(static_cast<uint8_t>(value >> 8));
		bytes.push_back(static_cast<uint8_t>(value));
	}
} // namespace

SCENARIO("Sequence-number unwrapper", "[libwebrtc][feedbackadapter]")
{
	struct Case
	{
		uint16_t previous;
		uint16_t next;
		int64_t expected;
	};

	// clang-format off
	const Case cases[] =
	{
		{ 65535, 0,     65536 },
		{ 0,     65535, 65535 },  // never below 0
		{ 100,   32868, 32868 },  // half the range ahead and larger: newer
	};
	// clang-format on

	for (const auto& c : cases)
	{
		SequenceNumberUnwrapper unwrapper;

		// The first value is taken as it is and becomes the reference for the next one. With 65535
		// as reference, 0 is one step ahead and gives 65536.
		REQUIRE(unwrapper.Unwrap(c.previous) == c.previous);
		// The peek runs before the updating call, and both must agree on the result.
		REQUIRE(unwrapper.UnwrapWithoutUpdate(c.next) == c.expected);
		REQUIRE(unwrapper.Unwrap(c.next) == c.expected);
	}

	SequenceNumberUnwrapper unwrapper;

	unwrapper.Unwrap(60000);
	// Going from 60000 to 4464 is 10000 steps forward across the wrap: 4464 + 65536 = 70000. From
	// there 40000 is nearer backwards (30000 steps) than forwards (35536), so it unwraps to 40000
	// and not to 105536.
	REQUIRE(unwrapper.Unwrap(4464) == 70000);
	REQUIRE(unwrapper.Unwrap(40000) == 40000);
	// Exactly half behind and smaller: older.
	REQUIRE(unwrapper.Unwrap(7232) == 7232);
}

SCENARIO("Transport feedback adapter: sent packets", "[libwebrtc][feedbackadapter]")
{
	for (const bool allowDuplicates : { false, true })
	{
		const testTrials::ScopedFieldTrials trials(
		  allowDuplicates ? "WebRTC-TransportFeedbackAdapter-AllowDuplicates/Enabled/" : "");
		TransportFeedbackAdapter adapter;
		RtpPacketSendInfo info;

		info.transport_sequence_number = 5;
		info.length                    = 1000;
		// The 40 bytes of overhead count towards the size: 1000 + 40 = 1040.
		adapter.AddPacket(info, 40u, Timestamp::Millis(100));

		const auto first = adapter.ProcessSentPacket(rtc::SentPacket(5, 101));

		REQUIRE(first);
		REQUIRE(first->size == DataSize::Bytes(1040));
		REQUIRE(first->send_time == Timestamp::Millis(101));
		REQUIRE(first->sequence_number == 5);
		REQUIRE(first->data_in_flight == DataSize::Bytes(1040));

		const auto second = adapter.ProcessSentPacket(rtc::SentPacket(5, 102));

		INFO("allow duplicates " << allowDuplicates);
		// The trial decides only whether a repeated notification is answered; the bytes in flight
		// stay at 1040 either way.
		REQUIRE(second.has_value() == allowDuplicates);
		// Counted in flight once.
		REQUIRE(adapter.GetOutstandingData() == DataSize::Bytes(1040));

		// Unknown packets give nothing.
		REQUIRE_FALSE(adapter.ProcessSentPacket(rtc::SentPacket(6, 103)));
	}
}

SCENARIO("Transport feedback adapter: feedback", "[libwebrtc][feedbackadapter]")
{
	const testTrials::ScopedFieldTrials trials("");
	TransportFeedbackAdapter adapter;

	for (uint16_t seq = 10; seq <= 13; ++seq)
	{
		// Send times are 1011 ms minus one up to 1013 ms, one per packet, so a result can be
		// traced back to its own packet.
		RegisterAndSend(adapter, seq, 1000 + seq);
	}

	REQUIRE(adapter.GetOutstandingData() == DataSize::Bytes(4000));

	SECTION("received and lost statuses")
	{
		// The reference time of 6400 ms is 100 units of 64 ms. Arrivals at 6410 and 6425 therefore
		// lie 10 and 25 ms after it.
		const auto feedback = Feedback(10, 6400, { { 10, 6410 }, { 13, 6425 } });
		const auto msg      = adapter.ProcessTransportFeedback(*feedback, Timestamp::Millis(50000));

		REQUIRE(msg);
		REQUIRE(msg->packet_feedbacks.size() == 4);
		REQUIRE(msg->sendless_arrival_times.empty());
		REQUIRE(msg->feedback_time == Timestamp::Millis(50000));
		// This is the amount before the feedback was applied, while data_in_flight is the amount
		// after it.
		REQUIRE(msg->prior_in_flight == DataSize::Bytes(4000));
		// Everything up to 13 is acknowledged.
		REQUIRE(msg->data_in_flight == DataSize::Zero());

		const auto& results = msg->packet_feedbacks;

		// The first feedback sets the time base to its receive time.
		REQUIRE(results[0].receive_time == Timestamp::Millis(50000 + 10));
		REQUIRE(results[1].receive_time.IsPlusInfinity());
		REQUIRE(results[2].receive_time.IsPlusInfinity());
		REQUIRE(results[3].receive_time == Timestamp::Millis(50000 + 25));
		REQUIRE(results[3].sent_packet.send_time == Timestamp::Millis(1013));
		REQUIRE(results[3].sent_packet.size == DataSize::Bytes(1000));

		// The lost ones stay: a later feedback may still report them.
		REQUIRE(adapter.GetHistorySize() == 2u);

		const auto late = Feedback(11, 6464, { { 11, 6470 } });
		// The later feedback time of 50100 ms does not move the time base; only the difference
		// between the reference times does.
		const auto next = adapter.ProcessTransportFeedback(*late, Timestamp::Millis(50100));

		REQUIRE(next);
		REQUIRE(next->packet_feedbacks.size() == 1);
		// 64 ms later by the reference time, plus 6 ms of delta.
		REQUIRE(next->packet_feedbacks[0].receive_time == Timestamp::Millis(50000 + 64 + 6));
	}

	SECTION("reference times 2^24 - 1 units apart are 64 ms backwards")
	{
		auto first = Feedback(10, 64 * 100, { { 10, 64 * 100 } });

		adapter.ProcessTransportFeedback(*first, Timestamp::Millis(50000));

		// Reference time 99 - (2^24 - 1) + 2^24 = 100 - 1 units: 64 ms back.
		const int64_t backMs = 64 * 99;
		auto second          = Feedback(11, backMs, { { 11, backMs } });
		// The resulting receive time, 49936 ms, lies before that of the first packet. A step back
		// must come out as a small negative delta and not as a jump of nearly the whole 24-bit
		// range.
		const auto msg       = adapter.ProcessTransportFeedback(*second, Timestamp::Millis(50100));

		REQUIRE(msg);
		REQUIRE(msg->packet_feedbacks[0].receive_time == Timestamp::Millis(50000 - 64));

		REQUIRE(solvarien_helpers::FeedbackRtpTransport::GetBaseDeltaUs(second.get(),
		          solvarien_helpers::FeedbackRtpTransport::GetBaseTimeUs(first.get())) == -64000);
	}

	SECTION("unknown packets become send-less arrivals")
	{
		// Number 500 was never registered, so there is no send information to attach, yet its
		// arrival time is still worked out from the time base.
		const auto feedback = Feedback(500, 6400, { { 500, 6410 } });
		const auto msg      = adapter.ProcessTransportFeedback(*feedback, Timestamp::Millis(50000));

		REQUIRE(msg);
		REQUIRE(msg->packet_feedbacks.empty());
		REQUIRE(msg->sendless_arrival_times == std::vector<Timestamp>{ Timestamp::Millis(50010) });
	}
}

SCENARIO("Transport feedback adapter: a peer's feedback cannot upset our history", "[libwebrtc][feedbackadapter]")
{
	const testTrials::ScopedFieldTrials trials("");

	SECTION("far sequence numbers move neither the unwrapper nor the acknowledgements")
	{
		TransportFeedbackAdapter adapter;

		for (uint16_t seq = 100; seq < 110; ++seq)
		{
			RegisterAndSend(adapter, seq, 1000 + seq);
		}

		// If this number counted as an acknowledgement, all ten packets would leave the data in
		// flight. If it became the unwrapper's reference, the next packet, 110, would unwrap to
		// 65646 and no longer match feedback for 110.
		const auto far = Feedback(40000, 6400, { { 40000, 6410 } });

		adapter.ProcessTransportFeedback(*far, Timestamp::Millis(50000));
		REQUIRE(adapter.GetOutstandingData() == DataSize::Bytes(10000));

		RegisterAndSend(adapter, 110, 1110);

		std::vector<std::pair<uint16_t, int64_t>> received;

		for (uint16_t seq = 100; seq <= 110; ++seq)
		{
			received.emplace_back(seq, 6500 + seq);
		}

		const auto feedback = Feedback(100, 6464, received);
		const auto msg      = adapter.ProcessTransportFeedback(*feedback, Timestamp::Millis(50100));

		REQUIRE(msg);
		// All eleven packets match, including 110, which was sent after the far feedback.
		REQUIRE(msg->packet_feedbacks.size() == 11);
		REQUIRE(msg->sendless_arrival_times.empty());
		REQUIRE(msg->data_in_flight == DataSize::Zero());
	}

	SECTION("65535 announced statuses cost what the history holds")
	{
		TransportFeedbackAdapter adapter;

		for (uint16_t seq = 1000; seq < 1010; ++seq)
		{
			RegisterAndSend(adapter, seq, 1000 + seq);
		}

		// Base 1000, 65528 "not received" statuses in 8 run-length chunks,
		// then 7 "received" ones with small deltas.
		std::vector<uint8_t> bytes = { 0x8F, 205, 0, 0 };

		for (uint32_t ssrc : { 1111u, 2222u })
		{
			Put16(bytes, static_cast<uint16_t>(ssrc >> 16));
			Put16(bytes, static_cast<uint16_t>(ssrc));
		}

		Put16(bytes, 1000);
		Put16(bytes, 65535);
		bytes.insert(bytes.end(), { 0, 0, 100, 0 });

		// Eight runs of 8191 make 65528 statuses, and the final run of 7 brings the total to the
		// announced 65535.
		for (int i = 0; i < 8; ++i)
		{
			Put16(bytes, 8191);
		}

		// The seven received numbers start at 1000 + 65528, which wraps to 992. They are 992 to
		// 998, just short of the sent range 1000 to 1009, so none of them matches a sent packet.
		Put16(bytes, static_cast<uint16_t>((1u << 13) | 7u));

		for (int i = 0; i < 7; ++i)
		{
			bytes.push_back(4);
		}

		while (bytes.size() % 4 != 0)
		{
			bytes.push_back(0);
		}

		// The length can be filled in only after padding. RTCP counts it in 32-bit words minus
		// one: 45 bytes are padded to 48, giving 11.
		bytes[3] = static_cast<uint8_t>(bytes.size() / 4 - 1);

		std::unique_ptr<RTC::RTCP::FeedbackRtpTransportPacket> feedback(
		  RTC::RTCP::FeedbackRtpTransportPacket::Parse(bytes.data(), bytes.size()));

		REQUIRE(feedback);
		REQUIRE(feedback->GetPacketStatusCount() == 65535);

		const auto msg = adapter.ProcessTransportFeedback(*feedback, Timestamp::Millis(50000));

		REQUIRE(msg);
		// The 10 sent packets are reported lost; the 7 unknown received ones
		// are send-less arrivals; nothing else was produced.
		REQUIRE(msg->packet_feedbacks.size() == 10);
		REQUIRE(msg->LostWithSendInfo().size() == 10);
		REQUIRE(msg->sendless_arrival_times.size() == 7);
	}
}
