/*
 * Checks the three stream and TSN reset requests. Two of them end in a list of 16-bit stream ids
 * behind a fixed part of 16 bytes (outgoing) or 8 bytes (incoming); the third has a fixed size of
 * 8 bytes and no list. Literal bytes are parsed first, then a parameter is built in
 * sctpCommon::FactoryBuffer, filled through its setters, and compared with the expected bytes. For
 * the two with a list, those bytes are also parsed back, which ties the writer to the reader. The
 * number of ids follows from the Length field, which leaves out the padding, so odd lengths and
 * full buffers get their own cases.
 */
#include "RTC/SCTP/packet/parameters/IncomingSsnResetRequestParameter.hpp"
#include "RTC/SCTP/packet/parameters/OutgoingSsnResetRequestParameter.hpp"
#include "RTC/SCTP/packet/parameters/SsnTsnResetRequestParameter.hpp"
#include "RTC/SCTP/packet/sctpItemChecks.hpp"
#include "RTC/SCTP/sctpCommon.hpp"
#include "testHelpers.hpp"
#include <catch2/catch_test_macros.hpp>
#include <memory>
#include <unistd.h>
#include <vector>

using namespace RTC::SCTP;
using sctpItemChecks::Bytes;
using StreamIds = std::vector<uint16_t>;

namespace
{
	constexpr auto Stop = Parameter::ActionForUnknownParameterType::STOP;
} // namespace

SCENARIO("Outgoing SSN Reset Request Parameter (13)", "[serializable][sctp][parameter]")
{
	constexpr auto type = Parameter::ParameterType::OUTGOING_SSN_RESET_REQUEST;

	sctpCommon::ResetBuffers();

	SECTION("Parse() reads the fields and the stream ids, padding excluded")
	{
		// clang-format off
		uint8_t buffer[]{
			// Length 0x16 is 22: 4 header bytes, 12 for the three numbers and 6 for three ids. The
			// two zero bytes after them round the size up to 24; counting them would yield a
			// fourth id of 0.
			0x00, 0x0D, 0x00, 0x16,
			0x11, 0x22, 0x33, 0x44,
			0x55, 0x66, 0x77, 0x88,
			0xAA, 0xBB, 0xCC, 0xDD,
			0x50, 0x01, 0x50, 0x02,
			0x50, 0x03, 0x00, 0x00,
			0xAA, 0xBB, 0xCC
		};
		// clang-format on

		auto parameter = sctpItemChecks::RequireParsed<OutgoingSsnResetRequestParameter>(
		  buffer,
		  sizeof(buffer),
		  [=](OutgoingSsnResetRequestParameter* parameter, uint8_t* expectedBuffer, size_t bufferLength)
		  {
			  CHECK_SCTP_PARAMETER(parameter, expectedBuffer, bufferLength, 24, type, false, Stop);
			  REQUIRE(parameter->GetReconfigurationRequestSequenceNumber() == 0x11223344);
			  REQUIRE(parameter->GetReconfigurationResponseSequenceNumber() == 0x55667788);
			  REQUIRE(parameter->GetSenderLastAssignedTsn() == 0xAABBCCDD);
			  REQUIRE(parameter->GetStreamIds() == StreamIds{ 0x5001, 0x5002, 0x5003 });
		  });
	}

	SECTION("Factory() writes 00 0D 00 10 and 12 zero bytes; the setters and AddStreamId() build the rest")
	{
		auto parameter = sctpItemChecks::Built<OutgoingSsnResetRequestParameter>();

		Bytes fresh{ 0x00, 0x0D, 0x00, 0x10 };

		// The 12 added zeros cover the three numbers. The buffer held a 0xAA fill before, so a
		// match shows that Factory() wrote the zeros itself.
		fresh.resize(16, 0x00);

		REQUIRE(sctpItemChecks::HasBytes(sctpCommon::FactoryBuffer, fresh));
		REQUIRE(parameter->GetStreamIds().empty());
		// 15 is one byte less than the fixed part, so there is no room for even an empty list.
		REQUIRE_THROWS_AS(
		  OutgoingSsnResetRequestParameter::Factory(sctpCommon::ThrowBuffer, 15), SolvarienTypeError);

		parameter->SetReconfigurationRequestSequenceNumber(111000);
		parameter->SetReconfigurationResponseSequenceNumber(222000);
		parameter->SetSenderLastAssignedTsn(333000);

		// Length after each id: the Length field grows by 2, the length follows
		// it rounded up to a multiple of 4.
		const std::pair<uint16_t, size_t> additions[]{
			{ 4444, 20 }, { 4445, 20 }, { 4446, 24 }, { 4447, 24 }, { 4448, 28 }
		};

		// The Length field starts at 16 and runs 18, 20, 22, 24, 26, which gives the padded
		// lengths 20, 20, 24, 24, 28. Each second id goes where the padding was, so the length
		// stays the same.
		for (const auto& [streamId, length] : additions)
		{
			parameter->AddStreamId(streamId);

			REQUIRE(parameter->GetLength() == length);
		}

		// clang-format off
		REQUIRE(sctpItemChecks::HasBytes(
		  sctpCommon::FactoryBuffer,
		  {
				0x00, 0x0D, 0x00, 0x1A,
				0x00, 0x01, 0xB1, 0x98,
				0x00, 0x03, 0x63, 0x30,
				0x00, 0x05, 0x14, 0xC8,
				0x11, 0x5C, 0x11, 0x5D,
				0x11, 0x5E, 0x11, 0x5F,
				0x11, 0x60, 0x00, 0x00,
				0xAA
			}));
		// clang-format on

		auto parsed = sctpItemChecks::ParsedBack(parameter.get());

		// Both sizes are 28 although the Length field says 26 (0x1A), because ParsedBack() hands
		// over the padded length as the buffer length.
		CHECK_SCTP_PARAMETER(parsed.get(), sctpCommon::FactoryBuffer, 28, 28, type, false, Stop);
		REQUIRE(parsed->GetSenderLastAssignedTsn() == 333000);
		REQUIRE(parsed->GetStreamIds() == StreamIds{ 4444, 4445, 4446, 4447, 4448 });
	}

	SECTION("a value of odd length has no trailing id, and the dump lists no id")
	{
		// Length field 17: one byte after the fixed part, then the padding.
		uint8_t buffer[20]{ 0x00, 0x0D, 0x00, 0x11 };

		// Offset 16 is the first byte after the fixed part. The value holds 17 - 16 = 1 byte of
		// list, half an id, and the parser accepts it as an empty list.
		buffer[16] = 0x50;

		std::unique_ptr<OutgoingSsnResetRequestParameter> parameter{ OutgoingSsnResetRequestParameter::Parse(
		  buffer, sizeof(buffer)) };

		REQUIRE(parameter);
		REQUIRE(parameter->GetStreamIds().empty());

		// The capture has to exist before Dump() prints, and Stop() hands back the text collected
		// up to that point.
		helpers::OutputCapture capture(STDOUT_FILENO);

		parameter->Dump();

		const auto dump = capture.Stop();

		// The list heading is printed even when there are no ids, so the missing entry line is
		// what shows that the odd byte was not taken for one.
		REQUIRE(dump.find("stream ids:") != std::string::npos);
		REQUIRE(dump.find("- stream id:") == std::string::npos);
	}

	SECTION("AddStreamId() without room throws and keeps the ids")
	{
		// 20 bytes hold the fixed 16 and exactly two ids, so the second AddStreamId() uses the
		// last free byte.
		std::unique_ptr<OutgoingSsnResetRequestParameter> parameter{
			OutgoingSsnResetRequestParameter::Factory(sctpCommon::ThrowBuffer, 20)
		};

		parameter->AddStreamId(1);
		parameter->AddStreamId(2);

		// A third id needs Length 22, padded to 24, in a buffer of 20.
		REQUIRE_THROWS_AS(parameter->AddStreamId(3), SolvarienTypeError);
		REQUIRE(parameter->GetLength() == 20);
		// Checked besides GetLength() because the field is stored in the bytes themselves: a value
		// of 22 left behind would make the next reader expect a third id.
		REQUIRE(parameter->GetLengthField() == 20);
		REQUIRE(parameter->GetStreamIds() == StreamIds{ 1, 2 });
	}
}

SCENARIO("Incoming SSN Reset Request Parameter (14)", "[serializable][sctp][parameter]")
{
	constexpr auto type = Parameter::ParameterType::INCOMING_SSN_RESET_REQUEST;

	sctpCommon::ResetBuffers();

	SECTION("Parse() reads the sequence number and the stream ids")
	{
		// clang-format off
		uint8_t buffer[]{
			// With a single number in the fixed part, the ids start at offset 8. Length 0x0E is
			// 14, so (14 - 8) / 2 = 3 ids, and two padding bytes bring the size to 16.
			0x00, 0x0E, 0x00, 0x0E,
			0x11, 0x22, 0x33, 0x44,
			0x50, 0x01, 0x50, 0x02,
			0x50, 0x03, 0x00, 0x00,
			0xAA, 0xBB, 0xCC
		};
		// clang-format on

		auto parameter = sctpItemChecks::RequireParsed<IncomingSsnResetRequestParameter>(
		  buffer,
		  sizeof(buffer),
		  [=](IncomingSsnResetRequestParameter* parameter, uint8_t* expectedBuffer, size_t bufferLength)
		  {
			  CHECK_SCTP_PARAMETER(parameter, expectedBuffer, bufferLength, 16, type, false, Stop);
			  REQUIRE(parameter->GetReconfigurationRequestSequenceNumber() == 0x11223344);
			  REQUIRE(parameter->GetStreamIds() == StreamIds{ 0x5001, 0x5002, 0x5003 });
		  });

		// The fixed part alone: no id.
		uint8_t bare[]{ 0x00, 0x0E, 0x00, 0x08, 0x00, 0x00, 0x00, 0x01 };

		std::unique_ptr<IncomingSsnResetRequestParameter> bareParameter{
			IncomingSsnResetRequestParameter::Parse(bare, sizeof(bare))
		};

		REQUIRE(bareParameter);
		REQUIRE(bareParameter->GetStreamIds().empty());
	}

	SECTION("Factory() and the setters")
	{
		auto parameter = sctpItemChecks::Built<IncomingSsnResetRequestParameter>();

		REQUIRE(sctpItemChecks::HasBytes(
		  sctpCommon::FactoryBuffer, { 0x00, 0x0E, 0x00, 0x08, 0x00, 0x00, 0x00, 0x00 }));

		parameter->SetReconfigurationRequestSequenceNumber(111000);

		// Four ids add 8 bytes to the fixed 8, so Length ends at 16 (0x10), a multiple of 4, and
		// the bytes compared below contain no padding.
		for (const uint16_t streamId : { 4444, 4445, 4446, 4447 })
		{
			parameter->AddStreamId(streamId);
		}

		REQUIRE(sctpItemChecks::HasBytes(
		  sctpCommon::FactoryBuffer,
		  { 0x00,
		    0x0E,
		    0x00,
		    0x10,
		    0x00,
		    0x01,
		    0xB1,
		    0x98,
		    0x11,
		    0x5C,
		    0x11,
		    0x5D,
		    0x11,
		    0x5E,
		    0x11,
		    0x5F }));

		auto parsed = sctpItemChecks::ParsedBack(parameter.get());

		CHECK_SCTP_PARAMETER(parsed.get(), sctpCommon::FactoryBuffer, 16, 16, type, false, Stop);
		REQUIRE(parsed->GetReconfigurationRequestSequenceNumber() == 111000);
		REQUIRE(parsed->GetStreamIds() == StreamIds{ 4444, 4445, 4446, 4447 });
	}
}

SCENARIO("SSN/TSN Reset Request Parameter (15)", "[serializable][sctp][parameter]")
{
	constexpr auto type = Parameter::ParameterType::SSN_TSN_RESET_REQUEST;

	sctpCommon::ResetBuffers();

	// Length is 8, so the parameter ends after 0x27BE3920 (666777888), and the seven bytes behind
	// it belong to the buffer but not to the parameter.
	uint8_t buffer[]{
		0x00, 0x0F, 0x00, 0x08, 0x27, 0xBE, 0x39, 0x20, 0xAA, 0xBB, 0xCC, 0xDD, 0xAA, 0xBB, 0xCC
	};

	auto parameter = sctpItemChecks::RequireParsed<SsnTsnResetRequestParameter>(
	  buffer,
	  sizeof(buffer),
	  [=](SsnTsnResetRequestParameter* parameter, uint8_t* expectedBuffer, size_t bufferLength)
	  {
		  CHECK_SCTP_PARAMETER(parameter, expectedBuffer, bufferLength, 8, type, false, Stop);
		  REQUIRE(parameter->GetReconfigurationRequestSequenceNumber() == 666777888);
	  });

	auto built = sctpItemChecks::Built<SsnTsnResetRequestParameter>();

	built->SetReconfigurationRequestSequenceNumber(12345678);

	// 12345678 is 0x00BC614E in network byte order. The ninth byte is still the 0xAA fill, so
	// neither Factory() nor the setter wrote past the 8 bytes.
	REQUIRE(sctpItemChecks::HasBytes(
	  sctpCommon::FactoryBuffer, { 0x00, 0x0F, 0x00, 0x08, 0x00, 0xBC, 0x61, 0x4E, 0xAA }));
}
