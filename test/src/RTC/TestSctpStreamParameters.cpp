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
		flatbuffers::Optional<bool> ordered;
		uint16_t maxPacketLifeTime;
		uint16_t maxRetransmits;
		// Empty when accepted.
		std::string message;
		bool expectedOrdered;
	};

	// clang-format off
	const std::vector<Case> cases =
	{
		{ "empty table",                    0,     flatbuffers::nullopt, 0,    0, "", true  },
		{ "highest stream id",              65534, flatbuffers::nullopt, 0,    0, "", true  },
		{ "stream id 65535",                65535, flatbuffers::nullopt, 0,    0, "streamId must not be greater than 65534", true },
		{ "retransmits make it unordered",  1,     flatbuffers::nullopt, 0,    3, "", false },
		{ "lifetime with ordered false",    2,     false,                1000, 0, "", false },
		{ "ordered false without limits",   2,     false,                0,    0, "", false },
		{ "lifetime with ordered true",     3,     true,                 1000, 0, "cannot be ordered with maxPacketLifeTime or maxRetransmits", true },
		{ "both limits",                    4,     flatbuffers::nullopt, 1000, 5, "cannot provide both maxPacketLifeTime and maxRetransmits", true },
		{ "both limits, ordered false",     4,     false,                1000, 5, "cannot provide both maxPacketLifeTime and maxRetransmits", true },
		{ "zero lifetime counts as absent", 5,     true,                 0,    5, "cannot be ordered with maxPacketLifeTime or maxRetransmits", true },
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
			REQUIRE_THROWS_MATCHES(
			  RTC::SctpStreamParameters(table), SolvarienTypeError, Catch::Matchers::Message(c.message));

			continue;
		}

		const RTC::SctpStreamParameters parameters(table);

		REQUIRE(parameters.streamId == c.streamId);
		REQUIRE(parameters.ordered == c.expectedOrdered);
		REQUIRE(parameters.maxPacketLifeTime == c.maxPacketLifeTime);
		REQUIRE(parameters.maxRetransmits == c.maxRetransmits);

		flatbuffers::FlatBufferBuilder b2;
		const auto* written = FinishAndRead(b2, parameters.FillBuffer(b2));

		// ordered is always stated; zeros are left out.
		REQUIRE(written->ordered().has_value());
		REQUIRE(written->ordered().value() == c.expectedOrdered);
		REQUIRE(HasField(written, Table::VT_STREAMID) == (c.streamId != 0));
		REQUIRE(HasField(written, Table::VT_MAXPACKETLIFETIME) == (c.maxPacketLifeTime != 0));
		REQUIRE(HasField(written, Table::VT_MAXRETRANSMITS) == (c.maxRetransmits != 0));
		REQUIRE(written->streamId() == c.streamId);
		REQUIRE(written->maxRetransmits() == c.maxRetransmits);
	}

	SECTION("an explicit zero limit leaves ordered alone")
	{
		flatbuffers::FlatBufferBuilder builder;

		builder.ForceDefaults(true);

		FBS::SctpParameters::SctpStreamParametersBuilder tableBuilder(builder);

		tableBuilder.add_maxRetransmits(0);

		const auto* table = FinishAndRead(builder, tableBuilder.Finish());

		REQUIRE(HasField(table, Table::VT_MAXRETRANSMITS));

		const RTC::SctpStreamParameters parameters(table);

		REQUIRE(parameters.ordered == true);

		flatbuffers::FlatBufferBuilder b2;
		const auto* written = FinishAndRead(b2, parameters.FillBuffer(b2));

		REQUIRE(!HasField(written, Table::VT_MAXRETRANSMITS));
	}
}
