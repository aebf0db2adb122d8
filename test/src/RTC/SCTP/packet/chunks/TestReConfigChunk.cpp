/*
 * Checks that a RE-CONFIG chunk and the stream reset parameters inside it keep the same meaning as
 * bytes and as objects. One section reads hand-written bytes; another builds the chunk inside a
 * packet and parses the same memory back. Building nests from the outside in and closes from the
 * inside out: each parameter is consolidated before the next one is begun, then the chunk, and
 * only then is the packet measured and given its checksum.
 */
#include "RTC/SCTP/packet/Packet.hpp"
#include "RTC/SCTP/packet/chunks/ReConfigChunk.hpp"
#include "RTC/SCTP/packet/errorCauses/OutOfResourceErrorCause.hpp"
#include "RTC/SCTP/packet/parameters/IncomingSsnResetRequestParameter.hpp"
#include "RTC/SCTP/packet/parameters/OutgoingSsnResetRequestParameter.hpp"
#include "RTC/SCTP/packet/parameters/ReconfigurationResponseParameter.hpp"
#include "RTC/SCTP/packet/sctpItemChecks.hpp"
#include "RTC/SCTP/sctpCommon.hpp"
#include <catch2/catch_test_macros.hpp>
#include <memory>
#include <vector>

using namespace RTC::SCTP;

SCENARIO("RE-CONFIG Chunk (130)", "[serializable][sctp][chunk]")
{
	// Type 130 is 0x82, whose two highest bits are 10; SCTP reads these as skip without reporting.
	constexpr auto skip = Chunk::ActionForUnknownChunkType::SKIP;

	// Catch2 runs the scenario from the top for each section, so no section sees bytes another one
	// left in the shared buffers.
	sctpCommon::ResetBuffers();

	SECTION("Parse() with an outgoing and an incoming reset request")
	{
		// clang-format off
		uint8_t buffer[]{
			// Length 0x26 is 38, while the chunk takes 40 bytes: 4 + 24 + 12, less the 2 padding
			// bytes of the last parameter. The padding of the first parameter does count.
			0x82, 0x00, 0x00, 0x26,
			// Outgoing SSN Reset Request: Length field 22, object length 24.
			0x00, 0x0D, 0x00, 0x16,
			0x11, 0x22, 0x33, 0x44,
			0x55, 0x66, 0x77, 0x88,
			0xAA, 0xBB, 0xCC, 0xDD,
			0x50, 0x01, 0x50, 0x02,
			0x50, 0x03, 0x00, 0x00,
			// Incoming SSN Reset Request: Length field 10, object length 12.
			0x00, 0x0E, 0x00, 0x0A,
			0x00, 0x00, 0x00, 0x09,
			0x60, 0x01, 0x00, 0x00
		};
		// clang-format on

		auto chunk = sctpItemChecks::RequireParsed<ReConfigChunk>(
		  buffer,
		  sizeof(buffer),
		  [=](ReConfigChunk* chunk, uint8_t* expectedBuffer, size_t bufferLength)
		  {
			  CHECK_SCTP_CHUNK(
			    chunk,
			    expectedBuffer,
			    bufferLength,
			    40,
			    Chunk::ChunkType::RE_CONFIG,
			    false,
			    skip,
			    0,
			    true,
			    2,
			    false,
			    0);

			  const auto* outgoing = chunk->GetFirstParameterOfType<OutgoingSsnResetRequestParameter>();
			  const auto* incoming = chunk->GetFirstParameterOfType<IncomingSsnResetRequestParameter>();

			  REQUIRE(outgoing == chunk->GetParameterAt(0));
			  REQUIRE(incoming == chunk->GetParameterAt(1));
			  REQUIRE(outgoing->GetBuffer() == chunk->GetBuffer() + 4);
			  // 28 is 4 + 24: the next parameter starts after the padded size, not after the
			  // Length of 22.
			  REQUIRE(incoming->GetBuffer() == chunk->GetBuffer() + 28);
			  // The fixed part takes 16 bytes, so Length 22 leaves room for (22 - 16) / 2 = 3 ids.
			  // Counting from the padded 24 would add a false stream 0.
			  REQUIRE(outgoing->GetStreamIds() == std::vector<uint16_t>{ 0x5001, 0x5002, 0x5003 });
			  REQUIRE(incoming->GetReconfigurationRequestSequenceNumber() == 9);
			  REQUIRE(incoming->GetStreamIds() == std::vector<uint16_t>{ 0x6001 });
		  });
	}

	SECTION("an empty RE-CONFIG parses; one bad parameter fails the chunk")
	{
		uint8_t empty[]{ 0x82, 0x00, 0x00, 0x04 };
		std::unique_ptr<ReConfigChunk> chunk{ ReConfigChunk::Parse(empty, sizeof(empty)) };

		REQUIRE(chunk);
		REQUIRE(chunk->GetParametersCount() == 0);

		// The second parameter, an Outgoing SSN Reset Request of Length 12, is
		// shorter than its fixed part.
		sctpItemChecks::RequireRefused<Chunk>(
		  { { "second parameter too short",
		      sctpItemChecks::ParserOf<ReConfigChunk>(),
		      { 0x82, 0x00, 0x00, 0x14, 0x00, 0x0F, 0x00, 0x08, 0x00, 0x00, 0x00, 0x01,
		        0x00, 0x0D, 0x00, 0x0C, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x02 } } });
	}

	SECTION("the association's road: built in place in a packet")
	{
		std::unique_ptr<Packet> packet{ Packet::Factory(sctpCommon::FactoryBuffer, 100) };

		auto* chunk     = packet->BuildChunkInPlace<ReConfigChunk>();
		auto* parameter = chunk->BuildParameterInPlace<OutgoingSsnResetRequestParameter>();

		// The numbers fill the fixed part; one stream id then brings the Length to 16 + 2 = 18.
		parameter->SetReconfigurationRequestSequenceNumber(1);
		parameter->SetSenderLastAssignedTsn(2);
		parameter->AddStreamId(7);
		parameter->Consolidate();

		auto* response = chunk->BuildParameterInPlace<ReconfigurationResponseParameter>();

		response->SetResult(ReconfigurationResponseParameter::Result::DENIED);
		response->Consolidate();

		// RE-CONFIG carries no error cause.
		REQUIRE_THROWS_AS(chunk->BuildErrorCauseInPlace<OutOfResourceErrorCause>(), SolvarienError);

		chunk->Consolidate();

		// 12 + 4 + 20 (Length field 18) + 12.
		REQUIRE(packet->GetLength() == 48);
		// The last parameter needs no padding here, so the Length equals the full chunk size, 48 -
		// 12 = 36.
		REQUIRE(chunk->GetLengthField() == 36);
		REQUIRE(sctpItemChecks::HasBytes(sctpCommon::FactoryBuffer + 12, { 0x82, 0x00, 0x00, 0x24 }));

		// The CRC covers the whole packet, so it comes after the last change to its bytes.
		packet->WriteCRC32cChecksum();

		std::unique_ptr<Packet> parsed{ Packet::Parse(sctpCommon::FactoryBuffer, packet->GetLength()) };

		REQUIRE(parsed);

		const auto* parsedChunk = parsed->GetFirstChunkOfType<ReConfigChunk>();

		REQUIRE(parsedChunk);
		REQUIRE(parsedChunk->GetParametersCount() == 2);
		REQUIRE(
		  parsedChunk->GetFirstParameterOfType<OutgoingSsnResetRequestParameter>()->GetStreamIds() ==
		  std::vector<uint16_t>{ 7 });
		REQUIRE(
		  parsedChunk->GetFirstParameterOfType<ReconfigurationResponseParameter>()->GetResult() ==
		  ReconfigurationResponseParameter::Result::DENIED);
	}
}
