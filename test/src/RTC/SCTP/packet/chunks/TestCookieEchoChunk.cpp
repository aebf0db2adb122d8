/*
 * Checks how a COOKIE ECHO chunk reads, carries and writes its cookie. One path parses wire bytes
 * and runs the same checks as the chunk is serialized and cloned; the other builds chunks in the
 * shared factory buffer and sets cookies up to the size limits. Refused calls are followed by
 * checks that the earlier bytes still stand.
 */
#include "RTC/SCTP/packet/chunks/CookieEchoChunk.hpp"
#include "RTC/SCTP/sctpCommon.hpp"
#include <catch2/catch_test_macros.hpp>
#include <memory>
#include <vector>

using namespace RTC::SCTP;

SCENARIO("SCTP Cookie Echo Chunk (10)", "[serializable][sctp][chunk]")
{
	sctpCommon::ResetBuffers();

	SECTION("CookieEchoChunk::Parse() keeps the cookie opaque, and the chunk moves and clones")
	{
		// Length 10 is the 4-byte header plus 6 cookie bytes. The two padding bytes are outside
		// Length but count in GetLength(), which gives 12.
		uint8_t buffer[]{ 0x0A, 0x00, 0x00, 0x0A, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x00, 0x00 };
		std::unique_ptr<CookieEchoChunk> chunk{ CookieEchoChunk::Parse(buffer, sizeof(buffer)) };

		REQUIRE(chunk);

		sctpCommon::RequireSerializeAndClone(
		  chunk,
		  buffer,
		  sizeof(buffer),
		  [](CookieEchoChunk* chunk, uint8_t* expectedBuffer, size_t bufferLength)
		  {
			  CHECK_SCTP_CHUNK(
			    chunk,
			    expectedBuffer,
			    bufferLength,
			    12,
			    Chunk::ChunkType::COOKIE_ECHO,
			    false,
			    Chunk::ActionForUnknownChunkType::STOP,
			    0,
			    false,
			    0,
			    false,
			    0);
			  REQUIRE(chunk->HasCookie() == true);
			  REQUIRE(chunk->GetCookieLength() == 6);
			  REQUIRE(chunk->GetCookie()[5] == 0x06);
		  });

		// With Length 4 there is no cookie, and the getter gives nullptr, not a pointer to the end
		// of the header.
		const uint8_t bare[]{ 0x0A, 0x00, 0x00, 0x04 };

		chunk.reset(CookieEchoChunk::Parse(bare, sizeof(bare)));

		REQUIRE(chunk->HasCookie() == false);
		REQUIRE(chunk->GetCookieLength() == 0);
		REQUIRE(chunk->GetCookie() == nullptr);
	}

	SECTION("CookieEchoChunk::SetCookie() and the cookie length limit")
	{
		std::unique_ptr<CookieEchoChunk> chunk{ CookieEchoChunk::Factory(
		  sctpCommon::FactoryBuffer, sizeof(sctpCommon::FactoryBuffer)) };

		chunk->SetCookie(sctpCommon::DataBuffer, 5);

		const uint8_t expected[]{ 0x0A, 0x00, 0x00, 0x09, 0x00, 0x01, 0x02, 0x03, 0x04, 0x00, 0x00, 0x00 };

		REQUIRE(chunk->GetLength() == 12);
		REQUIRE(helpers::areBuffersEqual(chunk->GetBuffer(), chunk->GetLength(), expected, sizeof(expected)) == true);

		// 4 + 65532 passes 65535: refused, nothing changes.
		REQUIRE_THROWS_AS(chunk->SetCookie(sctpCommon::DataBuffer, 65532), SolvarienTypeError);
		REQUIRE_THROWS_AS(chunk->SetCookie(nullptr, 1), SolvarienTypeError);
		REQUIRE(helpers::areBuffersEqual(chunk->GetBuffer(), chunk->GetLength(), expected, sizeof(expected)) == true);

		// 4 + 65531 = 65535 is the largest Length; padding takes GetLength() to 65536, which 16
		// bits can't hold.
		chunk->SetCookie(sctpCommon::DataBuffer, 65531);

		REQUIRE(chunk->GetLengthField() == 65535);
		REQUIRE(chunk->GetLength() == 65536);

		// Past the buffer of a small chunk.
		std::unique_ptr<CookieEchoChunk> small{ CookieEchoChunk::Factory(sctpCommon::FactoryBuffer + 66000, 10) };

		// 4 + 7 = 11 passes the 10-byte buffer. Offset 66000 keeps this chunk clear of the 65536
		// bytes written above.
		REQUIRE_THROWS_AS(small->SetCookie(sctpCommon::DataBuffer, 7), SolvarienTypeError);
		REQUIRE(small->GetLength() == 4);
		REQUIRE(small->GetLengthField() == 4);
	}
}
