/*
 * Checks the parameter of type 49152, or 0xC000, which consists of the header alone. It is parsed
 * from bytes with unrelated data behind them, then built and parsed back.
 */
#include "RTC/SCTP/packet/parameters/ForwardTsnSupportedParameter.hpp"
#include "RTC/SCTP/packet/sctpItemChecks.hpp"
#include "RTC/SCTP/sctpCommon.hpp"
#include <catch2/catch_test_macros.hpp>
#include <memory>

using namespace RTC::SCTP;

SCENARIO("Forward-TSN-Supported Parameter (49152)", "[serializable][sctp][parameter]")
{
	constexpr auto type = Parameter::ParameterType::FORWARD_TSN_SUPPORTED;
	// A known type still reports the action its two top bits (11) give.
	constexpr auto action = Parameter::ActionForUnknownParameterType::SKIP_AND_REPORT;

	sctpCommon::ResetBuffers();

	SECTION("Parse() of the bare header")
	{
		// Length 4 ends the parameter right after its header, so the seven bytes that follow must
		// be left out.
		uint8_t buffer[]{ 0xC0, 0x00, 0x00, 0x04, 0xAA, 0xBB, 0xCC, 0xDD, 0xAA, 0xBB, 0xCC };

		auto parameter = sctpItemChecks::RequireParsed<ForwardTsnSupportedParameter>(
		  buffer,
		  sizeof(buffer),
		  [=](ForwardTsnSupportedParameter* parameter, uint8_t* expectedBuffer, size_t bufferLength)
		  { CHECK_SCTP_PARAMETER(parameter, expectedBuffer, bufferLength, 4, type, false, action); });
	}

	SECTION("Factory() writes C0 00 00 04")
	{
		auto parameter = sctpItemChecks::Built<ForwardTsnSupportedParameter>();

		// The fifth byte is still filler: Factory() writes the header and nothing more.
		REQUIRE(sctpItemChecks::HasBytes(sctpCommon::FactoryBuffer, { 0xC0, 0x00, 0x00, 0x04, 0xAA }));

		auto parsed = sctpItemChecks::ParsedBack(parameter.get());

		CHECK_SCTP_PARAMETER(parsed.get(), sctpCommon::FactoryBuffer, 4, 4, type, false, action);
	}
}
