/*
 * Runs RTCP feedback messages through parsing, serializing and building. A table holds, for each
 * message, its reference bytes, its parser, its field checks and, where it can be built, a
 * factory; the first scenario takes every entry through its own parser, through the compound
 * parser and through the factory, with the same checks each time. The second scenario uses
 * hand-made buffers for what the table leaves out: truncated or oversized items, field limits,
 * rounding and length fields that disagree with the data.
 */
#include "RTC/RTCP/Feedback.hpp"
#include "RTC/RTCP/FeedbackPsAfb.hpp"
#include "RTC/RTCP/FeedbackPsFir.hpp"
#include "RTC/RTCP/FeedbackPsLei.hpp"
#include "RTC/RTCP/FeedbackPsPli.hpp"
#include "RTC/RTCP/FeedbackPsRemb.hpp"
#include "RTC/RTCP/FeedbackPsRpsi.hpp"
#include "RTC/RTCP/FeedbackPsSli.hpp"
#include "RTC/RTCP/FeedbackPsTst.hpp"
#include "RTC/RTCP/FeedbackPsVbcm.hpp"
#include "RTC/RTCP/FeedbackRtpEcn.hpp"
#include "RTC/RTCP/FeedbackRtpNack.hpp"
#include "RTC/RTCP/FeedbackRtpSrReq.hpp"
#include "RTC/RTCP/FeedbackRtpTllei.hpp"
#include "RTC/RTCP/FeedbackRtpTmmb.hpp"
#include <catch2/catch_test_macros.hpp>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace RTC::RTCP;

namespace
{
	// Sender and media SSRCs of the payload-specific cases.
	constexpr uint32_t PsSenderSsrc{ 0xfa17fa17 };
	// Several payload-specific messages carry their target SSRC in the items, and here the media
	// SSRC is zero.
	constexpr uint32_t PsMediaSsrc{ 0 };
	// And of the transport-layer ones.
	constexpr uint32_t RtpSenderSsrc{ 1 };
	// 0x0330bdee on the wire, the third word of each transport-layer entry.
	constexpr uint32_t RtpMediaSsrc{ 53525998 };

	// Says how strictly serialized bytes are compared with the reference ones.
	enum class RoundTrip
	{
		// Serializing the parsed packet gives the bytes back.
		SAME_BYTES,
		// The encoding may differ (TMMB normalizes the exponent): parse the
		// serialized bytes and verify them instead.
		SAME_VALUES
	};

	// One feedback message: its bytes, its own parser, the field requirements
	// (run on every parsed and built packet) and, where the message can be
	// built, how to build the same packet.
	struct FeedbackCase
	{
		// Becomes part of the section names, so it must be unique in the table for each entry to
		// get its own section.
		const char* name;
		std::vector<uint8_t> bytes;
		// Returns a raw pointer that the caller takes over, or null when the bytes are refused.
		std::function<Packet*(const uint8_t*, size_t)> parse;
		// Takes the base class because packets from the direct parser, the compound parser and the
		// factory all pass through it.
		std::function<void(Packet*)> verify;
		// Left empty for AFB, SLI and ECN, which skips their create section.
		std::function<Packet*()> create;
		// Entries that leave this out get the strict comparison; only TMMBR overrides it.
		RoundTrip roundTrip{ RoundTrip::SAME_BYTES };
	};

	// Also proves that the parser picked the right class: a packet of another type makes the cast
	// yield null and fails the test before any getter is used.
	template<typename T>
	T* As(Packet* packet)
	{
		auto* concrete = dynamic_cast<T*>(packet);

		REQUIRE(concrete);

		return concrete;
	}

	template<typename T>
	void VerifySsrcs(T* packet, uint32_t senderSsrc, uint32_t mediaSsrc)
	{
		REQUIRE(packet->GetSenderSsrc() == senderSsrc);
		REQUIRE(packet->GetMediaSsrc() == mediaSsrc);
	}

	// Begin() may only be dereferenced when there is an item, so emptiness is ruled out first. The
	// packet keeps the item; callers must not delete it.
	template<typename P>
	auto FirstItem(P* packet)
	{
		REQUIRE(packet->Begin() != packet->End());

		auto* item = *packet->Begin();

		REQUIRE(item);

		return item;
	}

	// The table is built on the first call and shared afterwards, since the scenario body is
	// entered again for each section. It is const, so a section must copy the bytes before handing
	// them on.
	const std::vector<FeedbackCase>& Cases()
	{
		// clang-format off
		static const std::vector<FeedbackCase> cases{
			{
				"FeedbackPsPliPacket",
				{ 0x81, 0xce, 0x00, 0x02, 0x00, 0x00, 0x00, 0x01, 0x03, 0x30, 0xbd, 0xee },
				[](const uint8_t* d, size_t l) -> Packet* { return FeedbackPsPliPacket::Parse(d, l); },
				[](Packet* p) { VerifySsrcs(As<FeedbackPsPliPacket>(p), 1, 53525998); },
				[]() -> Packet* { return new FeedbackPsPliPacket(1, 53525998); },
			},
			{
				"FeedbackPsAfbPacket",
				{ 0x8f, 0xce, 0x00, 0x03, 0xfa, 0x17, 0xfa, 0x17, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01 },
				[](const uint8_t* d, size_t l) -> Packet* { return FeedbackPsAfbPacket::Parse(d, l); },
				[](Packet* p)
				{
					auto* packet = As<FeedbackPsAfbPacket>(p);

					VerifySsrcs(packet, PsSenderSsrc, PsMediaSsrc);
					// The four bytes after the SSRCs are not \"REMB\", so the packet stays generic
					// and its size is the 12-byte feedback header plus those 4 bytes.
					REQUIRE(packet->GetApplication() == FeedbackPsAfbPacket::Application::UNKNOWN);
					REQUIRE(packet->GetSize() == 16);
				},
				nullptr,
			},
			{
				"FeedbackPsRembPacket",
				{ 0x8f, 0xce, 0x00, 0x06, 0xfa, 0x17, 0xfa, 0x17, 0x00, 0x00, 0x00, 0x00,
				  0x52, 0x45, 0x4d, 0x42, 0x02, 0x01, 0xdf, 0x82, 0x02, 0xd0, 0x37, 0x02,
				  0x04, 0xa7, 0x67, 0x47 },
				[](const uint8_t* d, size_t l) -> Packet* { return FeedbackPsRembPacket::Parse(d, l); },
				[](Packet* p)
				{
					auto* packet = As<FeedbackPsRembPacket>(p);

					VerifySsrcs(packet, PsSenderSsrc, PsMediaSsrc);
					REQUIRE(packet->GetApplication() == FeedbackPsAfbPacket::Application::REMB);
					// After the SSRC count (2) come 6 bits of exponent and 18 of mantissa: 0x01
					// 0xdf 0x82 gives exponent 0 and mantissa 0x1df82 = 122754.
					REQUIRE(packet->GetBitrate() == 122754);
					REQUIRE(packet->GetSsrcs() == std::vector<uint32_t>{ 47200002, 78079815 });
				},
				[]() -> Packet*
				{
					auto* packet = new FeedbackPsRembPacket(PsSenderSsrc, PsMediaSsrc);

					packet->SetBitrate(122754);
					packet->SetSsrcs({ 47200002, 78079815 });

					return packet;
				},
			},
			{
				"FeedbackPsFirPacket",
				{ 0x84, 0xce, 0x00, 0x04, 0xfa, 0x17, 0xfa, 0x17, 0x00, 0x00, 0x00, 0x00,
				  0x02, 0xd0, 0x37, 0x02, 0x04, 0x00, 0x00, 0x00 },
				[](const uint8_t* d, size_t l) -> Packet* { return FeedbackPsFirPacket::Parse(d, l); },
				[](Packet* p)
				{
					auto* packet = As<FeedbackPsFirPacket>(p);

					VerifySsrcs(packet, PsSenderSsrc, PsMediaSsrc);

					auto* item = FirstItem(packet);

					// 0x02d03702 is 47200002, the SSRC reused by many of the entries.
					REQUIRE(item->GetSsrc() == 47200002);
					REQUIRE(item->GetSequenceNumber() == 4);
				},
				[]() -> Packet*
				{
					auto* packet = new FeedbackPsFirPacket(PsSenderSsrc, PsMediaSsrc);

					packet->AddItem(new FeedbackPsFirItem(47200002, 4));

					return packet;
				},
			},
			{
				"FeedbackPsLeiPacket",
				{ 0x88, 0xce, 0x00, 0x03, 0xfa, 0x17, 0xfa, 0x17, 0x00, 0x00, 0x00, 0x00, 0x02, 0xd0, 0x37, 0x02 },
				[](const uint8_t* d, size_t l) -> Packet* { return FeedbackPsLeiPacket::Parse(d, l); },
				[](Packet* p)
				{
					auto* packet = As<FeedbackPsLeiPacket>(p);

					VerifySsrcs(packet, PsSenderSsrc, PsMediaSsrc);
					REQUIRE(FirstItem(packet)->GetSsrc() == 47200002);
				},
				[]() -> Packet*
				{
					auto* packet = new FeedbackPsLeiPacket(PsSenderSsrc, PsMediaSsrc);

					packet->AddItem(new FeedbackPsLeiItem(47200002));

					return packet;
				},
			},
			{
				"FeedbackPsRpsiPacket",
				{ 0x83, 0xce, 0x00, 0x04, 0xfa, 0x17, 0xfa, 0x17, 0x00, 0x00, 0x00, 0x00,
				  0x08, 0x02, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00 },
				[](const uint8_t* d, size_t l) -> Packet* { return FeedbackPsRpsiPacket::Parse(d, l); },
				[](Packet* p)
				{
					auto* packet = As<FeedbackPsRpsiPacket>(p);

					VerifySsrcs(packet, PsSenderSsrc, PsMediaSsrc);

					auto* item = FirstItem(packet);

					REQUIRE(item->GetPayloadType() == 2);
					// The item has 6 bytes after its two leading octets. The first octet announces
					// 8 padding bits, one byte, which leaves 5.
					REQUIRE(item->GetLength() == 5);
					// The last byte of the bit string is the 0x01 ahead of the padding. Counting
					// the padding in would read the zero after it instead.
					REQUIRE((item->GetBitString()[item->GetLength() - 1] & 1) == 1);
				},
				[]() -> Packet*
				{
					const uint8_t bitString[] = { 0x00, 0x00, 0x00, 0x00, 0x01 };
					auto* packet              = new FeedbackPsRpsiPacket(PsSenderSsrc, PsMediaSsrc);

					// No padding is given: 2 + 5 = 7 bytes must be rounded up to 8 by the item
					// itself, with the 8 padding bits written to its first octet.
					packet->AddItem(new FeedbackPsRpsiItem(2, bitString, sizeof(bitString)));

					return packet;
				},
			},
			{
				"FeedbackPsSliPacket",
				{ 0x82, 0xce, 0x00, 0x03, 0xfa, 0x17, 0xfa, 0x17, 0x00, 0x00, 0x00, 0x00, 0x00, 0x08, 0x01, 0x01 },
				[](const uint8_t* d, size_t l) -> Packet* { return FeedbackPsSliPacket::Parse(d, l); },
				[](Packet* p)
				{
					auto* packet = As<FeedbackPsSliPacket>(p);

					VerifySsrcs(packet, PsSenderSsrc, PsMediaSsrc);

					auto* item = FirstItem(packet);

					// The word 0x00080101 splits into 13, 13 and 6 bits: 1, 4 and 1.
					REQUIRE(item->GetFirst() == 1);
					REQUIRE(item->GetNumber() == 4);
					REQUIRE(item->GetPictureId() == 1);
				},
				nullptr,
			},
			{
				"FeedbackPsTstnPacket",
				{ 0x86, 0xce, 0x00, 0x04, 0xfa, 0x17, 0xfa, 0x17, 0x00, 0x00, 0x00, 0x00,
				  0x02, 0xd0, 0x37, 0x02, 0x08, 0x00, 0x00, 0x01 },
				[](const uint8_t* d, size_t l) -> Packet* { return FeedbackPsTstnPacket::Parse(d, l); },
				[](Packet* p)
				{
					auto* packet = As<FeedbackPsTstnPacket>(p);

					VerifySsrcs(packet, PsSenderSsrc, PsMediaSsrc);

					auto* item = FirstItem(packet);

					REQUIRE(item->GetSsrc() == 47200002);
					REQUIRE(item->GetSequenceNumber() == 8);
					// The index comes from the last byte of the item; the bytes between it and the
					// sequence number are zero here.
					REQUIRE(item->GetIndex() == 1);
				},
				[]() -> Packet*
				{
					auto* packet = new FeedbackPsTstnPacket(PsSenderSsrc, PsMediaSsrc);

					packet->AddItem(new FeedbackPsTstnItem(47200002, 8, 1));

					return packet;
				},
			},
			{
				"FeedbackPsVbcmPacket",
				{ 0x87, 0xce, 0x00, 0x05, 0xfa, 0x17, 0xfa, 0x17, 0x00, 0x00, 0x00, 0x00,
				  0x02, 0xd0, 0x37, 0x02, 0x08, 0x02, 0x00, 0x01, 0x01, 0x00, 0x00, 0x00 },
				[](const uint8_t* d, size_t l) -> Packet* { return FeedbackPsVbcmPacket::Parse(d, l); },
				[](Packet* p)
				{
					auto* packet = As<FeedbackPsVbcmPacket>(p);

					VerifySsrcs(packet, PsSenderSsrc, PsMediaSsrc);

					auto* item = FirstItem(packet);

					REQUIRE(item->GetSsrc() == 47200002);
					REQUIRE(item->GetSequenceNumber() == 8);
					REQUIRE(item->GetPayloadType() == 2);
					REQUIRE(item->GetLength() == 1);
					REQUIRE(item->GetValue()[0] == 0x01);
					// 8 bytes ahead of the octet string plus 1 octet is 9, rounded up to 12.
					// GetLength() stays 1, as padding is not part of the string.
					REQUIRE(item->GetSize() == 12);
				},
				[]() -> Packet*
				{
					const uint8_t value[] = { 0x01 };
					auto* packet          = new FeedbackPsVbcmPacket(PsSenderSsrc, PsMediaSsrc);

					packet->AddItem(new FeedbackPsVbcmItem(47200002, 8, 2, sizeof(value), value));

					return packet;
				},
			},
			{
				"FeedbackRtpEcnPacket",
				{ 0x88, 0xcd, 0x00, 0x07, 0x00, 0x00, 0x00, 0x01, 0x03, 0x30, 0xbd, 0xee,
				  0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x03,
				  0x00, 0x04, 0x00, 0x05, 0x00, 0x06, 0x00, 0x07 },
				[](const uint8_t* d, size_t l) -> Packet* { return FeedbackRtpEcnPacket::Parse(d, l); },
				[](Packet* p)
				{
					auto* packet = As<FeedbackRtpEcnPacket>(p);

					VerifySsrcs(packet, RtpSenderSsrc, RtpMediaSsrc);

					auto* item = FirstItem(packet);

					// All seven values differ, so two swapped fields would show. The first three
					// are 32 bits wide, the other four 16 bits.
					REQUIRE(item->GetSequenceNumber() == 1);
					REQUIRE(item->GetEct0Counter() == 2);
					REQUIRE(item->GetEct1Counter() == 3);
					REQUIRE(item->GetEcnCeCounter() == 4);
					REQUIRE(item->GetNotEctCounter() == 5);
					REQUIRE(item->GetLostPackets() == 6);
					REQUIRE(item->GetDuplicatedPackets() == 7);
				},
				nullptr,
			},
			{
				"FeedbackRtpNackPacket",
				{ 0x81, 0xcd, 0x00, 0x03, 0x00, 0x00, 0x00, 0x01, 0x03, 0x30, 0xbd, 0xee, 0x0b, 0x8f, 0x00, 0x03 },
				[](const uint8_t* d, size_t l) -> Packet* { return FeedbackRtpNackPacket::Parse(d, l); },
				[](Packet* p)
				{
					auto* packet = As<FeedbackRtpNackPacket>(p);

					VerifySsrcs(packet, RtpSenderSsrc, RtpMediaSsrc);

					auto* item = FirstItem(packet);

					REQUIRE(item->GetPacketId() == 2959);
					REQUIRE(item->GetLostPacketBitmask() == 0x0003);
					// The packet id itself counts as one and each bit set in the mask adds one:
					// 2959, 2960 and 2961.
					REQUIRE(item->CountRequestedPackets() == 3);
				},
				[]() -> Packet*
				{
					auto* packet = new FeedbackRtpNackPacket(RtpSenderSsrc, RtpMediaSsrc);

					packet->AddItem(new FeedbackRtpNackItem(2959, 0x0003));

					return packet;
				},
			},
			{
				"FeedbackRtpSrReqPacket",
				{ 0x85, 0xcd, 0x00, 0x02, 0x00, 0x00, 0x00, 0x01, 0x03, 0x30, 0xbd, 0xee },
				[](const uint8_t* d, size_t l) -> Packet* { return FeedbackRtpSrReqPacket::Parse(d, l); },
				[](Packet* p) { VerifySsrcs(As<FeedbackRtpSrReqPacket>(p), RtpSenderSsrc, RtpMediaSsrc); },
				[]() -> Packet* { return new FeedbackRtpSrReqPacket(RtpSenderSsrc, RtpMediaSsrc); },
			},
			{
				"FeedbackRtpTlleiPacket",
				{ 0x87, 0xcd, 0x00, 0x03, 0x00, 0x00, 0x00, 0x01, 0x03, 0x30, 0xbd, 0xee, 0x00, 0x01, 0xaa, 0x55 },
				[](const uint8_t* d, size_t l) -> Packet* { return FeedbackRtpTlleiPacket::Parse(d, l); },
				[](Packet* p)
				{
					auto* packet = As<FeedbackRtpTlleiPacket>(p);

					VerifySsrcs(packet, RtpSenderSsrc, RtpMediaSsrc);

					auto* item = FirstItem(packet);

					REQUIRE(item->GetPacketId() == 1);
					// Bits alternate in a pattern that differs between the two bytes, so a byte
					// swap would be caught.
					REQUIRE(item->GetLostPacketBitmask() == 0xaa55);
				},
				[]() -> Packet*
				{
					auto* packet = new FeedbackRtpTlleiPacket(RtpSenderSsrc, RtpMediaSsrc);

					packet->AddItem(new FeedbackRtpTlleiItem(1, 0xaa55));

					return packet;
				},
			},
			{
				// Exponent 6, mantissa 5711, overhead 0: 365504 bps, which the
				// encoder writes with exponent 2.
				"FeedbackRtpTmmbrPacket",
				{ 0x83, 0xcd, 0x00, 0x04, 0x00, 0x00, 0x00, 0x01, 0x03, 0x30, 0xbd, 0xee,
				  0x02, 0xd0, 0x37, 0x02, 0x18, 0x2c, 0x9e, 0x00 },
				[](const uint8_t* d, size_t l) -> Packet* { return FeedbackRtpTmmbrPacket::Parse(d, l); },
				[](Packet* p)
				{
					auto* packet = As<FeedbackRtpTmmbrPacket>(p);

					VerifySsrcs(packet, RtpSenderSsrc, RtpMediaSsrc);

					auto* item = FirstItem(packet);

					REQUIRE(item->IsCorrect());
					REQUIRE(item->GetSsrc() == 47200002);
					// 5711 << 6 = 365504. Verifying the product and not the exponent lets the same
					// check pass for the re-encoded packet.
					REQUIRE(item->GetBitrate() == 365504);
					REQUIRE(item->GetOverhead() == 0);
				},
				[]() -> Packet*
				{
					auto* packet = new FeedbackRtpTmmbrPacket(RtpSenderSsrc, RtpMediaSsrc);
					auto* item   = new FeedbackRtpTmmbrItem();

					item->SetSsrc(47200002);
					// The encoder picks the smallest exponent whose mantissa fits 17 bits: 365504
					// / 2 = 182752 is above 131071, 365504 / 4 = 91376 is not.
					item->SetBitrate(365504);
					item->SetOverhead(0);
					packet->AddItem(item);

					return packet;
				},
				RoundTrip::SAME_VALUES,
			},
		};
		// clang-format on

		return cases;
	}
} // namespace

// Tagged with every message the table covers, so that selecting one
// message (e.g. "[nack]") runs it.
SCENARIO(
  "RTCP Feedback",
  "[rtcp][feedback][feedback-ps][feedback-rtp][afb][fir][lei][pli][remb][rpsi][sli][tstn][vbcm][ecn][nack][sr-req][tllei][tmmb]")
{
	SECTION("alignof() RTCP structs")
	{
		// An item header laid over received bytes must not need a stricter alignment than its
		// position gives. A new field type in one of these structs can change the value.
		REQUIRE(alignof(FeedbackPsFirItem::Header) == 4);
		REQUIRE(alignof(FeedbackPsLeiItem::Header) == 4);
		REQUIRE(alignof(FeedbackPsVbcmItem::Header) == 4);
		REQUIRE(alignof(FeedbackPsRpsiItem::Header) == 1);
		REQUIRE(alignof(FeedbackPsTstrItem::Header) == 1);
		REQUIRE(alignof(FeedbackPsTstnItem::Header) == 1);
		REQUIRE(alignof(FeedbackRtpNackItem::Header) == 2);
		REQUIRE(alignof(FeedbackRtpTlleiItem::Header) == 2);
		REQUIRE(alignof(FeedbackRtpEcnItem::Header) == 4);
		REQUIRE(alignof(FeedbackRtpTmmbrItem::Header) == 4);
		REQUIRE(alignof(FeedbackRtpTmmbnItem::Header) == 4);
		// Equal sizes show that the compiler added no padding between or after the fields, which
		// would shift what is read from the wire.
		REQUIRE(sizeof(FeedbackRtpEcnItem::Header) == FeedbackRtpEcnItem::HeaderSize);
		REQUIRE(sizeof(FeedbackPsTstnItem::Header) == FeedbackPsTstnItem::HeaderSize);
	}

	for (const auto& testCase : Cases())
	{
		// The name is put together at run time, giving each table entry a section of its own that
		// can be selected and fails separately.
		DYNAMIC_SECTION("parse " << testCase.name)
		{
			// Exactly sized, so that a read past the packet is reported.
			std::vector<uint8_t> buffer = testCase.bytes;
			std::unique_ptr<Packet> packet{ testCase.parse(buffer.data(), buffer.size()) };

			REQUIRE(packet);

			testCase.verify(packet.get());

			// The message type travels in the count field.
			REQUIRE(packet->GetCount() == (buffer[0] & 0x1F));

			// Sized from the input, so the size check must come before Serialize() writes into it.
			std::vector<uint8_t> serialized(buffer.size(), 0);

			REQUIRE(packet->GetSize() == buffer.size());
			REQUIRE(packet->Serialize(serialized.data()) == buffer.size());

			if (testCase.roundTrip == RoundTrip::SAME_BYTES)
			{
				REQUIRE(serialized == buffer);
			}

			// Parsing the output again covers both kinds of entry, and is the only check of the
			// written bytes for TMMBR.
			std::unique_ptr<Packet> packet2{ testCase.parse(serialized.data(), serialized.size()) };

			REQUIRE(packet2);

			testCase.verify(packet2.get());
		}

		DYNAMIC_SECTION("compound parse " << testCase.name)
		{
			// The compound parser dispatches by packet type and message type to
			// the same class.
			std::vector<uint8_t> buffer = testCase.bytes;
			std::unique_ptr<Packet> packet{ Packet::Parse(buffer.data(), buffer.size()) };

			REQUIRE(packet);
			// The buffer holds one packet, so nothing may be chained behind it.
			REQUIRE(packet->GetNext() == nullptr);

			testCase.verify(packet.get());
		}

		if (testCase.create)
		{
			DYNAMIC_SECTION("create " << testCase.name)
			{
				std::unique_ptr<Packet> packet{ testCase.create() };

				testCase.verify(packet.get());

				// Filled with 0xff so that a padding or reserved byte that Serialize() leaves
				// unwritten differs from the zero in the reference bytes.
				std::vector<uint8_t> serialized(packet->GetSize(), 0xff);

				REQUIRE(packet->Serialize(serialized.data()) == serialized.size());

				if (testCase.roundTrip == RoundTrip::SAME_BYTES)
				{
					REQUIRE(serialized == testCase.bytes);
				}
				else
				{
					// For TMMBR the bytes differ by design, exponent 2 against 6, so the values
					// are read back instead.
					std::unique_ptr<Packet> packet2{ testCase.parse(serialized.data(), serialized.size()) };

					REQUIRE(packet2);

					testCase.verify(packet2.get());
				}
			}
		}
	}
}

SCENARIO(
  "RTCP Feedback limits and malformed items",
  "[rtcp][feedback][feedback-ps][feedback-rtp][malformed][vbcm][rpsi][sli][tstn][nack][tmmb][remb]")
{
	// Every buffer is an allocation of exactly the length handed to the parser.
	auto exact = [](std::vector<uint8_t> bytes, size_t len)
	{
		// Cuts the copy to the wanted length. Releasing the spare capacity afterwards lets a
		// memory checker notice a read just past the end, which leftover capacity would hide.
		bytes.resize(len);
		bytes.shrink_to_fit();

		return bytes;
	};

	SECTION("message types without a parser, and unknown ones, give null")
	{
		// The message type sits in the low 5 bits of the first byte, beneath the version bits
		// 0x80. The rest of the packet is well formed, so only the type can cause the null.
		for (uint8_t fmt : { 9, 31, 10, 0 })
		{
			auto buffer = exact({ static_cast<uint8_t>(0x80 | fmt), 0xce, 0x00, 0x02, 0, 0, 0, 1, 0, 0, 0, 2 }, 12);

			REQUIRE(FeedbackPsPacket::Parse(buffer.data(), buffer.size()) == nullptr);
		}

		// The transport-layer types are numbered separately, hence another list: 6 is TSTN among
		// the payload-specific messages but has no parser here.
		for (uint8_t fmt : { 6, 9, 31, 10, 2 })
		{
			auto buffer = exact({ static_cast<uint8_t>(0x80 | fmt), 0xcd, 0x00, 0x02, 0, 0, 0, 1, 0, 0, 0, 2 }, 12);

			REQUIRE(FeedbackRtpPacket::Parse(buffer.data(), buffer.size()) == nullptr);
		}

		// Below the feedback header, for every direct parser too.
		auto shortBuffer = exact({ 0x81, 0xce, 0x00, 0x02, 0, 0, 0, 1, 0, 0, 0 }, 11);

		// The common header takes 4 bytes and the two SSRCs 8, so 11 is one byte short.
		REQUIRE(!FeedbackPsPacket::Parse(shortBuffer.data(), shortBuffer.size()));
		REQUIRE(!FeedbackPsPliPacket::Parse(shortBuffer.data(), shortBuffer.size()));
		REQUIRE(!FeedbackPsFirPacket::Parse(shortBuffer.data(), shortBuffer.size()));
		REQUIRE(!FeedbackPsAfbPacket::Parse(shortBuffer.data(), shortBuffer.size()));
		REQUIRE(!FeedbackRtpNackPacket::Parse(shortBuffer.data(), shortBuffer.size()));
		REQUIRE(!FeedbackRtpSrReqPacket::Parse(shortBuffer.data(), shortBuffer.size()));
	}

	SECTION("items are taken only while a whole item header remains")
	{
		const std::vector<uint8_t> fir{ 0x84, 0xce, 0x00, 0x04, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3, 4, 0, 0, 0 };

		// An FIR item takes 8 bytes: 12 leaves none, 19 leaves 7 and 20 leaves exactly one. The
		// length field says 20 bytes each time, so the item count follows the length passed in.
		for (size_t len : { 12u, 19u, 20u })
		{
			auto buffer = exact(fir, len);
			std::unique_ptr<FeedbackPsFirPacket> packet{ FeedbackPsFirPacket::Parse(buffer.data(), buffer.size()) };

			// A partial item does not void the packet; it is returned with the items read so far.
			REQUIRE(packet);
			REQUIRE(packet->GetItemCount() == (len == 20u ? 1u : 0u));
		}

		// A NACK with two stray bytes behind its item.
		auto nack = exact({ 0x81, 0xcd, 0x00, 0x03, 0, 0, 0, 1, 0, 0, 0, 2, 0x0b, 0x8f, 0x00, 0x03, 0xff, 0xff }, 18);
		std::unique_ptr<FeedbackRtpNackPacket> packet{ FeedbackRtpNackPacket::Parse(nack.data(), nack.size()) };

		REQUIRE(packet);
		// Items take 4 bytes, so the two left over are ignored.
		REQUIRE(packet->GetItemCount() == 1);
	}

	SECTION("a VBCM octet string running past the packet is refused")
	{
		// The item announces 0x0100 octets; the packet has 4.
		auto buffer = exact(
		  { 0x87, 0xce, 0x00, 0x08, 0, 0, 0, 1, 0, 0, 0, 2,
		    0, 0, 0, 3, 0x08, 0x02, 0x00, 0x01, 0x01, 0, 0, 0, // a good item
		    0, 0, 0, 4, 0x09, 0x02, 0x01, 0x00, 0x01, 0x02, 0x03, 0x04 },
		  36);

		std::unique_ptr<FeedbackPsVbcmPacket> packet{ FeedbackPsVbcmPacket::Parse(buffer.data(), buffer.size()) };

		REQUIRE(packet);
		// The item before it stays.
		REQUIRE(packet->GetItemCount() == 1);
		REQUIRE((*packet->Begin())->GetSsrc() == 3);
		// 12 for the feedback header and 12 for the good item. The size is worked out from the
		// items kept, not from the 36 bytes received.
		REQUIRE(packet->GetSize() == 24);

		// Through the compound parser too.
		std::unique_ptr<Packet> compound{ Packet::Parse(buffer.data(), buffer.size()) };

		REQUIRE(compound);
		REQUIRE(compound->GetSize() == 24);
	}

	SECTION("VBCM items are padded to 32 bits")
	{
		const uint8_t value[] = { 0x61, 0x62, 0x63 };
		FeedbackPsVbcmPacket packet(1, 2);

		// 0xff sets the top bit of the payload type on purpose, to show below that it is cleared
		// on the wire.
		packet.AddItem(new FeedbackPsVbcmItem(3, 4, 0xff, sizeof(value), value));

		REQUIRE(packet.GetCount() == 7);
		// 12 + 8 + 3 = 23, rounded up to 24.
		REQUIRE(packet.GetSize() == 24);

		std::vector<uint8_t> serialized(24, 0xff);

		REQUIRE(packet.Serialize(serialized.data()) == 24);
		// The zero bit of the payload type is clear, one byte of padding.
		REQUIRE(serialized[17] == 0x7f);
		// The item starts at offset 12, its payload type is at 17 and its octets are at 20 to 22,
		// which leaves 23 for the padding.
		REQUIRE(serialized[20] == 0x61);
		REQUIRE(serialized[23] == 0x00);
	}

	SECTION("RPSI items with invalid padding bits end the item list")
	{
		// 9 is not a whole number of bytes, and 56 bits are 7 bytes where only 6 follow the two
		// leading octets.
		for (uint8_t paddingBits : { 9, 56 })
		{
			auto buffer = exact(
			  { 0x83, 0xce, 0x00, 0x04, 0, 0, 0, 1, 0, 0, 0, 2, paddingBits, 0x02, 0, 0, 0, 0, 1, 0 }, 20);
			std::unique_ptr<FeedbackPsRpsiPacket> packet{ FeedbackPsRpsiPacket::Parse(buffer.data(), buffer.size()) };

			REQUIRE(packet);
			REQUIRE(packet->GetItemCount() == 0);
		}
	}

	SECTION("SLI and TST fields use their whole bit widths")
	{
		auto buffer = exact({ 0x82, 0xce, 0x00, 0x03, 0, 0, 0, 1, 0, 0, 0, 2, 0xff, 0xff, 0xff, 0xff }, 16);
		std::unique_ptr<FeedbackPsSliPacket> packet{ FeedbackPsSliPacket::Parse(buffer.data(), buffer.size()) };
		auto* item = *packet->Begin();

		// All bits set gives the largest value of each field: 13 bits hold up to 8191 and 6 bits
		// up to 63. A mask one bit too narrow would fail here.
		REQUIRE(item->GetFirst() == 8191);
		REQUIRE(item->GetNumber() == 8191);
		REQUIRE(item->GetPictureId() == 63);

		uint8_t out[4] = { 0 };

		item->Serialize(out);
		// Skips the 12-byte feedback header, as the item writes only its own 4 bytes.
		REQUIRE(std::memcmp(out, buffer.data() + 12, 4) == 0);

		FeedbackPsTstnItem tstn(1, 2, 0x25);

		// The index has 5 bits: 0x25 is 100101 in binary, and dropping the top bit leaves 5.
		REQUIRE(tstn.GetIndex() == 5);
		REQUIRE(FeedbackPsTstnItem::messageType == FeedbackPs::MessageType::TSTN);
		REQUIRE(FeedbackPsTstrItem::messageType == FeedbackPs::MessageType::TSTR);
	}

	SECTION("NACK items count the packet id and every set bit")
	{
		// An empty mask still asks for the packet id itself; a full one adds 16 to it.
		REQUIRE(FeedbackRtpNackItem(1, 0x0000).CountRequestedPackets() == 1);
		REQUIRE(FeedbackRtpNackItem(1, 0xffff).CountRequestedPackets() == 17);

		// Two items survive a build, serialize and parse round trip.
		FeedbackRtpNackPacket packet(11, 22);

		packet.AddItem(new FeedbackRtpNackItem(100, 0x8001));
		// 65535 is the largest packet id, so the one after it would wrap around to 0.
		packet.AddItem(new FeedbackRtpNackItem(65535, 0x0002));

		std::vector<uint8_t> serialized(packet.GetSize());

		REQUIRE(packet.Serialize(serialized.data()) == 20);
		// The length field counts 32-bit words less one: 20 / 4 - 1 = 4.
		REQUIRE(serialized[3] == 4);

		std::unique_ptr<FeedbackRtpNackPacket> parsed{ FeedbackRtpNackPacket::Parse(
			serialized.data(), serialized.size()) };

		REQUIRE(parsed->GetSenderSsrc() == 11);
		REQUIRE(parsed->GetMediaSsrc() == 22);
		REQUIRE(parsed->GetItemCount() == 2);
		// Bits at both ends of the mask are set, so a reversed or cut mask would not match.
		REQUIRE((*parsed->Begin())->GetLostPacketBitmask() == 0x8001);
		REQUIRE((*(parsed->Begin() + 1))->GetPacketId() == 65535);
	}

	SECTION("TMMB bitrates")
	{
		FeedbackRtpTmmbrItem item;
		uint8_t out[8];

		item.SetSsrc(47200002);
		item.SetBitrate(365504);
		item.Serialize(out);

		// Exponent 2, mantissa 365504 / 4.
		const uint8_t expected[] = { 0x02, 0xd0, 0x37, 0x02, 0x0a, 0xc9, 0xe0, 0x00 };

		// Exponent 2 fills the top 6 bits and mantissa 91376 the next 17, giving 0x0ac9e000; the
		// last 9 bits are the overhead, which was never set and must come out as zero.
		REQUIRE(std::memcmp(out, expected, sizeof(expected)) == 0);

		// A bitrate that does not fit 64 bits: flagged, and still kept by
		// the transport-layer packet.
		auto buffer = exact({ 0x83, 0xcd, 0x00, 0x04, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0xfc, 0x00, 0x04, 0x00 }, 20);
		std::unique_ptr<FeedbackRtpTmmbrPacket> packet{ FeedbackRtpTmmbrPacket::Parse(buffer.data(), buffer.size()) };

		REQUIRE(packet->GetItemCount() == 1);
		// Exponent 63 with mantissa 2 would be 2 to the power of 64, one past the largest 64-bit
		// value. Code that uses the item must ask IsCorrect() first.
		REQUIRE(!(*packet->Begin())->IsCorrect());
	}

	SECTION("application-layer feedback")
	{
		// "REMB" in a 16-byte packet: the REMB parser refuses it, with no
		// fall-back.
		auto remb16 = exact({ 0x8f, 0xce, 0x00, 0x03, 0, 0, 0, 1, 0, 0, 0, 0, 'R', 'E', 'M', 'B' }, 16);

		// The smallest REMB packet is 20 bytes, with the identifier and the count and bitrate word
		// behind the feedback header.
		REQUIRE(!FeedbackPsAfbPacket::Parse(remb16.data(), remb16.size()));

		// 15 bytes starting "REM" whose length field says 12: a generic packet
		// with no application data.
		auto rem15 = exact({ 0x8f, 0xce, 0x00, 0x02, 0, 0, 0, 1, 0, 0, 0, 0, 'R', 'E', 'M' }, 15);
		std::unique_ptr<FeedbackPsAfbPacket> packet{ FeedbackPsAfbPacket::Parse(rem15.data(), rem15.size()) };

		REQUIRE(packet);
		REQUIRE(packet->GetApplication() == FeedbackPsAfbPacket::Application::UNKNOWN);
		// The size follows the length field, (2 + 1) × 4, and not the 15 bytes received.
		REQUIRE(packet->GetSize() == 12);

		// A length field announcing more than was received would make the
		// application data run past the buffer.
		auto longer = exact({ 0x8f, 0xce, 0x00, 0x05, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1 }, 16);

		// A length of 5 stands for 24 bytes, while 16 were received.
		REQUIRE(!FeedbackPsAfbPacket::Parse(longer.data(), longer.size()));

		// Nor fewer than the feedback header.
		auto shorter = exact({ 0x8f, 0xce, 0x00, 0x00, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1 }, 16);

		// A length of 0 stands for 4 bytes, less than the 12 of the feedback header.
		REQUIRE(!FeedbackPsAfbPacket::Parse(shorter.data(), shorter.size()));
	}

	SECTION("REMB bitrates and SSRC counts")
	{
		// Gives back the parsed packet together with a copy of its bytes. The buffer that was
		// parsed is freed on return, so callers read only the bitrate and the SSRC list from the
		// packet and look at the copy for raw bytes.
		auto roundTrip = [](FeedbackPsRembPacket& packet)
		{
			std::vector<uint8_t> serialized(packet.GetSize());

			REQUIRE(packet.Serialize(serialized.data()) == serialized.size());

			auto* parsed = FeedbackPsRembPacket::Parse(serialized.data(), serialized.size());

			REQUIRE(parsed);

			return std::make_pair(std::unique_ptr<FeedbackPsRembPacket>(parsed), serialized);
		};

		FeedbackPsRembPacket packet(1, 0);

		packet.SetSsrcs({ 1, 2, 3 });
		// 20 bytes before the list and 4 for each of the 3 SSRCs.
		REQUIRE(packet.GetSize() == 32);

		// The largest mantissa goes with exponent 0; one more halves it.
		packet.SetBitrate(262143);
		// Byte 17 holds the 6-bit exponent and the top two bits of the 18-bit mantissa. 262143 has
		// all 18 bits set, so the exponent stays 0 and both low bits are 1.
		REQUIRE(roundTrip(packet).second[17] == 0x03);

		packet.SetBitrate(262144);

		auto [parsed, serialized] = roundTrip(packet);

		// 262144 needs 19 bits, so it is halved to 131072 with exponent 1, and the top two
		// mantissa bits become 10.
		REQUIRE(serialized[17] == ((1 << 2) | 0x02));
		REQUIRE(parsed->GetBitrate() == 262144);

		// Rounded down when bits are shifted out.
		packet.SetBitrate(262145);
		// 262145 / 2 loses its lowest bit: 131072 << 1 gives 262144.
		REQUIRE(roundTrip(packet).first->GetBitrate() == 262144);

		// The SSRC count is one byte: a list of 300 keeps 255 of them and
		// still makes a well-formed packet.
		std::vector<uint32_t> ssrcs;

		for (uint32_t i{ 0 }; i < 300; ++i)
		{
			ssrcs.push_back(i);
		}

		packet.SetSsrcs(ssrcs);

		// The cut happens when the list is set, so size, count byte and list agree before anything
		// is serialized.
		REQUIRE(packet.GetSsrcs().size() == 255);
		REQUIRE(packet.GetSize() == 20 + (255 * 4));

		auto [parsed2, serialized2] = roundTrip(packet);

		REQUIRE(serialized2[16] == 255);
		REQUIRE(parsed2->GetSsrcs().size() == 255);
		// The values match their positions, so a last entry of 254 shows that the first 255 were
		// kept and the tail dropped.
		REQUIRE(parsed2->GetSsrcs().back() == 254);

		// An exponent that shifts the mantissa out of 64 bits.
		serialized2[17] = 0xfd;
		// 0xfd is exponent 63 with a mantissa of at least 65536. REMB refuses the whole packet,
		// where TMMBR keeps the item and flags it.
		REQUIRE(!std::unique_ptr<FeedbackPsRembPacket>(
		  FeedbackPsRembPacket::Parse(serialized2.data(), serialized2.size())));

		// A length field past the buffer.
		auto longer = exact(
		  { 0x8f, 0xce, 0x00, 0x06, 0, 0, 0, 1, 0, 0, 0, 0, 'R', 'E', 'M', 'B', 0x02, 0x01, 0xdf, 0x82, 0, 0, 0, 1 }, 24);

		// A length of 6 announces 28 bytes and 24 are there. The second of the two SSRCs counted
		// would lie past the end.
		REQUIRE(!FeedbackPsRembPacket::Parse(longer.data(), longer.size()));
	}
}
