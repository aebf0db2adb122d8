/*
 * Checks what RTC::ICE::IceCandidate writes into its FlatBuffers table, using a real UDP socket
 * and TCP server bound on loopback. Each serialising section passes a candidate through fill(),
 * which finishes and verifies the buffer, then reads the table back; has() separates a field that
 * was left out from one that merely reads as its default. Catch2 runs the test body again for each
 * section, so the sockets are bound afresh each time and must be released before the loop is
 * drained at the end.
 */
#include "FBS/webRtcTransport_generated.h"
#include "RTC/ICE/IceCandidate.hpp"
#include "RTC/TcpServer.hpp"
#include "RTC/Transport.hpp"
#include "RTC/UdpSocket.hpp"
#include "handles/LoopHelpers.hpp"
#include "mocks/RTC/NullSocketListener.hpp"
#include <catch2/catch_test_macros.hpp>
#include <flatbuffers/flatbuffers.h>
#include <memory>
#include <string>

// Sockets bound here use 127.0.0.1 in the port window 21400..21409: no other
// check binds there, and it lies below the system's ephemeral ports.

namespace
{
	// The table returned points into the builder's own memory, so the builder must outlive it, and
	// each call needs a fresh builder.
	const FBS::WebRtcTransport::IceCandidate* fill(
	  flatbuffers::FlatBufferBuilder& builder, const RTC::ICE::IceCandidate& candidate)
	{
		builder.Finish(candidate.FillBuffer(builder));

		flatbuffers::Verifier verifier(builder.GetBufferPointer(), builder.GetSize());

		REQUIRE(verifier.VerifyBuffer<FBS::WebRtcTransport::IceCandidate>(nullptr));

		return flatbuffers::GetRoot<FBS::WebRtcTransport::IceCandidate>(builder.GetBufferPointer());
	}

	bool has(const FBS::WebRtcTransport::IceCandidate* table, flatbuffers::voffset_t field)
	{
		// An accessor returns the schema default for an absent field, so only the table's own
		// field list can show that nothing was written.
		return reinterpret_cast<const flatbuffers::Table*>(table)->CheckField(field);
	}
} // namespace

TEST_CASE("IceCandidate of UDP sockets and TCP servers", "[ice][icecandidate]")
{
	using Table = FBS::WebRtcTransport::IceCandidate;

	mocks::NullSocketListener listener;
	RTC::Transport::SocketFlags flags;
	RTC::PortManager::PortRangeKey key;
	std::string ip{ "127.0.0.1" };
	// 1073741824 + 2560000 + 255 = 1076302079, which fits in 32 bits and is not 0, so the field is
	// written.
	const uint32_t priority{ (1u << 30) + 10000u * 256u + 255u };

	auto udpSocket = std::make_unique<RTC::UdpSocket>(&listener, ip, 21400, 21404, flags, key);
	auto tcpServer = std::make_unique<RTC::TcpServer>(&listener, &listener, ip, 21405, 21409, flags, key);

	SECTION("a UDP candidate leaves the default protocol and the TCP type out")
	{
		const RTC::ICE::IceCandidate candidate(udpSocket.get(), priority);
		flatbuffers::FlatBufferBuilder builder;
		const auto* table = fill(builder, candidate);

		REQUIRE(table->foundation()->str() == "udpcandidate");
		REQUIRE(table->priority() == priority);
		REQUIRE(table->address()->str() == "127.0.0.1");
		REQUIRE(table->port() == udpSocket->GetLocalPort());
		REQUIRE_FALSE(has(table, Table::VT_PROTOCOL));
		REQUIRE_FALSE(has(table, Table::VT_TYPE));
		REQUIRE_FALSE(has(table, Table::VT_TCP_TYPE));
		// The TCP type is an optional scalar: when absent it reads as no value, not as a default.
		REQUIRE_FALSE(table->tcp_type().has_value());
	}

	SECTION("a TCP candidate writes its protocol and the passive TCP type")
	{
		const RTC::ICE::IceCandidate candidate(tcpServer.get(), priority);
		flatbuffers::FlatBufferBuilder builder;
		const auto* table = fill(builder, candidate);

		REQUIRE(table->foundation()->str() == "tcpcandidate");
		REQUIRE(table->address()->str() == "127.0.0.1");
		REQUIRE(table->port() == tcpServer->GetLocalPort());
		REQUIRE(table->protocol() == FBS::Transport::Protocol::TCP);
		// PASSIVE converts to 0, as the last section shows, yet the field is present: an optional
		// scalar has no default that would let 0 be dropped.
		REQUIRE(has(table, Table::VT_TCP_TYPE));
		REQUIRE(table->tcp_type() == FBS::WebRtcTransport::IceCandidateTcpType::PASSIVE);
	}

	SECTION("an announced address replaces the IP, never the port")
	{
		const RTC::ICE::IceCandidate udpCandidate(udpSocket.get(), 0u, "203.0.113.7");
		const RTC::ICE::IceCandidate tcpCandidate(tcpServer.get(), 0u, "media.example.com");
		// Candidates are plain values kept in vectors.
		const RTC::ICE::IceCandidate copied(tcpCandidate);

		flatbuffers::FlatBufferBuilder udpBuilder;
		const auto* udpTable = fill(udpBuilder, udpCandidate);

		REQUIRE(udpTable->address()->str() == "203.0.113.7");
		REQUIRE(udpTable->port() == udpSocket->GetLocalPort());
		// A priority of 0 is the default and left out.
		REQUIRE_FALSE(has(udpTable, Table::VT_PRIORITY));

		flatbuffers::FlatBufferBuilder tcpBuilder;
		// Serialises the copy, so the announced host name must have survived copying.
		const auto* tcpTable = fill(tcpBuilder, copied);

		REQUIRE(tcpTable->address()->str() == "media.example.com");
		REQUIRE(tcpTable->port() == tcpServer->GetLocalPort());
	}

	SECTION("schema types convert to host and passive whatever the value")
	{
		// Values with no enumerator, such as 7 and 255, must give the same result as 0.
		for (const uint8_t value : { 0, 1, 7, 255 })
		{
			REQUIRE(
			  RTC::ICE::IceCandidate::CandidateTypeFromFbs(
			    static_cast<FBS::WebRtcTransport::IceCandidateType>(value)) ==
			  RTC::ICE::IceCandidate::CandidateType::HOST);
			REQUIRE(
			  RTC::ICE::IceCandidate::TcpCandidateTypeFromFbs(
			    static_cast<FBS::WebRtcTransport::IceCandidateTcpType>(value)) ==
			  RTC::ICE::IceCandidate::TcpCandidateType::PASSIVE);
		}

		REQUIRE(
		  static_cast<int>(RTC::ICE::IceCandidate::CandidateTypeToFbs(RTC::ICE::IceCandidate::CandidateType::HOST)) == 0);
		REQUIRE(
		  static_cast<int>(RTC::ICE::IceCandidate::TcpCandidateTypeToFbs(
		    RTC::ICE::IceCandidate::TcpCandidateType::PASSIVE)) == 0);
	}

	// Both sockets go first, so that Drain() can finish their closing.
	tcpServer.reset();
	udpSocket.reset();

	REQUIRE(loopHelpers::Drain());
}
