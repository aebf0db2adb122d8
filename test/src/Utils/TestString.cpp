/*
 * Checks ASCII lower-casing and the Base64 encoder and decoder of Utils::String. The Base64
 * sections go from short known vectors through long text and binary round trips to the size
 * limits, and end with the input that the decoder skips or refuses. Decoding hands back a pointer
 * and sets a length through a reference, so each check of decoded bytes goes by that length.
 */
#include "SolvarienError.hpp"
#include "Utils.hpp"
#include <catch2/catch_test_macros.hpp>
#include <catch2/matchers/catch_matchers.hpp>
#include <cstring>
#include <string>
#include <vector>

namespace
{
	// Gives the decoded bytes as a string, for comparing with a literal. The length is passed
	// along because decoded data may hold zero bytes, at which a plain C string would end. The
	// string is a copy and doesn't depend on what becomes of the returned pointer.
	std::string Decode(const std::string& encoded)
	{
		size_t outLength{ 0 };
		const uint8_t* decoded = Utils::String::Base64Decode(encoded, outLength);

		return { reinterpret_cast<const char*>(decoded), outLength };
	}
} // namespace

SCENARIO("Utils::String", "[utils][string]")
{
	SECTION("ToLowerCase()")
	{
		std::string str{ "Foo" };

		Utils::String::ToLowerCase(str);
		REQUIRE(str == "foo");

		// Only ASCII letters change; both bytes of "œ" (c5 93) stay.
		str = "Foo!\xc5\x93 AZ@[`{09";
		// '@' and '[' are the neighbours of 'A' and 'Z', and '`' and '{' those of 'a' and 'z'. A
		// range check that is off by one would change one of them.
		Utils::String::ToLowerCase(str);
		REQUIRE(str == "foo!\xc5\x93 az@[`{09");
	}

	SECTION("Base64Encode() and Base64Decode() of the RFC 4648 vectors")
	{
		// The lengths cover the three possible endings: one byte left over after the groups of
		// three takes two '=' characters, two bytes take one, and none takes no padding.
		const std::pair<std::string, std::string> vectors[] = {
			{ "", "" },           { "f", "Zg==" },         { "fo", "Zm8=" },
			{ "foo", "Zm9v" },    { "foob", "Zm9vYg==" },  { "fooba", "Zm9vYmE=" },
			{ "foobar", "Zm9vYmFy" }, { "abcd", "YWJjZA==" },
		};

		for (const auto& [data, encoded] : vectors)
		{
			INFO("data '" << data << "'");

			REQUIRE(Utils::String::Base64Encode(data) == encoded);

			// The decoder throws when it finds no character of the alphabet, so a vector with an
			// empty encoding can be checked in one direction only.
			if (!encoded.empty())
			{
				REQUIRE(Decode(encoded) == data);
			}
		}
	}

	SECTION("Base64 round trips of UTF-8 and binary data")
	{
		// 6 bytes: no padding.
		const std::string name{ "I\xc3\xb1" "aki" };

		// The literal of `name` is split after \xb1 because a hex escape takes in each hex digit
		// that follows, and the 'a' of "aki" is one.
		REQUIRE(Utils::String::Base64Encode(name) == "ScOxYWtp");
		REQUIRE(Decode("ScOxYWtp") == name);

		// 369 bytes of UTF-8 with spaces, a line feed, two- and three-byte
		// characters: one line of 492 characters.
		const std::string text{
			"Lorem ipsum dolor sit amet, consectetur adipiscing elit #1234567890   "
			"åß∂ƒ©˙∆˚¬…æ Ω≈ç√∫˜µ≤≥÷ ¡™£¢∞§¶•ªº–≠ œ∑´®†¥¨ˆøπ“‘ «ÅÍÎÏ˝ÓÔÒÚÆ ÑñÇç€    "
			"Sed ut perspiciatis unde omnis iste natus error sit voluptatem accusantium doloremque laudantium,"
			"\nnemo enim ipsam voluptatem quia voluptas sit asperna"
		};
		const std::string textEncoded{
			"TG9yZW0gaXBzdW0gZG9sb3Igc2l0IGFtZXQsIGNvbnNlY3RldHVyIGFkaXBpc2NpbmcgZWxpdCAjMTIzNDU2Nzg5MCAgIMOl"
			"w5/iiILGksKpy5niiIbLmsKs4oCmw6YgzqniiYjDp+KImuKIq8ucwrXiiaTiiaXDtyDCoeKEosKjwqLiiJ7Cp8K24oCiwqrC"
			"uuKAk+KJoCDFk+KIkcK0wq7igKDCpcKoy4bDuM+A4oCc4oCYIMKrw4XDjcOOw4/LncOTw5TDksOaw4Ygw5HDscOHw6figqwg"
			"ICAgU2VkIHV0IHBlcnNwaWNpYXRpcyB1bmRlIG9tbmlzIGlzdGUgbmF0dXMgZXJyb3Igc2l0IHZvbHVwdGF0ZW0gYWNjdXNh"
			"bnRpdW0gZG9sb3JlbXF1ZSBsYXVkYW50aXVtLApuZW1vIGVuaW0gaXBzYW0gdm9sdXB0YXRlbSBxdWlhIHZvbHVwdGFzIHNp"
			"dCBhc3Blcm5h"
		};

		// The text holds non-ASCII characters directly, so its size depends on how the source is
		// saved and read. This check shows such a change before the Base64 comparison fails less
		// clearly. 369 bytes are 123 groups of three, hence 492 characters without padding.
		REQUIRE(text.size() == 369);
		REQUIRE(Utils::String::Base64Encode(text) == textEncoded);
		REQUIRE(Decode(textEncoded) == text);

		// Decoding and encoding again gives the same text, padding included.
		const std::string binaryEncoded{ "1WfmbWJXSlhTbGhUYkdoVVlrZG9WVmxyWkc5Vw==" };
		size_t outLength{ 0 };
		const uint8_t* decoded = Utils::String::Base64Decode(binaryEncoded, outLength);

		// 40 characters are ten groups of three bytes, less two for the padding.
		REQUIRE(outLength == 28);
		REQUIRE(decoded[0] == 0xd5);
		REQUIRE(Utils::String::Base64Encode(decoded, outLength) == binaryEncoded);

		const uint8_t rtpPacket[] = { 0xbe, 0xde, 0x00, 0x03, 0x10, 0xff, 0x21, 0xff,
			                            0xff, 0x00, 0x00, 0x33, 0xff, 0xff, 0xff, 0xff };
		// 16 bytes are five full groups and one byte over, which gives 24 characters ending in two
		// '='.
		const std::string rtpEncoded = Utils::String::Base64Encode(rtpPacket, sizeof(rtpPacket));

		REQUIRE(rtpEncoded == "vt4AAxD/If//AAAz/////w==");

		decoded = Utils::String::Base64Decode(rtpEncoded, outLength);

		REQUIRE(outLength == sizeof(rtpPacket));
		REQUIRE(std::memcmp(decoded, rtpPacket, outLength) == 0);

		// Every byte value survives.
		std::vector<uint8_t> all;

		// Counts down from 255 to 0. 256 bytes are 85 groups and one byte over, so this round trip
		// includes padding too.
		for (int i = 0; i < 256; ++i)
		{
			all.push_back(static_cast<uint8_t>(255 - i));
		}

		const std::string allEncoded = Utils::String::Base64Encode(all.data(), all.size());

		decoded = Utils::String::Base64Decode(allEncoded, outLength);

		REQUIRE(outLength == all.size());
		REQUIRE(std::memcmp(decoded, all.data(), outLength) == 0);
	}

	SECTION("Base64Encode() limits")
	{
		// Both sizes need 16383 groups and would encode to 65532 characters: 49148 leaves two
		// bytes in the last group and 49149 fills it. The encoder still takes only the smaller, so
		// its limit can't be read off the encoded length.
		const std::vector<uint8_t> largest(49148, 0xAB);
		const std::vector<uint8_t> tooLarge(49149, 0xAB);

		const std::string encoded = Utils::String::Base64Encode(largest.data(), largest.size());

		REQUIRE(encoded.size() == 65532);
		REQUIRE(encoded.find('\n') == std::string::npos);

		size_t outLength{ 0 };
		const uint8_t* decoded = Utils::String::Base64Decode(encoded, outLength);

		REQUIRE(outLength == largest.size());
		REQUIRE(std::memcmp(decoded, largest.data(), outLength) == 0);

		// Each macro makes the call anew, once for the exception's type and once for its message.
		// The overflow case below passes a length far beyond the vector, so the length has to be
		// refused before any byte is read.
		REQUIRE_THROWS_AS(Utils::String::Base64Encode(tooLarge.data(), tooLarge.size()), SolvarienTypeError);
		REQUIRE_THROWS_WITH(Utils::String::Base64Encode(tooLarge.data(), tooLarge.size()), "data too big");
		// A length whose encoded size wraps around.
		REQUIRE_THROWS_WITH(
		  Utils::String::Base64Encode(largest.data(), SIZE_MAX / 2), "integer overflow");
	}

	SECTION("Base64Decode() skips foreign bytes and stops after the padded group")
	{
		REQUIRE(Decode("QQ==") == "A");
		REQUIRE(Decode("QUJD") == "ABC");
		// The line break doesn't count toward a group of four, so "RA==" still forms a group of
		// its own and adds the 'D'.
		REQUIRE(Decode("QUJD\r\nRA==") == "ABCD");
		REQUIRE(Decode("QQ== QUJD") == "A");
		// URL-safe characters are not part of the alphabet: skipped.
		REQUIRE(Decode("-Q_Q==") == "A");
	}

	SECTION("Base64Decode() refusals")
	{
		size_t outLength{ 0 };
		// 65536 is a multiple of four, so only the length can be the reason for refusing it. The
		// longest accepted input, 65532, is one group shorter.
		const std::string tooLong(65536, 'Q');

		REQUIRE_THROWS_WITH(Utils::String::Base64Decode(std::string("QUJ"), outLength), "invalid data");
		REQUIRE_THROWS_WITH(Utils::String::Base64Decode(std::string(""), outLength), "invalid data");
		// After skipping the foreign bytes nothing is left to decode, which counts as an error and
		// not as an empty result.
		REQUIRE_THROWS_WITH(Utils::String::Base64Decode(std::string(" \n-_"), outLength), "invalid data");
		// A single character carries six bits, less than one byte, so a group with three or four
		// '=' can't hold data. It has a message of its own.
		REQUIRE_THROWS_WITH(Utils::String::Base64Decode(std::string("Q==="), outLength), "integer padding");
		REQUIRE_THROWS_WITH(Utils::String::Base64Decode(std::string("===="), outLength), "integer padding");
		REQUIRE_THROWS_WITH(Utils::String::Base64Decode(tooLong, outLength), "data too big");
		REQUIRE_THROWS_AS(Utils::String::Base64Decode(tooLong, outLength), SolvarienTypeError);

		// The longest accepted input decodes within the buffer.
		const std::string longest(65532, 'Q');
		const uint8_t* decoded = Utils::String::Base64Decode(longest, outLength);

		// 65532 / 4 * 3 = 49149. 'Q' has the value 16, or 010000, so each group of four gives the
		// bytes 0x41, 0x04 and 0x10, and the last one is 0x10.
		REQUIRE(outLength == 49149);
		REQUIRE(decoded[outLength - 1] == 0x10);
	}
}
