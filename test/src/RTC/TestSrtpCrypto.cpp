/*
 * Checks the cipher and authentication tables of RTC::SrtpCrypto on two levels. The first three
 * tests call a table directly, in the order libsrtp requires (alloc, init with the key, then an IV
 * or start for each message), and compare the output with fixed vectors. The last test runs whole
 * sessions and compares their packets with those of libsrtp's built-in crypto, so it covers key
 * derivation, rollover and replay as well. The types libsrtp picks are process-wide state, which
 * UnreplacedLibrary swaps for one scope; a session keeps the types it was created with.
 */
#include "RTC/SrtpCrypto.hpp"
#include "RTC/SrtpSession.hpp"
#include "RTC/SrtpTestHelpers.hpp"
#include "Utils.hpp"
#include <catch2/catch_test_macros.hpp>
#include <srtp2/auth.h>
#include <srtp2/cipher.h>
#include <srtp2/srtp.h>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

using RTC::SrtpSession;
using srtptest::MakeRtcp;
using srtptest::MakeRtp;
using srtptest::Protect;
using srtptest::Unprotect;

namespace
{
	// Reads two digits per byte, so "2B7E" gives 0x2B, 0x7E. The bound i + 1 < size drops an odd
	// last digit and makes an empty string give an empty vector.
	std::vector<uint8_t> FromHex(const std::string& hex)
	{
		std::vector<uint8_t> bytes;

		for (size_t i{ 0u }; i + 1u < hex.size(); i += 2u)
		{
			bytes.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2u), nullptr, 16)));
		}

		return bytes;
	}

	struct CipherDeleter
	{
		// Frees through the table the cipher itself points to, so it is released by the same type
		// that allocated it.
		void operator()(srtp_cipher_t* cipher) const
		{
			cipher->type->dealloc(cipher);
		}
	};

	using CipherPtr = std::unique_ptr<srtp_cipher_t, CipherDeleter>;

	// The key length counts key and salt together: 30 is 16 + 14 for AES-CM, 28 is 16 + 12 for
	// AES-GCM. A failed REQUIRE throws, so a null type is not dereferenced and the pointer is
	// wrapped only after alloc has succeeded.
	CipherPtr AllocCipher(int id, int keyLength, int tagLength)
	{
		const srtp_cipher_type_t* type = RTC::SrtpCrypto::GetCipherType(id);

		REQUIRE(type != nullptr);

		srtp_cipher_t* cipher{ nullptr };

		REQUIRE(type->alloc(&cipher, keyLength, tagLength) == srtp_err_status_ok);

		return CipherPtr(cipher);
	}

	// AES-CM keystream as libsrtp's key derivation asks for it: the IV is 0
	// but for the label in byte 7 (RFC 3711 section 4.3, key derivation
	// rate 0).
	std::vector<uint8_t> Derive(srtp_cipher_t* kdf, uint8_t label, size_t length)
	{
		uint8_t iv[16]{};
		// Encryption XORs the keystream into the buffer in place, so starting from zeros leaves
		// the bare keystream.
		std::vector<uint8_t> out(length, 0u);
		auto octets = static_cast<unsigned int>(length);

		iv[7] = label;

		REQUIRE(kdf->type->set_iv(kdf->state, iv, srtp_direction_encrypt) == srtp_err_status_ok);
		REQUIRE(kdf->type->encrypt(kdf->state, out.data(), &octets) == srtp_err_status_ok);

		return out;
	}

	// Puts the library's own crypto back for the scope, then ours again.
	struct UnreplacedLibrary
	{
		UnreplacedLibrary()
		{
			srtp_shutdown();
			REQUIRE(srtp_init() == srtp_err_status_ok);
		}
		// Locals declared after this object are destroyed before it, so sessions made later in the
		// same scope are gone by the time the types are swapped back.
		~UnreplacedLibrary()
		{
			RTC::SrtpCrypto::Install();
		}
	};

} // namespace

TEST_CASE("OpenSSL AES-CM type gives the RFC 3711 keystream and key derivation", "[srtp][srtpcrypto]")
{
	SECTION("keystream of appendix B.2")
	{
		auto cipher = AllocCipher(SRTP_AES_ICM_128, 30, 0);
		const auto key =
		  FromHex("2B7E151628AED2A6ABF7158809CF4F3C"
		          "F0F1F2F3F4F5F6F7F8F9FAFBFCFD");

		REQUIRE(cipher->type->init(cipher->state, key.data()) == srtp_err_status_ok);

		// Label 0 leaves the whole IV zero, so the counter block starts from the salt alone. 48
		// bytes cover three AES blocks and so check the counter increment too.
		const auto keystream = Derive(cipher.get(), 0u, 48u);

		REQUIRE(
		  keystream == FromHex("E03EAD0935C95E80E166B16DD92B4EB4"
		                       "D23513162B02D0F72A43A2FE4A5F97AB"
		                       "41E95B3BB0A2E8DD477901E4FCA894C0"));

		// The keystream goes on across calls until the next IV.
		uint8_t iv[16]{};
		std::vector<uint8_t> split(48u, 0u);
		// 7 + 41 = 48. The first call stops inside a 16-byte block, so the second has to use that
		// block's remaining 9 bytes before it moves the counter on.
		unsigned int first{ 7u };
		unsigned int rest{ 41u };

		REQUIRE(cipher->type->set_iv(cipher->state, iv, srtp_direction_encrypt) == srtp_err_status_ok);
		REQUIRE(cipher->type->encrypt(cipher->state, split.data(), &first) == srtp_err_status_ok);
		REQUIRE(cipher->type->encrypt(cipher->state, split.data() + 7, &rest) == srtp_err_status_ok);
		REQUIRE(split == keystream);
	}

	SECTION("session keys of appendix B.3")
	{
		auto kdf = AllocCipher(SRTP_AES_ICM_128, 30, 0);
		const auto masterKey =
		  FromHex("E1F97A0D3E018BE0D64FA32C06DE4139"
		          "0EC675AD498AFEEBB6960B3AABE6");

		REQUIRE(kdf->type->init(kdf->state, masterKey.data()) == srtp_err_status_ok);

		// Label 0 yields the cipher key, 2 the salt and 1 the authentication key. Derive sets a
		// fresh IV each time, so the order of the calls doesn't matter; the 20-byte key runs into
		// a second AES block.
		REQUIRE(Derive(kdf.get(), 0u, 16u) == FromHex("C61E7A93744F39EE10734AFE3FF7A087"));
		REQUIRE(Derive(kdf.get(), 2u, 14u) == FromHex("30CBBC08863D8C85D49DB34A9AE1"));
		REQUIRE(Derive(kdf.get(), 1u, 20u) == FromHex("CEBE321F6FF7716B6FD4AB49AF256A156D38BAA4"));
	}

	SECTION("key lengths other than key + 14-byte salt are refused")
	{
		const srtp_cipher_type_t* type = RTC::SrtpCrypto::GetCipherType(SRTP_AES_ICM_128);
		srtp_cipher_t* cipher{ nullptr };

		// 16 is a key without its salt, 46 is the AES-256 length (32 + 14) given to the AES-128
		// type, and the last case is the reverse. No cipher is expected back, so nothing is freed
		// here.
		REQUIRE(type->alloc(&cipher, 16, 0) == srtp_err_status_bad_param);
		REQUIRE(type->alloc(&cipher, 46, 0) == srtp_err_status_bad_param);
		REQUIRE(
		  RTC::SrtpCrypto::GetCipherType(SRTP_AES_ICM_256)->alloc(&cipher, 30, 0) ==
		  srtp_err_status_bad_param);
	}
}

TEST_CASE("OpenSSL AES-GCM type gives the RFC 7714 packet", "[srtp][srtpcrypto]")
{
	// Section 16.1.1: AEAD_AES_128_GCM over an RTP packet, IV from the salt,
	// SSRC, rollover counter and sequence number.
	auto cipher = AllocCipher(SRTP_AES_GCM_128, 28, 16);
	const auto key =
	  FromHex("000102030405060708090a0b0c0d0e0f"
	          "517569642070726f2071756f");
	// The 12-byte salt XORed with two zero bytes, the SSRC, the rollover counter (0) and the
	// sequence number. For example, salt bytes 69 64 20 70 with SSRC 55 01 a0 b2 give 3c 65 80 c2,
	// and the final 75 6f with f1 7b gives 84 14.
	auto iv           = FromHex("51753c6580c2726f20718414");
	const auto header = FromHex("8040f17b8041f8d35501a0b2");
	const std::string text{ "Gallia est omnis divisa in partes tres" };
	const auto expected =
	  FromHex("f24de3a3fb34de6cacba861c9d7e4bcabe633bd50d294e6f42a5f47a51c7d19b36de3adf8833"
	          "899d7f27beb16a9152cf765ee4390cce");

	REQUIRE(cipher->type->init(cipher->state, key.data()) == srtp_err_status_ok);

	// Twice, as a session does for one packet after another.
	for (int round{ 0 }; round < 2; ++round)
	{
		std::vector<uint8_t> buffer(text.begin(), text.end());
		auto octets = static_cast<unsigned int>(buffer.size());
		uint32_t tagLength{ 0u };

		// Makes room for the tag after the 38 bytes of text. The length was taken before this, so
		// encrypt does not treat the tag space as plaintext.
		buffer.resize(buffer.size() + 16u);

		REQUIRE(cipher->type->set_iv(cipher->state, iv.data(), srtp_direction_encrypt) == srtp_err_status_ok);
		REQUIRE(
		  cipher->type->set_aad(cipher->state, header.data(), static_cast<uint32_t>(header.size())) ==
		  srtp_err_status_ok);
		REQUIRE(cipher->type->encrypt(cipher->state, buffer.data(), &octets) == srtp_err_status_ok);
		REQUIRE(cipher->type->get_tag(cipher->state, buffer.data() + octets, &tagLength) == srtp_err_status_ok);
		REQUIRE(tagLength == 16u);
		REQUIRE(buffer == expected);

		// Decryption takes the tag at the end and gives the text back.
		octets = static_cast<unsigned int>(buffer.size());

		// A new IV is needed for each message and direction, and the AAD must be given again after
		// it. The length goes in as 54 (text and tag) and comes back as 38.
		REQUIRE(cipher->type->set_iv(cipher->state, iv.data(), srtp_direction_decrypt) == srtp_err_status_ok);
		REQUIRE(
		  cipher->type->set_aad(cipher->state, header.data(), static_cast<uint32_t>(header.size())) ==
		  srtp_err_status_ok);
		REQUIRE(cipher->type->decrypt(cipher->state, buffer.data(), &octets) == srtp_err_status_ok);
		REQUIRE(octets == text.size());
		REQUIRE(std::string(buffer.begin(), buffer.begin() + octets) == text);
	}

	// A changed header (AAD) or a changed byte of ciphertext fails the tag.
	for (const size_t flip : { size_t{ 0u }, size_t{ 12u + 5u } })
	{
		auto aad    = header;
		auto buffer = expected;

		if (flip < 12u)
		{
			aad[flip] ^= 0x80u;
		}
		else
		{
			buffer[flip - 12u] ^= 0x01u;
		}

		auto octets = static_cast<unsigned int>(buffer.size());

		REQUIRE(cipher->type->set_iv(cipher->state, iv.data(), srtp_direction_decrypt) == srtp_err_status_ok);
		REQUIRE(
		  cipher->type->set_aad(cipher->state, aad.data(), static_cast<uint32_t>(aad.size())) ==
		  srtp_err_status_ok);
		REQUIRE(cipher->type->decrypt(cipher->state, buffer.data(), &octets) == srtp_err_status_auth_fail);
	}

	// Shorter than a tag.
	std::vector<uint8_t> shortBuffer(15u, 0u);
	auto octets = static_cast<unsigned int>(shortBuffer.size());

	REQUIRE(cipher->type->set_iv(cipher->state, iv.data(), srtp_direction_decrypt) == srtp_err_status_ok);
	// The length is unsigned, so 15 - 16 would wrap to a huge value; the type has to refuse before
	// subtracting. The status differs from a failed tag check.
	REQUIRE(cipher->type->decrypt(cipher->state, shortBuffer.data(), &octets) == srtp_err_status_bad_param);
}

TEST_CASE("OpenSSL HMAC-SHA1 type matches RFC 2202 and truncates", "[srtp][srtpcrypto]")
{
	const srtp_auth_type_t* type = RTC::SrtpCrypto::GetHmacSha1AuthType();
	srtp_auth_t* auth{ nullptr };

	REQUIRE(type->alloc(&auth, 20, 10) == srtp_err_status_ok);

	// Frees the context even when a later REQUIRE throws.
	const std::unique_ptr<srtp_auth_t, void (*)(srtp_auth_t*)> guard(
	  auth, [](srtp_auth_t* a) { a->type->dealloc(a); });

	// Test case 1: 20 bytes of 0x0b, "Hi There".
	const std::vector<uint8_t> key(20u, 0x0bu);
	const std::string data{ "Hi There" };
	const auto full = FromHex("b617318655057264e28bc0b6fb378c8ef146be00");
	uint8_t tag[20];

	REQUIRE(type->init(auth->state, key.data(), 20) == srtp_err_status_ok);

	// Once in one piece, then as libsrtp feeds a packet: update, then the
	// rest with the compute; twice to see that start resets the state.
	for (int round{ 0 }; round < 2; ++round)
	{
		std::memset(tag, 0, sizeof(tag));

		REQUIRE(type->start(auth->state) == srtp_err_status_ok);
		// Asks for all 20 bytes although alloc was given 10, so the length passed to compute
		// decides how much is written.
		REQUIRE(
		  type->compute(auth->state, reinterpret_cast<const uint8_t*>(data.data()), 8, 20, tag) ==
		  srtp_err_status_ok);
		REQUIRE(std::vector<uint8_t>(tag, tag + 20) == full);

		std::memset(tag, 0, sizeof(tag));

		REQUIRE(type->start(auth->state) == srtp_err_status_ok);
		// Splits the 8 bytes as "Hi " and "There"; the result must equal the one-piece tag cut to
		// 10 bytes.
		REQUIRE(
		  type->update(auth->state, reinterpret_cast<const uint8_t*>(data.data()), 3) == srtp_err_status_ok);
		REQUIRE(
		  type->compute(auth->state, reinterpret_cast<const uint8_t*>(data.data()) + 3, 5, 10, tag) ==
		  srtp_err_status_ok);
		REQUIRE(std::vector<uint8_t>(tag, tag + 10) == std::vector<uint8_t>(full.begin(), full.begin() + 10));
		// The full tag has 0xc0 at index 10, so a write past the requested 10 bytes would show
		// here.
		REQUIRE(tag[10] == 0u);
	}
}

TEST_CASE("SRTP sessions with the OpenSSL types give the bytes of the unreplaced library", "[srtp][srtpcrypto]")
{
	for (const auto& suite : srtptest::SuiteRows)
	{
		CAPTURE(suite.name);

		std::vector<uint8_t> key(suite.keyLength);

		Utils::Crypto::WriteRandomBytes(key.data(), key.size());

		// Packets in order with a sequence-number wrap (rollover counter) and
		// a retransmission, RTP of several sizes and RTCP.
		std::vector<std::pair<std::vector<uint8_t>, bool>> packets;

		for (uint32_t i{ 0u }; i < 40u; ++i)
		{
			// The cast wraps at i = 16, from 65535 to 0. The two SSRCs alternate, so each stream
			// sees steps of 2 and has its own rollover: 65534 to 0 and 65535 to 1.
			const auto seq = static_cast<uint16_t>(65520u + i);

			packets.emplace_back(MakeRtp(0x1234ABCDu + (i % 2u), seq, 12u + (i * 37u) % 1300u), false);

			if (i % 8u == 0u)
			{
				packets.emplace_back(MakeRtcp(0x1234ABCDu, 8u + 4u * i), true);
			}
		}

		// Index 3 is the RTP packet of i = 2, since an RTCP packet follows that of i = 0. Its
		// sequence number, 65522, lies before the wrap and 36 behind the newest of its SSRC, so it
		// must be protected with the earlier rollover counter.
		packets.emplace_back(packets[3]);

		std::vector<std::vector<uint8_t>> reference;
		std::unique_ptr<SrtpSession> referenceInbound;

		{
			const UnreplacedLibrary unreplaced;
			const size_t liveBefore = RTC::SrtpCrypto::GetLiveContexts();
			SrtpSession outbound(SrtpSession::Type::OUTBOUND, suite.suite, key.data(), key.size());

			// Created inside the scope so that it holds the library's types, but kept outside it
			// to read our packets later.
			referenceInbound = std::make_unique<SrtpSession>(
			  SrtpSession::Type::INBOUND, suite.suite, key.data(), key.size());

			// The library's own types, not ours.
			REQUIRE(RTC::SrtpCrypto::GetLiveContexts() == liveBefore);

			for (const auto& [packet, rtcp] : packets)
			{
				reference.push_back(Protect(outbound, packet, rtcp));
			}
		}

		const size_t liveBefore = RTC::SrtpCrypto::GetLiveContexts();
		SrtpSession outbound(SrtpSession::Type::OUTBOUND, suite.suite, key.data(), key.size());
		SrtpSession inbound(SrtpSession::Type::INBOUND, suite.suite, key.data(), key.size());

		// Without this, a failed replacement would go unnoticed, as the library would be compared
		// with itself.
		REQUIRE(RTC::SrtpCrypto::GetLiveContexts() > liveBefore);

		for (size_t i{ 0u }; i < packets.size(); ++i)
		{
			CAPTURE(i);

			const auto& [packet, rtcp] = packets[i];
			// Packets must go through in the same order as for the reference, because the rollover
			// counter and the RTCP index depend on what the session has already sent.
			auto ours                  = Protect(outbound, packet, rtcp);

			REQUIRE(ours == reference[i]);

			// Each side reads what the other protected (the last packet is a
			// replay, refused by both).
			auto theirs        = reference[i];
			const bool replay  = i + 1u == packets.size();

			// Unprotect works in place, so each side gets its own copy. Both receivers have
			// already accepted the packet that the last one repeats.
			REQUIRE(Unprotect(inbound, theirs, rtcp) == !replay);
			REQUIRE(Unprotect(*referenceInbound, ours, rtcp) == !replay);

			if (!replay)
			{
				REQUIRE(theirs == packet);
				REQUIRE(ours == packet);
			}
		}

		referenceInbound.reset();
	}
}
