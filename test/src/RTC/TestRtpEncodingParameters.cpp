/*
 * Checks how a scalability mode text such as "L3T2_KEY" becomes layer counts and a K-SVC flag,
 * first through RTC::ParseScalabilityMode alone and then through RtpEncodingParameters. The parser
 * runs on a hand-written table, on generated texts compared with a regular expression, and on
 * texts of megabytes. The encoding cases build a FlatBuffers table, construct the object from it
 * and write it back with FillBuffer into a second builder. Each builder owns the bytes its table
 * points into, so it must outlive the reads.
 */
#include "RTC/RtpDictionaries.hpp"
#include "RTC/ScalabilityMode.hpp"
#include "TestRtpParametersHelpers.hpp"
#include <catch2/catch_test_macros.hpp>
#include <regex>
#include <string>

using namespace rtpParametersHelpers;
using EncodingTable = FBS::RtpParameters::RtpEncodingParameters;

SCENARIO("parseScalabilityMode()")
{
	// The core's own parser; a text outside the language gives the defaults.
	auto parseScalabilityMode = [](const std::string& text)
	{
		// A refused text comes back as an empty optional, which turns into 1 spatial layer, 1
		// temporal layer and no K-SVC.
		return RTC::ParseScalabilityMode(text).value_or(RTC::ScalabilityMode{});
	};

	// Each count is one or two digits without a leading zero. "S200T3" is refused because 20 is
	// followed by 0 where T must stand, while "L1T345" gives 34 temporal layers and leaves the 5
	// to the ignored rest. The row with an embedded NUL passes its length, 6, because the string
	// would otherwise end at the NUL.
	struct Case
	{
		std::string text;
		uint8_t spatialLayers;
		uint8_t temporalLayers;
		bool ksvc;
	};

	// clang-format off
	const std::vector<Case> cases =
	{
		{ "L1T3",      1,  3, false },
		{ "S1T3",      1,  3, false },
		{ "L3T2_KEY",  3,  2, true  },
		{ "S2T3",      2,  3, false },
		{ "foo",       1,  1, false },
		{ "",          1,  1, false },
		{ "S0T3",      1,  1, false },
		{ "S1T0",      1,  1, false },
		{ "S20T3",     20, 3, false },
		{ "S200T3",    1,  1, false },
		// Anything after the counts and the optional suffix is ignored.
		{ "L2T2h",     2,  2, false },
		{ "L1T3_KEYx", 1,  3, true  },
		{ "S99T99",    99, 99, false },
		{ "L1T345",    1,  34, false },
		// Case-sensitive: a lower-case suffix falls to the free rest.
		{ "l1t3",      1,  1, false },
		{ "L1T3_key",  1,  3, false },
		{ "L1T3 _KEY", 1,  3, false },
		// The rest may not hold a line break.
		{ "L1T3\n",    1,  1, false },
		{ "L1T3_KEY\r", 1, 1, false },
		{ std::string("L2T3\0x", 6), 2, 3, false },
	};
	// clang-format on

	for (const auto& c : cases)
	{
		DYNAMIC_SECTION("parse '" << c.text << "'")
		{
			const auto scalabilityMode = parseScalabilityMode(c.text);

			REQUIRE(scalabilityMode.spatialLayers == c.spatialLayers);
			REQUIRE(scalabilityMode.temporalLayers == c.temporalLayers);
			REQUIRE(scalabilityMode.ksvc == c.ksvc);
		}
	}
}

TEST_CASE("ParseScalabilityMode agrees with the reference pattern", "[rtpparameters]")
{
	// Every text of up to five tokens from an alphabet that reaches each
	// branch of the language, checked against the ECMAScript pattern that
	// defines it (safe here: the texts are short).
	static const std::regex Reference("^[LS]([1-9]\\d{0,1})T([1-9]\\d{0,1})(_KEY)?.*", std::regex_constants::ECMAScript);
	// Five tokens cover the four that an accepted text needs at least, such as L 1 T 1, plus one
	// more: a second digit, the suffix, a line break or a stray character.
	const std::vector<std::string> tokens{ "L", "S", "T", "0", "1", "9", "_KEY", "\n", "\r", "x" };

	std::vector<std::string> texts{ "" };
	size_t checked{ 0u };

	// Round n checks the texts of exactly n tokens, starting with the empty one, and builds the
	// next round by appending each token to each text.
	for (size_t length = 0; length <= 5; ++length)
	{
		std::vector<std::string> next;

		for (const auto& text : texts)
		{
			std::smatch match;
			const bool matched = std::regex_match(text, match, Reference);
			const auto mode    = RTC::ParseScalabilityMode(text);

			if (mode.has_value() != matched)
			{
				FAIL("disagreement on '" << text << "'");
			}

			// FAIL ends the test, so from here a match means that mode holds a value and may be
			// dereferenced.
			if (matched)
			{
				const bool layersAgree = mode->spatialLayers == std::stoul(match[1].str()) &&
				                         mode->temporalLayers == std::stoul(match[2].str()) &&
				                         mode->ksvc == match[3].matched;

				if (!layersAgree)
				{
					FAIL("different layers for '" << text << "'");
				}
			}

			++checked;

			// The last round is not extended, otherwise a million strings would be built and never
			// checked.
			if (length < 5)
			{
				for (const auto& token : tokens)
				{
					next.push_back(text + token);
				}
			}
		}

		texts = std::move(next);
	}

	// 1 + 10 + 100 + 1000 + 10000 + 100000 texts: no round was skipped or cut short.
	REQUIRE(checked == 111111u);
}

TEST_CASE("ParseScalabilityMode on a text of megabytes", "[rtpparameters]")
{
	// A control message may carry a huge text: parsing must neither recurse
	// per character nor fail.
	std::string text = "L2T3_KEY" + std::string(4 * 1024 * 1024, 'x');

	auto mode = RTC::ParseScalabilityMode(text);

	REQUIRE(mode.has_value());
	REQUIRE(mode->spatialLayers == 2);
	REQUIRE(mode->temporalLayers == 3);
	REQUIRE(mode->ksvc == true);

	// One line break at the very end refuses the whole text, so the rest has to be examined up to
	// its last byte.
	text.push_back('\n');

	REQUIRE(!RTC::ParseScalabilityMode(text).has_value());

	// Same through an encoding table.
	flatbuffers::FlatBufferBuilder builder;
	const std::string accepted = "S3T1" + std::string(2 * 1024 * 1024, '.');
	const auto* table = FinishAndRead(builder, WriteEncoding(builder, { 0, std::nullopt, accepted }));
	const RTC::RtpEncodingParameters encoding(table);

	REQUIRE(encoding.spatialLayers == 3);
	REQUIRE(encoding.temporalLayers == 1);
	REQUIRE(encoding.scalabilityMode == accepted);
}

TEST_CASE("RtpEncodingParameters", "[rtpparameters]")
{
	SECTION("scalability mode: layers, K-SVC flag and the kept text")
	{
		struct Case
		{
			std::optional<std::string> given;
			uint8_t spatialLayers;
			uint8_t temporalLayers;
			bool ksvc;
			// The text the object holds afterwards: an accepted one unchanged, "S1T1" in place of
			// an absent or refused one.
			std::string kept;
		};

		// clang-format off
		const std::vector<Case> cases =
		{
			{ std::nullopt, 1,  1, false, "S1T1"     },
			{ "L1T3",       1,  3, false, "L1T3"     },
			{ "S1T3",       1,  3, false, "S1T3"     },
			{ "L3T2_KEY",   3,  2, true,  "L3T2_KEY" },
			{ "S2T3",       2,  3, false, "S2T3"     },
			{ "S20T3",      20, 3, false, "S20T3"    },
			{ "foo",        1,  1, false, "S1T1"     },
			{ "",           1,  1, false, "S1T1"     },
			{ "S0T3",       1,  1, false, "S1T1"     },
			{ "S1T0",       1,  1, false, "S1T1"     },
			{ "S200T3",     1,  1, false, "S1T1"     },
		};
		// clang-format on

		for (const auto& c : cases)
		{
			INFO(c.given.value_or("(absent)"));

			flatbuffers::FlatBufferBuilder builder;
			const auto* table = FinishAndRead(builder, WriteEncoding(builder, { 0, std::nullopt, c.given }));
			const RTC::RtpEncodingParameters encoding(table);

			REQUIRE(encoding.spatialLayers == c.spatialLayers);
			REQUIRE(encoding.temporalLayers == c.temporalLayers);
			REQUIRE(encoding.ksvc == c.ksvc);
			REQUIRE(encoding.scalabilityMode == c.kept);

			flatbuffers::FlatBufferBuilder b2;
			const auto* written = FinishAndRead(b2, encoding.FillBuffer(b2));

			REQUIRE(written->scalabilityMode()->str() == c.kept);
		}
	}

	SECTION("only rid: the dump holds rid and the scalability mode only")
	{
		flatbuffers::FlatBufferBuilder builder;
		const auto* table = FinishAndRead(builder, WriteEncoding(builder, { 0, std::nullopt, std::nullopt, "r0" }));
		const RTC::RtpEncodingParameters encoding(table);

		REQUIRE(encoding.ssrc == 0);
		REQUIRE(encoding.rid == "r0");
		REQUIRE(!encoding.codecPayloadType.has_value());
		REQUIRE(!encoding.rtx.has_value());
		REQUIRE(encoding.dtx == false);

		flatbuffers::FlatBufferBuilder b2;
		const auto* written = FinishAndRead(b2, encoding.FillBuffer(b2));

		REQUIRE(written->rid()->str() == "r0");
		REQUIRE(written->scalabilityMode()->str() == "S1T1");

		// Presence is checked instead of values, because an absent scalar reads as its default and
		// would look the same as a written one.
		for (const auto vt : { EncodingTable::VT_SSRC, EncodingTable::VT_CODECPAYLOADTYPE, EncodingTable::VT_RTX,
		                       EncodingTable::VT_DTX, EncodingTable::VT_MAXBITRATE })
		{
			REQUIRE(!HasField(written, vt));
		}
	}

	SECTION("explicit zeros: codec payload type 0 and an RTX table without SSRC are kept")
	{
		flatbuffers::FlatBufferBuilder builder;
		// The RTX table is finished as an argument, before the encoding table starts, because
		// FlatBuffers does not allow tables to be built inside one another.
		const auto* table = FinishAndRead(
		  builder,
		  FBS::RtpParameters::CreateRtpEncodingParametersDirect(
		    builder, 1234, nullptr, 0, FBS::RtpParameters::CreateRtx(builder), false, nullptr, 500000));
		const RTC::RtpEncodingParameters encoding(table);

		REQUIRE(encoding.ssrc == 1234);
		REQUIRE(encoding.codecPayloadType == 0);
		REQUIRE(encoding.rtx.has_value());
		REQUIRE(encoding.rtx->ssrc == 0);
		REQUIRE(encoding.maxBitrate == 500000);

		flatbuffers::FlatBufferBuilder b2;
		const auto* written = FinishAndRead(b2, encoding.FillBuffer(b2));

		REQUIRE(written->ssrc() == 1234);
		// Payload type 0 is a real value, so it must not be taken for an unset one on the way out.
		REQUIRE(written->codecPayloadType().has_value());
		REQUIRE(written->codecPayloadType().value() == 0);
		REQUIRE(written->rtx() != nullptr);
		REQUIRE(!HasField(written->rtx(), FBS::RtpParameters::Rtx::VT_SSRC));
		// The bitrate is read into the object, but FillBuffer leaves it out even when it is not
		// zero.
		REQUIRE(!HasField(written, EncodingTable::VT_MAXBITRATE));
	}
}
