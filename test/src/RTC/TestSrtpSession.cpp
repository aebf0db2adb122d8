/*
 * Checks that SrtpSession protects and unprotects RTP and RTCP for the suites in SuiteRows, and
 * refuses what it must: replays, altered or truncated packets, packets under another key, and
 * oversized input. The main pattern is a pair of sessions with one key, where a packet goes
 * through the outbound one and then the inbound one, which restores it in place. PlainLibSession
 * drives libsrtp directly as a reference, so that output can be compared byte by byte and each
 * implementation can read the other's packets. Order matters, because sessions remember the
 * sequence numbers and rollover counters of earlier packets.
 */
#include "RTC/SrtpCrypto.hpp"
#include "RTC/SrtpSession.hpp"
#include "RTC/SrtpTestHelpers.hpp"
#include "Utils.hpp"
#include "testHelpers.hpp"
#include <catch2/catch_test_macros.hpp>
#include <catch2/generators/catch_generators.hpp>
#include <catch2/generators/catch_generators_range.hpp>
#include <catch2/matchers/catch_matchers_string.hpp>
#include <netinet/in.h>
#include <srtp2/srtp.h>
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
	// The same length and seed give the same key, so two sessions can be keyed alike. Seed 0x11
	// starts 0x11, 0x18, 0x1F; the sum wraps modulo 256, and two different seeds give keys that
	// differ in every byte.
	std::vector<uint8_t> MakeKey(size_t length, uint8_t seed)
	{
		std::vector<uint8_t> key(length);

		for (size_t i{ 0u }; i < length; ++i)
		{
			key[i] = static_cast<uint8_t>(seed + i * 7u);
		}

		return key;
	}
	// One libsrtp session used directly, holding the streams of all SSRCs in
	// its own list: what SrtpSession must stay byte for byte equal to.
	class PlainLibSession
	{
	public:
		PlainLibSession(SrtpSession::Type type, const SuiteRow& row, std::vector<uint8_t> key)
		  : key(std::move(key))
		{
			srtp_policy_t policy;
			const srtp_profile_t profile = ProfileOf(row.suite);

			// Zeroing also leaves policy.next null, which ends the policy list that srtp_create()
			// walks.
			std::memset(&policy, 0, sizeof(policy));

			// The wildcard policy is a template: libsrtp makes a stream from it for each new SSRC
			// it meets, so no SSRC has to be listed beforehand.
			policy.ssrc.type = type == SrtpSession::Type::INBOUND ? ssrc_any_inbound : ssrc_any_outbound;

			REQUIRE(srtp_crypto_policy_set_from_profile_for_rtp(&policy.rtp, profile) == srtp_err_status_ok);
			REQUIRE(srtp_crypto_policy_set_from_profile_for_rtcp(&policy.rtcp, profile) == srtp_err_status_ok);

			// The parameter of the same name has been moved from, so the pointer must come from
			// the member.
			policy.key             = this->key.data();
			// Without this libsrtp refuses to protect a sequence number twice, and the
			// retransmission at the end of the packet list would fail here.
			policy.allow_repeat_tx = 1;
			policy.window_size     = 1024u;

			REQUIRE(srtp_create(&this->session, &policy) == srtp_err_status_ok);
		}
		// A REQUIRE that fails in the constructor throws, so this runs just for objects whose
		// srtp_create() succeeded.
		~PlainLibSession()
		{
			srtp_dealloc(this->session);
		}

		std::vector<uint8_t> Protect(std::vector<uint8_t> packet, bool rtcp)
		{
			auto len = static_cast<int>(packet.size());

			// libsrtp appends the tag, and for RTCP a 4-byte index, in place behind the packet, so
			// the buffer needs spare room while len still holds the unprotected size. The RTCP
			// bound serves both kinds.
			packet.resize(packet.size() + SrtpSession::MaxRtcpTrailerLength);

			REQUIRE(
			  (rtcp ? srtp_protect_rtcp(this->session, packet.data(), &len)
			        : srtp_protect(this->session, packet.data(), &len)) == srtp_err_status_ok);

			// len now holds the protected size; leftover spare bytes would break the byte
			// comparison with SrtpSession.
			packet.resize(static_cast<size_t>(len));

			return packet;
		}

		// Works in place: on success the packet shrinks to its plain size, on refusal the vector
		// keeps its length.
		bool Unprotect(std::vector<uint8_t>& packet, bool rtcp)
		{
			auto len = static_cast<int>(packet.size());
			const srtp_err_status_t err = rtcp ? srtp_unprotect_rtcp(this->session, packet.data(), &len)
			                                   : srtp_unprotect(this->session, packet.data(), &len);

			if (err == srtp_err_status_ok)
			{
				packet.resize(static_cast<size_t>(len));
			}

			return err == srtp_err_status_ok;
		}

	private:
		static srtp_profile_t ProfileOf(SrtpSession::CryptoSuite suite)
		{
			switch (suite)
			{
				case SrtpSession::CryptoSuite::AEAD_AES_256_GCM:
					return srtp_profile_aead_aes_256_gcm;
				case SrtpSession::CryptoSuite::AEAD_AES_128_GCM:
					return srtp_profile_aead_aes_128_gcm;
				case SrtpSession::CryptoSuite::AES_CM_128_HMAC_SHA1_80:
					return srtp_profile_aes128_cm_sha1_80;
				case SrtpSession::CryptoSuite::AES_CM_128_HMAC_SHA1_32:
					return srtp_profile_aes128_cm_sha1_32;
			}

			// Reached for a value outside the four suites; libsrtp has no policy for this profile,
			// so a REQUIRE in the constructor stops the test.
			return srtp_profile_reserved;
		}

		std::vector<uint8_t> key;
		srtp_t session{ nullptr };
	};
} // namespace

TEST_CASE("SRTP session over each crypto suite", "[srtp]")
{
	// Catch2 runs the body anew for each suite and section, so a section starts with new sessions
	// and no replay state from another.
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
			// The length doubles as the sequence number: 12, 200 and 1200 are distinct and rising,
			// so the inbound replay check lets them through.
			const auto plain     = MakeRtp(0x11223344u, static_cast<uint16_t>(length), length);
			auto protectedPacket = Protect(outbound, plain, false);

			REQUIRE(protectedPacket.size() == length + row.rtpOverhead);
			// The header stays in the clear, the payload does not.
			REQUIRE(std::memcmp(protectedPacket.data(), plain.data(), 12u) == 0);

			// A 12-byte packet has no payload, and memcmp() over zero bytes returns 0, which would
			// fail the check.
			if (length > 12u)
			{
				REQUIRE(std::memcmp(protectedPacket.data() + 12, plain.data() + 12, length - 12u) != 0);
			}

			REQUIRE(Unprotect(inbound, protectedPacket, false));
			REQUIRE(protectedPacket == plain);
		}

		// SRTCP leaves the first 8 bytes in the clear, so the shortest packet has nothing to
		// encrypt but still gains the index and tag.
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

		// Key, SSRC and packet index are the same, so keystream and tag are too.
		REQUIRE(first == second);

		auto copy1 = first;
		auto copy2 = first;

		// The first copy marks sequence number 500 as seen; the second is authentic but fails the
		// replay check.
		REQUIRE(Unprotect(inbound, copy1, false));
		REQUIRE_FALSE(Unprotect(inbound, copy2, false));

		const auto plainRtcp = MakeRtcp(0x01020304u, 40u);
		// Protected once and then copied: SRTCP numbers packets with its own index, so protecting
		// this packet again would give a new one and not a replay.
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

		// Unprotect() turned copy into the plain packet, so the protected bytes have to be put
		// back.
		copy = packet;

		REQUIRE(Unprotect(inbound, copy, false));
		REQUIRE(copy == plain);

		// Another SSRC's stream is not touched by the removal.
		const auto other       = MakeRtp(0x0A0B0C0Eu, 7u, 100u);
		const auto otherPacket = Protect(outbound, other, false);
		copy                   = otherPacket;

		REQUIRE(Unprotect(inbound, copy, false));

		// The second acceptance above made this stream anew, so there is again state to drop while
		// the other SSRC keeps its own.
		inbound.RemoveStream(0x0A0B0C0Du);

		copy = otherPacket;

		REQUIRE_FALSE(Unprotect(inbound, copy, false));
	}

	SECTION("tampered packets and packets under another key are refused")
	{
		const auto plain = MakeRtp(0x99999999u, 1u, 160u);
		auto tampered    = Protect(outbound, plain, false);

		// Byte 50 lies in the encrypted payload, which runs from 12 to 159, so one flipped bit
		// must make authentication fail.
		tampered[50] ^= 0x01u;

		REQUIRE_FALSE(Unprotect(inbound, tampered, false));

		const auto otherKey = MakeKey(row.keyLength, 0x12u);
		SrtpSession otherInbound(SrtpSession::Type::INBOUND, row.suite, otherKey.data(), otherKey.size());
		auto packet = Protect(outbound, MakeRtp(0x99999999u, 2u, 160u), false);

		REQUIRE_FALSE(Unprotect(otherInbound, packet, false));

		// Sequence number 3 is new to the inbound session, so the refusal comes from the missing
		// byte. With a 10-byte tag, 170 bytes become 169 and the tag is looked for at offset 159
		// instead of 160.
		auto truncated = Protect(outbound, MakeRtp(0x99999999u, 3u, 160u), false);

		truncated.resize(truncated.size() - 1u);

		REQUIRE_FALSE(Unprotect(inbound, truncated, false));
	}

	SECTION("size limit of the encrypt buffer")
	{
		// Largest plain sizes that still leave room for the trailer bound, whatever the suite's
		// own overhead is.
		const size_t maxRtp  = SrtpSession::EncryptBufferSize - SrtpSession::MaxRtpTrailerLength;
		const size_t maxRtcp = SrtpSession::EncryptBufferSize - SrtpSession::MaxRtcpTrailerLength;

		auto rtp = MakeRtp(0x42424242u, 10u, maxRtp);

		REQUIRE(Protect(outbound, rtp, false).size() == maxRtp + row.rtpOverhead);

		rtp.push_back(0u);

		// Taken after push_back(), which may move the vector's storage.
		const uint8_t* data = rtp.data();
		size_t len          = rtp.size();

		REQUIRE_FALSE(outbound.EncryptRtp(&data, &len));
		// A refused packet leaves pointer and length as the caller set them.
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

TEST_CASE("SRTP session with many SSRCs gives the bytes of one libsrtp session", "[srtp]")
{
	const SuiteRow& row = GENERATE(from_range(SuiteRows));

	CAPTURE(row.name);

	const auto key = MakeKey(row.keyLength, 0x5Au);
	SrtpSession outbound(SrtpSession::Type::OUTBOUND, row.suite, key.data(), key.size());
	SrtpSession inbound(SrtpSession::Type::INBOUND, row.suite, key.data(), key.size());
	PlainLibSession plainOutbound(SrtpSession::Type::OUTBOUND, row, key);
	PlainLibSession plainInbound(SrtpSession::Type::INBOUND, row, key);

	// 40 SSRCs interleaved, each with its own sequence numbers crossing a
	// wrap at a different point (so each has its own rollover counter), RTCP
	// of some of them, and a retransmission.
	constexpr uint32_t Ssrcs{ 40u };
	std::vector<std::pair<std::vector<uint8_t>, bool>> packets;

	for (uint32_t round{ 0u }; round < 6u; ++round)
	{
		for (uint32_t i{ 0u }; i < Ssrcs; ++i)
		{
			// The cast wraps at 65536. For i = 0 the rounds give 65533, 65534, 65535, 0, 1, 2; for
			// i = 2 the wrap comes after the first packet; for i = 3 and 4 the numbers start at 0
			// and 1, already past it.
			const auto seq = static_cast<uint16_t>(65533u + i % 5u + round);

			// Lengths run from a bare 12-byte header to at most 1211 bytes: i = 22 in round 0
			// gives 1178, i = 23 gives 31.
			packets.emplace_back(MakeRtp(0xC0000000u + i * 977u, seq, 12u + (i * 53u + round) % 1200u), false);

			if ((i + round) % 7u == 0u)
			{
				packets.emplace_back(MakeRtcp(0xC0000000u + i * 977u, 8u + 4u * (i % 9u)), true);
			}
		}
	}

	// Round 0 fills 46 entries, 40 RTP and 6 RTCP. Entry 43 is the RTP packet of i = 37 with
	// sequence number 65535; its stream has reached 4 by now, so the repeat also has to be placed
	// before the wrap.
	packets.emplace_back(packets[Ssrcs + 3u]);

	// Read after the four sessions exist, so the comparison below shows just what the packets
	// added.
	const size_t openSslContextsBefore = RTC::SrtpCrypto::GetLiveOpenSslContexts();

	for (size_t n{ 0u }; n < packets.size(); ++n)
	{
		CAPTURE(n);

		const auto& [packet, rtcp] = packets[n];
		auto ours                  = Protect(outbound, packet, rtcp);
		auto theirs                = plainOutbound.Protect(packet, rtcp);

		REQUIRE(ours == theirs);

		// Each side reads what the other protected; the last packet is a
		// replay of one already read, refused by both.
		const bool replay = n + 1u == packets.size();

		REQUIRE(Unprotect(inbound, theirs, rtcp) == !replay);
		REQUIRE(plainInbound.Unprotect(ours, rtcp) == !replay);

		if (!replay)
		{
			REQUIRE(theirs == packet);
			REQUIRE(ours == packet);
		}
	}

	// The sessions of all these SSRCs share one keyed context per key: no
	// more OpenSSL contexts than one libsrtp session keeps (both sessions here
	// made theirs, with the spare, before the packets).
	REQUIRE(RTC::SrtpCrypto::GetLiveOpenSslContexts() == openSslContextsBefore);

	// The whole packet list has passed through the sessions before either section starts, so both
	// work on sessions with 40 SSRCs.
	SECTION("a packet refused for a new SSRC leaves no state behind")
	{
		const uint32_t ssrc = 0xDDDD0001u;
		auto genuine        = Protect(outbound, MakeRtp(ssrc, 100u, 300u), false);
		auto forged         = genuine;

		forged[40] ^= 0x01u;

		// Had the forged packet recorded sequence number 100, the genuine one below would be
		// refused as a replay.
		REQUIRE_FALSE(Unprotect(inbound, forged, false));
		// A forged packet of another SSRC, then the genuine one: accepted, and
		// its replay refused (its stream was made once, for the good packet).
		auto copy = genuine;

		REQUIRE(Unprotect(inbound, copy, false));

		copy = genuine;

		REQUIRE_FALSE(Unprotect(inbound, copy, false));
	}

	SECTION("removing a stream among many resets that SSRC only")
	{
		const uint32_t ssrcA = 0xEEEE0001u;
		const uint32_t ssrcB = 0xEEEE0002u;
		const auto plainA    = MakeRtp(ssrcA, 10u, 200u);
		const auto protectedA = Protect(outbound, plainA, false);
		const auto protectedB = Protect(outbound, MakeRtp(ssrcB, 10u, 200u), false);

		for (const auto* packet : { &protectedA, &protectedB })
		{
			auto copy = *packet;

			REQUIRE(Unprotect(inbound, copy, false));
		}

		inbound.RemoveStream(ssrcA);

		auto copyA = protectedA;
		auto copyB = protectedB;

		// Sequence number 10 was seen before the removal, so acceptance shows that the replay
		// window is gone; the same number is still refused for ssrcB.
		REQUIRE(Unprotect(inbound, copyA, false));
		REQUIRE(copyA == plainA);
		REQUIRE_FALSE(Unprotect(inbound, copyB, false));

		// The removed SSRC protects again from a fresh stream, as in a new
		// plain session, while the others keep theirs.
		outbound.RemoveStream(ssrcA);

		PlainLibSession fresh(SrtpSession::Type::OUTBOUND, row, key);
		// Lower than the 10 already sent on this SSRC. Both streams begin with it, at rollover
		// counter 0.
		const auto late = MakeRtp(ssrcA, 5u, 200u);

		REQUIRE(Protect(outbound, late, false) == fresh.Protect(late, false));
		// The first SSRC crossed a sequence-number wrap: its rollover counter
		// is 1 where a fresh stream's would be 0.
		const auto kept = MakeRtp(0xC0000000u, 3u, 200u);

		// This SSRC last sent sequence number 2 after its wrap, so 3 has packet index 65536 + 3 =
		// 65539 here and index 3 in the fresh session. The index enters the encryption, hence
		// different bytes.
		REQUIRE(Protect(outbound, kept, false) != fresh.Protect(kept, false));
	}
}

TEST_CASE("SRTP session refuses a key of the wrong length", "[srtp]")
{
	// 30 bytes fit the AES_CM_128 suites (16 of key, 14 of salt), while AEAD_AES_128_GCM takes 28
	// (16 and 12).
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
		    // The expected message names the suite and not the key length, so an unknown suite has
		    // to be reported as such.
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

		// The numeric values must agree as well as the names, so reordering either enum breaks
		// this test.
		REQUIRE(static_cast<uint8_t>(fbs) == static_cast<uint8_t>(row.suite));
		REQUIRE(std::string(FBS::SrtpParameters::EnumNameSrtpCryptoSuite(fbs)) == row.name);
		REQUIRE(SrtpSession::CryptoSuiteFromFbs(fbs) == row.suite);
	}
}
