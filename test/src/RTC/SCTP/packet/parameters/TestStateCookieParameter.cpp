/*
 * Checks that a state cookie can be written directly into the parameter's own buffer, with or
 * without a MAC key. The key decides the cookie size, 48 or 76 bytes, and so how much room the
 * buffer needs behind the 4 header bytes. After writing, the Length field, the cookie's
 * recognition and its MAC are checked, and buffers one byte too short must be refused with the
 * parameter unchanged.
 */
#include "RTC/SCTP/association/StateCookie.hpp"
#include "RTC/SCTP/packet/parameters/StateCookieParameter.hpp"
#include "RTC/SCTP/packet/sctpItemChecks.hpp"
#include "RTC/SCTP/sctpCommon.hpp"
#include <catch2/catch_test_macros.hpp>
#include <memory>

using namespace RTC::SCTP;

SCENARIO("State Cookie Parameter (7): own state cookie written in place", "[serializable][sctp][parameter]")
{
	sctpCommon::ResetBuffers();

	Capabilities capabilities;

	capabilities.maxOutboundStreams  = 62000;
	capabilities.maxInboundStreams   = 55555;
	capabilities.partialReliability  = true;
	capabilities.messageInterleaving = true;
	capabilities.reConfig            = true;

	const uint8_t key[32]{ 1, 2, 3, 4, 5, 6, 7, 8 };

	// Both cookie sizes are written from the same values, so a difference in size comes from the
	// key alone.
	auto write = [&capabilities](StateCookieParameter* parameter, const uint8_t* macKey, size_t macKeyLength)
	{
		parameter->WriteStateCookieInPlace(
		  6660666,
		  9990999,
		  1110111,
		  2220222,
		  999909999,
		  1111222233334444,
		  capabilities,
		  0,
		  macKey,
		  macKeyLength);
	};

	SECTION("without a key the cookie is 48 bytes and parses back from exactly its bytes")
	{
		auto parameter = sctpItemChecks::Built<StateCookieParameter>();

		write(parameter.get(), nullptr, 0);

		// 4 + 48 = 52 is already a multiple of 4, so the Length field and the padded length agree.
		REQUIRE(parameter->GetLengthField() == 4 + StateCookie::StateCookieLength);
		REQUIRE(parameter->GetLength() == 52);
		REQUIRE(parameter->GetCookieLength() == StateCookie::StateCookieLength);
		REQUIRE(StateCookie::IsSolvarienStateCookie(parameter->GetCookie(), parameter->GetCookieLength()));
		// Nothing is written behind the parameter.
		REQUIRE(sctpCommon::FactoryBuffer[52] == 0xAA);

		auto parsed = sctpItemChecks::ParsedBack(parameter.get());

		// The parsed parameter refers to the same bytes in FactoryBuffer. Destroying the builder
		// first shows that it does not depend on that object.
		parameter.reset();

		CHECK_SCTP_PARAMETER(
		  parsed.get(),
		  sctpCommon::FactoryBuffer,
		  52,
		  52,
		  Parameter::ParameterType::STATE_COOKIE,
		  false,
		  Parameter::ActionForUnknownParameterType::STOP);
		REQUIRE(parsed->HasCookie() == true);
		REQUIRE(parsed->GetCookieLength() == StateCookie::StateCookieLength);
	}

	SECTION("with a key the cookie is 76 bytes")
	{
		auto parameter = sctpItemChecks::Built<StateCookieParameter>();

		write(parameter.get(), key, sizeof(key));

		// 4 + 76 = 80; the key adds 28 bytes to the cookie.
		REQUIRE(parameter->GetLengthField() == 80);
		REQUIRE(parameter->GetCookieLength() == StateCookie::AuthenticatedStateCookieLength);
		REQUIRE(
		  StateCookie::VerifyMac(parameter->GetCookie(), parameter->GetCookieLength(), key, sizeof(key)));
	}

	SECTION("a buffer that cannot take the cookie leaves the parameter empty")
	{
		// 4 header bytes and room for 47 of the 48 cookie bytes.
		std::unique_ptr<StateCookieParameter> parameter{ StateCookieParameter::Factory(
		  sctpCommon::ThrowBuffer, 51) };

		REQUIRE_THROWS_AS(write(parameter.get(), nullptr, 0), SolvarienTypeError);
		REQUIRE(parameter->GetLength() == 4);
		REQUIRE(parameter->GetLengthField() == 4);
		REQUIRE(parameter->HasCookie() == false);

		// 79 bytes would take the 52 of a cookie without a key but are one short of 80, so the
		// room check has to count the larger size.
		std::unique_ptr<StateCookieParameter> keyed{ StateCookieParameter::Factory(
		  sctpCommon::ThrowBuffer, 79) };

		REQUIRE_THROWS_AS(write(keyed.get(), key, sizeof(key)), SolvarienTypeError);
		REQUIRE(keyed->GetLengthField() == 4);
	}
}
