/*
 * Runs one test body over the three error causes that have no content, so that parsing, printing
 * and building are held to the same rules for each. The class's own code supplies the expected
 * bytes and text.
 */
#include "RTC/SCTP/packet/errorCauses/CookieReceivedWhileShuttingDownErrorCause.hpp"
#include "RTC/SCTP/packet/errorCauses/InvalidMandatoryParameterErrorCause.hpp"
#include "RTC/SCTP/packet/errorCauses/OutOfResourceErrorCause.hpp"
#include "RTC/SCTP/packet/sctpItemChecks.hpp"
#include "RTC/SCTP/sctpCommon.hpp"
#include <catch2/catch_template_test_macros.hpp>
#include <catch2/catch_test_macros.hpp>
#include <memory>
#include <string>

using namespace RTC::SCTP;

// The causes that are a bare 4-byte header.
TEMPLATE_TEST_CASE(
  "Bare Error Causes (4, 7, 10)",
  "[serializable][sctp][errorcause]",
  OutOfResourceErrorCause,
  InvalidMandatoryParameterErrorCause,
  CookieReceivedWhileShuttingDownErrorCause)
{
	const auto codeByte = static_cast<uint8_t>(TestType::Code);

	sctpCommon::ResetBuffers();

	// Only the first 4 of the 11 bytes belong to the cause; the rest must not count towards its
	// length.
	uint8_t buffer[]{ 0x00, codeByte, 0x00, 0x04, 0xAA, 0xBB, 0xCC, 0xDD, 0xAA, 0xBB, 0xCC };

	auto errorCause = sctpItemChecks::RequireParsed<TestType>(
	  buffer,
	  sizeof(buffer),
	  [](TestType* errorCause, uint8_t* expectedBuffer, size_t bufferLength)
	  {
		  CHECK_SCTP_ERROR_CAUSE(errorCause, expectedBuffer, bufferLength, 4, TestType::Code, false);
		  // No content: the text ends with the closing parenthesis.
		  REQUIRE(
		    errorCause->ToString() == ErrorCause::ErrorCauseCodeToString(TestType::Code) + " (" +
		                                std::to_string(static_cast<uint16_t>(TestType::Code)) + ")");
	  });

	auto built = sctpItemChecks::Built<TestType>();

	// The fifth byte must still be the 0xAA filler, which shows that building writes nothing past
	// the header.
	REQUIRE(sctpItemChecks::HasBytes(sctpCommon::FactoryBuffer, { 0x00, codeByte, 0x00, 0x04, 0xAA }));
	REQUIRE_THROWS_AS(TestType::Factory(sctpCommon::ThrowBuffer, 3), SolvarienTypeError);
}
