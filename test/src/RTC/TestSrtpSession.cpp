#include "RTC/SrtpSession.hpp"
#include "RTC/SrtpTestHelpers.hpp"
#include "Utils.hpp"
#include "testHelpers.hpp"
#include <catch2/catch_test_macros.hpp>
#include <catch2/generators/catch_generators.hpp>
#include <catch2/generators/catch_generators_range.hpp>
#include <catch2/matchers/catch_matchers_string.hpp>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

using RTC::SrtpSession;

using srtptest::MakeRtcp;
using srtptest::MakeRtp;
using srtptest::Protect;
using srtptest::SuiteRow;
using srtptest::SuiteRows;
using srtptest::Unprotect;

namespace
{
	std::vector<uint8_t> MakeKey(size_t length, uint8_t seed)
	{
		std::vector<uint8_t> key(length);

		for (size_t i{ 0u }; i < length; ++i)
		{
			key[i] = static_cast<uint8_t>(seed + i * 7u);
		}

		return key;
	}
} // namespace

TEST_CASE("SRTP session over each crypto suite", "[srtp]")
{
	const SuiteRow& row = GENERATE(from_range(SuiteRows));

	CAPTURE(row.name);

	REQUIRE(SrtpSession::GetKeyLength(row.suite) == row.keyLength);

	const auto key = MakeKey(row.keyLength, 0x11u);
	SrtpSession outbound(SrtpSession::Type::OUTBOUND, row.suite, key.data(), key.size());
	SrtpSession inbound(SrtpSession::Type::INBOUND, row.suite, key.data(), key.size());

	SECTION("RTP and RTCP round trip with the suite's overhead")
	{
		for (const size_t length : { 12u, 200u, 1200u })
		{
			const auto plain     = MakeRtp(0x11223344u, static_cast<uint16_t>(length), length);
			auto protectedPacket = Protect(outbound, plain, false);

			REQUIRE(protectedPacket.size() == length + row.rtpOverhead);
			// The header stays in the clear, the payload does not.
			REQUIRE(std::memcmp(protectedPacket.data(), plain.data(), 12u) == 0);

			if (length > 12u)
			{
				REQUIRE(std::memcmp(protectedPacket.data() + 12, plain.data() + 12, length - 12u) != 0);
			}

			REQUIRE(Unprotect(inbound, protectedPacket, false));
			REQUIRE(protectedPacket == plain);
		}

		for (const size_t length : { 8u, 32u, 1000u })
		{
			const auto plain     = MakeRtcp(0x55667788u, length);
			auto protectedPacket = Protect(outbound, plain, true);

			REQUIRE(protectedPacket.size() == length + row.rtcpOverhead);

			REQUIRE(Unprotect(inbound, protectedPacket, true));
			REQUIRE(protectedPacket == plain);
		}
	}

	SECTION("replayed packets are refused, repeated protection is allowed")
	{
		const auto plain = MakeRtp(0x01020304u, 500u, 300u);
		const auto first = Protect(outbound, plain, false);
		// The same sequence number again, as a retransmission would send it.
		const auto second = Protect(outbound, plain, false);

		REQUIRE(first == second);

		auto copy1 = first;
		auto copy2 = first;

		REQUIRE(Unprotect(inbound, copy1, false));
		REQUIRE_FALSE(Unprotect(inbound, copy2, false));

		const auto plainRtcp = MakeRtcp(0x01020304u, 40u);
		const auto rtcp      = Protect(outbound, plainRtcp, true);
		auto rtcpCopy1       = rtcp;
		auto rtcpCopy2       = rtcp;

		REQUIRE(Unprotect(inbound, rtcpCopy1, true));
		REQUIRE_FALSE(Unprotect(inbound, rtcpCopy2, true));
	}

	SECTION("removing a stream forgets its replay state")
	{
		const auto plain  = MakeRtp(0x0A0B0C0Du, 7u, 100u);
		const auto packet = Protect(outbound, plain, false);
		auto copy         = packet;

		REQUIRE(Unprotect(inbound, copy, false));

		inbound.RemoveStream(0x0A0B0C0Du);

		copy = packet;

		REQUIRE(Unprotect(inbound, copy, false));
		REQUIRE(copy == plain);

		// Another SSRC's stream is not touched by the removal.
		const auto other       = MakeRtp(0x0A0B0C0Eu, 7u, 100u);
		const auto otherPacket = Protect(outbound, other, false);
		copy                   = otherPacket;

		REQUIRE(Unprotect(inbound, copy, false));

		inbound.RemoveStream(0x0A0B0C0Du);

		copy = otherPacket;

		REQUIRE_FALSE(Unprotect(inbound, copy, false));
	}

	SECTION("tampered packets and packets under another key are refused")
	{
		const auto plain = MakeRtp(0x99999999u, 1u, 160u);
		auto tampered    = Protect(outbound, plain, false);

		tampered[50] ^= 0x01u;

		REQUIRE_FALSE(Unprotect(inbound, tampered, false));

		const auto otherKey = MakeKey(row.keyLength, 0x12u);
		SrtpSession otherInbound(SrtpSession::Type::INBOUND, row.suite, otherKey.data(), otherKey.size());
		auto packet = Protect(outbound, MakeRtp(0x99999999u, 2u, 160u), false);

		REQUIRE_FALSE(Unprotect(otherInbound, packet, false));

		auto truncated = Protect(outbound, MakeRtp(0x99999999u, 3u, 160u), false);

		truncated.resize(truncated.size() - 1u);

		REQUIRE_FALSE(Unprotect(inbound, truncated, false));
	}

	SECTION("size limit of the encrypt buffer")
	{
		const size_t maxRtp  = SrtpSession::EncryptBufferSize - SrtpSession::MaxRtpTrailerLength;
		const size_t maxRtcp = SrtpSession::EncryptBufferSize - SrtpSession::MaxRtcpTrailerLength;

		auto rtp = MakeRtp(0x42424242u, 10u, maxRtp);

		REQUIRE(Protect(outbound, rtp, false).size() == maxRtp + row.rtpOverhead);

		rtp.push_back(0u);

		const uint8_t* data = rtp.data();
		size_t len          = rtp.size();

		REQUIRE_FALSE(outbound.EncryptRtp(&data, &len));
		REQUIRE(data == rtp.data());
		REQUIRE(len == maxRtp + 1u);

		auto rtcp = MakeRtcp(0x42424242u, maxRtcp);

		REQUIRE(Protect(outbound, rtcp, true).size() == maxRtcp + row.rtcpOverhead);

		rtcp.push_back(0u);
		data = rtcp.data();
		len  = rtcp.size();

		REQUIRE_FALSE(outbound.EncryptRtcp(&data, &len));
		REQUIRE(data == rtcp.data());
	}

	SECTION("an inbound session does not protect for its peer")
	{
		// Both directions of one endpoint use different keys; a packet
		// protected by the inbound-keyed side of another key fails here.
		const auto otherKey = MakeKey(row.keyLength, 0x77u);
		SrtpSession otherOutbound(
		  SrtpSession::Type::OUTBOUND, row.suite, otherKey.data(), otherKey.size());
		auto packet = Protect(otherOutbound, MakeRtp(0x31313131u, 9u, 80u), false);

		REQUIRE_FALSE(Unprotect(inbound, packet, false));
	}
}

TEST_CASE("SRTP session refuses a key of the wrong length", "[srtp]")
{
	const auto key = MakeKey(30u, 1u);

	REQUIRE_THAT(
	  helpers::AbortText(
	    [&]
	    {
		    SrtpSession session(
		      SrtpSession::Type::OUTBOUND, SrtpSession::CryptoSuite::AEAD_AES_128_GCM, key.data(), key.size());
	    }),
	  Catch::Matchers::ContainsSubstring("given keyLen does not match profile master key + salt length"));

	REQUIRE_THAT(
	  helpers::AbortText(
	    [&]
	    {
		    SrtpSession session(
		      SrtpSession::Type::OUTBOUND, static_cast<SrtpSession::CryptoSuite>(4), key.data(), key.size());
	    }),
	  Catch::Matchers::ContainsSubstring("unknown SRTP crypto suite"));
}

TEST_CASE("SRTP crypto suite conversion to and from the control schema", "[srtp]")
{
	for (const auto& row : SuiteRows)
	{
		const auto fbs = SrtpSession::CryptoSuiteToFbs(row.suite);

		REQUIRE(static_cast<uint8_t>(fbs) == static_cast<uint8_t>(row.suite));
		REQUIRE(std::string(FBS::SrtpParameters::EnumNameSrtpCryptoSuite(fbs)) == row.name);
		REQUIRE(SrtpSession::CryptoSuiteFromFbs(fbs) == row.suite);
	}
}
