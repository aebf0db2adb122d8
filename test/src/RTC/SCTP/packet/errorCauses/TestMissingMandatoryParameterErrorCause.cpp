/*
 * Checks the error cause of code 2, a 32-bit count followed by 16-bit parameter types, from both
 * sides: bytes parsed into an object, and an object built in the shared FactoryBuffer whose bytes
 * are then compared. The last section sets a count that disagrees with the list and shows that the
 * listed types, not the count, bound what is read. Filler bytes behind an item reveal a write past
 * its end.
 */
#include "RTC/SCTP/packet/errorCauses/MissingMandatoryParameterErrorCause.hpp"
#include "RTC/SCTP/packet/sctpItemChecks.hpp"
#include "RTC/SCTP/sctpCommon.hpp"
#include "testHelpers.hpp"
#include <catch2/catch_test_macros.hpp>
#include <memory>
#include <string>
#include <unistd.h>

using namespace RTC::SCTP;
using ParameterType = Parameter::ParameterType;

SCENARIO("Missing Mandatory Parameter Error Cause (2)", "[serializable][sctp][errorcause]")
{
	constexpr auto code = ErrorCause::ErrorCauseCode::MISSING_MANDATORY_PARAMETER;

	// Catch2 runs the body from the top for each section, so this puts back the filler that the
	// 0xAA checks below rely on.
	sctpCommon::ResetBuffers();

	SECTION("Parse() reads the count and the types")
	{
		// clang-format off
		uint8_t buffer[]{
			// Length 14 is 4 header bytes, 4 count bytes and 3 types of 2 bytes. The two zero
			// bytes after 0x0009 pad the cause to 16 and are not counted in Length; the last three
			// bytes lie outside the cause.
			0x00, 0x02, 0x00, 0x0E,
			0x00, 0x00, 0x00, 0x03,
			0x00, 0x05, 0x00, 0x06,
			0x00, 0x09, 0x00, 0x00,
			0xAA, 0xBB, 0xCC
		};
		// clang-format on

		auto errorCause = sctpItemChecks::RequireParsed<MissingMandatoryParameterErrorCause>(
		  buffer,
		  sizeof(buffer),
		  [=](MissingMandatoryParameterErrorCause* errorCause, uint8_t* expectedBuffer, size_t bufferLength)
		  {
			  CHECK_SCTP_ERROR_CAUSE(errorCause, expectedBuffer, bufferLength, 16, code, false);
			  REQUIRE(errorCause->GetNumberOfMissingParameters() == 3);
			  REQUIRE(errorCause->GetMissingParameterTypeAt(0) == ParameterType::IPV4_ADDRESS);
			  REQUIRE(errorCause->GetMissingParameterTypeAt(1) == ParameterType::IPV6_ADDRESS);
			  REQUIRE(errorCause->GetMissingParameterTypeAt(2) == ParameterType::COOKIE_PRESERVATIVE);
			  REQUIRE(
			    errorCause->ToString() == "MISSING-MANDATORY-PARAMETER (2) types:[IPV4-ADDRESS (5), "
			                              "IPV6-ADDRESS (6), COOKIE-PRESERVATIVE (9)]");
		  });

		// An empty list.
		uint8_t none[]{ 0x00, 0x02, 0x00, 0x08, 0x00, 0x00, 0x00, 0x00 };

		// Length 8 with a count of 0, header and count alone, is a valid cause.
		errorCause.reset(MissingMandatoryParameterErrorCause::Parse(none, sizeof(none)));

		REQUIRE(errorCause);
		REQUIRE(errorCause->ToString() == "MISSING-MANDATORY-PARAMETER (2) types:[]");
	}

	SECTION("AddMissingParameterType() grows the list, pads, and keeps the count")
	{
		auto errorCause = sctpItemChecks::Built<MissingMandatoryParameterErrorCause>();

		REQUIRE(errorCause->GetNumberOfMissingParameters() == 0);

		for (const auto type :
		     { ParameterType::IPV4_ADDRESS, ParameterType::IPV6_ADDRESS, ParameterType::COOKIE_PRESERVATIVE })
		{
			errorCause->AddMissingParameterType(type);
		}

		// clang-format off
		REQUIRE(sctpItemChecks::HasBytes(
		  sctpCommon::FactoryBuffer,
		  {
				0x00, 0x02, 0x00, 0x0E,
				0x00, 0x00, 0x00, 0x03,
				0x00, 0x05, 0x00, 0x06,
				0x00, 0x09, 0x00, 0x00,
				0xAA
			}));
		// clang-format on

		auto parsed = sctpItemChecks::ParsedBack(errorCause.get());

		CHECK_SCTP_ERROR_CAUSE(parsed.get(), sctpCommon::FactoryBuffer, 16, 16, code, false);
		REQUIRE(parsed->GetNumberOfMissingParameters() == 3);
	}

	SECTION("a count changed by hand never makes the cause read or write outside itself")
	{
		auto errorCause = sctpItemChecks::Built<MissingMandatoryParameterErrorCause>();

		errorCause->AddMissingParameterType(ParameterType::IPV4_ADDRESS);
		// Overwrites the count field alone. The list still holds one type, so an index from 1 to
		// 999 passes the count but lies outside the list.
		errorCause->SetNumberOfMissingParameters(1000);

		// Readers stop at the listed types.
		REQUIRE(errorCause->GetMissingParameterTypeAt(999) == static_cast<ParameterType>(0));
		REQUIRE(errorCause->ToString() == "MISSING-MANDATORY-PARAMETER (2) types:[IPV4-ADDRESS (5)]");

		helpers::OutputCapture capture(STDOUT_FILENO);

		errorCause->Dump();

		const auto dump = capture.Stop();

		REQUIRE(dump.find("number of missing parameters: 1000") != std::string::npos);
		REQUIRE(dump.find("- idx: 0, parameter type: IPV4-ADDRESS (5)") != std::string::npos);
		// The dump prints the count as stored, 1000, yet walks only the one listed type.
		REQUIRE(dump.find("- idx: 1,") == std::string::npos);

		// The new type lands right after the listed one and the count follows
		// the list again.
		errorCause->AddMissingParameterType(ParameterType::STATE_COOKIE);

		// The count is taken from the list, 1 + 1 = 2, and not from the stored value, which would
		// give 1001. The length is 4 + 4 + 2 * 2 = 12, so no padding is needed.
		REQUIRE(errorCause->GetLength() == 12);
		REQUIRE(errorCause->GetNumberOfMissingParameters() == 2);
		REQUIRE(errorCause->GetMissingParameterTypeAt(1) == ParameterType::STATE_COOKIE);
		REQUIRE(sctpCommon::FactoryBuffer[12] == 0xAA);

		// No room: refused, nothing changes.
		std::unique_ptr<MissingMandatoryParameterErrorCause> small{
			MissingMandatoryParameterErrorCause::Factory(sctpCommon::ThrowBuffer, 12)
		};

		// Twelve bytes hold the 8 fixed bytes and exactly two types; a third type would need 14
		// bytes, 16 with padding.
		small->AddMissingParameterType(ParameterType::IPV4_ADDRESS);
		small->AddMissingParameterType(ParameterType::IPV6_ADDRESS);

		REQUIRE_THROWS_AS(small->AddMissingParameterType(ParameterType::STATE_COOKIE), SolvarienTypeError);
		REQUIRE(small->GetLengthField() == 12);
		REQUIRE(small->GetNumberOfMissingParameters() == 2);
	}
}
