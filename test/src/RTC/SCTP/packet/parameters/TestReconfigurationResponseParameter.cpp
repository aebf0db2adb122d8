/*
 * Checks a parameter whose last two 32-bit fields are optional: hand-written bytes are parsed with
 * and without them, and a parameter built in sctpCommon::FactoryBuffer is grown to hold them. The
 * setters write straight into that buffer, so the result is compared with literal bytes and then
 * parsed again from the same memory. A buffer one byte too short shows that a refused growth
 * leaves the parameter as it was.
 */
#include "RTC/SCTP/packet/parameters/ReconfigurationResponseParameter.hpp"
#include "RTC/SCTP/packet/sctpItemChecks.hpp"
#include "RTC/SCTP/sctpCommon.hpp"
#include <catch2/catch_test_macros.hpp>
#include <memory>

using namespace RTC::SCTP;
using Result = ReconfigurationResponseParameter::Result;

SCENARIO("Re-configuration Response Parameter (16)", "[serializable][sctp][parameter]")
{
	constexpr auto type = Parameter::ParameterType::RECONFIGURATION_RESPONSE;
	// The two highest bits of a parameter type give the action for a receiver that does not know
	// it; type 16 is 0x0010, both bits are 0, hence STOP.
	constexpr auto stop = Parameter::ActionForUnknownParameterType::STOP;

	// Catch2 runs the scenario from the top for each section, so this refills the shared buffers
	// before each one; the 0xAA expected behind a built parameter depends on it.
	sctpCommon::ResetBuffers();

	SECTION("Parse() with and without the next TSNs")
	{
		// clang-format off
		uint8_t withTsns[]{
			// Length 0x14 is 20: 4 header bytes and four 32-bit fields. The last three bytes lie
			// beyond it and must not count towards the parameter's length.
			0x00, 0x10, 0x00, 0x14,
			0x11, 0x22, 0x33, 0x44,
			0x00, 0x00, 0x00, 0x01,
			0x42, 0x3A, 0x35, 0xC7,
			0x84, 0x74, 0x6B, 0x8E,
			0xAA, 0xBB, 0xCC
		};
		// clang-format on

		auto parameter = sctpItemChecks::RequireParsed<ReconfigurationResponseParameter>(
		  withTsns,
		  sizeof(withTsns),
		  [=](ReconfigurationResponseParameter* parameter, uint8_t* expectedBuffer, size_t bufferLength)
		  {
			  CHECK_SCTP_PARAMETER(parameter, expectedBuffer, bufferLength, 20, type, false, stop);
			  REQUIRE(parameter->GetReconfigurationResponseSequenceNumber() == 287454020);
			  REQUIRE(parameter->GetResult() == Result::SUCCESS_PERFORMED);
			  REQUIRE(parameter->HasNextTsns() == true);
			  REQUIRE(parameter->GetSenderNextTsn() == 1111111111);
			  REQUIRE(parameter->GetReceiverNextTsn() == 2222222222);
		  });

		// A result outside the table stays as received; only its name is
		// unknown.
		uint8_t withoutTsns[]{ 0x00, 0x10, 0x00, 0x0C, 0xC6, 0xAE, 0xA1, 0x55, 0x00, 0x00, 0x00, 0x07 };

		parameter.reset(ReconfigurationResponseParameter::Parse(withoutTsns, sizeof(withoutTsns)));

		REQUIRE(parameter);
		CHECK_SCTP_PARAMETER(parameter.get(), withoutTsns, 12, 12, type, false, stop);
		REQUIRE(parameter->GetReconfigurationResponseSequenceNumber() == 3333333333);
		REQUIRE(static_cast<uint32_t>(parameter->GetResult()) == 7);
		REQUIRE(parameter->HasNextTsns() == false);
		// An absent TSN reads as 0, so HasNextTsns() is what tells it from a real TSN of 0.
		REQUIRE(parameter->GetSenderNextTsn() == 0);
		REQUIRE(parameter->GetReceiverNextTsn() == 0);
	}

	SECTION("SetNextTsns() grows the parameter once, then overwrites")
	{
		auto parameter = sctpItemChecks::Built<ReconfigurationResponseParameter>();

		REQUIRE(parameter->GetLength() == 12);
		REQUIRE(parameter->HasNextTsns() == false);
		REQUIRE(parameter->GetResult() == Result::SUCCESS_NOTHING_TO_DO);

		parameter->SetReconfigurationResponseSequenceNumber(111000);
		parameter->SetResult(Result::IN_PROGRESS);
		parameter->SetNextTsns(1, 2);
		// The first call took the length from 12 to 20. A second append would give Length 28 and
		// overwrite the 0xAA expected at offset 20.
		parameter->SetNextTsns(100000000, 200000000);

		// clang-format off
		REQUIRE(sctpItemChecks::HasBytes(
		  sctpCommon::FactoryBuffer,
		  {
				0x00, 0x10, 0x00, 0x14,
				0x00, 0x01, 0xB1, 0x98,
				0x00, 0x00, 0x00, 0x06,
				0x05, 0xF5, 0xE1, 0x00,
				0x0B, 0xEB, 0xC2, 0x00,
				0xAA
			}));
		// clang-format on

		auto parsed = sctpItemChecks::ParsedBack(parameter.get());

		CHECK_SCTP_PARAMETER(parsed.get(), sctpCommon::FactoryBuffer, 20, 20, type, false, stop);
		REQUIRE(parsed->GetResult() == Result::IN_PROGRESS);
		REQUIRE(parsed->GetSenderNextTsn() == 100000000);
		REQUIRE(parsed->GetReceiverNextTsn() == 200000000);

		// No room for the two fields: refused, the parameter stays at 12.
		std::unique_ptr<ReconfigurationResponseParameter> small{ ReconfigurationResponseParameter::Factory(
		  sctpCommon::ThrowBuffer, 19) };

		REQUIRE_THROWS_AS(small->SetNextTsns(1, 2), SolvarienTypeError);
		REQUIRE(small->GetLength() == 12);
		REQUIRE(small->HasNextTsns() == false);
	}

	SECTION("ResultToString()")
	{
		REQUIRE(
		  ReconfigurationResponseParameter::ResultToString(Result::SUCCESS_NOTHING_TO_DO) ==
		  "SUCCESS_NOTHING_TO_DO");
		REQUIRE(ReconfigurationResponseParameter::ResultToString(Result::IN_PROGRESS) == "IN_PROGRESS");
		REQUIRE(ReconfigurationResponseParameter::ResultToString(static_cast<Result>(7)) == "UNKNOWN");
	}
}
