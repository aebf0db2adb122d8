#include "RTC/SCTP/packet/Packet.hpp"
#include "RTC/SCTP/packet/chunks/InitAckChunk.hpp"
#include "RTC/SCTP/packet/chunks/InitChunk.hpp"
#include "RTC/SCTP/packet/parameters/UnknownParameter.hpp"
#include "RTC/SCTP/sctpCommon.hpp"
#include <catch2/catch_template_test_macros.hpp>
#include <catch2/catch_test_macros.hpp>
#include <memory>
#include <vector>

using namespace RTC::SCTP;

namespace
{
	using Action = Chunk::ActionForUnknownChunkType;
} // namespace

// INIT and INIT ACK differ only in their type: one road for both.
TEMPLATE_TEST_CASE("SCTP Init and Init Acknowledgement chunks (1, 2)", "[serializable][sctp][chunk]", InitChunk, InitAckChunk)
{
	sctpCommon::ResetBuffers();

	const auto type = static_cast<uint8_t>(TestType::Type);

	SECTION("Parse() succeeds, and the chunk moves and clones")
	{
		// clang-format off
		uint8_t buffer[] =
		{
			type, 0x00, 0x00, 0x23,       // Length 35
			0x01, 0x02, 0x03, 0x04,       // initiate tag
			0x00, 0x02, 0x00, 0x00,       // a_rwnd 131072
			0xFF, 0xFF, 0x00, 0x0A,       // 65535 outbound, 10 inbound streams
			0x0A, 0x0B, 0x0C, 0x0D,       // initial TSN
			// Parameter 0x8008 of Length 6 (two extension bytes).
			0x80, 0x08, 0x00, 0x06, 0x82, 0xC0, 0x00, 0x00,
			// Parameter 0x7FFE of Length 7, its last padding byte present.
			0x7F, 0xFE, 0x00, 0x07, 0xAA, 0xBB, 0xCC, 0x00
		};
		// clang-format on

		std::unique_ptr<TestType> chunk{ TestType::Parse(buffer, sizeof(buffer)) };

		REQUIRE(chunk);

		sctpCommon::RequireSerializeAndClone(
		  chunk,
		  buffer,
		  sizeof(buffer),
		  [type](TestType* chunk, uint8_t* expectedBuffer, size_t bufferLength)
		  {
			  CHECK_SCTP_CHUNK(
			    chunk, expectedBuffer, bufferLength, 36, static_cast<Chunk::ChunkType>(type), false, Action::STOP, 0, true, 2, false, 0);
			  REQUIRE(chunk->GetLengthField() == 35);
			  REQUIRE(chunk->GetInitiateTag() == 0x01020304);
			  REQUIRE(chunk->GetAdvertisedReceiverWindowCredit() == 131072);
			  REQUIRE(chunk->GetNumberOfOutboundStreams() == 65535);
			  REQUIRE(chunk->GetNumberOfInboundStreams() == 10);
			  REQUIRE(chunk->GetInitialTsn() == 0x0A0B0C0D);
			  REQUIRE(chunk->GetParameterAt(0)->GetType() == Parameter::ParameterType::SUPPORTED_EXTENSIONS);
			  REQUIRE(chunk->GetParameterAt(0)->GetBuffer() == chunk->GetBuffer() + 20);
			  CHECK_SCTP_PARAMETER(
			    chunk->ParametersBegin()[1],
			    nullptr,
			    8,
			    8,
			    static_cast<Parameter::ParameterType>(0x7FFE),
			    true,
			    Parameter::ActionForUnknownParameterType::STOP_AND_REPORT);

			  // Read through the common base, as the association does.
			  const AnyInitChunk* anyInit = chunk;

			  REQUIRE(anyInit->GetInitialTsn() == 0x0A0B0C0D);
		  });
	}

	SECTION("Parse() refuses malformed chunks")
	{
		const std::vector<std::vector<uint8_t>> malformed{
			// Length 19.
			{ type, 0, 0, 19, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0 },
			// A parameter running past the chunk.
			{ type, 0, 0, 24, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x05, 0x00, 0x08 },
			// A parameter of Length 3.
			{ type, 0, 0, 24, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x05, 0x00, 0x03 },
			// The padding of the last parameter missing from the buffer.
			{ type, 0, 0, 25, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x7F, 0xFE, 0x00, 0x05, 0xAA },
		};

		for (const auto& bytes : malformed)
		{
			auto copy = sctpCommon::HeapCopy(bytes.data(), bytes.size());

			CAPTURE(bytes.size());
			REQUIRE(std::unique_ptr<TestType>(TestType::Parse(copy.get(), bytes.size())) == nullptr);
		}

		// A 20-byte chunk in a 20-byte buffer, with an initiate tag of 0 (the
		// association's business), parses.
		const std::vector<uint8_t> bare{ type, 0, 0, 20, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0 };
		auto copy = sctpCommon::HeapCopy(bare.data(), bare.size());
		std::unique_ptr<TestType> chunk{ TestType::Parse(copy.get(), bare.size()) };

		REQUIRE(chunk);
		REQUIRE(chunk->GetParametersCount() == 0);
	}

	SECTION("Factory(), the setters, parameters and Clone() give equal bytes")
	{
		REQUIRE_THROWS_AS(TestType::Factory(sctpCommon::FactoryBuffer, 19), SolvarienTypeError);

		std::unique_ptr<TestType> chunk{ TestType::Factory(sctpCommon::FactoryBuffer, 100) };

		CHECK_SCTP_CHUNK(
		  chunk.get(), sctpCommon::FactoryBuffer, 100, 20, static_cast<Chunk::ChunkType>(type), false, Action::STOP, 0, true, 0, false, 0);

		chunk->SetInitiateTag(0xAABBCCDD);
		chunk->SetAdvertisedReceiverWindowCredit(5000);
		chunk->SetNumberOfOutboundStreams(300);
		chunk->SetNumberOfInboundStreams(400);
		chunk->SetInitialTsn(6000);

		REQUIRE(chunk->GetLength() == 20);

		auto* parameter = chunk->template BuildParameterInPlace<sctpCommon::OpaqueParameter>();

		parameter->SetValue(sctpCommon::DataBuffer, 4);
		parameter->Consolidate();

		// A parameter of Length 10 (padded 12): the chunk's Length leaves its
		// padding out.
		auto* parameter2 = chunk->template BuildParameterInPlace<sctpCommon::OpaqueParameter>();

		parameter2->SetValue(sctpCommon::DataBuffer, 6);
		parameter2->Consolidate();

		REQUIRE(chunk->GetLength() == 40);
		REQUIRE(chunk->GetLengthField() == 38);

		std::unique_ptr<TestType> clone{ chunk->Clone(sctpCommon::CloneBuffer, 40) };

		REQUIRE(helpers::areBuffersEqual(clone->GetBuffer(), 40, sctpCommon::FactoryBuffer, 40) == true);
		REQUIRE(clone->GetParametersCount() == 2);
		REQUIRE(clone->GetParameterAt(1)->GetBuffer() == sctpCommon::CloneBuffer + 28);
		REQUIRE(clone->GetInitialTsn() == 6000);

		// Cloning into too small a buffer leaves nothing behind.
		REQUIRE_THROWS_AS(chunk->Clone(sctpCommon::ThrowBuffer, 19), SolvarienTypeError);
		REQUIRE_THROWS_AS(chunk->Clone(sctpCommon::ThrowBuffer, 39), SolvarienTypeError);

		// No error cause in an INIT.
		std::unique_ptr<sctpCommon::OpaqueErrorCause> cause{ sctpCommon::OpaqueErrorCause::Factory(
		  sctpCommon::FactoryBuffer + 1000, 100) };

		REQUIRE_THROWS_AS(chunk->AddErrorCause(cause.get()), SolvarienError);
		REQUIRE(chunk->GetLength() == 40);
	}
}

SCENARIO("SCTP INIT packet known answer", "[serializable][sctp][packet]")
{
	sctpCommon::ResetBuffers();

	// Supported Extensions {RE-CONFIG, FORWARD-TSN} and Forward-TSN-Supported,
	// kept as raw parameters here.
	const uint8_t supportedExtensions[]{ 0x80, 0x08, 0x00, 0x06, 0x82, 0xC0, 0x00, 0x00 };
	const uint8_t forwardTsnSupported[]{ 0xC0, 0x00, 0x00, 0x04 };
	std::unique_ptr<UnknownParameter> parameter1{ UnknownParameter::Parse(
	  supportedExtensions, sizeof(supportedExtensions)) };
	std::unique_ptr<UnknownParameter> parameter2{ UnknownParameter::Parse(
	  forwardTsnSupported, sizeof(forwardTsnSupported)) };

	std::unique_ptr<Packet> packet{ Packet::Factory(sctpCommon::FactoryBuffer, 1500) };

	packet->SetSourcePort(5000);
	packet->SetDestinationPort(5000);

	auto* init = packet->BuildChunkInPlace<InitChunk>();

	init->SetInitiateTag(0x01020304);
	init->SetAdvertisedReceiverWindowCredit(131072);
	init->SetNumberOfOutboundStreams(65535);
	init->SetNumberOfInboundStreams(65535);
	init->SetInitialTsn(0x0a0b0c0d);
	init->AddParameter(parameter1.get());
	init->AddParameter(parameter2.get());
	init->Consolidate();
	packet->WriteCRC32cChecksum();

	REQUIRE(packet->GetLength() == 44);
	REQUIRE(init->GetLengthField() == 32);
	REQUIRE(sctpCommon::FactoryBuffer[8] == 0xB8);
	REQUIRE(sctpCommon::FactoryBuffer[9] == 0x48);
	REQUIRE(sctpCommon::FactoryBuffer[10] == 0xCE);
	REQUIRE(sctpCommon::FactoryBuffer[11] == 0xE8);

	// The packet's own checksum matches the plain CRC-32C routine over the
	// bytes with a zero checksum field.
	uint8_t zeroed[44];

	std::memcpy(zeroed, sctpCommon::FactoryBuffer, sizeof(zeroed));
	std::memset(zeroed + 8, 0, 4);

	REQUIRE(packet->GetChecksum() == Utils::Crypto::GetCRC32c(zeroed, sizeof(zeroed)));
}
