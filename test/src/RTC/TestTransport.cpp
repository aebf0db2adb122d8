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
		std::vector<uint8_t> bytes{ static_cast<uint8_t>(0x80 | fmt), type, 0u, 0u };

		PutU32(bytes, 4321u);
		PutU32(bytes, mediaSsrc);
		bytes.insert(bytes.end(), fci.begin(), fci.end());
		bytes[3] = static_cast<uint8_t>(bytes.size() / 4u - 1u);

		return bytes;
	}

	std::vector<uint8_t> Pli(uint32_t mediaSsrc)
	{
		return Feedback(1u, 206u, mediaSsrc);
	}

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
	RouterFixture fixture;
	auto* t1 = fixture.AddTransport(T1);

	GIVEN("two producers with MIDs sharing their RIDs")
	{
		REQUIRE(ErrorOf(fixture.Produce(T1, "a", RidProduceSpec("a", 8880u))) == "");
		REQUIRE(ErrorOf(fixture.Produce(T1, "b", RidProduceSpec("b", 8890u))) == "");

		const auto* rids = t1->Dump()->rtpListener()->ridTable();

		REQUIRE(rids->size() == 2u);
		REQUIRE(rids->Get(0)->value()->str() == "a");
		REQUIRE(rids->Get(1)->value()->str() == "a");

		// A known MID teaches the SSRC, which then resolves alone.
		t1->ReceiveRtp(BuildPacketBytes(RidPacket(5000u, "r0", "b")));

		const auto* ssrcTable = t1->Dump()->rtpListener()->ssrcTable();

		REQUIRE(ssrcTable->size() == 1u);
		REQUIRE(ssrcTable->Get(0)->key() == 5000u);
		REQUIRE(ssrcTable->Get(0)->value()->str() == "b");

		// An unknown MID is not tried by RID; no MID, no RID learns nothing.
		t1->recvStreamsClosed.clear();
		t1->ReceiveRtp(BuildPacketBytes(RidPacket(5001u, "r0", "zz")));
		t1->ReceiveRtp(BuildPacketBytes(VideoPacket(5002u, 1u, std::nullopt)));

		REQUIRE(SsrcTable(t1) == std::vector<uint32_t>{ 5000u });
		REQUIRE(t1->recvStreamsClosed == std::vector<uint32_t>{ 5001u, 5002u });

		// Closing the producer forgets what was learnt for it.
		REQUIRE(ErrorOf(fixture.CloseProducer(T1, "b")) == "");
		REQUIRE(SsrcTable(t1).empty());
	}

	GIVEN("a producer without MID")
	{
		REQUIRE(ErrorOf(fixture.Produce(T1, "a", RidProduceSpec("", 8880u))) == "");

		t1->ReceiveRtp(BuildPacketBytes(RidPacket(6000u, "r1", std::nullopt)));

		REQUIRE(SsrcTable(t1) == std::vector<uint32_t>{ 6000u });
	}

	GIVEN("a peer that keeps sending new SSRCs under a known MID")
	{
		REQUIRE(ErrorOf(fixture.Produce(T1, "a", RidProduceSpec("a", 8880u))) == "");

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
	REQUIRE(
	  ErrorOf(road.Consume(T2, "c2", "p1", VideoConsumerSpec(6667u, "d", false))) ==
	  "a Consumer with same ssrc already exists [ssrc:6667, method:transport.consume]");

	const auto* dump = road.t2->Dump();

	REQUIRE(RouterFixture::Ids(dump->consumerIds()) == std::vector<std::string>{ "c1" });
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
			road.t1->sentRtcp.clear();

			if (!row.consumerTransportConnected)
			{
				road.t2->SetConnected(false);
			}

			road.t2->ReceiveRtcp(row.bytes);

			REQUIRE(SentPlis(road.t1) == row.expectedPlis);
			REQUIRE(road.t2->sentRtp.size() == 1u);
		}
	}
}

SCENARIO("a NACK retransmits, and a retransmission on the media SSRC is not stamped again", "[rtctransport][rtcp]")
{
	WHEN("the consumer has RTX")
	{
		MediaRoad road;

		road.t1->ReceiveRtp(BuildPacketBytes(VideoPacket(2222u, 100u)));
		REQUIRE(road.t2->sentRtp.size() == 1u);

		road.nowMs += 100u;
		road.t2->ReceiveRtcp(Nack(6666u, road.t2->sentRtp[0].seq));

		REQUIRE(road.t2->sentRtp.size() == 2u);
		REQUIRE(road.t2->sentRtp[1].ssrc == 6667u);
		REQUIRE(road.t2->Stats()->rtxBytesSent() == road.t2->sentRtp[1].bytes.size());
	}

	WHEN("the consumer has no RTX")
	{
		MediaRoad road(false);

		road.t1->ReceiveRtp(BuildPacketBytes(VideoPacket(2222u, 100u)));
		REQUIRE(road.t2->sentRtp.size() == 1u);

		// Same SSRC and sequence number, so the same SRTP nonce: the bytes
		// must be those of the first sending, abs-send-time included.
		road.nowMs += 100u;
		road.t2->ReceiveRtcp(Nack(6666u, road.t2->sentRtp[0].seq));

		REQUIRE(road.t2->sentRtp.size() == 2u);
		REQUIRE(road.t2->sentRtp[1].ssrc == 6666u);
		REQUIRE(road.t2->sentRtp[1].bytes == road.t2->sentRtp[0].bytes);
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

	for (uint32_t i{ 0u }; i < 60u; ++i)
	{
		REQUIRE(
		  ErrorOf(road.Consume(T2, "x" + std::to_string(i), "p1", VideoConsumerSpec(10000u + 2u * i, ""))) == "");
	}

	road.t1->ReceiveRtp(BuildPacketBytes(VideoPacket(2222u, 100u)));
	road.nowMs += 1500u;
	road.t2->RunRtcp(road.nowMs);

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
