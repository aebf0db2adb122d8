/*
 * Tests two error causes that share one layout, a 4-byte header and a 32-bit value, with a single
 * test body. Their getters and setters have different names, so a small adapter for each gives the
 * body a common Get, Set and expected text. The body then parses a known value, and builds a
 * cause, sets its value and reads it back.
 */
#include "RTC/SCTP/packet/errorCauses/NoUserDataErrorCause.hpp"
#include "RTC/SCTP/packet/errorCauses/StaleCookieErrorCause.hpp"
#include "RTC/SCTP/packet/sctpItemChecks.hpp"
#include "RTC/SCTP/sctpCommon.hpp"
#include <catch2/catch_template_test_macros.hpp>
#include <catch2/catch_test_macros.hpp>
#include <memory>
#include <string>

using namespace RTC::SCTP;

// Stale Cookie and No User Data: one 32-bit field after the header.
namespace
{
	struct StaleCookie
	{
		using Class = StaleCookieErrorCause;
		// The number is the one in the parse test's bytes, so the two must change together.
		static constexpr const char* Content{ "STALE-COOKIE (3) staleness:987654321" };

		static uint32_t Get(const Class* c)
		{
			return c->GetMeasureOfStaleness();
		}
		static void Set(Class* c, uint32_t value)
		{
			c->SetMeasureOfStaleness(value);
		}
	};

	struct NoUserData
	{
		using Class = NoUserDataErrorCause;
		// This class prints its value in quotes, unlike the staleness above.
		static constexpr const char* Content{ "NO-USER-DATA (9) tsn:\"987654321\"" };

		static uint32_t Get(const Class* c)
		{
			return c->GetTsn();
		}
		static void Set(Class* c, uint32_t value)
		{
			c->SetTsn(value);
		}
	};
} // namespace

TEMPLATE_TEST_CASE(
  "Fixed-value Error Causes (3, 9)", "[serializable][sctp][errorcause]", StaleCookie, NoUserData)
{
	using Class         = typename TestType::Class;
	const auto codeByte = static_cast<uint8_t>(Class::Code);

	sctpCommon::ResetBuffers();

	SECTION("Parse() reads the value and ToString() prints it")
	{
		// 0x3ADE68B1 is 987654321 in network byte order. The 7 bytes after it lie outside the
		// Length of 8 and must be ignored.
		uint8_t buffer[]{ 0x00, codeByte, 0x00, 0x08, 0x3A, 0xDE, 0x68, 0xB1,
			              0xAA, 0xBB,     0xCC, 0xDD, 0xAA, 0xBB, 0xCC };

		auto errorCause = sctpItemChecks::RequireParsed<Class>(
		  buffer,
		  sizeof(buffer),
		  [](Class* errorCause, uint8_t* expectedBuffer, size_t bufferLength)
		  {
			  CHECK_SCTP_ERROR_CAUSE(errorCause, expectedBuffer, bufferLength, 8, Class::Code, false);
			  REQUIRE(TestType::Get(errorCause) == 987654321);
			  REQUIRE(errorCause->ToString() == TestType::Content);
		  });
	}

	SECTION("Factory() zeroes the value, the setter writes it")
	{
		auto errorCause = sctpItemChecks::Built<Class>();

		REQUIRE(sctpItemChecks::HasBytes(
		  sctpCommon::FactoryBuffer, { 0x00, codeByte, 0x00, 0x08, 0x00, 0x00, 0x00, 0x00 }));

		TestType::Set(errorCause.get(), 666666);

		// 666666 is 0x000A2C2A. The ninth byte, still 0xAA, shows that the setter stays within its
		// four bytes.
		REQUIRE(sctpItemChecks::HasBytes(
		  sctpCommon::FactoryBuffer, { 0x00, codeByte, 0x00, 0x08, 0x00, 0x0A, 0x2C, 0x2A, 0xAA }));

		auto parsed = sctpItemChecks::ParsedBack(errorCause.get());

		CHECK_SCTP_ERROR_CAUSE(parsed.get(), sctpCommon::FactoryBuffer, 8, 8, Class::Code, false);
		REQUIRE(TestType::Get(parsed.get()) == 666666);
		// One byte less than the 8 the cause needs.
		REQUIRE_THROWS_AS(Class::Factory(sctpCommon::ThrowBuffer, 7), SolvarienTypeError);
	}
}
