/*
 * Checks the parameter of type 9, a header followed by one 32-bit number. The number is read from
 * received bytes, then written into FactoryBuffer and parsed back. The samples have four different
 * bytes each, so a swapped byte order would be noticed.
 */
#include "RTC/SCTP/packet/parameters/CookiePreservativeParameter.hpp"
#include "RTC/SCTP/packet/sctpItemChecks.hpp"
#include "RTC/SCTP/sctpCommon.hpp"
#include <catch2/catch_test_macros.hpp>
#include <memory>

using namespace RTC::SCTP;

SCENARIO("Cookie Preservative Parameter (9)", "[serializable][sctp][parameter]")
{
	constexpr auto type = Parameter::ParameterType::COOKIE_PRESERVATIVE;
	constexpr auto stop = Parameter::ActionForUnknownParameterType::STOP;

	sctpCommon::ResetBuffers();

	SECTION("Parse() reads the whole unsigned 32-bit increment")
	{
		uint8_t buffer[]{ 0x00, 0x09, 0x00, 0x08, 0xFF, 0x00, 0x11, 0x22, 0xAA, 0xBB, 0xCC };

		auto parameter = sctpItemChecks::RequireParsed<CookiePreservativeParameter>(
		  buffer,
		  sizeof(buffer),
		  [=](CookiePreservativeParameter* parameter, uint8_t* expectedBuffer, size_t bufferLength)
		  {
			  CHECK_SCTP_PARAMETER(parameter, expectedBuffer, bufferLength, 8, type, false, stop);
			  // 0xFF001122 has its top bit set; read as a signed number it would be negative and
			  // not 4278194466.
			  REQUIRE(parameter->GetLifeSpanIncrement() == 4278194466);
		  });
	}

	SECTION("Factory() and SetLifeSpanIncrement() write the known bytes")
	{
		auto parameter = sctpItemChecks::Built<CookiePreservativeParameter>();

		// The zero value must be written by Factory(), as the buffer is full of 0xAA beforehand.
		REQUIRE(sctpItemChecks::HasBytes(
		  sctpCommon::FactoryBuffer, { 0x00, 0x09, 0x00, 0x08, 0x00, 0x00, 0x00, 0x00 }));
		REQUIRE(parameter->GetLifeSpanIncrement() == 0);

		parameter->SetLifeSpanIncrement(88776655);

		// 88776655 is 0x054A9FCF, stored with the highest byte first.
		REQUIRE(sctpItemChecks::HasBytes(
		  sctpCommon::FactoryBuffer, { 0x00, 0x09, 0x00, 0x08, 0x05, 0x4A, 0x9F, 0xCF }));

		auto parsed = sctpItemChecks::ParsedBack(parameter.get());

		CHECK_SCTP_PARAMETER(parsed.get(), sctpCommon::FactoryBuffer, 8, 8, type, false, stop);
		REQUIRE(parsed->GetLifeSpanIncrement() == 88776655);
	}
}
