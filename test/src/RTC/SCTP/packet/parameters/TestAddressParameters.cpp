/*
 * Runs one test body over the IPv4 and IPv6 address parameters. An adapter struct per family
 * supplies the class, its total length, sample addresses and the accessors under common names. The
 * address is parsed, written, dumped as text, parsed back and reset, and the header and the byte
 * behind the parameter are watched for stray writes.
 */
#include "RTC/SCTP/packet/parameters/IPv4AddressParameter.hpp"
#include "RTC/SCTP/packet/parameters/IPv6AddressParameter.hpp"
#include "RTC/SCTP/packet/sctpItemChecks.hpp"
#include "RTC/SCTP/sctpCommon.hpp"
#include "testHelpers.hpp"
#include <catch2/catch_template_test_macros.hpp>
#include <catch2/catch_test_macros.hpp>
#include <cstring>
#include <memory>
#include <unistd.h>

using namespace RTC::SCTP;
using sctpItemChecks::Bytes;

// IPv4 and IPv6 Address parameters: a fixed-size address after the header.
// Every check compares the whole address.
namespace
{
	struct IPv4
	{
		using Class = IPv4AddressParameter;
		static constexpr auto Type{ Parameter::ParameterType::IPV4_ADDRESS };
		// Header included: 4 + 4 bytes here and 4 + 16 for IPv6.
		static constexpr size_t Length{ 8 };

		static inline const Bytes Received{ 0x01, 0x02, 0x03, 0x04 };
		static inline const Bytes Set{ 0x0B, 0x16, 0x21, 0x2C };
		// The text form of Set, and it must change with it: 0x0B, 0x16, 0x21 and 0x2C are 11, 22,
		// 33 and 44.
		static constexpr const char* SetText{ "11.22.33.44" };

		static const uint8_t* Get(const Class* p)
		{
			return p->GetIPv4Address();
		}
		// Takes no length, so the caller must pass a whole address: 4 bytes here, 16 for IPv6.
		static void Write(Class* p, const uint8_t* address)
		{
			p->SetIPv4Address(address);
		}
		static void Reset(Class* p)
		{
			p->ResetIPv4Address();
		}
	};

	struct IPv6
	{
		using Class = IPv6AddressParameter;
		static constexpr auto Type{ Parameter::ParameterType::IPV6_ADDRESS };
		static constexpr size_t Length{ 20 };

		static inline const Bytes Received{ 0x20, 0x01, 0x0D, 0xB8, 0x85, 0xA3, 0x00, 0x00,
			                                0x00, 0x00, 0x8A, 0x2E, 0x03, 0x70, 0x73, 0x34 };
		static inline const Bytes Set{ 0x23, 0x45, 0x04, 0x25, 0x2C, 0xA1, 0x00, 0x00,
			                           0x00, 0x00, 0x05, 0x67, 0x56, 0x73, 0x23, 0xB5 };
		// The shortened form of Set: 0425 and 0567 lose their leading zero, the two zero groups
		// become "::", and the letters are in lower case.
		static constexpr const char* SetText{ "2345:425:2ca1::567:5673:23b5" };

		static const uint8_t* Get(const Class* p)
		{
			return p->GetIPv6Address();
		}
		static void Write(Class* p, const uint8_t* address)
		{
			p->SetIPv6Address(address);
		}
		static void Reset(Class* p)
		{
			p->ResetIPv6Address();
		}
	};
} // namespace

TEMPLATE_TEST_CASE("Address Parameters (5, 6)", "[serializable][sctp][parameter]", IPv4, IPv6)
{
	using Class         = typename TestType::Class;
	constexpr auto stop = Parameter::ActionForUnknownParameterType::STOP;
	const size_t length = TestType::Length;
	const auto typeByte = static_cast<uint8_t>(TestType::Type);
	// As many zeros as the address has bytes, 4 or 16.
	const Bytes zeros(length - 4, 0x00);

	sctpCommon::ResetBuffers();

	SECTION("Parse() reads the address and the parameter moves and clones")
	{
		// Both lengths, 8 and 20, fit in the low byte of the Length field.
		Bytes bytes{ 0x00, typeByte, 0x00, static_cast<uint8_t>(length) };

		bytes.insert(bytes.end(), TestType::Received.begin(), TestType::Received.end());
		// Bytes that are not part of the parameter.
		bytes.insert(bytes.end(), { 0xAA, 0xBB, 0xCC });

		auto parameter = sctpItemChecks::RequireParsed<Class>(
		  bytes.data(),
		  bytes.size(),
		  [=](Class* parameter, uint8_t* expectedBuffer, size_t bufferLength)
		  {
			  CHECK_SCTP_PARAMETER(
			    parameter, expectedBuffer, bufferLength, length, TestType::Type, false, stop);
			  REQUIRE(sctpItemChecks::HasBytes(TestType::Get(parameter), TestType::Received));
		  });
	}

	SECTION("Factory() writes a zero address, the setter the whole address")
	{
		auto parameter = sctpItemChecks::Built<Class>();

		// A built parameter reports the whole of FactoryBuffer as its room, while the one parsed
		// back below has only its own length.
		CHECK_SCTP_PARAMETER(
		  parameter.get(), nullptr, sizeof(sctpCommon::FactoryBuffer), length, TestType::Type, false, stop);
		REQUIRE(sctpItemChecks::HasBytes(TestType::Get(parameter.get()), zeros));

		TestType::Write(parameter.get(), TestType::Set.data());

		REQUIRE(sctpItemChecks::HasBytes(
		  sctpCommon::FactoryBuffer, { 0x00, typeByte, 0x00, static_cast<uint8_t>(length) }));
		REQUIRE(sctpItemChecks::HasBytes(TestType::Get(parameter.get()), TestType::Set));
		// The first byte behind the parameter still holds the filler, so the setter wrote no more
		// than the address.
		REQUIRE(sctpCommon::FactoryBuffer[length] == 0xAA);

		// The dump prints the address as text.
		helpers::OutputCapture capture(STDOUT_FILENO);

		parameter->Dump();

		const auto dump = capture.Stop();

		REQUIRE(dump.find(TestType::SetText) != std::string::npos);

		auto parsed = sctpItemChecks::ParsedBack(parameter.get());

		CHECK_SCTP_PARAMETER(
		  parsed.get(), sctpCommon::FactoryBuffer, length, length, TestType::Type, false, stop);
		REQUIRE(sctpItemChecks::HasBytes(TestType::Get(parsed.get()), TestType::Set));

		// Has to come after the checks on the parsed parameter: both objects work on
		// FactoryBuffer, so this clears the address for both.
		TestType::Reset(parameter.get());

		REQUIRE(sctpItemChecks::HasBytes(TestType::Get(parameter.get()), zeros));
		// One byte short of the fixed length, 7 or 19, is refused.
		REQUIRE_THROWS_AS(Class::Factory(sctpCommon::ThrowBuffer, length - 1), SolvarienTypeError);
	}
}
