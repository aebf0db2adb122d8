/*
 * Runs one test body over the outgoing and the incoming add-streams request, using each class
 * directly since their accessors share names. Both are 12 bytes long: header, 32-bit sequence
 * number, 16-bit stream count and 16-bit reserved field. Known bytes are compared in both
 * directions, so a wrong offset or byte order shows up.
 */
#include "RTC/SCTP/packet/parameters/AddIncomingStreamsRequestParameter.hpp"
#include "RTC/SCTP/packet/parameters/AddOutgoingStreamsRequestParameter.hpp"
#include "RTC/SCTP/packet/sctpItemChecks.hpp"
#include "RTC/SCTP/sctpCommon.hpp"
#include <catch2/catch_template_test_macros.hpp>
#include <catch2/catch_test_macros.hpp>
#include <memory>

using namespace RTC::SCTP;

// The two add-streams requests differ only in their type.
TEMPLATE_TEST_CASE(
  "Add Streams Request Parameters (17, 18)",
  "[serializable][sctp][parameter]",
  AddOutgoingStreamsRequestParameter,
  AddIncomingStreamsRequestParameter)
{
	// Types 17 and 18 have 00 as their two top bits, which stands for STOP.
	constexpr auto stop = Parameter::ActionForUnknownParameterType::STOP;
	const auto typeByte = static_cast<uint8_t>(TestType::Type);

	sctpCommon::ResetBuffers();

	SECTION("Parse() reads both fields and ignores the reserved one")
	{
		// The reserved field is not zero: it is not checked.
		uint8_t buffer[]{ 0x00, typeByte, 0x00, 0x0C, 0x27, 0xBE, 0x39,
			              0x20, 0x04,     0x00, 0xFF, 0xFF, 0xAA, 0xBB };

		auto parameter = sctpItemChecks::RequireParsed<TestType>(
		  buffer,
		  sizeof(buffer),
		  [=](TestType* parameter, uint8_t* expectedBuffer, size_t bufferLength)
		  {
			  CHECK_SCTP_PARAMETER(parameter, expectedBuffer, bufferLength, 12, TestType::Type, false, stop);
			  // 0x27BE3920 is 666777888 and 0x0400 is 1024, both in network byte order.
			  REQUIRE(parameter->GetReconfigurationRequestSequenceNumber() == 666777888);
			  REQUIRE(parameter->GetNumberOfNewStreams() == 1024);
		  });
	}

	SECTION("Factory() and the setters write the known bytes")
	{
		auto parameter = sctpItemChecks::Built<TestType>();

		// The buffer held 0xAA before, so Factory() itself must write these zeros.
		REQUIRE(sctpItemChecks::HasBytes(
		  sctpCommon::FactoryBuffer,
		  { 0x00, typeByte, 0x00, 0x0C, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00 }));

		parameter->SetReconfigurationRequestSequenceNumber(12345678);
		parameter->SetNumberOfNewStreams(2048);
		// Bytes 10 and 11 are the reserved field. One is made non-zero by hand so that
		// SetReserved() has something to clear.
		sctpCommon::FactoryBuffer[10] = 0x12;
		parameter->SetReserved();

		REQUIRE(sctpItemChecks::HasBytes(
		  sctpCommon::FactoryBuffer,
		  { 0x00, typeByte, 0x00, 0x0C, 0x00, 0xBC, 0x61, 0x4E, 0x08, 0x00, 0x00, 0x00, 0xAA }));

		auto parsed = sctpItemChecks::ParsedBack(parameter.get());

		CHECK_SCTP_PARAMETER(parsed.get(), sctpCommon::FactoryBuffer, 12, 12, TestType::Type, false, stop);
		REQUIRE(parsed->GetNumberOfNewStreams() == 2048);
		// One byte less than the fixed 12 is refused.
		REQUIRE_THROWS_AS(TestType::Factory(sctpCommon::ThrowBuffer, 11), SolvarienTypeError);
	}
}
