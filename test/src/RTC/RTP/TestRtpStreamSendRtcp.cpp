/*
 * Exercises the RTCP side of a send stream: scoring, round-trip time, retransmission suppression,
 * generated reports, sequence tracking and exported statistics. A fixture joins a recording
 * listener, the stream and a packet buffer, and its helpers turn plain numbers into packets, NACKs
 * and Receiver Reports that go straight into the stream. The tests then read the stream's getters
 * or the listener's records. Time comes from a mock clock that reads a local variable, so a test
 * moves time by assigning to it. Catch2 runs the scenario again from the top for each section, so
 * clock and parameters start fresh there.
 */
#include "RTC/RTCP/FeedbackRtpNack.hpp"
#include "RTC/RTCP/ReceiverReport.hpp"
#include "RTC/RTCP/Sdes.hpp"
#include "RTC/RTCP/SenderReport.hpp"
#include "RTC/RTCP/XrDelaySinceLastRr.hpp"
#include "RTC/RTCP/XrReceiverReferenceTime.hpp"
#include "RTC/RTP/Packet.hpp"
#include "RTC/RTP/RtpStreamSend.hpp"
#include "RTC/RTP/SharedPacket.hpp"
#include "Utils.hpp"
#include "mocks/MockShared.hpp"
#include "testHelpers.hpp"
#include <catch2/catch_test_macros.hpp>
#include <catch2/matchers/catch_matchers_floating_point.hpp>
#include <catch2/matchers/catch_matchers_string.hpp>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

using Catch::Matchers::ContainsSubstring;
using helpers::AbortText;
using RTC::RTP::RtpStreamSend;

namespace
{
	// Records callbacks instead of acting on them, so a test can compare the full sequence of
	// score changes and the number of retransmissions. The stream pointers are ignored because a
	// fixture has one stream per listener.
	class ScoreListener : public RtpStreamSend::Listener
	{
	public:
		void OnRtpStreamScore(RTC::RTP::RtpStream* /*rtpStream*/, uint8_t score, uint8_t previousScore) override
		{
			this->scores.emplace_back(score, previousScore);
		}

		void OnRtpStreamRetransmitRtpPacket(RtpStreamSend* /*rtpStream*/, RTC::RTP::Packet* /*packet*/) override
		{
			this->retransmissions++;
		}

	public:
		// (score, previous score) per call.
		std::vector<std::pair<uint8_t, uint8_t>> scores;
		// Counts callbacks, not NACKs: a NACK that the stream suppresses or cannot serve leaves it
		// unchanged.
		size_t retransmissions{ 0u };
	};

	// A stream fed with whole packets (1500 bytes, so they count in the byte
	// and bit rates) that it stores through shared copies.
	class StreamFixture
	{
	public:
		// The stream takes the listener's address, which works because listener is declared, and
		// so built, before stream. Params come by value, so a section must adjust them before it
		// builds the fixture.
		explicit StreamFixture(mocks::MockShared* shared, RTC::RTP::RtpStream::Params params)
		  : stream(&this->listener, shared, params, "")
		{
			// V=2, PT=123, SSRC 1111.
			const uint8_t header[] = { 0x80, 0x7b, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x04, 0x57 };

			// Only the 12 header bytes are written and the rest of the buffer stays zero. The last
			// four bytes, 0x00000457, are 1111 (4 * 256 + 87), which has to match params.ssrc.
			std::memcpy(this->buffer, header, sizeof(header));
		}

	public:
		// Parses the shared buffer afresh on each call and sets the two varying fields, so a test
		// that edits the buffer changes what the next call sends. The result tells whether the
		// packet was also kept for retransmission.
		RtpStreamSend::ReceivePacketResult Send(uint16_t seq, uint32_t timestamp)
		{
			std::unique_ptr<RTC::RTP::Packet> packet(RTC::RTP::Packet::Parse(this->buffer, sizeof(this->buffer)));

			REQUIRE(packet);

			packet->SetSequenceNumber(seq);
			packet->SetTimestamp(timestamp);

			RTC::RTP::SharedPacket sharedPacket;
			const auto result = this->stream.ReceivePacket(packet.get(), sharedPacket);

			// The stream gets the handle while it is still empty, and the content is assigned only
			// once the stream says it kept the packet. Without this step a later NACK would find
			// no packet content to resend.
			if (result == RtpStreamSend::ReceivePacketResult::ACCEPTED_AND_STORED)
			{
				sharedPacket.Assign(packet.get());
			}

			return result;
		}

		// Requests packetId plus the packets marked in the bitmask, where bit 0 stands for
		// packetId + 1. A bitmask of 0 asks for one packet.
		void Nack(uint16_t packetId, uint16_t lostPacketBitmask)
		{
			RTC::RTCP::FeedbackRtpNackPacket nackPacket(0, 1111);

			nackPacket.AddItem(new RTC::RTCP::FeedbackRtpNackItem(packetId, lostPacketBitmask));

			this->stream.ReceiveNack(&nackPacket);
		}

		// totalLost is the running total since the stream began, not the loss since the last
		// report. With the default zeros for lsr and dlsr the round-trip time stays 0, so the
		// score tests are not affected by it.
		void ReceiverReport(int32_t totalLost, uint32_t lsr = 0u, uint32_t dlsr = 0u)
		{
			RTC::RTCP::ReceiverReport report;

			report.SetSsrc(1111);
			report.SetTotalLost(totalLost);
			report.SetLastSenderReport(lsr);
			report.SetDelaySinceLastSenderReport(dlsr);

			this->stream.ReceiveRtcpReceiverReport(&report);
		}

	public:
		// Must stay above stream: members are destroyed in reverse order, so the listener outlives
		// the stream that points to it.
		ScoreListener listener;
		RtpStreamSend stream;
		// The size is also the packet size, so it sets the expected byte counts, such as 3000
		// octets for two packets.
		uint8_t buffer[1500]{};
	};
} // namespace

SCENARIO("RtpStreamSend RTCP and score", "[rtp][rtcp][rtpstream][rtpstreamsend]")
{
	uint64_t nowMs{ 1000u };
	// Captures by reference, so a later assignment to nowMs is seen by streams that already exist.
	mocks::MockShared shared([&nowMs]() { return nowMs; });

	RTC::RTP::RtpStream::Params params;

	params.ssrc          = 1111;
	params.payloadType   = 123;
	params.clockRate     = 90000;
	// With NACK on, accepted packets are stored and Send gives ACCEPTED_AND_STORED; the sequence
	// section turns it off and expects plain ACCEPTED.
	params.useNack       = true;
	params.mimeType.type = RTC::RtpCodecMimeType::Type::VIDEO;
	params.mimeType.subtype = RTC::RtpCodecMimeType::Subtype::VP8;
	// Has to follow the type and subtype assignments, since it builds the "video/VP8" text from
	// them.
	params.mimeType.UpdateMimeType();
	params.cname = "cname-1111";

	// A report yields a sample of round(delivered ratio ^ 4 * 10). The score is the average of the
	// samples so far, weighted 1, 2, 3 from oldest to newest, and the listener is called only when
	// the rounded score changes.
	SECTION("score samples from Receiver Reports")
	{
		// Each report comes after `sent` new packets, of which the NACKs asked
		// for `nacked` (all retransmitted for the first time, so repaired).
		struct Report
		{
			uint16_t sent;
			uint16_t nacked;
			// Cumulative, so the loss of one report is the difference from the previous one:
			// totals of 10, 10 and 1000 mean 10, 0 and 990 new losses, the last cut to the 10
			// packets sent.
			int32_t totalLost;
		};

		struct Case
		{
			const char* name;
			std::vector<Report> reports;
			// Listener calls, in order: (score, previous score).
			std::vector<std::pair<uint8_t, uint8_t>> scores;
			// Checked apart from the calls because a case without a score change has an empty call
			// list, yet must still end at 10.
			uint8_t finalScore;
		};

		// clang-format off
		const std::vector<Case> cases =
		{
			// Nothing sent since the previous report: sample 10.
			{ "nothing sent", { { 0, 0, 0 } }, {}, 10 },
			// round((90/100)^4 * 10) = round(6.561).
			{ "10 of 100 lost", { { 100, 0, 10 } }, { { 7, 10 } }, 7 },
			// Repairs weigh (1/1.1)^4: 10 - 6.83 -> 3 lost; round((97/100)^4 * 10).
			{ "10 of 100 lost and repaired", { { 100, 10, 10 } }, { { 9, 10 } }, 9 },
			// Weighted history: (10 * 1 + 0 * 2) / 3 = 3.33.
			{ "a perfect then an all-lost report", { { 0, 0, 0 }, { 100, 0, 100 } }, { { 3, 10 } }, 3 },
			// Only new losses count; more lost than sent counts as all lost.
			// Scores: 7; (7 + 10 * 2) / 3 = 9; (7 + 10 * 2 + 0 * 3) / 6 = 4.5.
			{ "cumulative loss", { { 100, 0, 10 }, { 100, 0, 10 }, { 10, 0, 1000 } }, { { 7, 10 }, { 9, 7 }, { 5, 9 } }, 5 },
			// A negative cumulative count is no loss.
			{ "negative cumulative loss", { { 100, 0, -5 } }, {}, 10 },
		};
		// clang-format on

		for (const auto& testCase : cases)
		{
			INFO(testCase.name);

			// A new stream per case keeps sample history and loss totals from leaking into the
			// next one.
			StreamFixture fixture(&shared, params);
			uint16_t seq{ 1000u };

			for (const auto& report : testCase.reports)
			{
				// Sequence numbers run on across reports, so the start of this batch is kept to
				// aim the NACKs at packets sent since the last report.
				const uint16_t firstSeq = seq;

				for (uint16_t i{ 0u }; i < report.sent; ++i)
				{
					// The timestamp rises with the sequence number (2000 for packet 1000), so no
					// packet looks like a restarted source.
					REQUIRE(
					  fixture.Send(seq, 1000u + seq) == RtpStreamSend::ReceivePacketResult::ACCEPTED_AND_STORED);

					seq++;
				}

				for (uint16_t i{ 0u }; i < report.nacked; ++i)
				{
					fixture.Nack(static_cast<uint16_t>(firstSeq + i), 0);
				}

				// Comes last because the report closes the interval: packets and repairs after it
				// would count towards the next sample.
				fixture.ReceiverReport(report.totalLost);
			}

			REQUIRE(fixture.listener.scores == testCase.scores);
			REQUIRE(fixture.stream.GetScore() == testCase.finalScore);
		}
	}

	// The result is compact now - LSR - DLSR in units of 1/65536 s, and 0 when either field is 0
	// or the difference is not positive. For 40000 and 9152 at 1000 ms: 65536 - 49152 = 16384
	// units, or 250 ms.
	SECTION("Receiver Report round-trip time")
	{
		// The NTP offset of the check double is 0: at 1000 ms the compact NTP
		// time is 1 << 16.
		struct Case
		{
			uint64_t nowMs;
			uint32_t lsr;
			uint32_t dlsr;
			float rtt;
		};

		// clang-format off
		const std::vector<Case> cases =
		{
			{ 1000, 0, 9152, 0 },
			{ 1000, 40000, 0, 0 },
			// LSR + DLSR not before now.
			{ 1000, 60000, 5536, 0 },
			// 0x4000 / 65536 s.
			{ 1000, 40000, 9152, 250 },
			// 1.5 s: compact now 5 << 16.
			{ 5000, 200000, 29376, 1500 },
		};
		// clang-format on

		for (const auto& testCase : cases)
		{
			INFO("lsr " << testCase.lsr << ", dlsr " << testCase.dlsr);

			// The clock has to be set before the report arrives, as the stream reads the current
			// time on receipt.
			nowMs = testCase.nowMs;

			StreamFixture fixture(&shared, params);

			fixture.ReceiverReport(0, testCase.lsr, testCase.dlsr);

			REQUIRE_THAT(fixture.stream.GetRtt(), Catch::Matchers::WithinAbs(testCase.rtt, 0.01));
		}
	}

	SECTION("a known RTT sets the retransmission suppression window")
	{
		StreamFixture fixture(&shared, params);

		REQUIRE(fixture.Send(1, 1000) == RtpStreamSend::ReceivePacketResult::ACCEPTED_AND_STORED);

		// 250 ms.
		fixture.ReceiverReport(0, 40000, 9152);

		fixture.Nack(1, 0);
		REQUIRE(fixture.listener.retransmissions == 1);

		// Exactly 250 ms after the first resend is still inside the window, so the request is
		// dropped; one millisecond later it is served.
		nowMs = 1250;
		fixture.Nack(1, 0);
		REQUIRE(fixture.listener.retransmissions == 1);

		nowMs = 1251;
		fixture.Nack(1, 0);
		REQUIRE(fixture.listener.retransmissions == 2);
	}

	SECTION("Receiver Report loss and jitter figures")
	{
		StreamFixture fixture(&shared, params);
		RTC::RTCP::ReceiverReport report;

		report.SetSsrc(1111);
		// The getter keeps the sign of the count, although scoring treats a negative total as no
		// loss.
		report.SetTotalLost(-5);
		report.SetFractionLost(17);
		report.SetJitter(321);

		fixture.stream.ReceiveRtcpReceiverReport(&report);

		REQUIRE(fixture.stream.GetPacketsLost() == -5);
		REQUIRE(fixture.stream.GetFractionLost() == 17);
		REQUIRE(fixture.stream.GetJitter() == 321.0f);

		// Pausing drops the jitter and the stored packets.
		REQUIRE(fixture.Send(1, 1000) == RtpStreamSend::ReceivePacketResult::ACCEPTED_AND_STORED);

		fixture.stream.Pause();

		REQUIRE(fixture.stream.GetJitter() == 0.0f);

		// The packet was stored just before the pause, so zero retransmissions here shows that
		// pausing removed it.
		fixture.Nack(1, 0);

		REQUIRE(fixture.listener.retransmissions == 0);
	}

	SECTION("XR receiver reference time and DLRR")
	{
		StreamFixture fixture(&shared, params);

		// Before a receiver reference time has arrived there is nothing to answer, so the result
		// is null. The unique_ptr takes ownership of whatever is returned.
		REQUIRE(std::unique_ptr<RTC::RTCP::DelaySinceLastRr::SsrcInfo>(
		          fixture.stream.GetRtcpXrDelaySinceLastRrSsrcInfo(1000)) == nullptr);

		RTC::RTCP::ReceiverReferenceTime rrt;

		rrt.SetNtpSec(0x11223344);
		rrt.SetNtpFrac(0x55667788);

		// The arrival time is taken from the mock clock, still at 1000 ms, and the delays below
		// are measured from it.
		fixture.stream.ReceiveRtcpXrReceiverReferenceTime(&rrt);

		struct Case
		{
			// Passed as an argument to the getter; the mock clock itself does not move here.
			uint64_t nowMs;
			// Delay in 1/65536 s: 2500 - 1000 = 1500 ms gives 1.5 * 65536 = 98304. At 65536000 ms
			// the value would be 2^32, one more than the field can hold.
			uint32_t dlrr;
		};

		// clang-format off
		const std::vector<Case> cases =
		{
			{ 1000, 0 },
			{ 2500, 98304 },
			// Beyond 16 bits of seconds: saturates.
			{ 1000 + 65536000, 0xFFFFFFFF },
		};
		// clang-format on

		for (const auto& testCase : cases)
		{
			std::unique_ptr<RTC::RTCP::DelaySinceLastRr::SsrcInfo> ssrcInfo(
			  fixture.stream.GetRtcpXrDelaySinceLastRrSsrcInfo(testCase.nowMs));

			REQUIRE(ssrcInfo);
			REQUIRE(ssrcInfo->GetSsrc() == 1111);
			// The middle 32 bits of the NTP time: the low half of the seconds (0x3344) followed by
			// the high half of the fraction (0x5566).
			REQUIRE(ssrcInfo->GetLastReceiverReport() == 0x33445566);
			REQUIRE(ssrcInfo->GetDelaySinceLastReceiverReport() == testCase.dlrr);
		}
	}

	SECTION("Sender Report and SDES chunk")
	{
		StreamFixture fixture(&shared, params);

		REQUIRE(fixture.Send(1, 5000) == RtpStreamSend::ReceivePacketResult::ACCEPTED_AND_STORED);
		REQUIRE(fixture.Send(2, 5000) == RtpStreamSend::ReceivePacketResult::ACCEPTED_AND_STORED);

		// 2.5 s of NTP time (offset 0) and 1500 ms after the newest packet.
		std::unique_ptr<RTC::RTCP::SenderReport> report(fixture.stream.GetRtcpSenderReport(2500));

		REQUIRE(report);
		REQUIRE(report->GetSsrc() == 1111);
		REQUIRE(report->GetNtpSec() == 2);
		// Half a second as a 32-bit fraction: 0.5 * 2^32.
		REQUIRE(report->GetNtpFrac() == 0x80000000);
		// The last RTP timestamp is carried forward to the report time: 1500 ms * 90 ticks per ms
		// = 135000.
		REQUIRE(report->GetRtpTs() == 5000 + 135000);
		REQUIRE(report->GetPacketCount() == 2);
		REQUIRE(report->GetOctetCount() == 3000);

		std::unique_ptr<RTC::RTCP::SdesChunk> chunk(fixture.stream.GetRtcpSdesChunk());

		REQUIRE(chunk->GetSsrc() == 1111);

		auto it = chunk->Begin();

		REQUIRE(it != chunk->End());
		REQUIRE((*it)->GetType() == RTC::RTCP::SdesItem::Type::CNAME);
		// Built from pointer and length, so the check does not depend on a terminator after the
		// value.
		REQUIRE(std::string((*it)->GetValue(), (*it)->GetLength()) == "cname-1111");
		// The CNAME must be the only item in the chunk.
		REQUIRE(++it == chunk->End());
	}

	SECTION("sequence validation of outgoing packets")
	{
		// Must come before the fixture is built, because the stream gets its parameters there.
		params.useNack = false;

		StreamFixture fixture(&shared, params);

		// The rows run in order on one stream, so the expected values of a row depend on the rows
		// before it.
		struct Step
		{
			uint16_t seq;
			uint32_t timestamp;
			RtpStreamSend::ReceivePacketResult result;
			uint16_t maxSeq;
			// Grows by 65536 per wrap rather than by 1, so adding maxSeq gives the extended
			// sequence number.
			uint32_t cycles;
			uint32_t maxPacketTs;
		};

		using Result = RtpStreamSend::ReceivePacketResult;

		// clang-format off
		const std::vector<Step> steps =
		{
			{ 100, 5000, Result::ACCEPTED, 100, 0, 5000 },
			// 2999 ahead: in order.
			{ 3099, 6000, Result::ACCEPTED, 3099, 0, 6000 },
			// Reordered, with a higher timestamp: only the timestamp moves.
			{ 3098, 7000, Result::ACCEPTED, 3099, 0, 7000 },
			// In order but with a lower timestamp: the source restarted.
			{ 3100, 100, Result::ACCEPTED, 3100, 0, 100 },
			// Reordered with a lower timestamp: no change.
			{ 3097, 50, Result::ACCEPTED, 3100, 0, 100 },
			// 3000 ahead: a jump. The numbers are the consumer's own, mirroring
			// a re-sync confirmed upstream: follow it at once.
			{ 6100, 200, Result::ACCEPTED, 6100, 0, 200 },
			{ 6101, 300, Result::ACCEPTED, 6101, 0, 300 },
			{ 8000, 400, Result::ACCEPTED, 8000, 0, 400 },
		};
		// clang-format on

		for (const auto& step : steps)
		{
			INFO("seq " << step.seq);

			REQUIRE(fixture.Send(step.seq, step.timestamp) == step.result);
			REQUIRE(fixture.stream.GetMaxSeq() == step.maxSeq);
			REQUIRE(fixture.stream.GetCycles() == step.cycles);
			REQUIRE(fixture.stream.GetMaxPacketTs() == step.maxPacketTs);
		}

		// None of the reordered packets or jumps above may be counted as discarded.
		REQUIRE(fixture.stream.GetPacketsDiscarded() == 0);

		// Walk up to the wrap in steps below 3000, then across it.
		for (uint32_t seq{ 10000u }; seq <= 64000u; seq += 2000u)
		{
			REQUIRE(fixture.Send(static_cast<uint16_t>(seq), 500) == Result::ACCEPTED);
		}

		REQUIRE(fixture.Send(65000, 500) == Result::ACCEPTED);
		REQUIRE(fixture.stream.GetCycles() == 0);
		// From 65000 to 2 is 538 ahead modulo 65536, so this counts as in order and adds one
		// cycle.
		REQUIRE(fixture.Send(2, 600) == Result::ACCEPTED);
		REQUIRE(fixture.stream.GetMaxSeq() == 2);
		REQUIRE(fixture.stream.GetCycles() == 65536);
	}

	SECTION("key frame requests, layer bitrates, score reset and wrong SSRC")
	{
		StreamFixture fixture(&shared, params);

		fixture.stream.ReceiveKeyFrameRequest(RTC::RTCP::FeedbackPs::MessageType::PLI);
		fixture.stream.ReceiveKeyFrameRequest(RTC::RTCP::FeedbackPs::MessageType::FIR);
		fixture.stream.ReceiveKeyFrameRequest(RTC::RTCP::FeedbackPs::MessageType::FIR);
		// SLI is accepted but changes neither the PLI nor the FIR count.
		fixture.stream.ReceiveKeyFrameRequest(RTC::RTCP::FeedbackPs::MessageType::SLI);

		REQUIRE(fixture.stream.GetPliCount() == 1);
		REQUIRE(fixture.stream.GetFirCount() == 2);

		// The layer variants do not apply to a send stream and abort; only the total bitrate can
		// be asked for.
		REQUIRE_THAT(
		  AbortText([&]() { fixture.stream.GetBitrate(1000, 0, 0); }), ContainsSubstring("invalid method call"));
		REQUIRE_THAT(
		  AbortText([&]() { fixture.stream.GetSpatialLayerBitrate(1000, 0); }),
		  ContainsSubstring("invalid method call"));
		REQUIRE_THAT(
		  AbortText([&]() { fixture.stream.GetLayerBitrate(1000, 0, 0); }),
		  ContainsSubstring("invalid method call"));

		// Same score: no call. Another one: a call when asked for.
		fixture.stream.ResetScore(10, true);
		// Changes the score silently. The next call still reports 4 as the previous score, so the
		// listener can see a previous value it was never told about.
		fixture.stream.ResetScore(4, false);
		fixture.stream.ResetScore(0, true);

		REQUIRE(fixture.listener.scores == std::vector<std::pair<uint8_t, uint8_t>>{ { 0, 4 } });
		REQUIRE(fixture.stream.GetScore() == 0);

		// Active time restarts when the score rises from 0.
		nowMs = 4000;
		// The score goes from 0 to 5 at 4000 ms, so active time counts from there and reads 500 at
		// 4500 ms.
		fixture.stream.ResetScore(5, true);

		REQUIRE(fixture.stream.GetActiveMs() == 0);

		nowMs = 4500;

		REQUIRE(fixture.stream.GetActiveMs() == 500);

		// The packet must carry the stream's SSRC.
		Utils::Byte::Set4Bytes(fixture.buffer, 8, 2222);

		// Bytes 8 to 11 of the RTP header hold the SSRC. The change stays in the fixture's buffer,
		// so this check belongs at the end of the section.
		REQUIRE_THAT(
		  AbortText([&]() { fixture.Send(1, 1); }),
		  ContainsSubstring("RTP packet SSRC does not match the encodings SSRC"));
	}

	SECTION("dump and statistics")
	{
		params.rid = "r1";

		StreamFixture fixture(&shared, params);

		// Has to precede the dump, which is expected to contain a nested RTX stream with this
		// payload type and SSRC.
		fixture.stream.SetRtx(96, 3333);

		REQUIRE(fixture.Send(1, 5000) == RtpStreamSend::ReceivePacketResult::ACCEPTED_AND_STORED);

		// Bit 1 stands for packet 1 + 2 = 3, so this one NACK asks for packets 1 and 3. Packet 3
		// was never sent, hence two packets requested but one retransmitted.
		fixture.Nack(1, 0b0000000000000010);

		RTC::RTCP::ReceiverReport report;

		report.SetTotalLost(3);
		report.SetFractionLost(9);
		// The fraction is cut off, not rounded: the statistics show 77.
		report.SetJitter(77.9);
		report.SetLastSenderReport(40000);
		report.SetDelaySinceLastSenderReport(9152);
		fixture.stream.ReceiveRtcpReceiverReport(&report);

		{
			flatbuffers::FlatBufferBuilder builder;

			builder.Finish(fixture.stream.FillBuffer(builder));

			// The root points into the builder's memory without copying, so the builder must live
			// as long as the checks below.
			const auto* dump = flatbuffers::GetRoot<FBS::RtpStream::Dump>(builder.GetBufferPointer());

			REQUIRE(dump->params()->ssrc() == 1111);
			REQUIRE(dump->params()->payloadType() == 123);
			REQUIRE(dump->params()->mimeType()->str() == "video/VP8");
			REQUIRE(dump->params()->clockRate() == 90000);
			REQUIRE(dump->params()->rid()->str() == "r1");
			REQUIRE(dump->params()->cname()->str() == "cname-1111");
			REQUIRE(dump->params()->rtxSsrc() == 3333);
			REQUIRE(dump->params()->rtxPayloadType() == 96);
			REQUIRE(dump->params()->useNack());
			REQUIRE(!dump->params()->usePli());
			REQUIRE(dump->params()->spatialLayers() == 1);
			REQUIRE(dump->score() == fixture.stream.GetScore());
			REQUIRE(dump->rtxStream());
			REQUIRE(dump->rtxStream()->params()->ssrc() == 3333);
			REQUIRE(dump->rtxStream()->params()->payloadType() == 96);
			REQUIRE(dump->rtxStream()->params()->mimeType()->str() == "video/rtx");
			// The RTX stream carries the media stream's rid as its rrid.
			REQUIRE(dump->rtxStream()->params()->rrid()->str() == "r1");
		}

		{
			flatbuffers::FlatBufferBuilder builder;

			builder.Finish(fixture.stream.FillBufferStats(builder));

			const auto* stats = flatbuffers::GetRoot<FBS::RtpStream::Stats>(builder.GetBufferPointer());

			// Checked first because data_as_SendStats() gives null when the union holds another
			// type; the nested base statistics are handled the same way.
			REQUIRE(stats->data_type() == FBS::RtpStream::StatsData::SendStats);

			const auto* sendStats = stats->data_as_SendStats();

			// The retransmission is not counted here: one packet of 1500 bytes, with the resend
			// shown only in the base statistics.
			REQUIRE(sendStats->packetCount() == 1);
			REQUIRE(sendStats->byteCount() == 1500);
			// Compared with the getter at the same time instead of a fixed number, so the test
			// does not depend on how the rate window is sized.
			REQUIRE(sendStats->bitrate() == fixture.stream.GetBitrate(1000));
			REQUIRE(sendStats->bitrate() > 0);
			REQUIRE(sendStats->base()->data_type() == FBS::RtpStream::StatsData::BaseStats);

			const auto* baseStats = sendStats->base()->data_as_BaseStats();

			REQUIRE(baseStats->timestamp() == 1000);
			REQUIRE(baseStats->ssrc() == 1111);
			REQUIRE(baseStats->kind() == 1);
			REQUIRE(baseStats->mimeType()->str() == "video/VP8");
			REQUIRE(baseStats->packetsLost() == 3);
			REQUIRE(baseStats->fractionLost() == 9);
			REQUIRE(baseStats->jitter() == 77);
			REQUIRE(baseStats->packetsRetransmitted() == 1);
			REQUIRE(baseStats->packetsRepaired() == 1);
			REQUIRE(baseStats->nackCount() == 1);
			REQUIRE(baseStats->nackPacketCount() == 2);
			REQUIRE(baseStats->rid()->str() == "r1");
			REQUIRE(baseStats->rtxSsrc() == 3333);
			// Same figures as in the round-trip section, 40000 and 9152 at 1000 ms, so 250 ms
			// again.
			REQUIRE_THAT(baseStats->roundTripTime(), Catch::Matchers::WithinAbs(250.0, 0.01));
			REQUIRE(baseStats->score() == fixture.stream.GetScore());
		}
	}
}
