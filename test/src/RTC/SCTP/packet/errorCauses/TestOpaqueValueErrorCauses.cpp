/*
 * Runs one test body over four error cause classes that name their value accessors differently. A
 * small adapter struct per class maps those names to Has, Get, Length and Set, and the template
 * uses the class through its adapter. The sections cover parsing, setting values of changing size
 * in the shared FactoryBuffer, and a cause built inside a chunk that has too little room.
 */
#include "RTC/SCTP/packet/chunks/OperationErrorChunk.hpp"
#include "RTC/SCTP/packet/errorCauses/RestartOfAnAssociationWithNewAddressesErrorCause.hpp"
#include "RTC/SCTP/packet/errorCauses/UnrecognizedChunkTypeErrorCause.hpp"
#include "RTC/SCTP/packet/errorCauses/UnrecognizedParametersErrorCause.hpp"
#include "RTC/SCTP/packet/errorCauses/UnresolvableAddressErrorCause.hpp"
#include "RTC/SCTP/packet/sctpItemChecks.hpp"
#include "RTC/SCTP/sctpCommon.hpp"
#include <catch2/catch_template_test_macros.hpp>
#include <catch2/catch_test_macros.hpp>
#include <cstring>
#include <memory>

using namespace RTC::SCTP;

// The four causes whose value is opaque bytes kept as they came. They
// differ only in their code and the names of their value accessors.
namespace
{
	// Adapter with static functions only, so no adapter object is created. A further cause with an
	// opaque value needs the same five names, Class, Has, Get, Length and Set, and an entry in the
	// type list of the test case.
	struct UnresolvableAddress
	{
		using Class = UnresolvableAddressErrorCause;

		static bool Has(const Class* c)
		{
			return c->HasUnresolvableAddress();
		}
		static const uint8_t* Get(const Class* c)
		{
			return c->GetUnresolvableAddress();
		}
		static uint16_t Length(const Class* c)
		{
			return c->GetUnresolvableAddressLength();
		}
		static void Set(Class* c, const uint8_t* value, uint16_t length)
		{
			c->SetUnresolvableAddress(value, length);
		}
	};

	struct UnrecognizedChunkType
	{
		using Class = UnrecognizedChunkTypeErrorCause;

		static bool Has(const Class* c)
		{
			return c->HasUnrecognizedChunk();
		}
		static const uint8_t* Get(const Class* c)
		{
			return c->GetUnrecognizedChunk();
		}
		static uint16_t Length(const Class* c)
		{
			return c->GetUnrecognizedChunkLength();
		}
		static void Set(Class* c, const uint8_t* value, uint16_t length)
		{
			c->SetUnrecognizedChunk(value, length);
		}
	};

	// The test value 00 01 02 03 04 is no sound parameter: read as one, its length would be
	// 0x0203, or 515. It must be taken all the same, so neither parser nor setter may look inside
	// the value.
	struct UnrecognizedParameters
	{
		using Class = UnrecognizedParametersErrorCause;

		static bool Has(const Class* c)
		{
			return c->HasUnrecognizedParameters();
		}
		static const uint8_t* Get(const Class* c)
		{
			return c->GetUnrecognizedParameters();
		}
		static uint16_t Length(const Class* c)
		{
			return c->GetUnrecognizedParametersLength();
		}
		static void Set(Class* c, const uint8_t* value, uint16_t length)
		{
			c->SetUnrecognizedParameters(value, length);
		}
	};

	struct RestartWithNewAddresses
	{
		using Class = RestartOfAnAssociationWithNewAddressesErrorCause;

		static bool Has(const Class* c)
		{
			return c->HasNewAddressTlvs();
		}
		static const uint8_t* Get(const Class* c)
		{
			return c->GetNewAddressTlvs();
		}
		static uint16_t Length(const Class* c)
		{
			return c->GetNewAddressTlvsLength();
		}
		static void Set(Class* c, const uint8_t* value, uint16_t length)
		{
			c->SetNewAddressTlvs(value, length);
		}
	};
} // namespace

TEMPLATE_TEST_CASE(
  "Opaque-value Error Causes (5, 6, 8, 11)",
  "[serializable][sctp][errorcause]",
  UnresolvableAddress,
  UnrecognizedChunkType,
  UnrecognizedParameters,
  RestartWithNewAddresses)
{
	using Class         = typename TestType::Class;
	// The codes 5, 6, 8 and 11 fit in the low byte, so the expected bytes spell the high byte as
	// 0x00.
	const auto codeByte = static_cast<uint8_t>(Class::Code);

	sctpCommon::ResetBuffers();

	SECTION("Parse() keeps the value and its padding")
	{
		// Length 9 is the header plus a 5-byte value; three zero bytes pad the cause to 12, and
		// 0xAA 0xBB lie behind it.
		uint8_t buffer[]{ 0x00, codeByte, 0x00, 0x09, 0x00, 0x01, 0x02,
			              0x03, 0x04,     0x00, 0x00, 0x00, 0xAA, 0xBB };

		auto errorCause = sctpItemChecks::RequireParsed<Class>(
		  buffer,
		  sizeof(buffer),
		  [](Class* errorCause, uint8_t* expectedBuffer, size_t bufferLength)
		  {
			  // The buffer and its length come in as arguments instead of being captured, so the
			  // same checks can serve an item that sits in another buffer.
			  CHECK_SCTP_ERROR_CAUSE(errorCause, expectedBuffer, bufferLength, 12, Class::Code, false);
			  REQUIRE(TestType::Has(errorCause) == true);
			  REQUIRE(TestType::Length(errorCause) == 5);
			  // Reads 8 bytes although the value has 5, to see that the padding was kept too.
			  REQUIRE(sctpItemChecks::HasBytes(
			    TestType::Get(errorCause), { 0x00, 0x01, 0x02, 0x03, 0x04, 0x00, 0x00, 0x00 }));
		  });
	}

	SECTION("Factory() and the setter: long, none, short")
	{
		auto errorCause = sctpItemChecks::Built<Class>();

		REQUIRE(TestType::Has(errorCause.get()) == false);
		REQUIRE(TestType::Get(errorCause.get()) == nullptr);

		// The long value has to come first: it leaves 0xDD up to offset 3003, which the short
		// value below must then partly overwrite. 4 + 3000 is a multiple of 4, so there is no
		// padding.
		TestType::Set(errorCause.get(), sctpCommon::DataBuffer + 1000, 3000);
		REQUIRE(errorCause->GetLength() == 3004);

		// A null pointer with length 0 removes the value and leaves the bare 4-byte header.
		TestType::Set(errorCause.get(), nullptr, 0);
		REQUIRE(errorCause->GetLength() == 4);
		REQUIRE(TestType::Has(errorCause.get()) == false);

		TestType::Set(errorCause.get(), sctpCommon::DataBuffer, 6);

		// The two padding bytes are zero although 0xDD lay there.
		REQUIRE(sctpItemChecks::HasBytes(
		  sctpCommon::FactoryBuffer,
		  { 0x00, codeByte, 0x00, 0x0A, 0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x00, 0x00, 0xDD }));

		auto parsed = sctpItemChecks::ParsedBack(errorCause.get());

		CHECK_SCTP_ERROR_CAUSE(parsed.get(), sctpCommon::FactoryBuffer, 12, 12, Class::Code, false);
		REQUIRE(TestType::Length(parsed.get()) == 6);
	}

	SECTION("a value that does not fit the chunk leaves cause and chunk as they were")
	{
		// Of the 16 bytes, the chunk header and the cause header take 4 each, which leaves 8 for
		// the value. Four bytes fit; nine, padded to 12, would need 20.
		std::unique_ptr<OperationErrorChunk> chunk{ OperationErrorChunk::Factory(
		  sctpCommon::FactoryBuffer, 16) };

		auto* errorCause = chunk->template BuildErrorCauseInPlace<Class>();

		TestType::Set(errorCause, sctpCommon::DataBuffer, 4);

		REQUIRE_THROWS_AS(TestType::Set(errorCause, sctpCommon::DataBuffer, 9), SolvarienTypeError);
		REQUIRE(errorCause->GetLength() == 8);
		REQUIRE(TestType::Length(errorCause) == 4);

		// The chunk's length is checked after this call, once the cause is finished: 4 + 8 = 12.
		// The 0xAA at offset 12 shows that the refused value wrote nothing there.
		errorCause->Consolidate();

		REQUIRE(chunk->GetLength() == 12);
		REQUIRE(sctpItemChecks::HasBytes(
		  sctpCommon::FactoryBuffer,
		  { 0x09, 0x00, 0x00, 0x0C, 0x00, codeByte, 0x00, 0x08, 0x00, 0x01, 0x02, 0x03, 0xAA }));
	}
}
