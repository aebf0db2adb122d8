/*
 * Checks how a compound RTCP packet accepts, sizes and orders its parts. Small factories make
 * reports, SDES chunks and DLRR sub-blocks, which the sections hand to Add(); it either takes the
 * whole group or refuses it and leaves the compound unchanged, with 1292 bytes as the largest size
 * accepted. Accepted content is then serialized and parsed back, so that packet types, counts and
 * order are judged from the bytes and not from the compound's own state.
 */
#include "RTC/RTCP/CompoundPacket.hpp"
#include "rtcpHelpers.hpp"
#include <catch2/catch_test_macros.hpp>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

using namespace RTC::RTCP;

namespace
{
	// Returns a raw pointer that the caller hands on to a compound. The tests never delete a
	// report themselves, whether Add() accepts it or not.
	ReceiverReport* MakeReceiverReport(uint32_t ssrc)
	{
		auto* report = new ReceiverReport();

		report->SetSsrc(ssrc);

		return report;
	}

	SenderReport* MakeSenderReport(uint32_t ssrc)
	{
		auto* report = new SenderReport();

		report->SetSsrc(ssrc);

		return report;
	}

	SdesChunk* MakeSdesChunk(uint32_t ssrc, const std::string& cname)
	{
		auto* chunk = new SdesChunk(ssrc);

		// An SDES item takes 2 bytes besides its text, so the CNAME length steers the chunk size:
		// SSRC 4 + 2 + text, then at least one null byte up to a multiple of 4.
		chunk->AddItem(new SdesItem(SdesItem::Type::CNAME, cname.size(), cname.c_str()));

		return chunk;
	}

	DelaySinceLastRr::SsrcInfo* MakeSsrcInfo(uint32_t ssrc)
	{
		auto* ssrcInfo = new DelaySinceLastRr::SsrcInfo();

		ssrcInfo->SetSsrc(ssrc);

		return ssrcInfo;
	}

	// SSRCs run from 1 to count, so the last report's SSRC equals count and shows whether blocks
	// were lost or reordered.
	std::vector<ReceiverReport*> MakeReceiverReports(size_t count)
	{
		std::vector<ReceiverReport*> reports;

		for (size_t i{ 1 }; i <= count; ++i)
		{
			reports.push_back(MakeReceiverReport(static_cast<uint32_t>(i)));
		}

		return reports;
	}

	// Serializes into exactly GetSize() bytes and parses the result back.
	std::vector<std::unique_ptr<Packet>> SerializeAndParse(CompoundPacket& compound, std::vector<uint8_t>& storage)
	{
		std::vector<uint8_t> buffer(compound.GetSize());

		compound.Serialize(buffer.data());

		// The address is compared here because the local buffer lives only until this function
		// returns.
		REQUIRE(compound.GetData() == buffer.data());

		// The storage belongs to the caller and outlives the returned packets, which the local
		// buffer does not.
		return rtcpHelpers::ParseAll(buffer, storage);
	}
} // namespace

SCENARIO("RTCP CompoundPacket", "[rtcp][compound]")
{
	CompoundPacket compound;
	std::vector<uint8_t> storage;

	SECTION("a sender report and its SDES chunk")
	{
		std::vector<SenderReport*> senderReports{ MakeSenderReport(1111) };
		std::vector<SdesChunk*> chunks{ MakeSdesChunk(1111, "0123456789abcdef") };
		std::vector<DelaySinceLastRr::SsrcInfo*> ssrcInfos;

		REQUIRE(compound.Add(senderReports, chunks, ssrcInfos));
		// SR packet 28, SDES header 4, and a chunk of 4 + 2 + 16 = 22 bytes padded to 24.
		REQUIRE(compound.GetSize() == 28 + 4 + 24);
		REQUIRE(compound.GetSenderReportCount() == 1);
		REQUIRE(compound.GetReceiverReportCount() == 0);

		auto packets = SerializeAndParse(compound, storage);

		REQUIRE(packets.size() == 2);
		REQUIRE(packets[0]->GetType() == Type::SR);
		REQUIRE(packets[1]->GetType() == Type::SDES);
	}

	SECTION("report blocks up to the limit")
	{
		// 8 × 2 + 24 × 53 = 1288 bytes.
		auto reports = MakeReceiverReports(53);

		REQUIRE(compound.Add(reports, nullptr));
		REQUIRE(compound.GetSize() == 1288);

		// A 54th does not fit, and is deleted.
		std::vector<ReceiverReport*> one{ MakeReceiverReport(54) };

		REQUIRE(!compound.Add(one, nullptr));
		REQUIRE(compound.GetSize() == 1288);
		REQUIRE(compound.GetReceiverReportCount() == 53);

		// Only RR packets, of at most 31 blocks each.
		auto packets = SerializeAndParse(compound, storage);

		// The count field has 5 bits, so 53 blocks are split into 31 and 22, each packet with its
		// own 8-byte header and SSRC.
		REQUIRE(packets.size() == 2);
		REQUIRE(packets[0]->GetType() == Type::RR);
		REQUIRE(packets[0]->GetCount() == 31);
		REQUIRE(packets[1]->GetType() == Type::RR);
		REQUIRE(packets[1]->GetCount() == 22);

		auto* lastReport = *(static_cast<ReceiverReportPacket*>(packets[1].get())->End() - 1);

		REQUIRE(lastReport->GetSsrc() == 53);
	}

	SECTION("54 report blocks at once are all refused")
	{
		auto reports = MakeReceiverReports(54);

		// 8 × 2 + 24 × 54 = 1312 bytes. The group is not trimmed to the 53 that would fit.
		REQUIRE(!compound.Add(reports, nullptr));
		REQUIRE(compound.GetReceiverReportCount() == 0);
		REQUIRE(compound.GetSize() == 0);
	}

	SECTION("report blocks with a receiver reference time")
	{
		// 16 + 1248 + 8 + 12 = 1284.
		auto reports = MakeReceiverReports(52);

		REQUIRE(!compound.HasReceiverReferenceTime());
		REQUIRE(compound.Add(reports, new ReceiverReferenceTime()));
		REQUIRE(compound.GetSize() == 1284);
		REQUIRE(compound.HasReceiverReferenceTime());

		// 53 with one: 1308, refused.
		CompoundPacket compound2;
		auto reports2 = MakeReceiverReports(53);

		// The reference time alone would add 8 for the XR header and SSRC and 12 for its block,
		// and refusing it must refuse the report blocks too.
		REQUIRE(!compound2.Add(reports2, new ReceiverReferenceTime()));
		REQUIRE(compound2.GetSize() == 0);
		REQUIRE(!compound2.HasReceiverReferenceTime());
	}

	SECTION("exactly 1292 bytes are accepted, 1296 are not")
	{
		// 45 sender reports (1260) and an SDES packet of one 28-byte chunk
		// (20-character CNAME): 1292.
		std::vector<SenderReport*> senderReports;
		std::vector<DelaySinceLastRr::SsrcInfo*> ssrcInfos;

		for (uint32_t i{ 1 }; i <= 45; ++i)
		{
			senderReports.push_back(MakeSenderReport(i));
		}

		// 4 + 2 + 22 = 28 leaves no room for the terminating null, so the chunk grows to 32 and
		// the total to 1260 + 4 + 32 = 1296.
		std::vector<SdesChunk*> tooLong{ MakeSdesChunk(1, std::string(22, 'x')) };

		REQUIRE(!compound.Add(senderReports, tooLong, ssrcInfos));
		REQUIRE(compound.GetSize() == 0);

		// Only the pointers are dropped. The refused reports are gone, so the second attempt needs
		// new ones.
		senderReports.clear();

		for (uint32_t i{ 1 }; i <= 45; ++i)
		{
			senderReports.push_back(MakeSenderReport(i));
		}

		std::vector<SdesChunk*> fitting{ MakeSdesChunk(1, std::string(20, 'x')) };

		REQUIRE(compound.Add(senderReports, fitting, ssrcInfos));
		REQUIRE(compound.GetSize() == 1292);

		auto packets = SerializeAndParse(compound, storage);

		// Each sender report travels in an SR packet of its own: 45 of them plus one SDES.
		REQUIRE(packets.size() == 46);
	}

	SECTION("DLRR sub-blocks share one block, in the order added")
	{
		REQUIRE(compound.Add(MakeSenderReport(1), nullptr, MakeSsrcInfo(10)));
		// Null is accepted for the parts that are absent, so a sub-block can be added with no
		// report beside it.
		REQUIRE(compound.Add(nullptr, nullptr, MakeSsrcInfo(20)));

		std::vector<SenderReport*> senderReports;
		std::vector<SdesChunk*> chunks;
		std::vector<DelaySinceLastRr::SsrcInfo*> ssrcInfos{ MakeSsrcInfo(30) };

		REQUIRE(compound.Add(senderReports, chunks, ssrcInfos));
		// SR 28, XR 8 + DLRR 4 + 3 × 12.
		REQUIRE(compound.GetSize() == 28 + 8 + 4 + 36);

		auto packets = SerializeAndParse(compound, storage);

		REQUIRE(packets.size() == 2);
		REQUIRE(packets[1]->GetType() == Type::XR);

		auto* xr = static_cast<ExtendedReportPacket*>(packets[1].get());

		// Three additions through two overloads must still end up in a single DLRR block.
		REQUIRE(xr->End() - xr->Begin() == 1);

		auto* dlrr = static_cast<DelaySinceLastRr*>(*xr->Begin());
		std::vector<uint32_t> ssrcs;

		for (auto it = dlrr->Begin(); it != dlrr->End(); ++it)
		{
			ssrcs.push_back((*it)->GetSsrc());
		}

		REQUIRE(ssrcs == std::vector<uint32_t>{ 10, 20, 30 });
	}

	SECTION("a refused addition leaves the compound as it was")
	{
		auto reports = MakeReceiverReports(52);

		REQUIRE(compound.Add(reports, nullptr));

		// 16 + 24 × 52 = 1264 bytes. A lone 28-byte SR would reach 1292 and still fit, so the
		// refusals below come from the parts added with it.
		const size_t size = compound.GetSize();

		// A sender report with a DLRR sub-block does not fit any more; the
		// DLRR block it would have created goes too.
		REQUIRE(!compound.Add(MakeSenderReport(1), MakeSdesChunk(1, "cname"), MakeSsrcInfo(1)));
		REQUIRE(compound.GetSize() == size);
		REQUIRE(compound.GetSenderReportCount() == 0);

		std::vector<SenderReport*> senderReports{ MakeSenderReport(2) };
		std::vector<SdesChunk*> chunks;
		std::vector<DelaySinceLastRr::SsrcInfo*> ssrcInfos{ MakeSsrcInfo(2), MakeSsrcInfo(3) };

		// 1264 + 28 + an XR packet of 8 + 4 + 2 × 12 = 1328, over the limit.
		REQUIRE(!compound.Add(senderReports, chunks, ssrcInfos));
		REQUIRE(compound.GetSize() == size);

		auto packets = SerializeAndParse(compound, storage);

		REQUIRE(packets.size() == 2);
		REQUIRE(packets[0]->GetType() == Type::RR);
		REQUIRE(packets[1]->GetType() == Type::RR);
	}

	SECTION("serialization order: SR, RR, SDES, XR")
	{
		std::vector<ReceiverReport*> reports{ MakeReceiverReport(7) };

		// Receiver reports go in before the sender reports, so the order checked below cannot be
		// mere insertion order.
		REQUIRE(compound.Add(reports, new ReceiverReferenceTime()));
		REQUIRE(compound.Add(MakeSenderReport(1), MakeSdesChunk(1, "cname"), MakeSsrcInfo(9)));
		REQUIRE(compound.Add(MakeSenderReport(2), MakeSdesChunk(2, "cname"), nullptr));

		auto packets = SerializeAndParse(compound, storage);

		REQUIRE(packets.size() == 5);
		REQUIRE(packets[0]->GetType() == Type::SR);
		REQUIRE(packets[1]->GetType() == Type::SR);
		REQUIRE(packets[2]->GetType() == Type::RR);
		REQUIRE(packets[3]->GetType() == Type::SDES);
		// Chunks from separate additions are gathered in one SDES packet, unlike the sender
		// reports.
		REQUIRE(packets[3]->GetCount() == 2);
		REQUIRE(packets[4]->GetType() == Type::XR);

		auto* xr = static_cast<ExtendedReportPacket*>(packets[4].get());

		REQUIRE((*xr->Begin())->GetType() == ExtendedReportBlock::Type::RRT);
		REQUIRE((*(xr->Begin() + 1))->GetType() == ExtendedReportBlock::Type::DLRR);
	}

	SECTION("a compound without sender or receiver report cannot be serialized")
	{
		uint8_t buffer[64];

		// This call reports no result to check; the missing report only matters when serializing.
		compound.AddSdesChunk(MakeSdesChunk(1, "cname"));

		REQUIRE_THROWS_AS(compound.Serialize(buffer), std::runtime_error);
	}
}
