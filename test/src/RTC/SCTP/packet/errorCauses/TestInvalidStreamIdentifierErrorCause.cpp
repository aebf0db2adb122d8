/*
 * Tests the error cause that names a stream: a 16-bit identifier followed by a 16-bit reserved
 * field. One section builds the cause and reads it back, the other parses bytes with a non-zero
 * reserved field.
 */
#include "RTC/SCTP/packet/errorCauses/InvalidStreamIdentifierErrorCause.hpp"
#include "RTC/SCTP/packet/sctpItemChecks.hpp"
#include "RTC/SCTP/sctpCommon.hpp"
#include <catch2/catch_test_macros.hpp>
#include <memory>

using namespace RTC::SCTP;

SCENARIO("Invalid Stream Identifier Error Cause (1)", "[serializable][sctp][errorcause]")
{
	constexpr auto code = ErrorCause::ErrorCauseCode::INVALID_STREAM_IDENTIFIER;

	sctpCommon::ResetBuffers();

	SECTION("Factory() and SetStreamIdentifier(12345) give 00 01 00 08 30 39 00 00")
	{
		auto errorCause = sctpItemChecks::Built<InvalidStreamIdentifierErrorCause>();

		// 12345 is 0x3039, written high byte first; the reserved field behind it stays zero.
		errorCause->SetStreamIdentifier(12345);

		REQUIRE(sctpItemChecks::HasBytes(
		  sctpCommon::FactoryBuffer, { 0x00, 0x01, 0x00, 0x08, 0x30, 0x39, 0x00, 0x00, 0xAA }));
		REQUIRE(errorCause->ToString() == "INVALID-STREAM-IDENTIFIER (1) stream:12345");

		auto parsed = sctpItemChecks::ParsedBack(errorCause.get());

		CHECK_SCTP_ERROR_CAUSE(parsed.get(), sctpCommon::FactoryBuffer, 8, 8, code, false);
		REQUIRE(parsed->GetStreamIdentifier() == 12345);
	}

	SECTION("Parse() ignores the reserved field; SetReserved() clears it")
	{
		// The identifier 0x1A0A is 6666. Were the reserved 0xFFFF read along with it, the value
		// would differ.
		uint8_t buffer[]{ 0x00, 0x01, 0x00, 0x08, 0x1A, 0x0A, 0xFF, 0xFF, 0xAA, 0xBB, 0xCC };

		auto errorCause = sctpItemChecks::RequireParsed<InvalidStreamIdentifierErrorCause>(
		  buffer,
		  sizeof(buffer),
		  [=](InvalidStreamIdentifierErrorCause* errorCause, uint8_t* expectedBuffer, size_t bufferLength)
		  {
			  CHECK_SCTP_ERROR_CAUSE(errorCause, expectedBuffer, bufferLength, 8, code, false);
			  REQUIRE(errorCause->GetStreamIdentifier() == 6666);
		  });

		// Takes no value: it just zeroes the two reserved bytes and must leave the identifier
		// before them alone.
		errorCause->SetReserved();

		REQUIRE(sctpItemChecks::HasBytes(
		  errorCause->GetBuffer(), { 0x00, 0x01, 0x00, 0x08, 0x1A, 0x0A, 0x00, 0x00 }));
	}
}
