#include "RTC/RTCP/ReceiverReport.hpp"
#include "RTC/RTCP/SenderReport.hpp"
#include "RTC/RTP/Packet.hpp"
#include "RTC/RTP/RtxStream.hpp"
#include "mocks/MockShared.hpp"
#include "testHelpers.hpp"
#include <catch2/catch_test_macros.hpp>
#include <catch2/matchers/catch_matchers_string.hpp>
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

using Catch::Matchers::ContainsSubstring;
using helpers::AbortText;

namespace
{
	constexpr uint32_t RtxSsrc{ 3333u };

	RTC::RTP::RtxStream::Params MakeRtxParams()
	{
		RTC::RTP::RtxStream::Params params;

		params.ssrc             = RtxSsrc;
		params.payloadType      = 97;
		params.mimeType.type    = RTC::RtpCodecMimeType::Type::VIDEO;
		params.mimeType.subtype = RTC::RtpCodecMimeType::Subtype::RTX;
		params.mimeType.UpdateMimeType();
		params.clockRate = 90000;
		params.rrid      = "r0";
		params.cname     = "cname-rtx";

		return params;
	}

	// Hands one 12-byte RTX packet with that sequence number to the stream.
	bool ReceiveRtx(RTC::RTP::RtxStream& rtxStream, uint16_t seq, uint32_t timestamp = 1000u)
	{
		uint8_t buffer[] = { 0x80, 0x61, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x0d, 0x05 };

		std::unique_ptr<RTC::RTP::Packet> packet(RTC::RTP::Packet::Parse(buffer, sizeof(buffer)));

		REQUIRE(packet);

		packet->SetSequenceNumber(seq);
		packet->SetTimestamp(timestamp);

		return rtxStream.ReceivePacket(packet.get());
	}

	std::vector<uint16_t> Range(uint16_t first, uint16_t last, std::vector<uint16_t> except = {})
	{
		std::vector<uint16_t> seqs;

		for (uint32_t seq{ first }; seq <= last; ++seq)
		{
			if (std::find(except.begin(), except.end(), seq) == except.end())
			{
				seqs.push_back(static_cast<uint16_t>(seq));
			}
		}

		return seqs;
	}
} // namespace

SCENARIO("RTP RtxStream", "[rtp][rtx][rtxstream]")
{
	uint64_t nowMs{ 1000u };
	mocks::MockShared shared([&nowMs]() { return nowMs; });

	SECTION("receiver report arithmetic")
	{
		// Each step receives its packets and then asks for a report.
		struct Step
		{
			std::vector<uint16_t> seqs;
			uint8_t fractionLost;
			int32_t totalLost;
			uint32_t lastSeq;
		};

		struct Case
		{
			const char* name;
			std::vector<Step> steps;
		};

		// clang-format off
		const std::vector<Case> cases =
		{
			{
				// Nothing received: one packet expected, none arrived. Losing
				// every expected packet is reported as the highest fraction the
				// field holds, not wrapped to 0 (no loss).
				"before any packet",
				{ { {}, 255, 1, 0 }, { {}, 0, 1, 0 } }
			},
			{
				"all packets in order",
				{ { Range(100, 109), 0, 0, 109 } }
			},
			{
				"losses per interval",
				{
					// 8 of 10: round(2 * 256 / 10).
					{ Range(100, 109, { 103, 107 }), 51, 2, 109 },
					{ Range(110, 119), 0, 2, 119 },
					// 1 of 10: round(9 * 256 / 10).
					{ { 129 }, 230, 11, 129 },
				}
			},
			{
				// Duplicates count as received: more received than expected is
				// no loss.
				"duplicates",
				{ { { 1, 2, 3, 3, 3 }, 0, 0, 3 }, { { 4, 6 }, 85, 0, 6 } }
			},
			{
				"sequence number wrap",
				{ { { 65534, 65535, 0, 1 }, 0, 0, 65537 } }
			},
			{
				// 5000 is discarded; 5001 confirms the jump and restarts the run.
				"re-sync after a jump",
				{ { { 10, 11, 5000, 5001 }, 0, 0, 5001 } }
			},
		};
		// clang-format on

		for (const auto& testCase : cases)
		{
			INFO(testCase.name);

			RTC::RTP::RtxStream rtxStream(&shared, MakeRtxParams());

			for (size_t stepIdx{ 0u }; stepIdx < testCase.steps.size(); ++stepIdx)
			{
				INFO("step " << stepIdx);

				const auto& step = testCase.steps[stepIdx];

				for (auto seq : step.seqs)
				{
					ReceiveRtx(rtxStream, seq);
				}

				std::unique_ptr<RTC::RTCP::ReceiverReport> report(rtxStream.GetRtcpReceiverReport());

				REQUIRE(report->GetSsrc() == RtxSsrc);
				REQUIRE(report->GetFractionLost() == step.fractionLost);
				REQUIRE(report->GetTotalLost() == step.totalLost);
				REQUIRE(report->GetLastSeq() == step.lastSeq);
				REQUIRE(report->GetJitter() == 0);
				REQUIRE(report->GetLastSenderReport() == 0);
				REQUIRE(report->GetDelaySinceLastSenderReport() == 0);
			}
		}
	}

	SECTION("large losses stay within the report fields")
	{
		RTC::RTP::RtxStream rtxStream(&shared, MakeRtxParams());
		uint16_t seq{ 0u };

		// Every packet 2999 numbers after the previous one (the largest
		// in-order gap): 8994002 expected, 3000 received.
		for (size_t i{ 0u }; i < 3000u; ++i)
		{
			REQUIRE(ReceiveRtx(rtxStream, seq));

			seq += 2999u;
		}

		std::unique_ptr<RTC::RTCP::ReceiverReport> report(rtxStream.GetRtcpReceiverReport());

		REQUIRE(report->GetLastSeq() == 2999u * 2999u);
		REQUIRE(rtxStream.GetPacketsLost() == 2999u * 2999u + 1u - 3000u);
		// The signed 24-bit field saturates instead of turning negative.
		REQUIRE(report->GetTotalLost() == 0x7FFFFF);
		REQUIRE(report->GetFractionLost() == 255);
	}

	SECTION("sequence validation")
	{
		RTC::RTP::RtxStream rtxStream(&shared, MakeRtxParams());

		struct Reception
		{
			uint16_t seq;
			bool accepted;
		};

		// clang-format off
		const std::vector<Reception> receptions =
		{
			{ 100, true },
			{ 3099, true },  // 2999 ahead: in order.
			{ 6099, false }, // 3000 ahead: a jump.
			{ 9000, false }, // Another jump, not the one after 6099.
			{ 9001, true },  // Follows the last jump: re-sync.
			{ 7502, true },  // 1499 behind: reordered.
			{ 7501, false }, // 1500 behind: a jump.
		};
		// clang-format on

		for (const auto& reception : receptions)
		{
			INFO("seq " << reception.seq);

			REQUIRE(ReceiveRtx(rtxStream, reception.seq) == reception.accepted);
		}

		REQUIRE(rtxStream.GetPacketsDiscarded() == 3);
		REQUIRE(rtxStream.GetPacketsCount() == 4);
		REQUIRE(rtxStream.GetMaxSeq() == 9001);
	}

	SECTION("highest timestamp follows wrap-around order")
	{
		RTC::RTP::RtxStream rtxStream(&shared, MakeRtxParams());

		REQUIRE(ReceiveRtx(rtxStream, 1, 0xFFFFFF00));
		REQUIRE(rtxStream.GetMaxPacketTs() == 0xFFFFFF00);

		nowMs = 1500u;

		// Numerically lower, but later.
		REQUIRE(ReceiveRtx(rtxStream, 2, 0x00000010));
		REQUIRE(rtxStream.GetMaxPacketTs() == 0x00000010);
		REQUIRE(rtxStream.GetMaxPacketMs() == 1500u);

		// Reordered and earlier: no change.
		REQUIRE(ReceiveRtx(rtxStream, 0, 0xFFFFFE00));
		REQUIRE(rtxStream.GetMaxPacketTs() == 0x00000010);
	}

	SECTION("LSR and DLSR from the last Sender Report")
	{
		RTC::RTP::RtxStream rtxStream(&shared, MakeRtxParams());
		RTC::RTCP::SenderReport senderReport;

		senderReport.SetSsrc(RtxSsrc);
		senderReport.SetNtpSec(0x11223344);
		senderReport.SetNtpFrac(0x55667788);

		rtxStream.ReceiveRtcpSenderReport(&senderReport);

		struct Case
		{
			uint64_t delayMs;
			uint32_t dlsr;
		};

		// clang-format off
		const std::vector<Case> cases =
		{
			{ 0, 0 },
			{ 1500, (1u << 16) | ((500u << 16) / 1000u) }, // 98304
			{ 65535999, (65535u << 16) | ((999u << 16) / 1000u) },
			// Beyond 16 bits of seconds: saturates instead of wrapping.
			{ 65536000, 0xFFFFFFFF },
			{ 70000000000, 0xFFFFFFFF },
		};
		// clang-format on

		for (const auto& testCase : cases)
		{
			INFO("delay " << testCase.delayMs << " ms");

			nowMs = 1000u + testCase.delayMs;

			std::unique_ptr<RTC::RTCP::ReceiverReport> report(rtxStream.GetRtcpReceiverReport());

			REQUIRE(report->GetLastSenderReport() == 0x33445566);
			REQUIRE(report->GetDelaySinceLastSenderReport() == testCase.dlsr);
		}
	}

	SECTION("dump")
	{
		RTC::RTP::RtxStream rtxStream(&shared, MakeRtxParams());
		flatbuffers::FlatBufferBuilder builder;

		builder.Finish(rtxStream.FillBuffer(builder));

		const auto* dump = flatbuffers::GetRoot<FBS::RtxStream::RtxDump>(builder.GetBufferPointer());

		REQUIRE(dump->params());
		REQUIRE(dump->params()->ssrc() == RtxSsrc);
		REQUIRE(dump->params()->payloadType() == 97);
		REQUIRE(dump->params()->mimeType()->str() == "video/rtx");
		REQUIRE(dump->params()->clockRate() == 90000);
		REQUIRE(dump->params()->rrid()->str() == "r0");
		REQUIRE(dump->params()->cname()->str() == "cname-rtx");
	}

	SECTION("a non-RTX MIME subtype is refused")
	{
		auto params = MakeRtxParams();

		params.mimeType.subtype = RTC::RtpCodecMimeType::Subtype::VP8;

		REQUIRE_THAT(
		  AbortText([&]() { RTC::RTP::RtxStream rtxStream(&shared, params); }),
		  ContainsSubstring("mimeType.subtype is not RTX"));
	}
}
