/*
 * Writes state cookies into raw buffers, reads them back and checks which bytes are accepted. A
 * plain cookie has 48 bytes; one written with a key has 76 and also carries its creation time and
 * a MAC. WriteExample and CheckExampleValues share one set of values, so a test can change bytes
 * after writing and see the effect. Parse takes no key, so a parsed cookie is not yet a verified
 * one: VerifyMac is a separate call on the same bytes.
 */
#include "RTC/SCTP/association/StateCookie.hpp"
#include "SolvarienError.hpp"
#include <catch2/catch_test_macros.hpp>
#include <cstring>
#include <memory>
#include <vector>

using RTC::SCTP::Capabilities;
using RTC::SCTP::StateCookie;
using SctpImplementation = RTC::SCTP::Types::SctpImplementation;

namespace
{
	const uint8_t MacKey[32]{ 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16,
		                        17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32 };

	// The stream counts differ and the flags are not all alike, so that fields swapped between
	// writing and reading would show.
	Capabilities MakeCapabilities()
	{
		Capabilities capabilities;

		capabilities.maxOutboundStreams  = 15000;
		capabilities.maxInboundStreams   = 2500;
		capabilities.partialReliability  = true;
		capabilities.messageInterleaving = false;
		capabilities.reConfig            = true;
		capabilities.zeroChecksumAlternateErrorDetectionMethod =
		  Capabilities::AlternateErrorDetectionMethod::SCTP_OVER_DTLS;

		return capabilities;
	}

	// A null key gives a plain cookie. With a key the length passed on is that of MacKey, so any
	// other key must have 32 bytes as well.
	void WriteExample(uint8_t* buffer, size_t length, const uint8_t* key, uint64_t creationMs = 0)
	{
		StateCookie::Write(
		  buffer,
		  length,
		  11223344,
		  55667788,
		  12345678,
		  87654321,
		  66666666,
		  0xABCDEF0011223344,
		  MakeCapabilities(),
		  creationMs,
		  key,
		  key ? sizeof(MacKey) : 0);
	}

	void CheckExampleValues(const StateCookie* cookie)
	{
		REQUIRE(cookie->GetLocalVerificationTag() == 11223344);
		REQUIRE(cookie->GetRemoteVerificationTag() == 55667788);
		REQUIRE(cookie->GetLocalInitialTsn() == 12345678);
		REQUIRE(cookie->GetRemoteInitialTsn() == 87654321);
		REQUIRE(cookie->GetRemoteAdvertisedReceiverWindowCredit() == 66666666);
		REQUIRE(cookie->GetTieTag() == 0xABCDEF0011223344);

		const auto capabilities = cookie->GetRemoteCapabilities();

		REQUIRE(capabilities.maxOutboundStreams == 15000);
		REQUIRE(capabilities.maxInboundStreams == 2500);
		REQUIRE(capabilities.partialReliability);
		REQUIRE(!capabilities.messageInterleaving);
		REQUIRE(capabilities.reConfig);
		REQUIRE(
		  capabilities.zeroChecksumAlternateErrorDetectionMethod ==
		  Capabilities::AlternateErrorDetectionMethod::SCTP_OVER_DTLS);
	}
} // namespace

SCENARIO("SCTP state cookie", "[sctp][statecookie]")
{
	SECTION("plain cookie round trip, detection and clone")
	{
		uint8_t buffer[48];

		WriteExample(buffer, sizeof(buffer), nullptr);

		REQUIRE(StateCookie::IsSolvarienStateCookie(buffer, sizeof(buffer)));
		REQUIRE(StateCookie::DetermineSctpImplementation(buffer, sizeof(buffer)) == SctpImplementation::SOLVARIEN);

		std::unique_ptr<StateCookie> cookie(StateCookie::Parse(buffer, sizeof(buffer)));

		REQUIRE(cookie);
		REQUIRE(cookie->GetLength() == 48);
		REQUIRE(!cookie->IsAuthenticated());
		CheckExampleValues(cookie.get());
		// A plain cookie has no MAC to check, and that counts as a failure, not as a pass.
		REQUIRE(!StateCookie::VerifyMac(buffer, sizeof(buffer), MacKey, sizeof(MacKey)));

		uint8_t cloneBuffer[100];
		std::unique_ptr<StateCookie> clone(cookie->Clone(cloneBuffer, sizeof(cloneBuffer)));

		REQUIRE(clone->GetLength() == 48);
		// The clone takes on the size of its new buffer, while its own length stays 48.
		REQUIRE(clone->GetBufferLength() == 100);
		CheckExampleValues(clone.get());

		// One byte less than the cookie needs.
		uint8_t smallBuffer[47];

		REQUIRE_THROWS_AS(cookie->Clone(smallBuffer, sizeof(smallBuffer)), SolvarienTypeError);
	}

	SECTION("Factory with other values, all flags and method NONE")
	{
		uint8_t buffer[64];
		Capabilities capabilities;

		// Both counts are above 32767, so they come back right only if all 16 bits are kept as
		// unsigned. The method is left at its default, which has to read back as NONE.
		capabilities.maxOutboundStreams  = 62000;
		capabilities.maxInboundStreams   = 55555;
		capabilities.partialReliability  = true;
		capabilities.messageInterleaving = true;
		capabilities.reConfig            = true;

		std::unique_ptr<StateCookie> cookie(StateCookie::Factory(
		  buffer, sizeof(buffer), 6660666, 9990999, 1110111, 2220222, 999909999, 1111222233334444, capabilities, 0, nullptr, 0));

		REQUIRE(cookie->GetLength() == 48);
		// The cookie claims only the 48 bytes it uses, not the 64 it was offered.
		REQUIRE(cookie->GetBufferLength() == 48);

		std::unique_ptr<StateCookie> parsed(StateCookie::Parse(buffer, 48));

		// The object that wrote the buffer and one parsed from it have to agree.
		for (const auto* c : { cookie.get(), parsed.get() })
		{
			REQUIRE(c->GetLocalVerificationTag() == 6660666);
			REQUIRE(c->GetRemoteVerificationTag() == 9990999);
			REQUIRE(c->GetLocalInitialTsn() == 1110111);
			REQUIRE(c->GetRemoteInitialTsn() == 2220222);
			REQUIRE(c->GetRemoteAdvertisedReceiverWindowCredit() == 999909999);
			REQUIRE(c->GetTieTag() == 1111222233334444);

			const auto read = c->GetRemoteCapabilities();

			REQUIRE(read.maxOutboundStreams == 62000);
			REQUIRE(read.maxInboundStreams == 55555);
			REQUIRE(read.partialReliability);
			REQUIRE(read.messageInterleaving);
			REQUIRE(read.reConfig);
			REQUIRE(read.zeroChecksumAlternateErrorDetectionMethod == Capabilities::AlternateErrorDetectionMethod::NONE);
		}
	}

	SECTION("authenticated cookie: MAC verified in full, any changed byte refused")
	{
		uint8_t buffer[76];

		WriteExample(buffer, sizeof(buffer), MacKey, 1234567890);

		std::unique_ptr<StateCookie> cookie(StateCookie::Parse(buffer, sizeof(buffer)));

		REQUIRE(cookie);
		REQUIRE(cookie->IsAuthenticated());
		REQUIRE(cookie->GetCreationTimestampMs() == 1234567890);
		CheckExampleValues(cookie.get());
		REQUIRE(StateCookie::VerifyMac(buffer, sizeof(buffer), MacKey, sizeof(MacKey)));

		uint8_t otherKey[32]{};

		REQUIRE(!StateCookie::VerifyMac(buffer, sizeof(buffer), otherKey, sizeof(otherKey)));

		// Flips one bit in each byte in turn and puts it back, so each pass differs from the valid
		// cookie in a single byte. This covers the fields, the creation time and the MAC itself.
		for (size_t i = 0; i < sizeof(buffer); ++i)
		{
			buffer[i] ^= 0x01;
			REQUIRE(!StateCookie::VerifyMac(buffer, sizeof(buffer), MacKey, sizeof(MacKey)));
			buffer[i] ^= 0x01;
		}
	}

	SECTION("zero verification tags are refused although the magics match")
	{
		for (const size_t length : { size_t{ 48 }, size_t{ 76 } })
		{
			// The two tags follow the eight bytes of the first magic, at offsets 8 and 12. Either
			// one being zero is enough for a refusal.
			for (const size_t tagOffset : { size_t{ 8 }, size_t{ 12 } })
			{
				uint8_t buffer[76];

				WriteExample(buffer, length, length == 76 ? MacKey : nullptr);
				// The MAC of the longer cookie no longer fits after this, but Parse has no key to
				// notice it with, so the refusal comes from the zero tag.
				std::memset(buffer + tagOffset, 0, 4);

				REQUIRE(StateCookie::IsSolvarienStateCookie(buffer, length));
				REQUIRE(StateCookie::Parse(buffer, length) == nullptr);
			}
		}
	}

	SECTION("wrong magics or length are no cookie")
	{
		uint8_t buffer[52];

		WriteExample(buffer, sizeof(buffer), nullptr);

		// Wrong length, first magic intact.
		REQUIRE(!StateCookie::IsSolvarienStateCookie(buffer, 52));
		REQUIRE(StateCookie::Parse(buffer, 52) == nullptr);
		// The implementation is told from the first eight bytes alone, so a wrong length or a
		// broken second magic does not change the answer.
		REQUIRE(StateCookie::DetermineSctpImplementation(buffer, 52) == SctpImplementation::SOLVARIEN);

		// Wrong second magic.
		buffer[38] ^= 0xFF;
		REQUIRE(!StateCookie::IsSolvarienStateCookie(buffer, 48));
		REQUIRE(StateCookie::Parse(buffer, 48) == nullptr);
		REQUIRE(StateCookie::DetermineSctpImplementation(buffer, 48) == SctpImplementation::SOLVARIEN);
		// Restores the second magic, so that the next case fails on the first one only.
		buffer[38] ^= 0xFF;

		// Last character of the first magic changed.
		buffer[7] = 'X';
		REQUIRE(!StateCookie::IsSolvarienStateCookie(buffer, 48));
		REQUIRE(StateCookie::Parse(buffer, 48) == nullptr);
		REQUIRE(StateCookie::DetermineSctpImplementation(buffer, 48) == SctpImplementation::UNKNOWN);
	}

	SECTION("peer implementations by the first eight bytes")
	{
		struct Row
		{
			const char* bytes;
			size_t length;
			SctpImplementation expected;
		};

		// Seven bytes are too few to decide. Bytes after the eighth are ignored, as in the second
		// and third rows, while the last row differs from a known name only in its eighth byte.
		const Row rows[] = {
			{ "svworke", 7, SctpImplementation::UNKNOWN },
			{ "KAME-BSD and more", 17, SctpImplementation::USRSCTP },
			{ "dcSCTP00xyz", 11, SctpImplementation::DCSCTP },
			{ "dcSCTP01", 8, SctpImplementation::UNKNOWN },
		};

		for (const auto& row : rows)
		{
			REQUIRE(
			  StateCookie::DetermineSctpImplementation(reinterpret_cast<const uint8_t*>(row.bytes), row.length) ==
			  row.expected);
		}
	}

	SECTION("Write needs the full length and leaves the rest of the buffer alone")
	{
		std::vector<uint8_t> buffer(80, 0xEE);

		// Both lengths are one byte short, for the plain and for the authenticated form.
		REQUIRE_THROWS_AS(WriteExample(buffer.data(), 47, nullptr), SolvarienTypeError);
		REQUIRE_THROWS_AS(WriteExample(buffer.data(), 75, MacKey), SolvarienTypeError);
		// The length is checked before anything is written, so a failed call leaves the buffer as
		// it was.
		REQUIRE(buffer[0] == 0xEE);

		REQUIRE_NOTHROW(WriteExample(buffer.data(), 48, nullptr));
		REQUIRE(buffer[48] == 0xEE);
		REQUIRE_NOTHROW(WriteExample(buffer.data(), 76, MacKey));
		REQUIRE(buffer[76] == 0xEE);
	}

	SECTION("a stored method other than 0 or 1 reads back as NONE")
	{
		uint8_t buffer[48];

		WriteExample(buffer, sizeof(buffer), nullptr);
		// Turns the stored method into 2. A plain cookie has no MAC, so it still parses, and the
		// unknown value is mapped to NONE when the capabilities are read.
		buffer[43] = 2;

		std::unique_ptr<StateCookie> cookie(StateCookie::Parse(buffer, sizeof(buffer)));

		REQUIRE(
		  cookie->GetRemoteCapabilities().zeroChecksumAlternateErrorDetectionMethod ==
		  Capabilities::AlternateErrorDetectionMethod::NONE);
	}
}
