/*
 * Checks how RTC::SctpStreamParameters turns a table of optional fields into a reliability
 * setting, which combinations it refuses, and what it writes back. Each row goes through a table
 * and the constructor; rejected rows end at the exception, accepted ones continue through
 * FillBuffer into a second table. An absent field, a zero and a false are different inputs here,
 * so the checks look at presence as well as value.
 */
#include "RTC/SctpDictionaries.hpp"
#include "SolvarienError.hpp"
#include "TestRtpParametersHelpers.hpp"
#include <catch2/catch_test_macros.hpp>
#include <catch2/matchers/catch_matchers_exception.hpp>

using rtpParametersHelpers::FinishAndRead;
using rtpParametersHelpers::HasField;
using Table = FBS::SctpParameters::SctpStreamParameters;

TEST_CASE("SctpStreamParameters", "[rtpparameters]")
{
	struct Case
	{
		const char* description;
		uint16_t streamId;
		// There are three states. Left unset, a limit quietly makes the stream unordered, as with
		// 3 retransmits; an explicit true beside a limit is refused.
		flatbuffers::Optional<bool> ordered;
		flatbuffers::Optional<uint16_t> maxPacketLifeTime;
		flatbuffers::Optional<uint16_t> maxRetransmits;
		// Empty when accepted.
		std::string message;
		// Rows with a message stop before this is read, so their value has no effect.
		bool expectedOrdered;
	};

	constexpr auto none = flatbuffers::nullopt;

	// clang-format off
	const std::vector<Case> cases =
	{
		{ "empty table",                       0,     none,  none, none, "", true  },
		{ "highest stream id",                 65534, none,  none, none, "", true  },
		{ "stream id 65535",                   65535, none,  none, none, "streamId must not be greater than 65534", true },
		{ "retransmits make it unordered",     1,     none,  none, 3,    "", false },
		{ "lifetime with ordered false",       2,     false, 1000, none, "", false },
		{ "ordered false without limits",      2,     false, none, none, "", false },
		{ "lifetime with ordered true",        3,     true,  1000, none, "cannot be ordered with maxPacketLifeTime or maxRetransmits", true },
		{ "both limits",                       4,     none,  1000, 5,    "cannot provide both maxPacketLifeTime and maxRetransmits", true },
		{ "both limits, ordered false",        4,     false, 1000, 5,    "cannot provide both maxPacketLifeTime and maxRetransmits", true },
		// A limit given as 0 is a limit: no retransmission at all, or a
		// lifetime of 0 ms; it makes the stream unreliable and unordered.
		{ "zero retransmits is unreliable",    6,     none,  none, 0,    "", false },
		{ "zero lifetime is unreliable",       7,     none,  0,    none, "", false },
		{ "zero retransmits with ordered true", 8,    true,  none, 0,    "cannot be ordered with maxPacketLifeTime or maxRetransmits", true },
		{ "zero lifetime with retransmits",    5,     true,  0,    5,    "cannot provide both maxPacketLifeTime and maxRetransmits", true },
	};
	// clang-format on

	for (const auto& c : cases)
	{
		INFO(c.description);

		flatbuffers::FlatBufferBuilder builder;
		const auto* table = FinishAndRead(
		  builder,
		  FBS::SctpParameters::CreateSctpStreamParameters(
		    builder, c.streamId, c.ordered, c.maxPacketLifeTime, c.maxRetransmits));

		if (!c.message.empty())
		{
			// The row with ordered true and both limits expects the message about the two limits,
			// so that check has to run before the one on ordering.
			REQUIRE_THROWS_MATCHES(
			  RTC::SctpStreamParameters(table), SolvarienTypeError, Catch::Matchers::Message(c.message));

			continue;
		}

		const RTC::SctpStreamParameters parameters(table);

		REQUIRE(parameters.streamId == c.streamId);
		REQUIRE(parameters.ordered == c.expectedOrdered);
		REQUIRE(parameters.maxPacketLifeTime.has_value() == c.maxPacketLifeTime.has_value());
		// 9999 stands for "unset" on both sides. No row uses it as a real limit, and the line
		// before has already compared presence.
		REQUIRE(parameters.maxPacketLifeTime.value_or(9999) == c.maxPacketLifeTime.value_or(9999));
		REQUIRE(parameters.maxRetransmits.has_value() == c.maxRetransmits.has_value());
		REQUIRE(parameters.maxRetransmits.value_or(9999) == c.maxRetransmits.value_or(9999));

		flatbuffers::FlatBufferBuilder b2;
		const auto* written = FinishAndRead(b2, parameters.FillBuffer(b2));

		// ordered is always stated, a zero stream id is left out, a limit is
		// written exactly when it was given (0 included).
		REQUIRE(written->ordered().has_value());
		REQUIRE(written->ordered().value() == c.expectedOrdered);
		REQUIRE(HasField(written, Table::VT_STREAMID) == (c.streamId != 0));
		REQUIRE(written->streamId() == c.streamId);
		// Comparing the optionals directly covers both cases: two empty ones are equal, and a
		// limit of 0 does not equal an absent one.
		REQUIRE(written->maxPacketLifeTime() == c.maxPacketLifeTime);
		REQUIRE(written->maxRetransmits() == c.maxRetransmits);
	}
}
