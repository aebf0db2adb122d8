/*
 * Checks the error cause of code 12, which carries an optional reason as text. A received cause is
 * read through its getter, ToString() and Dump(); a built one has its reason replaced several
 * times in the same buffer. Length counts the characters but not the padding, so the text comes
 * back without trailing zero bytes.
 */
#include "RTC/SCTP/packet/errorCauses/UserInitiatedAbortErrorCause.hpp"
#include "RTC/SCTP/packet/sctpItemChecks.hpp"
#include "RTC/SCTP/sctpCommon.hpp"
#include "testHelpers.hpp"
#include <catch2/catch_test_macros.hpp>
#include <memory>
#include <string>
#include <unistd.h>

using namespace RTC::SCTP;

SCENARIO("User-Initiated Abort Error Cause (12)", "[serializable][sctp][errorcause]")
{
	constexpr auto code = ErrorCause::ErrorCauseCode::USER_INITIATED_ABORT;

	sctpCommon::ResetBuffers();

	SECTION("Parse() reads the reason as text")
	{
		// Length 10 is the header plus six characters; two zero bytes pad the cause to 12.
		uint8_t buffer[]{ 0x00, 0x0C, 0x00, 0x0A, 'I', ' ', 'D', 'I', 'E', '!', 0x00, 0x00, 0xAA };

		auto errorCause = sctpItemChecks::RequireParsed<UserInitiatedAbortErrorCause>(
		  buffer,
		  sizeof(buffer),
		  [=](UserInitiatedAbortErrorCause* errorCause, uint8_t* expectedBuffer, size_t bufferLength)
		  {
			  CHECK_SCTP_ERROR_CAUSE(errorCause, expectedBuffer, bufferLength, 12, code, false);
			  REQUIRE(errorCause->HasUpperLayerAbortReason() == true);
			  REQUIRE(errorCause->GetUpperLayerAbortReason() == "I DIE!");
			  REQUIRE(errorCause->ToString() == "USER-INITIATED-ABORT (12) reason::\"I DIE!\"");
		  });

		helpers::OutputCapture capture(STDOUT_FILENO);

		// The capture spans this call alone, so the text searched below is what Dump() printed.
		errorCause->Dump();

		const auto dump = capture.Stop();

		REQUIRE(dump.find("upper layer abort reason: \"I DIE!\"") != std::string::npos);
	}

	SECTION("SetUpperLayerAbortReason() replaces, shrinks and removes the reason")
	{
		auto errorCause = sctpItemChecks::Built<UserInitiatedAbortErrorCause>();

		// Without a reason the getter gives an empty text, so callers need no check beforehand.
		REQUIRE(errorCause->GetUpperLayerAbortReason().empty());
		REQUIRE(errorCause->ToString() == "USER-INITIATED-ABORT (12)");

		// 4 + 17 = 21 bytes, padded to 24.
		errorCause->SetUpperLayerAbortReason("a reason of 17 b.");
		REQUIRE(errorCause->GetLength() == 24);

		// An empty text removes the reason, just as if none had been set.
		errorCause->SetUpperLayerAbortReason("");
		REQUIRE(errorCause->GetLength() == 4);
		REQUIRE(errorCause->HasUpperLayerAbortReason() == false);

		errorCause->SetUpperLayerAbortReason("go go go");

		REQUIRE(sctpItemChecks::HasBytes(
		  sctpCommon::FactoryBuffer, { 0x00, 0x0C, 0x00, 0x0C, 'g', 'o', ' ', 'g', 'o', ' ', 'g', 'o' }));

		auto parsed = sctpItemChecks::ParsedBack(errorCause.get());

		CHECK_SCTP_ERROR_CAUSE(parsed.get(), sctpCommon::FactoryBuffer, 12, 12, code, false);
		REQUIRE(parsed->GetUpperLayerAbortReason() == "go go go");

		// A reason longer than a Length field can count is refused.
		const std::string tooLong(65532, 'x');

		// 4 + 65532 = 65536, one more than 16 bits can hold. The earlier reason must survive the
		// refusal.
		REQUIRE_THROWS_AS(errorCause->SetUpperLayerAbortReason(tooLong), SolvarienTypeError);
		REQUIRE(errorCause->GetUpperLayerAbortReason() == "go go go");
	}
}
