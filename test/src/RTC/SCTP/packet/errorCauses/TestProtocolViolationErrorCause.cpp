/*
 * Checks the error cause of code 13, whose optional value can be set from text or from raw bytes.
 * One section parses a large value, the other fills, empties and overfills a cause built in
 * FactoryBuffer. The steps of the second section share one object, so each starts from the state
 * the one before it left.
 */
#include "RTC/SCTP/packet/errorCauses/ProtocolViolationErrorCause.hpp"
#include "RTC/SCTP/packet/sctpItemChecks.hpp"
#include "RTC/SCTP/sctpCommon.hpp"
#include <catch2/catch_test_macros.hpp>
#include <cstring>
#include <memory>
#include <string>

using namespace RTC::SCTP;

SCENARIO("Protocol Violation Error Cause (13)", "[serializable][sctp][errorcause]")
{
	constexpr auto code = ErrorCause::ErrorCauseCode::PROTOCOL_VIOLATION;

	sctpCommon::ResetBuffers();

	SECTION("a 3000-byte information parses and clones whole")
	{
		// Length 0x0BBC is 3004, the header plus 3000 value bytes; being a multiple of 4, it needs
		// no padding.
		std::vector<uint8_t> bytes{ 0x00, 0x0D, 0x0B, 0xBC };

		bytes.insert(bytes.end(), sctpCommon::DataBuffer, sctpCommon::DataBuffer + 3000);

		auto errorCause = sctpItemChecks::RequireParsed<ProtocolViolationErrorCause>(
		  bytes.data(),
		  bytes.size(),
		  [=](ProtocolViolationErrorCause* errorCause, uint8_t* expectedBuffer, size_t bufferLength)
		  {
			  CHECK_SCTP_ERROR_CAUSE(errorCause, expectedBuffer, bufferLength, 3004, code, false);
			  REQUIRE(errorCause->GetAdditionalInformationLength() == 3000);
			  REQUIRE(std::memcmp(errorCause->GetAdditionalInformation(), sctpCommon::DataBuffer, 3000) == 0);
		  });
	}

	SECTION("SetAdditionalInformation() from text and from bytes")
	{
		auto errorCause = sctpItemChecks::Built<ProtocolViolationErrorCause>();

		REQUIRE(errorCause->ToString() == "PROTOCOL-VIOLATION (13)");

		errorCause->SetAdditionalInformation(std::string("error1"));

		REQUIRE(sctpItemChecks::HasBytes(
		  sctpCommon::FactoryBuffer,
		  { 0x00, 0x0D, 0x00, 0x0A, 'e', 'r', 'r', 'o', 'r', '1', 0x00, 0x00, 0xAA }));
		// The text shows the six characters without the two padding bytes, and the info part is
		// absent when there is no value.
		REQUIRE(errorCause->ToString() == "PROTOCOL-VIOLATION (13) info::\"error1\"");

		auto parsed = sctpItemChecks::ParsedBack(errorCause.get());

		CHECK_SCTP_ERROR_CAUSE(parsed.get(), sctpCommon::FactoryBuffer, 12, 12, code, false);
		REQUIRE(parsed->GetAdditionalInformationLength() == 6);

		errorCause->SetAdditionalInformation(nullptr, 0);

		REQUIRE(errorCause->HasAdditionalInformation() == false);
		REQUIRE(errorCause->GetLength() == 4);
		// 65532 still fits in 16 bits, but with the 4 header bytes the Length field would have to
		// hold 65536. The limit therefore applies to the sum, and the cause stays empty.
		REQUIRE_THROWS_AS(errorCause->SetAdditionalInformation(std::string(65532, 'x')), SolvarienTypeError);
		REQUIRE(errorCause->GetLength() == 4);
	}
}
