// Exercises a transport together with its RTP listener, RTCP handling and congestion control,
// inside a test router whose clock, timers and request channel the tests drive themselves.
// Hand-built RTP packets and RTCP bytes go in through ReceiveRtp and ReceiveRtcp, and results are
// read from recorded sendings, dumps, stats and notifications. In the media cases a packet enters
// on t1, is matched to a producer and leaves through its consumers on other transports, while
// feedback travels the opposite way. Each scenario run builds its own fixture, so the order of
// steps matters only within a run.
#define SV_CLASS "TestTransport"

#include "RTC/TestTransportHelpers.hpp"
#include <catch2/catch_test_macros.hpp>
#include <algorithm>
#include <set>

using namespace transportTest;

namespace
{
	const std::string T1{ "t1" };
	const std::string T2{ "t2" };

	void PutU32(std::vector<uint8_t>& bytes, uint32_t value)
	{
		bytes.push_back(static_cast<uint8_t>(value >> 24));
		bytes.push_back(static_cast<uint8_t>(value >> 16));
		bytes.push_back(static_cast<uint8_t>(value >> 8));
		bytes.push_back(static_cast<uint8_t>(value));
	}

	// RTCP feedback: FMT, packet type, sender and media SSRC, then the FCI.
	std::vector<uint8_t> Feedback(uint8_t fmt, uint8_t type, uint32_t mediaSsrc, const std::vector<uint8_t>& fci = {})
	{
		// 0x80 sets RTP version 2 and leaves the low five bits for the FMT, so fmt must stay below
		// 32. The last two bytes hold the length and stay zero until the FCI is in place.
		std::vector<uint8_t> bytes{ static_cast<uint8_t>(0x80 | fmt), type, 0u, 0u };

		PutU32(bytes, 4321u);
		PutU32(bytes, mediaSsrc);
		bytes.insert(bytes.end(), fci.begin(), fci.end());
		// RTCP counts its length in 32-bit words minus one: a PLI of 12 bytes gives 2, a NACK of
		// 16 bytes gives 3. The FCI must be a multiple of four bytes, and since only the low
		// length byte is written, the packet may not exceed 1024 bytes.
		bytes[3] = static_cast<uint8_t>(bytes.size() / 4u - 1u);

		return bytes;
	}

	std::vector<uint8_t> Pli(uint32_t mediaSsrc)
	{
		return Feedback(1u, 206u, mediaSsrc);
	}

	// A FIR names its targets in the FCI, one 8-byte item each, so the media SSRC in the header is
	// 0 and cannot help routing. The second word of an item holds sequence number 1 in its top
	// byte and 24 reserved bits.
	std::vector<uint8_t> Fir(const std::vector<uint32_t>& itemSsrcs)
	{
		std::vector<uint8_t> fci;

		for (const uint32_t ssrc : itemSsrcs)
		{
			PutU32(fci, ssrc);
			PutU32(fci, 0x01000000u);
		}

		return Feedback(4u, 206u, 0u, fci);
	}

	// The last two FCI bytes are the bitmask of further lost packets. Left at zero, they make the
	// request cover exactly one packet, so a test can expect exactly one retransmission.
	std::vector<uint8_t> Nack(uint32_t mediaSsrc, uint16_t seq)
	{
		return Feedback(
		  1u, 205u, mediaSsrc, { static_cast<uint8_t>(seq >> 8), static_cast<uint8_t>(seq), 0u, 0u });
	}

	// The media SSRC of each PLI among sent RTCP packets.
	std::vector<uint32_t> SentPlis(const TestTransport* transport)
	{
		std::vector<uint32_t> ssrcs;

		for (const auto& bytes : transport->sentRtcp)
		{
			// Only the first RTCP packet of each sent buffer is examined. The size check covers
			// the fixed 12 bytes of a PLI, whose media SSRC sits in bytes 8 to 11 in network
			// order.
			if (bytes.size() >= 12u && bytes[1] == 206u && (bytes[0] & 0x1F) == 1u)
			{
				ssrcs.push_back(
				  (uint32_t{ bytes[8] } << 24) | (uint32_t{ bytes[9] } << 16) | (uint32_t{ bytes[10] } << 8) |
				  bytes[11]);
			}
		}

		return ssrcs;
	}

	// One producer on t1 and a consumer of it on t2, both paths up.
	struct MediaRoad : RouterFixture
	{
		explicit MediaRoad(bool consumerRtx = true)
		{
			// The tests rely on the numbers set up here: packets on SSRC 2222 reach p1, and c1
			// sends them on 6666, with 6667 for RTX when consumerRtx is true. A failing REQUIRE in
			// the constructor ends the test before it can run on a half-built road.
			this->t1 = AddTransport(T1);
			this->t2 = AddTransport(T2);
			this->t1->SetConnected(true);
			this->t2->SetConnected(true);

			REQUIRE(ErrorOf(Produce(T1, "p1", VideoProduceSpec())) == "");
			REQUIRE(ErrorOf(Consume(T2, "c1", "p1", VideoConsumerSpec(6666u, "c", consumerRtx))) == "");
		}

		TestTransport* t1{ nullptr };
		TestTransport* t2{ nullptr };
	};

	// Takes a new dump on each call and sorts the keys, so two results can be compared whatever
	// order the listener's table has.
	std::vector<uint32_t> SsrcTable(TestTransport* transport)
	{
		std::vector<uint32_t> ssrcs;

		for (const auto* entry : *transport->Dump()->rtpListener()->ssrcTable())
		{
			ssrcs.push_back(entry->key());
		}

		std::sort(ssrcs.begin(), ssrcs.end());

		return ssrcs;
	}

	// Adds the RID as extension id 2 on top of what VideoPacket sets. The sequence number is fixed
	// at 1, which is enough where a test sends one packet per SSRC.
	PacketSpec RidPacket(uint32_t ssrc, const std::string& rid, std::optional<std::string> mid)
	{
		auto spec = VideoPacket(ssrc, 1u, std::move(mid));

		spec.extensions.push_back({ 2u, std::vector<uint8_t>(rid.begin(), rid.end()) });

		return spec;
	}
} // namespace

SCENARIO("RTP listener: conflicting producers are refused and leave no entry behind", "[rtctransport][rtplistener]")
{
	struct Row
	{
		const char* name;
		ProduceSpec first;
		ProduceSpec second;
		std::string error;
	};

	// The second argument differs within each pair, so the named clash is the only one. In the RTX
	// row the media SSRC 2221 is free, but its RTX SSRC is the next number, 2222, which the first
	// producer already uses for media.
	const std::vector<Row> rows{
		{ "same SSRC",
		  VideoProduceSpec(2222u, 9992u, "p"),
		  VideoProduceSpec(2222u, 9993u, "q"),
		  "ssrc already exists in RTP listener [ssrc:2222]" },
		{ "RTX SSRC equal to an SSRC entered before",
		  VideoProduceSpec(2222u, 9992u, "p"),
		  VideoProduceSpec(2221u, 9993u, "q"),
		  "RTX ssrc already exists in RTP listener [ssrc:2222]" },
		{ "same MID", VideoProduceSpec(2222u, 9992u, "p"), VideoProduceSpec(3333u, 9993u, "p"), "MID already exists in RTP listener [mid:p]" },
		{ "shared RID without MID",
		  RidProduceSpec("", 8880u),
		  RidProduceSpec("", 8890u),
		  "RID already exists in RTP listener and no MID is given [rid:r0]" },
	};

	for (const auto& row : rows)
	{
		DYNAMIC_SECTION(row.name)
		{
			RouterFixture fixture;
			auto* t1 = fixture.AddTransport(T1);

			REQUIRE(ErrorOf(fixture.Produce(T1, "p1", row.first)) == "");

			// Taken after p1 is in place and before p2 is tried, so the comparisons below show
			// both that p1 keeps its entries and that p2 adds none.
			const auto before = SsrcTable(t1);
			const auto midsBefore = t1->Dump()->rtpListener()->midTable()->size();
			const auto ridsBefore = t1->Dump()->rtpListener()->ridTable()->size();

			REQUIRE(ErrorOf(fixture.Produce(T1, "p2", row.second)) == row.error);

			// Nothing of the refused producer stays, here or in the router, and
			// its id (and channel registration) is free again.
			REQUIRE(SsrcTable(t1) == before);
			REQUIRE(t1->Dump()->rtpListener()->midTable()->size() == midsBefore);
			REQUIRE(t1->Dump()->rtpListener()->ridTable()->size() == ridsBefore);
			REQUIRE(RouterFixture::Ids(t1->Dump()->producerIds()) == std::vector<std::string>{ "p1" });
			REQUIRE(fixture.RouterDump()->mapProducerIdConsumerIds()->size() == 1u);
			REQUIRE(ErrorOf(fixture.Produce(T1, "p2", VideoProduceSpec(4444u, 9994u, "z"))) == "");
		}
	}
}

SCENARIO("RTP listener: packets are matched by SSRC, then MID, then RID, and SSRCs are learnt", "[rtctransport][rtplistener]")
{
	// Catch2 runs the scenario body again from the top for each GIVEN, so every branch starts with
	// an empty listener.
	RouterFixture fixture;
	auto* t1 = fixture.AddTransport(T1);

	GIVEN("two producers with MIDs sharing their RIDs")
	{
		REQUIRE(ErrorOf(fixture.Produce(T1, "a", RidProduceSpec("a", 8880u))) == "");
		REQUIRE(ErrorOf(fixture.Produce(T1, "b", RidProduceSpec("b", 8890u))) == "");

		const auto* rids = t1->Dump()->rtpListener()->ridTable();

		// Both producers declare r0 and r1, yet the table holds one entry per RID, and it stays
		// with the producer that came first. This is allowed because each has a MID to tell them
		// apart.
		REQUIRE(rids->size() == 2u);
		REQUIRE(rids->Get(0)->value()->str() == "a");
		REQUIRE(rids->Get(1)->value()->str() == "a");

		// A known MID teaches the SSRC, which then resolves alone.
		t1->ReceiveRtp(BuildPacketBytes(RidPacket(5000u, "r0", "b")));

		const auto* ssrcTable = t1->Dump()->rtpListener()->ssrcTable();

		// RID r0 belongs to "a" in the table, while the packet's MID says "b". The entry for 5000
		// names "b", which proves that the MID is looked up before the RID.
		REQUIRE(ssrcTable->size() == 1u);
		REQUIRE(ssrcTable->Get(0)->key() == 5000u);
		REQUIRE(ssrcTable->Get(0)->value()->str() == "b");

		// An unknown MID is not tried by RID; no MID, no RID learns nothing.
		t1->recvStreamsClosed.clear();
		t1->ReceiveRtp(BuildPacketBytes(RidPacket(5001u, "r0", "zz")));
		t1->ReceiveRtp(BuildPacketBytes(VideoPacket(5002u, 1u, std::nullopt)));

		REQUIRE(SsrcTable(t1) == std::vector<uint32_t>{ 5000u });
		// Had the RID been tried after the unknown MID "zz", 5001 would have gone to "a" through
		// r0. Instead both unmatched packets have their receive streams closed, in order of
		// arrival.
		REQUIRE(t1->recvStreamsClosed == std::vector<uint32_t>{ 5001u, 5002u });

		// Closing the producer forgets what was learnt for it.
		REQUIRE(ErrorOf(fixture.CloseProducer(T1, "b")) == "");
		REQUIRE(SsrcTable(t1).empty());
	}

	GIVEN("a producer without MID")
	{
		REQUIRE(ErrorOf(fixture.Produce(T1, "a", RidProduceSpec("", 8880u))) == "");

		// With no MID on either side, RID r1 is the only way to find the producer, and the SSRC is
		// learnt from that match too.
		t1->ReceiveRtp(BuildPacketBytes(RidPacket(6000u, "r1", std::nullopt)));

		REQUIRE(SsrcTable(t1) == std::vector<uint32_t>{ 6000u });
	}

	GIVEN("a peer that keeps sending new SSRCs under a known MID")
	{
		REQUIRE(ErrorOf(fixture.Produce(T1, "a", RidProduceSpec("a", 8880u))) == "");

		// Eight more than the limit: SSRCs 7000 to 7007 have to make room for the later ones, so
		// the lowest SSRC left is 7008.
		const size_t sent = RTC::RtpListener::MaxLearntSsrcsPerProducer + 8u;

		for (uint32_t i{ 0u }; i < sent; ++i)
		{
			t1->ReceiveRtp(BuildPacketBytes(RidPacket(7000u + i, "r0", "a")));
		}

		// The table stays bounded, forgetting the oldest learnt SSRCs.
		const auto ssrcs = SsrcTable(t1);

		REQUIRE(ssrcs.size() == RTC::RtpListener::MaxLearntSsrcsPerProducer);
		REQUIRE(ssrcs.front() == 7008u);
		REQUIRE(ssrcs.back() == 7000u + sent - 1u);
	}
}

SCENARIO("a packet the producer discards on a live stream keeps its receive state", "[rtctransport][media]")
{
	MediaRoad road;

	road.t1->ReceiveRtp(BuildPacketBytes(VideoPacket(2222u, 100u)));

	REQUIRE(road.t2->sentRtp.size() == 1u);

	// Unknown payload type on the live SSRC: dropped, but the stream (and its
	// SRTP context on a secured transport) stays.
	auto badPayloadType        = VideoPacket(2222u, 101u);
	badPayloadType.payloadType = 55u;

	road.t1->ReceiveRtp(BuildPacketBytes(badPayloadType));

	REQUIRE(road.t2->sentRtp.size() == 1u);
	REQUIRE(road.t1->recvStreamsClosed.empty());

	// The next packet of the stream still goes through.
	road.t1->ReceiveRtp(BuildPacketBytes(VideoPacket(2222u, 102u)));

	REQUIRE(road.t2->sentRtp.size() == 2u);

	// A packet that matches no producer closes its SSRC.
	road.t1->ReceiveRtp(BuildPacketBytes(VideoPacket(7777u, 1u, std::nullopt)));

	REQUIRE(road.t1->recvStreamsClosed == std::vector<uint32_t>{ 7777u });
}

SCENARIO("a consumer without MID forwards the producer's MID", "[rtctransport][router][media]")
{
	MediaRoad road;
	auto* t3 = road.AddTransport("t3");

	t3->SetConnected(true);

	REQUIRE(ErrorOf(road.Consume("t3", "c2", "p1", VideoConsumerSpec(7777u, ""))) == "");

	road.t1->ReceiveRtp(BuildPacketBytes(VideoPacket(2222u, 100u)));

	REQUIRE(road.t2->sentRtp.size() == 1u);
	REQUIRE(road.t2->sentRtp[0].mid == "c");
	// The producer forwards a blank MID element, reserved for the consumers
	// to write theirs into: the consumer without MID sends it as it came.
	REQUIRE(t3->sentRtp.size() == 1u);
	REQUIRE(t3->sentRtp[0].mid == std::string(RTC::RTP::Packet::MidRtpExtensionMaxLength, '\0'));

	// A MID longer than the extension can carry is refused at consume time.
	REQUIRE(
	  ErrorOf(road.Consume("t3", "c3", "p1", VideoConsumerSpec(8888u, "123456789"))) ==
	  "MID too long for the RTP header extension [mid:'123456789', max length:8]");
	REQUIRE(RouterFixture::Ids(t3->Dump()->consumerIds()) == std::vector<std::string>{ "c2" });
}

SCENARIO("a consumer whose SSRC is taken on the transport is refused", "[rtctransport][media]")
{
	MediaRoad road;

	// Media SSRC taken, and media SSRC equal to the first one's RTX SSRC.
	REQUIRE(
	  ErrorOf(road.Consume(T2, "c2", "p1", VideoConsumerSpec(6666u, "d"))) ==
	  "a Consumer with same ssrc already exists [ssrc:6666, method:transport.consume]");
	// c1 sends RTX on 6667, the number after its media SSRC. The new consumer has no RTX, so its
	// media SSRC is the only one that can clash, here with an SSRC of the other kind.
	REQUIRE(
	  ErrorOf(road.Consume(T2, "c2", "p1", VideoConsumerSpec(6667u, "d", false))) ==
	  "a Consumer with same ssrc already exists [ssrc:6667, method:transport.consume]");

	const auto* dump = road.t2->Dump();

	REQUIRE(RouterFixture::Ids(dump->consumerIds()) == std::vector<std::string>{ "c1" });
	// The entry for the disputed SSRC must still name c1. A refusal that came after the map was
	// overwritten would send c1's feedback to a consumer that does not exist.
	REQUIRE(dump->mapSsrcConsumerId()->size() == 1u);
	REQUIRE(dump->mapSsrcConsumerId()->Get(0)->value()->str() == "c1");
	REQUIRE(road.RouterDump()->mapConsumerIdProducerId()->size() == 1u);

	// The first consumer still gets its feedback.
	road.t1->ReceiveRtp(BuildPacketBytes(VideoPacket(2222u, 100u)));
	road.t2->ReceiveRtcp(Pli(6666u));

	REQUIRE(SentPlis(road.t1) == std::vector<uint32_t>{ 2222u });

	// The refused id is free again.
	REQUIRE(ErrorOf(road.Consume(T2, "c2", "p1", VideoConsumerSpec(8888u, "d"))) == "");
}

SCENARIO("RTCP is dispatched by packet type", "[rtctransport][rtcp]")
{
	struct Row
	{
		const char* name;
		std::vector<uint8_t> bytes;
		bool consumerTransportConnected;
		std::vector<uint32_t> expectedPlis;
	};

	// Feedback on t2 carries the consumer's SSRC 6666, but the PLI that leaves t1 must carry the
	// producer's 2222. In the longer FIR row the wanted SSRC comes last, so the unknown and
	// probation items before it must be passed over without ending the search.
	const std::vector<Row> rows{
		{ "PLI for a consumer", Pli(6666u), true, { 2222u } },
		{ "PLI for the probation SSRC", Pli(1234u), true, {} },
		{ "PLI for an unknown SSRC", Pli(9999u), true, {} },
		{ "PLI while the consumer's transport is down", Pli(6666u), false, {} },
		{ "FIR routed by its item SSRCs", Fir({ 9999u, 1234u, 6666u }), true, { 2222u } },
		{ "FIR without a consumer item", Fir({ 9999u }), true, {} },
		{ "NACK for an unknown SSRC", Nack(9999u, 1u), true, {} },
	};

	for (const auto& row : rows)
	{
		DYNAMIC_SECTION(row.name)
		{
			MediaRoad road;

			road.t1->ReceiveRtp(BuildPacketBytes(VideoPacket(2222u, 100u)));
			// Drops whatever RTCP t1 sent because of the first packet, so the PLIs counted below
			// come from this row's feedback alone.
			road.t1->sentRtcp.clear();

			if (!row.consumerTransportConnected)
			{
				road.t2->SetConnected(false);
			}

			road.t2->ReceiveRtcp(row.bytes);

			REQUIRE(SentPlis(road.t1) == row.expectedPlis);
			// The one sending is the packet forwarded during setup. No row may cause another, not
			// even the NACK, whose SSRC belongs to no consumer.
			REQUIRE(road.t2->sentRtp.size() == 1u);
		}
	}
}

SCENARIO("a NACK retransmits, and a retransmission on the media SSRC is not stamped again", "[rtctransport][rtcp]")
{
	for (const bool rtx : { true, false })
	{
		DYNAMIC_SECTION("consumer with RTX: " << rtx)
		{
			MediaRoad road(rtx);

			road.t1->ReceiveRtp(BuildPacketBytes(VideoPacket(2222u, 100u)));
			REQUIRE(road.t2->sentRtp.size() == 1u);

			// Moving the clock gives the resend a different send time. If abs-send-time were
			// written again, the byte comparison in the branch without RTX would fail.
			road.nowMs += 100u;
			road.t2->ReceiveRtcp(Nack(6666u, road.t2->sentRtp[0].seq));

			REQUIRE(road.t2->sentRtp.size() == 2u);
			// Retransmitted bytes count as RTX in the transport stats in both cases, even when the
			// resend goes out on the media SSRC.
			REQUIRE(road.t2->Stats()->rtxBytesSent() == road.t2->sentRtp[1].bytes.size());

			if (rtx)
			{
				REQUIRE(road.t2->sentRtp[1].ssrc == 6667u);
			}
			else
			{
				// Same SSRC and sequence number, so the same SRTP nonce: the
				// bytes must be those of the first sending, abs-send-time
				// included.
				REQUIRE(road.t2->sentRtp[1].ssrc == 6666u);
				REQUIRE(road.t2->sentRtp[1].bytes == road.t2->sentRtp[0].bytes);
			}
		}
	}
}

SCENARIO("the RTCP timer runs while connected and packs reports into compound packets", "[rtctransport][rtcp]")
{
	MediaRoad road;

	// One timer per connected transport, first at 500 ms.
	REQUIRE(road.shared.CountActiveTimers(RTC::Transport::InitialRtcpIntervalMs) == 2u);

	road.t1->ReceiveRtp(BuildPacketBytes(VideoPacket(2222u, 100u)));
	road.nowMs += 1500u;

	REQUIRE(road.shared.FireTimers(RTC::Transport::InitialRtcpIntervalMs) == 2u);

	// The consumer side sends a sender report, the producer side a receiver
	// report.
	REQUIRE(road.t2->sentCompounds.size() == 1u);
	REQUIRE(road.t2->sentCompounds[0][1] == 200u);
	REQUIRE(road.t1->sentCompounds.size() == 1u);
	REQUIRE(road.t1->sentCompounds[0][1] == 201u);

	// Re-armed between 1000 and 1500 ms, in steps of 100 ms.
	size_t armed{ 0u };

	// Each transport may pick any of the six intervals from 1000 to 1500 ms, so the active timers
	// are added up over all of them. The total must be two now, and one after t2 disconnects.
	for (uint64_t interval{ 1000u }; interval <= 1500u; interval += 100u)
	{
		armed += road.shared.CountActiveTimers(interval);
	}

	REQUIRE(armed == 2u);

	road.t2->SetConnected(false);

	armed = 0u;

	for (uint64_t interval{ 1000u }; interval <= 1500u; interval += 100u)
	{
		armed += road.shared.CountActiveTimers(interval);
	}

	REQUIRE(armed == 1u);
}

SCENARIO("compound RTCP packets are sent as they fill up", "[rtctransport][rtcp]")
{
	MediaRoad road;

	// SSRCs go up in steps of two because each consumer also takes the next one for RTX: 10000 and
	// 10001, then 10002 and 10003, up to 10118 and 10119. A step of one would make the second
	// consumer clash with the first.
	for (uint32_t i{ 0u }; i < 60u; ++i)
	{
		REQUIRE(
		  ErrorOf(road.Consume(T2, "x" + std::to_string(i), "p1", VideoConsumerSpec(10000u + 2u * i, ""))) == "");
	}

	road.t1->ReceiveRtp(BuildPacketBytes(VideoPacket(2222u, 100u)));
	road.nowMs += 1500u;
	road.t2->RunRtcp(road.nowMs);

	// With c1 there are 61 consumers. A sender report takes at least 28 bytes, so together they
	// need 1708 bytes or more, which cannot fit in one compound of at most 1292.
	REQUIRE(road.t2->sentCompounds.size() >= 2u);

	size_t senderReports{ 0u };

	for (const auto& bytes : road.t2->sentCompounds)
	{
		REQUIRE(bytes.size() <= 1292u);
		REQUIRE(bytes[1] == 200u);

		// Count the SR packets of the compound.
		for (size_t offset{ 0u }; offset + 4u <= bytes.size();)
		{
			if (bytes[offset + 1] == 200u)
			{
				++senderReports;
			}

			// The length field counts words without the first one, so a sender report with length
			// 6 moves the offset by 6 * 4 + 4 = 28 bytes. The added 4 also makes the loop advance
			// when the length is 0.
			offset += (size_t{ bytes[offset + 2] } << 8 | bytes[offset + 3]) * 4u + 4u;
		}
	}

	// Every consumer reported once.
	REQUIRE(senderReports == 61u);

	// Nothing worth sending: no packet at all.
	road.t2->sentCompounds.clear();
	road.t2->RunRtcp(road.nowMs + 1u);

	REQUIRE(road.t2->sentCompounds.empty());
}

SCENARIO("receiver reports reach the consumer of their SSRC only", "[rtctransport][rtcp]")
{
	const auto receiverReport = [](uint32_t ssrc, uint8_t fractionLost)
	{
		// 0x81 is version 2 with one report block, and length 7 means 32 bytes in all. After the
		// fraction lost come three bytes of cumulative loss, set to 1, then the highest sequence
		// number and three words left at zero.
		std::vector<uint8_t> bytes{ 0x81, 201u, 0u, 7u };

		PutU32(bytes, 4321u);
		PutU32(bytes, ssrc);
		bytes.push_back(fractionLost);
		bytes.insert(bytes.end(), { 0u, 0u, 1u });
		PutU32(bytes, 100u);
		PutU32(bytes, 0u);
		PutU32(bytes, 0u);
		PutU32(bytes, 0u);

		return bytes;
	};

	struct Row
	{
		const char* name;
		uint32_t ssrc;
		uint8_t expectedFractionLost;
	};

	const std::vector<Row> rows{
		{ "the consumer's media SSRC", 6666u, 50u },
		{ "its RTX SSRC", 6667u, 0u },
		{ "the probation SSRC", 1234u, 0u },
		{ "an unknown SSRC", 9999u, 0u },
	};

	for (const auto& row : rows)
	{
		DYNAMIC_SECTION(row.name)
		{
			MediaRoad road;

			road.t1->ReceiveRtp(BuildPacketBytes(VideoPacket(2222u, 100u)));
			road.t2->ReceiveRtcp(receiverReport(row.ssrc, 50u));

			// The report always carries a fraction lost of 50. Reading 0 from c1 therefore means
			// that the report did not reach its media stream, which is expected even for c1's own
			// RTX SSRC.
			const auto* response = road.shared.Request(Method::CONSUMER_GET_STATS, "c1");

			REQUIRE(response->accepted());

			const auto* stats = response->body_as_Consumer_GetStatsResponse()->stats()->Get(0);

			REQUIRE(stats->data_as_SendStats()->base()->data_as_BaseStats()->fractionLost() == row.expectedFractionLost);
		}
	}
}

namespace
{
	// Adds both the header extension, under id 5, and the feedback entry on the first codec, so
	// the parameters must already have a codec. Packets meant to carry the extension have to use
	// the same id.
	void AddTransportCc(RtpParametersSpec& parameters)
	{
		parameters.headerExtensions.push_back({ ExtUri::TransportWideCcDraft01, 5 });
		parameters.codecs[0].rtcpFeedback.push_back({ "transport-cc", "" });
	}
} // namespace

SCENARIO("congestion control: the server comes with the first qualifying producer", "[rtctransport][bwe]")
{
	RouterFixture fixture;
	auto* t1 = fixture.AddTransport(T1);

	// A producer without transport-cc or REMB makes no server.
	REQUIRE(ErrorOf(fixture.Produce(T1, "p0", VideoProduceSpec(1000u, 9990u, "o"))) == "");
	// The received packet loss stat is present only while a congestion control server exists, so
	// its absence serves as the sign that none was made.
	REQUIRE_FALSE(t1->Stats()->rtpPacketLossReceived().has_value());

	auto spec = VideoProduceSpec();

	AddTransportCc(spec.rtpParameters);

	REQUIRE(ErrorOf(fixture.Produce(T1, "p1", spec)) == "");

	const auto* stats = t1->Stats();

	REQUIRE(stats->availableIncomingBitrate() == 0u);
	REQUIRE(stats->rtpPacketLossReceived().has_value());
	REQUIRE_FALSE(stats->availableOutgoingBitrate().has_value());

	// The transport has a server and no client: connecting starts the
	// server's feedback all the same.
	t1->SetConnected(true);

	auto packet = VideoPacket(2222u, 100u);

	// The two bytes are the transport-wide sequence number, here 7. Without it the server would
	// have no arrival to report and the 100 ms timer below would bring no feedback.
	packet.extensions.push_back({ 5u, { 0x00, 0x07 } });
	t1->ReceiveRtp(BuildPacketBytes(packet));
	fixture.nowMs += 100u;
	fixture.shared.FireTimers(100u);

	bool feedbackSent{ false };

	for (const auto& bytes : t1->sentRtcp)
	{
		feedbackSent |= bytes[1] == 205u && (bytes[0] & 0x1Fu) == 15u;
	}

	REQUIRE(feedbackSent);
}

SCENARIO("congestion control: a REMB server's estimate is in the transport stats", "[rtctransport][bwe]")
{
	RouterFixture fixture;
	auto* t1 = fixture.AddTransport(T1);

	// abs-send-time (id 4) and goog-remb make a REMB server.
	auto spec = VideoProduceSpec();

	spec.rtpParameters.codecs[0].rtcpFeedback.push_back({ "goog-remb", "" });

	REQUIRE(ErrorOf(fixture.Produce(T1, "p1", spec)) == "");

	// No estimate yet.
	REQUIRE(t1->Stats()->availableIncomingBitrate() == 0u);

	t1->SetConnected(true);

	// A steady stream, one packet every 10 ms, stamped with its send time
	// (6.18 fixed-point seconds): after a few seconds the estimator reports.
	for (uint16_t i = 0; i < 700u; ++i)
	{
		auto packet = VideoPacket(2222u, static_cast<uint16_t>(100u + i));
		// Milliseconds become seconds with 18 fractional bits: i = 1 gives 10 ms, or 2621, and i =
		// 100 gives one second, or 262144. The mask keeps 24 bits, which wrap after 64 seconds,
		// well beyond the 7 seconds sent here.
		const uint32_t absSendTime =
		  static_cast<uint32_t>((static_cast<uint64_t>(i) * 10u << 18u) / 1000u) & 0xFFFFFFu;

		// Overwrites the last extension in place, which relies on VideoPacket putting
		// abs-send-time at the end of its list.
		packet.extensions.back().value = { static_cast<uint8_t>(absSendTime >> 16),
			                                 static_cast<uint8_t>(absSendTime >> 8),
			                                 static_cast<uint8_t>(absSendTime) };
		packet.payload.resize(1000u);
		fixture.nowMs += 10u;
		t1->ReceiveRtp(BuildPacketBytes(packet));
	}

	// The stats carry the estimate the last REMB announced (no limit here),
	// within the precision of the REMB's mantissa.
	uint32_t lastRemb{ 0u };
	uint32_t rembPrecision{ 1u };

	for (const auto& bytes : t1->sentRtcp)
	{
		if (bytes.size() >= 20u && bytes[1] == 206u && (bytes[0] & 0x1Fu) == 15u)
		{
			// Byte 17 holds six bits of exponent and the top two bits of the 18-bit mantissa.
			// Exponent 2 with mantissa 200000 means 800000 bps, known to a precision of 4.
			const uint8_t exponent = bytes[17] >> 2u;
			const uint32_t mantissa = ((bytes[17] & 0x03u) << 16u) | (bytes[18] << 8u) | bytes[19];

			lastRemb      = mantissa << exponent;
			rembPrecision = 1u << exponent;
		}
	}

	REQUIRE(lastRemb > 0u);

	const uint32_t available = t1->Stats()->availableIncomingBitrate().value_or(0u);

	CAPTURE(lastRemb, available);
	// Encoding cuts off the low bits, so the announced value can only be equal or lower. An
	// estimate of 800003 is sent as 800000, and the difference of 3 is below the precision of 4.
	// Checking this order first also keeps the unsigned subtraction from wrapping.
	REQUIRE(available >= lastRemb);
	REQUIRE(available - lastRemb < rembPrecision);
}

SCENARIO("congestion control: the client comes with the first qualifying video consumer", "[rtctransport][bwe]")
{
	RouterFixture fixture;
	auto* t1 = fixture.AddTransport(T1);
	auto* t2 = fixture.AddTransport(T2, { .initialAvailableOutgoingBitrate = 700000u });

	t1->SetConnected(true);
	t2->SetConnected(true);

	REQUIRE(ErrorOf(fixture.Produce(T1, "p1", VideoProduceSpec())) == "");

	auto consumer = VideoConsumerSpec(6666u, "c");

	AddTransportCc(consumer.rtpParameters);

	// An audio consumer with transport-cc makes no client.
	auto audio = AudioConsumeSpec();

	audio.rtpParameters.headerExtensions.push_back({ ExtUri::TransportWideCcDraft01, 5 });
	audio.rtpParameters.codecs[0].rtcpFeedback.push_back({ "transport-cc", "" });
	// The audio consumer is attached to the video producer p1, so it is given the consumable SSRC
	// 9992 in place of the one in the audio spec.
	audio.consumableRtpEncodings = { { 9992u } };

	REQUIRE(ErrorOf(fixture.Consume(T2, "a1", "p1", audio)) == "");
	REQUIRE_FALSE(t2->Stats()->availableOutgoingBitrate().has_value());

	REQUIRE(ErrorOf(fixture.Consume(T2, "c1", "p1", consumer)) == "");

	auto consumerWithoutRtx = VideoConsumerSpec(7000u, "d", false);

	AddTransportCc(consumerWithoutRtx.rtpParameters);

	REQUIRE(ErrorOf(fixture.Consume(T2, "c2", "p1", consumerWithoutRtx)) == "");

	const auto* stats = t2->Stats();

	REQUIRE(stats->availableOutgoingBitrate() == 700000u);
	REQUIRE(stats->rtpPacketLossSent().has_value());

	// Limits go to the client.
	REQUIRE(
	  ErrorOf(fixture.shared.Request(
	    Method::TRANSPORT_SET_MAX_OUTGOING_BITRATE,
	    T2,
	    FBS::Request::Body::Transport_SetMaxOutgoingBitrateRequest,
	    [](flatbuffers::FlatBufferBuilder& builder)
	    { return FBS::Transport::CreateSetMaxOutgoingBitrateRequest(builder, 2000000u).Union(); })) == "");
	REQUIRE(t2->Stats()->maxOutgoingBitrate() == 2000000u);

	// Packets carrying the extension are stamped with consecutive
	// transport-wide sequence numbers, from 1.
	t1->ReceiveRtp(BuildPacketBytes(VideoPacket(2222u, 100u)));
	t1->ReceiveRtp(BuildPacketBytes(VideoPacket(2222u, 101u)));

	std::vector<uint16_t> wideSeqs;

	for (const auto& sent : t2->sentRtp)
	{
		if (sent.consumerId == "c1")
		{
			REQUIRE(sent.wideSeq.has_value());

			wideSeqs.push_back(sent.wideSeq.value());
		}
	}

	// c1 and c2 share the transport's sequence.
	REQUIRE(wideSeqs == std::vector<uint16_t>{ 1u, 3u });

	// An RTX retransmission is stamped as any packet; one on the media SSRC
	// is not stamped again (nor reported to the client).
	const auto c1Last = t2->sentRtp[t2->sentRtp.size() - 2u];
	// The last two sendings are packet 101 for c1 and c2. They are copied because the NACKs below
	// append to sentRtp.
	const auto c2Last = t2->sentRtp.back();

	REQUIRE(c2Last.consumerId == "c2");

	fixture.nowMs += 100u;
	t2->ReceiveRtcp(Nack(6666u, c1Last.seq));

	REQUIRE(t2->sentRtp.back().ssrc == 6667u);
	// The four media sendings used 1 to 4, so the RTX packet gets the next number.
	REQUIRE(t2->sentRtp.back().wideSeq == 5u);

	t2->ReceiveRtcp(Nack(7000u, c2Last.seq));

	REQUIRE(t2->sentRtp.back().ssrc == 7000u);
	REQUIRE_FALSE(t2->sentRtp.back().wideSeq.has_value());

	// Closing the consumer, then deleting everything with the client in
	// place, is clean.
	REQUIRE(ErrorOf(fixture.CloseConsumer(T2, "c1")) == "");
}

SCENARIO(
  "a retransmission on the media SSRC repeats each consumer's first sending when the copy is shared across transports",
  "[rtctransport][rtcp][bwe]")
{
	// c1 alone on t2; c2 on t3 with cx, which got a packet before the others
	// joined: the two transports stamp other transport-wide numbers on the
	// one stored copy of a producer packet. cx has RTX: its retransmission
	// restamps the shared copy in place.
	RouterFixture fixture;
	auto* t1 = fixture.AddTransport(T1);
	auto* t2 = fixture.AddTransport(T2);
	auto* t3 = fixture.AddTransport("t3");

	t1->SetConnected(true);
	t2->SetConnected(true);
	t3->SetConnected(true);

	REQUIRE(ErrorOf(fixture.Produce(T1, "p1", VideoProduceSpec())) == "");

	const auto consume = [&](const std::string& transportId, const std::string& id, uint32_t ssrc, bool rtx)
	{
		auto spec = VideoConsumerSpec(ssrc, id, rtx);

		AddTransportCc(spec.rtpParameters);

		REQUIRE(ErrorOf(fixture.Consume(transportId, id, "p1", spec)) == "");
	};

	// This packet uses up number 1 on t3 before t2 has sent anything. For packet 100, t2 then
	// stamps 1 for c1 while t3 is already at 2 or beyond. Without this head start the two
	// transports could stamp equal values and hide a mix-up.
	consume("t3", "cx", 7100u, true);
	t1->ReceiveRtp(BuildPacketBytes(VideoPacket(2222u, 99u)));
	REQUIRE(t3->sentRtp.size() == 1u);
	// Forgets packet 99, so firstSending finds cx's sending of packet 100.
	t3->sentRtp.clear();

	consume(T2, "c1", 6666u, false);
	consume("t3", "c2", 7000u, false);

	const auto firstSending = [](const TestTransport* transport, const std::string& consumerId)
	{
		for (const auto& sent : transport->sentRtp)
		{
			if (sent.consumerId == consumerId)
			{
				return sent;
			}
		}

		FAIL("nothing sent by " << consumerId);

		return transport->sentRtp.front();
	};

	t1->ReceiveRtp(BuildPacketBytes(VideoPacket(2222u, 100u)));

	const auto c1First = firstSending(t2, "c1");
	const auto cxFirst = firstSending(t3, "cx");
	const auto c2First = firstSending(t3, "c2");

	// The transports did stamp different values, so one copy cannot serve
	// both as stored.
	REQUIRE(c1First.wideSeq.has_value());
	REQUIRE(c2First.wideSeq.has_value());
	REQUIRE(c1First.wideSeq != c2First.wideSeq);

	fixture.nowMs += 100u;
	// The RTX resend has to come before the NACKs for c1 and c2, since it rewrites the stored copy
	// that their resends are built from.
	t3->ReceiveRtcp(Nack(7100u, cxFirst.seq));

	REQUIRE(t3->sentRtp.back().ssrc == 7101u);

	fixture.nowMs += 100u;

	for (const auto& [transport, first] : { std::pair{ t2, c1First }, std::pair{ t3, c2First } })
	{
		const size_t sentBefore = transport->sentRtp.size();

		transport->ReceiveRtcp(Nack(first.ssrc, first.seq));

		REQUIRE(transport->sentRtp.size() == sentBefore + 1u);

		const auto& resent = transport->sentRtp.back();

		REQUIRE(resent.consumerId == first.consumerId);
		REQUIRE(resent.ssrc == first.ssrc);
		REQUIRE(resent.seq == first.seq);
		// Compares the whole packet, so the transport-wide number, abs-send-time and MID must all
		// be those of this consumer's first sending and not what another consumer left in the
		// shared copy.
		REQUIRE(resent.bytes == first.bytes);
	}
}

SCENARIO("transport trace notifications", "[rtctransport][bwe]")
{
	RouterFixture fixture;
	auto* t1 = fixture.AddTransport(T1);

	REQUIRE(ErrorOf(fixture.Produce(T1, "p1", VideoProduceSpec())) == "");

	auto consumer = VideoConsumerSpec(6666u, "c");

	AddTransportCc(consumer.rtpParameters);

	REQUIRE(ErrorOf(fixture.Consume(T1, "c1", "p1", consumer)) == "");

	const auto enable = [&fixture](std::vector<FBS::Transport::TraceEventType> types)
	{
		REQUIRE(
		  ErrorOf(fixture.shared.Request(
		    Method::TRANSPORT_ENABLE_TRACE_EVENT,
		    T1,
		    FBS::Request::Body::Transport_EnableTraceEventRequest,
		    [types](flatbuffers::FlatBufferBuilder& builder)
		    { return FBS::Transport::CreateEnableTraceEventRequestDirect(builder, &types).Union(); })) == "");
	};

	// Seven different values, so that two fields swapped on the way into the notification would
	// fail the checks below.
	RTC::TransportCongestionControlClient::Bitrates bitrates{ 1u, 2u, 3u, 4u, 5u, 6u, 7u };
	TestPacket packet(VideoPacket(1234u, 1u, std::nullopt));

	// Nothing while disabled.
	t1->EmitTraceEventBweType(bitrates);
	t1->EmitTraceEventProbationType(packet.Get());

	REQUIRE(fixture.shared.CountNotifications(Event::TRANSPORT_TRACE) == 0u);

	enable({ FBS::Transport::TraceEventType::BWE });
	t1->EmitTraceEventBweType(bitrates);
	t1->EmitTraceEventProbationType(packet.Get());

	auto traces = fixture.shared.GetNotifications(Event::TRANSPORT_TRACE);

	// Two events were emitted with only BWE enabled, so the single notification shows that the
	// probation event was held back.
	REQUIRE(traces.size() == 1u);
	REQUIRE(traces[0]->handler_id()->str() == T1);

	const auto* bwe = traces[0]->body_as_Transport_TraceNotification();

	REQUIRE(bwe->type() == FBS::Transport::TraceEventType::BWE);
	REQUIRE(bwe->timestamp() == fixture.nowMs);
	REQUIRE(bwe->direction() == FBS::Common::TraceDirection::OUT);

	const auto* info = bwe->info_as_BweTraceInfo();

	REQUIRE(info);
	REQUIRE(info->bweType() == FBS::Transport::BweType::TRANSPORT_CC);
	REQUIRE(info->desiredBitrate() == 1u);
	REQUIRE(info->effectiveDesiredBitrate() == 2u);
	REQUIRE(info->minBitrate() == 3u);
	REQUIRE(info->maxBitrate() == 4u);
	REQUIRE(info->startBitrate() == 5u);
	REQUIRE(info->maxPaddingBitrate() == 6u);
	REQUIRE(info->availableBitrate() == 7u);

	enable({ FBS::Transport::TraceEventType::PROBATION });
	t1->EmitTraceEventProbationType(packet.Get());

	traces = fixture.shared.GetNotifications(Event::TRANSPORT_TRACE);

	// The helper returns every trace since the start, so the BWE notification is still at index 0
	// and the new one is at index 1.
	REQUIRE(traces.size() == 2u);

	const auto* probation = traces[1]->body_as_Transport_TraceNotification();

	REQUIRE(probation->type() == FBS::Transport::TraceEventType::PROBATION);
	REQUIRE(probation->direction() == FBS::Common::TraceDirection::OUT);
	REQUIRE(probation->info_type() == FBS::Transport::TraceInfo::NONE);
}
