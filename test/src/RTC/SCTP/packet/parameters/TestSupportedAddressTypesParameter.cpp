/*
 * Checks a parameter that is a plain list of 16-bit address types behind the 4 header bytes. The
 * number of entries follows from the Length field, not from the padded size, so lists that need
 * padding are read and built, along with an empty one. The built list is parsed back to confirm
 * both the values and their order.
 */
#include "RTC/SCTP/packet/parameters/SupportedAddressTypesParameter.hpp"
#include "RTC/SCTP/packet/sctpItemChecks.hpp"
#include "RTC/SCTP/sctpCommon.hpp"
#include <catch2/catch_test_macros.hpp>
#include <memory>
#include <vector>

using namespace RTC::SCTP;

namespace
{
	// Reads the list through the count and the indexed getter, so a single comparison covers the
	// number of entries, their values and their order.
	std::vector<uint16_t> AddressTypesOf(const SupportedAddressTypesParameter* parameter)
	{
		std::vector<uint16_t> addressTypes;

		for (uint16_t idx{ 0 }; idx < parameter->GetNumberOfAddressTypes(); ++idx)
		{
			addressTypes.push_back(parameter->GetAddressTypeAt(idx));
		}

		return addressTypes;
	}
} // namespace

SCENARIO("Supported Address Types Parameter (12)", "[serializable][sctp][parameter]")
{
	constexpr auto type = Parameter::ParameterType::SUPPORTED_ADDRESS_TYPES;
	constexpr auto stop = Parameter::ActionForUnknownParameterType::STOP;

	sctpCommon::ResetBuffers();

	SECTION("Parse() reads the list, padding excluded")
	{
		// Length field 10: three types (5, 6, 11) and 2 padding bytes.
		uint8_t buffer[]{
			0x00, 0x0C, 0x00, 0x0A, 0x00, 0x05, 0x00, 0x06, 0x00, 0x0B, 0x00, 0x00, 0xAA, 0xBB
		};

		auto parameter = sctpItemChecks::RequireParsed<SupportedAddressTypesParameter>(
		  buffer,
		  sizeof(buffer),
		  [=](SupportedAddressTypesParameter* parameter, uint8_t* expectedBuffer, size_t bufferLength)
		  {
			  CHECK_SCTP_PARAMETER(parameter, expectedBuffer, bufferLength, 12, type, false, stop);
			  // (10 - 4) / 2 = 3 entries; using the padded length of 12 would add a fourth entry
			  // of 0.
			  REQUIRE(AddressTypesOf(parameter) == std::vector<uint16_t>{ 5, 6, 11 });
		  });

		// An empty list is valid.
		uint8_t empty[]{ 0x00, 0x0C, 0x00, 0x04 };

		std::unique_ptr<SupportedAddressTypesParameter> emptyParameter{ SupportedAddressTypesParameter::Parse(
		  empty, sizeof(empty)) };

		REQUIRE(emptyParameter);
		REQUIRE(emptyParameter->GetNumberOfAddressTypes() == 0);
	}

	SECTION("AddAddressType() appends in order and pads")
	{
		auto parameter = sctpItemChecks::Built<SupportedAddressTypesParameter>();

		REQUIRE(parameter->GetNumberOfAddressTypes() == 0);

		parameter->AddAddressType(11111);

		// One type: Length field 6 and two zero padding bytes over the fill.
		REQUIRE(sctpItemChecks::HasBytes(
		  sctpCommon::FactoryBuffer, { 0x00, 0x0C, 0x00, 0x06, 0x2B, 0x67, 0x00, 0x00 }));

		// The second type replaces the two padding bytes at offset 6, so padding must not be
		// counted when the next position is worked out.
		for (const uint16_t addressType : { 22222, 33333, 44444, 55555 })
		{
			parameter->AddAddressType(addressType);
		}

		CHECK_SCTP_PARAMETER(
		  parameter.get(), nullptr, sizeof(sctpCommon::FactoryBuffer), 16, type, false, stop);
		// Five types give 4 + 5 * 2 = 14, which pads to the 16 checked above.
		REQUIRE(parameter->GetLengthField() == 14);

		auto parsed = sctpItemChecks::ParsedBack(parameter.get());

		CHECK_SCTP_PARAMETER(parsed.get(), sctpCommon::FactoryBuffer, 16, 16, type, false, stop);
		REQUIRE(AddressTypesOf(parsed.get()) == std::vector<uint16_t>{ 11111, 22222, 33333, 44444, 55555 });
	}
}
