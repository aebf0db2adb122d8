/*
 * Runs one test body over three parameter classes whose value accessors have different names,
 * joined by adapter structs with Has, Get, Length and Set. Parsing comes first, then a series of
 * values set one after another on the same object, and last the values that must be refused. Two
 * lengths matter throughout: the Length field counts header and value, while GetLength() also
 * counts the padding up to a multiple of 4.
 */
#include "RTC/SCTP/packet/parameters/HeartbeatInfoParameter.hpp"
#include "RTC/SCTP/packet/parameters/StateCookieParameter.hpp"
#include "RTC/SCTP/packet/parameters/UnrecognizedParameterParameter.hpp"
#include "RTC/SCTP/packet/sctpItemChecks.hpp"
#include "RTC/SCTP/sctpCommon.hpp"
#include <catch2/catch_template_test_macros.hpp>
#include <catch2/catch_test_macros.hpp>
#include <cstring>
#include <memory>

using namespace RTC::SCTP;
using sctpItemChecks::Bytes;

// The three parameters whose value is opaque bytes: Heartbeat Info, State
// Cookie and Unrecognized Parameter share their rules and differ only in
// their type and the names of their value accessors.
namespace
{
	struct HeartbeatInfo
	{
		using Class = HeartbeatInfoParameter;
		// Written as a number and not taken from the class, so that the test itself fixes the type
		// on the wire.
		static constexpr uint8_t TypeByte{ 0x01 };

		static bool Has(const Class* p)
		{
			return p->HasInfo();
		}
		static const uint8_t* Get(const Class* p)
		{
			return p->GetInfo();
		}
		static uint16_t Length(const Class* p)
		{
			return p->GetInfoLength();
		}
		static void Set(Class* p, const uint8_t* value, uint16_t length)
		{
			p->SetInfo(value, length);
		}
	};

	struct StateCookie
	{
		using Class = StateCookieParameter;
		static constexpr uint8_t TypeByte{ 0x07 };

		static bool Has(const Class* p)
		{
			return p->HasCookie();
		}
		static const uint8_t* Get(const Class* p)
		{
			return p->GetCookie();
		}
		static uint16_t Length(const Class* p)
		{
			return p->GetCookieLength();
		}
		static void Set(Class* p, const uint8_t* value, uint16_t length)
		{
			p->SetCookie(value, length);
		}
	};

	// The value is not examined as a parameter. The bytes 00 01 02 03 04 used below would announce
	// a length of 515 and are still accepted.
	struct UnrecognizedParameter
	{
		using Class = UnrecognizedParameterParameter;
		static constexpr uint8_t TypeByte{ 0x08 };

		static bool Has(const Class* p)
		{
			return p->HasUnrecognizedParameter();
		}
		static const uint8_t* Get(const Class* p)
		{
			return p->GetUnrecognizedParameter();
		}
		static uint16_t Length(const Class* p)
		{
			return p->GetUnrecognizedParameterLength();
		}
		static void Set(Class* p, const uint8_t* value, uint16_t length)
		{
			p->SetUnrecognizedParameter(value, length);
		}
	};
} // namespace

TEMPLATE_TEST_CASE(
  "Opaque-value parameters (1, 7, 8)",
  "[serializable][sctp][parameter]",
  HeartbeatInfo,
  StateCookie,
  UnrecognizedParameter)
{
	using Class                   = typename TestType::Class;
	// Turns the adapter's own number into the enum, so the type reported by the class is compared
	// with a value that does not come from that class.
	constexpr auto expectedType   = static_cast<Parameter::ParameterType>(TestType::TypeByte);
	constexpr auto expectedAction = Parameter::ActionForUnknownParameterType::STOP;

	sctpCommon::ResetBuffers();

	SECTION("Parse() keeps a 3-byte value and its padding, and moves and clones")
	{
		// Length field 7: a 3-byte value and one padding byte, then 7 bytes
		// that are not part of the parameter.
		uint8_t buffer[]{
			0x00, TestType::TypeByte, 0x00, 0x07, 0xDD, 0xCC, 0xEE, 0x00, 0xAA, 0xBB, 0xCC, 0xDD, 0xAA, 0xBB,
			0xCC
		};

		auto parameter = sctpItemChecks::RequireParsed<Class>(
		  buffer,
		  sizeof(buffer),
		  [=](Class* parameter, uint8_t* expectedBuffer, size_t bufferLength)
		  {
			  CHECK_SCTP_PARAMETER(
			    parameter, expectedBuffer, bufferLength, 8, expectedType, false, expectedAction);
			  // The room left is counted from the padded end, 8, and not from the Length field, 7.
			  REQUIRE(parameter->GetAvailableLength() == bufferLength - 8);
			  REQUIRE(TestType::Has(parameter) == true);
			  REQUIRE(TestType::Length(parameter) == 3);
			  // The padding byte follows the value.
			  REQUIRE(sctpItemChecks::HasBytes(TestType::Get(parameter), { 0xDD, 0xCC, 0xEE, 0x00 }));
		  });
	}

	SECTION("Factory() and the value setter grow, shrink and pad the parameter in place")
	{
		auto parameter = sctpItemChecks::Built<Class>();

		CHECK_SCTP_PARAMETER(
		  parameter.get(),
		  nullptr,
		  sizeof(sctpCommon::FactoryBuffer),
		  4,
		  expectedType,
		  false,
		  expectedAction);
		REQUIRE(
		  sctpItemChecks::HasBytes(sctpCommon::FactoryBuffer, { 0x00, TestType::TypeByte, 0x00, 0x04 }));
		// Without a value the getter returns null and the length is 0, so callers can test any of
		// the three.
		REQUIRE(TestType::Has(parameter.get()) == false);
		REQUIRE(TestType::Get(parameter.get()) == nullptr);
		REQUIRE(TestType::Length(parameter.get()) == 0);

		// Value source offset and length, then the expected length.
		struct Stage
		{
			// Counted from the start of DataBuffer; the stages starting at 1000 and 2000 pick 0xDD
			// bytes.
			size_t offset;
			uint16_t valueLength;
			// With header and padding: 4 + 5 = 9 becomes 12, while 4 + 3000 stays 3004.
			size_t length;
		};

		// clang-format off
		const Stage stages[]{
			{ 1000, 3000, 3004 }, // 0xDD bytes, no padding
			{ 0,    0,    4    }, // null value: back to the header
			{ 0,    2,    8    }, // 00 01 and 2 padding bytes
			{ 2000, 2000, 2004 }, // 0xDD bytes again
			{ 0,    5,    12   }, // 00 01 02 03 04 and 3 padding bytes over 0xDD
		};
		// clang-format on

		for (const auto& stage : stages)
		{
			// Catch2 prints this with a failing check, which tells the stages apart.
			INFO("value length " << stage.valueLength);

			// A length of 0 goes with a null pointer, the form that removes the value.
			const uint8_t* value = stage.valueLength > 0 ? sctpCommon::DataBuffer + stage.offset : nullptr;

			// The stages build on each other. A long run of 0xDD comes before each short value, so
			// padding that was not zeroed would show, and going through 0 proves that a value can
			// be set again after its removal.
			TestType::Set(parameter.get(), value, stage.valueLength);

			REQUIRE(parameter->GetLength() == stage.length);
			// Not padded: for the last stage this is 9, while GetLength() gives 12.
			REQUIRE(parameter->GetLengthField() == 4 + stage.valueLength);
			REQUIRE(TestType::Has(parameter.get()) == (stage.valueLength > 0));
			REQUIRE(TestType::Length(parameter.get()) == stage.valueLength);
		}

		// The state after the last stage: bytes 9 to 11 held 0xDD from the stage before and are
		// zero now.
		REQUIRE(sctpItemChecks::HasBytes(
		  sctpCommon::FactoryBuffer,
		  { 0x00, TestType::TypeByte, 0x00, 0x09, 0x00, 0x01, 0x02, 0x03, 0x04, 0x00, 0x00, 0x00 }));

		auto parsed = sctpItemChecks::ParsedBack(parameter.get());

		// The parsed parameter has to stand on the bytes in FactoryBuffer alone, so the object
		// that wrote them is destroyed before the checks.
		parameter.reset();

		CHECK_SCTP_PARAMETER(
		  parsed.get(), sctpCommon::FactoryBuffer, 12, 12, expectedType, false, expectedAction);
		REQUIRE(TestType::Length(parsed.get()) == 5);
		REQUIRE(sctpItemChecks::HasBytes(TestType::Get(parsed.get()), { 0x00, 0x01, 0x02, 0x03, 0x04 }));
	}

	SECTION("a refused value leaves the parameter as it was")
	{
		std::unique_ptr<Class> parameter{ Class::Factory(
		  sctpCommon::ThrowBuffer, sizeof(sctpCommon::ThrowBuffer)) };

		// Gives the parameter a known state, Length field 7 and 8 bytes with padding, which both
		// refusals below must leave alone.
		TestType::Set(parameter.get(), sctpCommon::DataBuffer, 3);

		// A Length field of 4 + 65535 does not fit in 16 bits, although the
		// buffer could take the bytes; a null value needs a length of 0.
		REQUIRE_THROWS_AS(TestType::Set(parameter.get(), sctpCommon::DataBuffer, 65535), SolvarienTypeError);
		REQUIRE_THROWS_AS(TestType::Set(parameter.get(), nullptr, 1), SolvarienTypeError);

		REQUIRE(parameter->GetLength() == 8);
		REQUIRE(parameter->GetLengthField() == 7);
		// Byte 8 still holds the 0xEE filler, so a refused value is turned down before anything is
		// copied behind the old one.
		REQUIRE(sctpItemChecks::HasBytes(
		  sctpCommon::ThrowBuffer, { 0x00, TestType::TypeByte, 0x00, 0x07, 0x00, 0x01, 0x02, 0x00, 0xEE }));

		// A value that the buffer cannot take.
		uint8_t small[8];
		std::unique_ptr<Class> smallParameter{ Class::Factory(small, sizeof(small)) };

		// Five bytes need 4 + 5 = 9, padded to 12, but the buffer has 8.
		REQUIRE_THROWS_AS(TestType::Set(smallParameter.get(), sctpCommon::DataBuffer, 5), SolvarienTypeError);
		REQUIRE(smallParameter->GetLength() == 4);
		REQUIRE(smallParameter->GetLengthField() == 4);
		// Four bytes fill the 8-byte buffer exactly, and the refusal before has not made the
		// parameter unusable.
		REQUIRE_NOTHROW(TestType::Set(smallParameter.get(), sctpCommon::DataBuffer, 4));
		REQUIRE(smallParameter->GetLength() == 8);

		// Three bytes cannot even hold the 4-byte header.
		REQUIRE_THROWS_AS(Class::Factory(small, 3), SolvarienTypeError);
	}
}
