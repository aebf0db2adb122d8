/*
 * Checks a parameter with one 32-bit field that names an error detection method. The field is
 * built and set in sctpCommon::FactoryBuffer, then read from literal bytes, once with a known
 * method and once with an unknown value. The getter turns an unknown value into NONE, and the dump
 * follows the getter, while the string conversion works on the value it is given.
 */
#include "RTC/SCTP/packet/parameters/ZeroChecksumAcceptableParameter.hpp"
#include "RTC/SCTP/packet/sctpItemChecks.hpp"
#include "RTC/SCTP/sctpCommon.hpp"
#include "testHelpers.hpp"
#include <catch2/catch_test_macros.hpp>
#include <memory>
#include <string>
#include <unistd.h>

using namespace RTC::SCTP;
using Method = ZeroChecksumAcceptableParameter::AlternateErrorDetectionMethod;

SCENARIO("Zero Checksum Acceptable Parameter (32769)", "[serializable][sctp][parameter]")
{
	constexpr auto type = Parameter::ParameterType::ZERO_CHECKSUM_ACCEPTABLE;
	// 32769 is 0x8001, with the highest bits 10, so a receiver that does not know the type skips
	// it.
	constexpr auto skip = Parameter::ActionForUnknownParameterType::SKIP;

	sctpCommon::ResetBuffers();

	SECTION("Factory() writes 80 01 00 08 00 00 00 00, the setter the method")
	{
		auto parameter = sctpItemChecks::Built<ZeroChecksumAcceptableParameter>();

		REQUIRE(sctpItemChecks::HasBytes(
		  sctpCommon::FactoryBuffer, { 0x80, 0x01, 0x00, 0x08, 0x00, 0x00, 0x00, 0x00 }));
		REQUIRE(parameter->GetAlternateErrorDetectionMethod() == Method::NONE);

		parameter->SetAlternateErrorDetectionMethod(Method::SCTP_OVER_DTLS);

		REQUIRE(sctpItemChecks::HasBytes(
		  sctpCommon::FactoryBuffer, { 0x80, 0x01, 0x00, 0x08, 0x00, 0x00, 0x00, 0x01 }));
		// The size is fixed at 8 bytes, 4 for the header and 4 for the method, so 7 is the largest
		// buffer that must be refused.
		REQUIRE_THROWS_AS(
		  ZeroChecksumAcceptableParameter::Factory(sctpCommon::ThrowBuffer, 7), SolvarienTypeError);
	}

	SECTION("Parse() reads the method; an unknown one reads as NONE")
	{
		uint8_t buffer[]{ 0x80, 0x01, 0x00, 0x08, 0x00, 0x00, 0x00, 0x01,
			              0xAA, 0xBB, 0xCC, 0xDD, 0xAA, 0xBB, 0xCC };

		auto parameter = sctpItemChecks::RequireParsed<ZeroChecksumAcceptableParameter>(
		  buffer,
		  sizeof(buffer),
		  [=](ZeroChecksumAcceptableParameter* parameter, uint8_t* expectedBuffer, size_t bufferLength)
		  {
			  CHECK_SCTP_PARAMETER(parameter, expectedBuffer, bufferLength, 8, type, false, skip);
			  REQUIRE(parameter->GetAlternateErrorDetectionMethod() == Method::SCTP_OVER_DTLS);
		  });

		uint8_t unknown[]{ 0x80, 0x01, 0x00, 0x08, 0x00, 0x00, 0x00, 0x07 };

		parameter.reset(ZeroChecksumAcceptableParameter::Parse(unknown, sizeof(unknown)));

		REQUIRE(parameter);
		// The 7 in the bytes is not passed on, so a caller cannot tell it from a peer that sent
		// NONE.
		REQUIRE(parameter->GetAlternateErrorDetectionMethod() == Method::NONE);

		// The dump prints the method as it reads.
		helpers::OutputCapture capture(STDOUT_FILENO);

		parameter->Dump();

		const auto dump = capture.Stop();

		// The number printed is 0 and not the 7 held in the buffer.
		REQUIRE(dump.find("alternate error detection method: 0 (NONE)") != std::string::npos);
	}

	SECTION("AlternateErrorDetectionMethodToString()")
	{
		REQUIRE(
		  ZeroChecksumAcceptableParameter::AlternateErrorDetectionMethodToString(Method::NONE) == "NONE");
		REQUIRE(
		  ZeroChecksumAcceptableParameter::AlternateErrorDetectionMethodToString(Method::SCTP_OVER_DTLS) ==
		  "SCTP_OVER_DTLS");
		// Value 2 is cast directly and does not pass through the getter, so it comes out as
		// UNKNOWN and not as NONE.
		REQUIRE(
		  ZeroChecksumAcceptableParameter::AlternateErrorDetectionMethodToString(static_cast<Method>(2)) ==
		  "UNKNOWN");
	}
}
