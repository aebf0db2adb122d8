#ifndef SV_TEST_RTC_SRTP_TEST_HELPERS_HPP
#define SV_TEST_RTC_SRTP_TEST_HELPERS_HPP

#include "RTC/SrtpSession.hpp"
#include "Utils.hpp"
#include <catch2/catch_test_macros.hpp>
#include <cstdint>
#include <vector>

namespace srtptest
{
	struct SuiteRow
	{
		RTC::SrtpSession::CryptoSuite suite;
		const char* name;
		bool gcm;
		// Master key plus master salt.
		size_t keyLength;
		size_t aesKeyLength;
		// Bytes added by protection: the tag, plus for RTCP the 4-byte SRTCP
		// index (SRTCP always carries an 80-bit tag with the AES-CM suites).
		size_t rtpOverhead;
		size_t rtcpOverhead;
	};

	inline const SuiteRow SuiteRows[]{
		{ RTC::SrtpSession::CryptoSuite::AEAD_AES_256_GCM, "AEAD_AES_256_GCM", true, 44u, 32u, 16u, 20u },
		{ RTC::SrtpSession::CryptoSuite::AEAD_AES_128_GCM, "AEAD_AES_128_GCM", true, 28u, 16u, 16u, 20u },
		{ RTC::SrtpSession::CryptoSuite::AES_CM_128_HMAC_SHA1_80, "AES_CM_128_HMAC_SHA1_80", false, 30u, 16u, 10u, 14u },
		{ RTC::SrtpSession::CryptoSuite::AES_CM_128_HMAC_SHA1_32, "AES_CM_128_HMAC_SHA1_32", false, 30u, 16u, 4u, 14u },
	};

	// An RTP packet: fixed 12-byte header, payload bytes depending on the
	// sequence number.
	inline void WriteRtp(uint8_t* packet, uint32_t ssrc, uint16_t seq, size_t length)
	{
		packet[0] = 0x80;
		packet[1] = 96;
		Utils::Byte::Set2Bytes(packet, 2, seq);
		Utils::Byte::Set4Bytes(packet, 4, 960u * seq);
		Utils::Byte::Set4Bytes(packet, 8, ssrc);

		for (size_t i{ 12u }; i < length; ++i)
		{
			packet[i] = static_cast<uint8_t>(i * 13u + seq);
		}
	}

	inline std::vector<uint8_t> MakeRtp(uint32_t ssrc, uint16_t seq, size_t length)
	{
		std::vector<uint8_t> packet(length);

		WriteRtp(packet.data(), ssrc, seq, length);

		return packet;
	}

	// A receiver report whose length field covers the whole packet (libsrtp
	// does not look past the first header).
	inline std::vector<uint8_t> MakeRtcp(uint32_t ssrc, size_t length)
	{
		std::vector<uint8_t> packet(length);

		packet[0] = 0x81;
		packet[1] = 201;
		Utils::Byte::Set2Bytes(packet.data(), 2, static_cast<uint16_t>(length / 4 - 1));
		Utils::Byte::Set4Bytes(packet.data(), 4, ssrc);

		for (size_t i{ 8u }; i < length; ++i)
		{
			packet[i] = static_cast<uint8_t>(0xA0 + i);
		}

		return packet;
	}

	// Protects the packet and returns the protected bytes, which must be in
	// the thread's encrypt buffer; the given packet must come back untouched.
	inline std::vector<uint8_t> Protect(
	  RTC::SrtpSession& session, const std::vector<uint8_t>& plain, bool rtcp)
	{
		const std::vector<uint8_t> before = plain;
		const uint8_t* data               = plain.data();
		size_t len                        = plain.size();

		const bool ok = rtcp ? session.EncryptRtcp(&data, &len) : session.EncryptRtp(&data, &len);

		REQUIRE(ok);
		REQUIRE(data == RTC::EncryptBuffer);
		REQUIRE(plain == before);

		return { data, data + len };
	}

	// Unprotects in place; on success the packet is cut to the plain length.
	inline bool Unprotect(RTC::SrtpSession& session, std::vector<uint8_t>& packet, bool rtcp)
	{
		size_t len = packet.size();

		const bool ok =
		  rtcp ? session.DecryptSrtcp(packet.data(), &len) : session.DecryptSrtp(packet.data(), &len);

		if (ok)
		{
			packet.resize(len);
		}

		return ok;
	}
} // namespace srtptest

#endif
