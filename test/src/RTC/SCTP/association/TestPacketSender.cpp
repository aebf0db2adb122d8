/*
 * Checks what a PacketSender hands to the association listener and what it reports to its own
 * listener. Catch2 runs the scenario anew for each section, so each one starts with a fresh packet
 * that has ports and a tag but no chunk.
 */
#include "RTC/SCTP/association/PacketSender.hpp"
#include "RTC/SCTP/packet/Packet.hpp"
#include "RTC/SCTP/packet/chunks/CookieAckChunk.hpp"
#include "mocks/RTC/SCTP/MockAssociationListener.hpp"
#include "testHelpers.hpp"
#include <catch2/catch_test_macros.hpp>
#include <memory>
#include <vector>

namespace
{
	// Keeps one entry per report, in order, so a test can tell a refused send (false) from one
	// that was never tried (no entry).
	class RecordingSenderListener : public RTC::SCTP::PacketSender::Listener
	{
	public:
		void OnPacketSenderPacketSent(
		  RTC::SCTP::PacketSender* /*packetSender*/, const RTC::SCTP::Packet* /*packet*/, bool sent) override
		{
			this->results.push_back(sent);
		}

		std::vector<bool> results;
	};
} // namespace

SCENARIO("SCTP packet sender", "[sctp][packetsender]")
{
	mocks::RTC::SCTP::MockAssociationListener associationListener;
	RecordingSenderListener listener;
	RTC::SCTP::PacketSender sender(&listener, associationListener);
	uint8_t buffer[256];
	std::unique_ptr<RTC::SCTP::Packet> packet(RTC::SCTP::Packet::Factory(buffer, sizeof(buffer)));

	packet->SetSourcePort(5000);
	packet->SetDestinationPort(5000);
	packet->SetVerificationTag(0x12345678);

	SECTION("a packet without chunks is not sent")
	{
		REQUIRE(!sender.SendPacket(packet.get()));
		REQUIRE(!associationListener.HasSentPackets());
		REQUIRE(listener.results.empty());
	}

	SECTION("sent with its CRC-32C; a refusal is reported")
	{
		packet->BuildChunkInPlace<RTC::SCTP::CookieAckChunk>()->Consolidate();

		REQUIRE(sender.SendPacket(packet.get()));

		const auto bytes = associationListener.ConsumeFirstSentPacket();

		// Known answer: COOKIE ACK between ports 5000 and 5000 with this tag.
		REQUIRE(bytes.size() == 16);
		// The 16 bytes are the 12-byte common header and a 4-byte chunk. The checksum sits at
		// offset 8, behind the two ports and the tag.
		REQUIRE(std::vector<uint8_t>(bytes.begin() + 8, bytes.begin() + 12) == std::vector<uint8_t>{ 0x67, 0x42, 0xa8, 0x04 });

		std::unique_ptr<RTC::SCTP::Packet> parsed(RTC::SCTP::Packet::Parse(bytes.data(), bytes.size()));

		REQUIRE(parsed->ValidateCRC32cChecksum());

		// The mock still records the packet but answers that it was not sent, so both the return
		// value and the report are false.
		associationListener.sendDataResult = false;
		REQUIRE(!sender.SendPacket(packet.get()));
		REQUIRE(associationListener.HasSentPackets());
		REQUIRE(listener.results == std::vector<bool>{ true, false });
	}

	SECTION("without checksum the field stays 0")
	{
		packet->BuildChunkInPlace<RTC::SCTP::CookieAckChunk>()->Consolidate();

		REQUIRE(sender.SendPacket(packet.get(), false));

		const auto bytes = associationListener.ConsumeFirstSentPacket();

		REQUIRE(std::vector<uint8_t>(bytes.begin() + 8, bytes.begin() + 12) == std::vector<uint8_t>{ 0, 0, 0, 0 });
	}

	SECTION("a packet with a chunk still being built is refused")
	{
		packet->BuildChunkInPlace<RTC::SCTP::CookieAckChunk>()->Consolidate();
		// Left without Consolidate on purpose. The sender aborts on such a packet instead of
		// returning false as it does for an empty one.
		packet->BuildChunkInPlace<RTC::SCTP::CookieAckChunk>();

		REQUIRE(
		  helpers::AbortText([&]() { sender.SendPacket(packet.get()); }).find(
		    "cannot send a SCTP packet that needs consolidation") != std::string::npos);
		REQUIRE(!associationListener.HasSentPackets());
	}
}
