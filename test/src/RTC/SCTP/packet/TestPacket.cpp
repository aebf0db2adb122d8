/*
 * Checks the SCTP packet class against hand-written byte arrays, both by reading bytes into
 * objects and by building objects that must give expected bytes. A packet and its chunks,
 * parameters and error causes work on a buffer supplied by the caller, so many checks compare
 * addresses and lengths as well as values. Building runs from the inside out: a child made in
 * place is consolidated before its parent, and the checksum is written last because it covers the
 * whole packet. Failure paths are followed by checks that the packet kept its former state. The
 * last scenario compares the full text of a dump.
 */
#include "RTC/SCTP/packet/Packet.hpp"
#include "RTC/SCTP/packet/chunks/AbortAssociationChunk.hpp"
#include "RTC/SCTP/packet/chunks/CookieAckChunk.hpp"
#include "RTC/SCTP/packet/chunks/HeartbeatAckChunk.hpp"
#include "RTC/SCTP/packet/chunks/HeartbeatRequestChunk.hpp"
#include "RTC/SCTP/packet/chunks/ShutdownCompleteChunk.hpp"
#include "RTC/SCTP/packet/chunks/UnknownChunk.hpp"
#include "RTC/SCTP/packet/errorCauses/UnknownErrorCause.hpp"
#include "RTC/SCTP/packet/parameters/UnknownParameter.hpp"
#include "RTC/SCTP/sctpCommon.hpp"
#include "Utils.hpp"
#include <catch2/catch_test_macros.hpp>
#include <cstring>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

using namespace RTC::SCTP;

namespace
{
	using Action = Chunk::ActionForUnknownChunkType;

	// Common header: ports 10000 and 15999, tag 0xFFFFFFF5, checksum 5 (not
	// the CRC-32C of the packet).
	constexpr uint8_t CommonHeaderBytes[]{ 0x27, 0x10, 0x3E, 0x7F, 0xFF, 0xFF, 0xFF, 0xF5, 0x00, 0x00, 0x00, 0x05 };

	// Lives in read-only memory: a checksum check that wrote into the parsed
	// bytes would crash here.
	const uint8_t ReadOnlyCookieAckPacket[]{
		// The checksum section builds this packet field by field and compares all 16 bytes, so a
		// changed port, tag or chunk here needs the same change there and a newly computed
		// checksum in bytes 8 to 11.
		0x13, 0x88, 0x13, 0x88, 0x12, 0x34, 0x56, 0x78, 0x67, 0x42, 0xA8, 0x04, 0x0B, 0x00, 0x00, 0x04
	};
} // namespace

SCENARIO("SCTP Packet", "[serializable][sctp][packet]")
{
	// Catch2 runs the scenario body again from the top for each section, so this refill happens
	// before every one of them. The sections write to the same shared buffers, and some expect
	// untouched bytes to still hold 0xAA.
	sctpCommon::ResetBuffers();

	SECTION("Parse() without chunks succeeds, and the packet moves and clones")
	{
		// Exactly the size of the common header, so the packet fills the buffer and nothing
		// follows it.
		uint8_t buffer[12];

		std::memcpy(buffer, CommonHeaderBytes, sizeof(buffer));

		std::unique_ptr<Packet> packet{ Packet::Parse(buffer, sizeof(buffer)) };

		// REQUIRE ends the section on a null result, so the code below can use the packet without
		// its own null check.
		REQUIRE(packet);

		// The expected buffer and its length reach the callback as arguments because they change
		// when the packet moves or is cloned, while the field values inside the callback must stay
		// the same.
		sctpCommon::RequireSerializeAndClone(
		  packet,
		  buffer,
		  sizeof(buffer),
		  [](Packet* packet, uint8_t* expectedBuffer, size_t bufferLength)
		  {
			  // The tag 0xFFFFFFF5 is 4294967285 in decimal, above the signed 32-bit range, so it
			  // would show a sign error. Parse() accepts the wrong checksum 5: validating it is a
			  // separate call.
			  CHECK_SCTP_PACKET(packet, expectedBuffer, bufferLength, 12, 10000, 15999, 4294967285, false, 5, 0);
			  REQUIRE(packet->GetFirstChunkOfType<UnknownChunk>() == nullptr);
		  });
	}

	SECTION("Parse() with chunks succeeds, and the packet moves and clones")
	{
		// clang-format off
		uint8_t buffer[] =
		{
			0x27, 0x10, 0x3E, 0x7F, 0xFF, 0xFF, 0xFF, 0xF5, 0x00, 0x00, 0x00, 0x05,
			// Unknown chunk 0xEE, flags 0b00001100, length 7, value AA BB CC + 1 padding.
			0xEE, 0x0C, 0x00, 0x07, 0xAA, 0xBB, 0xCC, 0x00,
			// HEARTBEAT ACK, length 10, one parameter of type 0x8005 and length 6.
			0x05, 0x00, 0x00, 0x0A, 0x80, 0x05, 0x00, 0x06, 0x11, 0x22, 0x00, 0x00,
			// ABORT, T flag, one error cause of code 14 (unknown) and length 4.
			0x06, 0x01, 0x00, 0x08, 0x00, 0x0E, 0x00, 0x04,
			// SHUTDOWN COMPLETE.
			0x0E, 0x00, 0x00, 0x04
		};
		// clang-format on

		std::unique_ptr<Packet> packet{ Packet::Parse(buffer, sizeof(buffer)) };

		// The padded sizes add up to the whole array: 12 for the header, then 8, 12, 8 and 4 for
		// the chunks, 44 in total.
		REQUIRE(packet);

		// Captured by reference so that it outlives a single callback run: one run stores the
		// first chunk's address and the run after Serialize() compares against it.
		const Chunk* serializedChunk{ nullptr };

		sctpCommon::RequireSerializeAndClone(
		  packet,
		  buffer,
		  sizeof(buffer),
		  [&serializedChunk](Packet* packet, uint8_t* expectedBuffer, size_t bufferLength)
		  {
			  CHECK_SCTP_PACKET(packet, expectedBuffer, bufferLength, 44, 10000, 15999, 4294967285, false, 5, 4);

			  // Indexing from ChunksBegin() relies on the packet holding four chunks, which is why
			  // the count is checked first.
			  auto* chunk1 = packet->ChunksBegin()[0];
			  auto* chunk2 = packet->ChunksBegin()[1];
			  auto* chunk3 = packet->ChunksBegin()[2];
			  auto* chunk4 = packet->ChunksBegin()[3];

			  REQUIRE(packet->GetChunkAt(3) == chunk4);

			  // Each parsed chunk lies at its offset, over exactly its padded
			  // length.
			  REQUIRE(chunk1->GetBuffer() == packet->GetBuffer() + 12);
			  // The fourth chunk starts after the header and three padded chunks: 12 + 8 + 12 + 8
			  // = 40. Using the unpadded Length of 7 or 10 for a step would land elsewhere.
			  REQUIRE(chunk4->GetBuffer() == packet->GetBuffer() + 40);

			  REQUIRE(packet->GetFirstChunkOfType<UnknownChunk>() == chunk1);
			  REQUIRE(packet->GetFirstChunkOfType<HeartbeatAckChunk>() == chunk2);
			  REQUIRE(packet->GetFirstChunkOfType<AbortAssociationChunk>() == chunk3);
			  REQUIRE(packet->GetFirstChunkOfType<ShutdownCompleteChunk>() == chunk4);
			  // The packet holds a HEARTBEAT ACK but no HEARTBEAT, so the lookup must tell the two
			  // classes apart and give null for the absent one.
			  REQUIRE(packet->GetFirstChunkOfType<HeartbeatRequestChunk>() == nullptr);

			  // The lookups and the objects are the same after Serialize().
			  if (bufferLength == sizeof(sctpCommon::SerializeBuffer))
			  {
				  // Serialize() moves the bytes but keeps the chunk objects, so pointers held by a
				  // caller remain usable. The size of SerializeBuffer is what identifies this
				  // stage.
				  REQUIRE(chunk1 == serializedChunk);
			  }
			  else
			  {
				  serializedChunk = chunk1;
			  }

			  // The Length of 7 is rounded up to 8 bytes. The action comes from the two highest
			  // bits of the type: 0xEE is 11101110 in binary, and 11 means skip and report.
			  CHECK_SCTP_CHUNK(
			    chunk1, nullptr, 8, 8, static_cast<Chunk::ChunkType>(0xEE), true, Action::SKIP_AND_REPORT, 0b00001100, false, 0, false, 0);

			  const auto* unknownChunk = static_cast<const UnknownChunk*>(chunk1);

			  // The Length of 7 includes the 4-byte chunk header, which leaves 3 bytes of value.
			  REQUIRE(unknownChunk->GetUnknownValueLength() == 3);
			  REQUIRE(unknownChunk->GetUnknownValue()[2] == 0xCC);
			  // The padding byte follows the value inside the chunk.
			  REQUIRE(unknownChunk->GetUnknownValue()[3] == 0x00);

			  // The Length of 10 is the 4-byte header plus the parameter's 6 bytes without its
			  // padding. The last two bytes of the chunk therefore pad the parameter and the chunk
			  // at once, giving 12.
			  CHECK_SCTP_CHUNK(
			    chunk2, nullptr, 12, 12, Chunk::ChunkType::HEARTBEAT_ACK, false, Action::STOP, 0, true, 1, false, 0);
			  // For parameters too the two highest type bits choose the action: 0x8005 starts with
			  // 10, which means skip without a report. Its Length of 6 is padded to 8.
			  CHECK_SCTP_PARAMETER(
			    chunk2->ParametersBegin()[0],
			    nullptr,
			    8,
			    8,
			    static_cast<Parameter::ParameterType>(0x8005),
			    true,
			    Parameter::ActionForUnknownParameterType::SKIP);
			  // The first parameter starts right after the 4-byte chunk header.
			  REQUIRE(chunk2->GetParameterAt(0)->GetBuffer() == chunk2->GetBuffer() + 4);

			  CHECK_SCTP_CHUNK(
			    chunk3, nullptr, 8, 8, Chunk::ChunkType::ABORT, false, Action::STOP, 0b00000001, false, 0, true, 1);
			  // The cast is valid because the lookup by class above already returned this same
			  // object as an AbortAssociationChunk.
			  REQUIRE(static_cast<const AbortAssociationChunk*>(chunk3)->GetT() == true);
			  // A cause of length 4 is a bare header with no value, the smallest one that can be
			  // parsed.
			  CHECK_SCTP_ERROR_CAUSE(
			    chunk3->ErrorCausesBegin()[0], nullptr, 4, 4, static_cast<ErrorCause::ErrorCauseCode>(14), true);

			  CHECK_SCTP_CHUNK(
			    chunk4, nullptr, 4, 4, Chunk::ChunkType::SHUTDOWN_COMPLETE, false, Action::STOP, 0, false, 0, false, 0);
		  });
	}

	SECTION("Parse() refuses malformed packets")
	{
		// The entries cover different limits. A Length of 2 is below the 4-byte chunk header, and
		// a Length of 5 exceeds the 4 bytes that remain. A Length of 0 matters most, since a loop
		// advancing by it would stay on the same chunk.
		const std::vector<std::vector<uint8_t>> malformed{
			// Not a multiple of 4.
			{ 0x27, 0x10, 0x3E, 0x7F, 0xFF, 0xFF, 0xFF, 0xF5, 0x00, 0x00, 0x00 },
			{ 0x27, 0x10, 0x3E, 0x7F, 0xFF, 0xFF, 0xFF, 0xF5, 0x00, 0x00, 0x00, 0x05, 0x0B, 0x00 },
			// Last chunk with a Length of 2.
			{ 0x27, 0x10, 0x3E, 0x7F, 0xFF, 0xFF, 0xFF, 0xF5, 0x00, 0x00, 0x00, 0x05, 0x0B, 0x00, 0x00, 0x02 },
			// Chunk announcing more bytes than the packet holds.
			{ 0x27, 0x10, 0x3E, 0x7F, 0xFF, 0xFF, 0xFF, 0xF5, 0x00, 0x00, 0x00, 0x05, 0xEE, 0x00, 0x00, 0x05 },
			// A good chunk, then one whose Length is 0.
			{ 0x27, 0x10, 0x3E, 0x7F, 0xFF, 0xFF, 0xFF, 0xF5, 0x00, 0x00, 0x00, 0x05,
			  0x0B, 0x00, 0x00, 0x04, 0x0B, 0x00, 0x00, 0x00 },
			// A chunk its class refuses (COOKIE ACK of length 8).
			{ 0x27, 0x10, 0x3E, 0x7F, 0xFF, 0xFF, 0xFF, 0xF5, 0x00, 0x00, 0x00, 0x05,
			  0x0B, 0x00, 0x00, 0x08, 0x00, 0x00, 0x00, 0x00 },
			// HEARTBEAT whose parameter runs past the chunk.
			{ 0x27, 0x10, 0x3E, 0x7F, 0xFF, 0xFF, 0xFF, 0xF5, 0x00, 0x00, 0x00, 0x05,
			  0x04, 0x00, 0x00, 0x08, 0x00, 0x01, 0x00, 0x08, 0x00, 0x00, 0x00, 0x00 },
		};

		for (const auto& bytes : malformed)
		{
			// The copy is exactly as long as the input, so AddressSanitizer can report a parser
			// that reads even one byte past the end.
			auto copy = sctpCommon::HeapCopy(bytes.data(), bytes.size());

			// Shows the size if the check fails. It narrows the entry down but does not always
			// identify it, as sizes 16 and 20 occur twice.
			CAPTURE(bytes.size());
			// Malformed input gives a null pointer, not an exception, so callers of Parse() have
			// to test the result.
			REQUIRE(Packet::Parse(copy.get(), bytes.size()) == nullptr);
		}
	}

	SECTION("Factory() and chunks built in place give the expected bytes")
	{
		// The 256 bytes are the capacity. The packet's length starts at the 12-byte header and
		// grows as chunks are consolidated.
		std::unique_ptr<Packet> packet{ Packet::Factory(sctpCommon::FactoryBuffer, 256) };

		// The header is zeroed and nothing else is written.
		REQUIRE(packet->GetLength() == 12);
		REQUIRE(packet->GetChecksum() == 0);
		// Byte 12 is the first one after the header and must still hold the fill value.
		REQUIRE(sctpCommon::FactoryBuffer[12] == 0xAA);

		packet->SetSourcePort(5000);
		packet->SetDestinationPort(5001);
		packet->SetVerificationTag(0xAABBCCDD);

		// The packet owns the returned chunk, so the pointer must not be deleted here. The chunk
		// counts towards the packet's length only after its own Consolidate().
		auto* heartbeat = packet->BuildChunkInPlace<HeartbeatRequestChunk>();

		REQUIRE(packet->NeedsConsolidation() == true);
		REQUIRE(packet->GetLength() == 12);

		auto* parameter = heartbeat->BuildParameterInPlace<sctpCommon::OpaqueParameter>();

		// The parameter needs a 4-byte header plus 5 bytes, so its Length is 9 and it takes 12
		// bytes with padding. The chunk then takes 4 + 12 = 16 bytes, while its Length field says
		// 4 + 9 = 13.
		parameter->SetValue(sctpCommon::DataBuffer, 5);
		parameter->Consolidate();

		REQUIRE(heartbeat->NeedsConsolidation() == false);
		// The parameter's padding is not counted in the chunk's Length.
		REQUIRE(heartbeat->GetLength() == 16);
		REQUIRE(heartbeat->GetLengthField() == 13);

		// Only now does the packet grow, from 12 to 28 bytes, which is where the next chunk
		// begins.
		heartbeat->Consolidate();

		auto* shutdownComplete = packet->BuildChunkInPlace<ShutdownCompleteChunk>();

		shutdownComplete->SetT(true);
		shutdownComplete->Consolidate();

		REQUIRE(packet->NeedsConsolidation() == false);
		REQUIRE(packet->GetChunksCount() == 2);
		// Consolidation lists the very object that was handed out, so the pointer from the build
		// call stays good.
		REQUIRE(packet->GetChunkAt(0) == heartbeat);
		// A chunk consolidated into the packet cannot grow any more.
		REQUIRE(heartbeat->GetBufferLength() == heartbeat->GetLength());

		// Comes after the last change, because any later write to the header or a chunk would make
		// the stored checksum stale.
		packet->WriteCRC32cChecksum();

		// clang-format off
		const uint8_t expected[] =
		{
			0x13, 0x88, 0x13, 0x89, 0xAA, 0xBB, 0xCC, 0xDD, 0x00, 0x00, 0x00, 0x00,
			0x04, 0x00, 0x00, 0x0D, 0x7F, 0x01, 0x00, 0x09, 0x00, 0x01, 0x02, 0x03, 0x04, 0x00, 0x00, 0x00,
			0x0E, 0x01, 0x00, 0x04
		};
		// clang-format on
		uint8_t expectedWithCrc[sizeof(expected)];

		// SCTP computes the CRC-32C with the checksum field set to zero. The sum is therefore
		// taken over the array with zeros in bytes 8 to 11, and only the copy receives the result.
		std::memcpy(expectedWithCrc, expected, sizeof(expected));
		Utils::Byte::Set4Bytes(expectedWithCrc, 8, Utils::Crypto::GetCRC32c(expected, sizeof(expected)));

		CHECK_SCTP_PACKET(
		  packet.get(),
		  sctpCommon::FactoryBuffer,
		  256,
		  32,
		  5000,
		  5001,
		  0xAABBCCDD,
		  true,
		  Utils::Crypto::GetCRC32c(expected, sizeof(expected)),
		  2);
		REQUIRE(helpers::areBuffersEqual(packet->GetBuffer(), 32, expectedWithCrc, 32));

		// The bytes parse back to the same chunks.
		std::unique_ptr<Packet> parsed{ Packet::Parse(expectedWithCrc, sizeof(expectedWithCrc)) };

		REQUIRE(parsed);
		// Parse() does not check the checksum itself, so this needs its own call.
		REQUIRE(parsed->ValidateCRC32cChecksum() == true);
		REQUIRE(parsed->GetChunksCount() == 2);
		REQUIRE(parsed->GetChunkAt(0)->GetParametersCount() == 1);
		// GetLength() includes padding: the parameter's Length field of 9 gives 12 here.
		REQUIRE(parsed->GetChunkAt(0)->GetParameterAt(0)->GetLength() == 12);
		REQUIRE(parsed->GetFirstChunkOfType<ShutdownCompleteChunk>()->GetT() == true);
	}

	SECTION("AddChunk() appends a copy; a chunk that does not fit changes nothing")
	{
		// Of the 24 bytes, 12 go to the header and 4 to the COOKIE ACK, which leaves 8. The loose
		// objects below are built from offsets 1000 and 2000, far from the bytes being checked.
		std::unique_ptr<Packet> packet{ Packet::Factory(sctpCommon::FactoryBuffer, 24) };
		std::unique_ptr<CookieAckChunk> cookieAck{ CookieAckChunk::Factory(sctpCommon::FactoryBuffer + 1000, 4) };

		packet->AddChunk(cookieAck.get());
		// Destroying the source before the checks shows that the packet holds its own chunk and no
		// pointer to this one.
		cookieAck.reset();

		REQUIRE(packet->GetLength() == 16);
		REQUIRE(packet->GetChunksCount() == 1);
		REQUIRE(packet->GetChunkAt(0)->GetBuffer() == sctpCommon::FactoryBuffer + 12);
		REQUIRE(packet->GetChunkAt(0)->GetType() == Chunk::ChunkType::COOKIE_ACK);

		// 12 bytes do not fit the 8 bytes left.
		std::unique_ptr<HeartbeatRequestChunk> heartbeat{ HeartbeatRequestChunk::Factory(
		  sctpCommon::FactoryBuffer + 1000, 100) };
		std::unique_ptr<sctpCommon::OpaqueParameter> parameter{ sctpCommon::OpaqueParameter::Factory(
		  sctpCommon::FactoryBuffer + 2000, 100) };

		// A 4-byte value makes the parameter 8 bytes and the chunk 4 + 8 = 12.
		parameter->SetValue(sctpCommon::DataBuffer, 4);
		heartbeat->AddParameter(parameter.get());

		REQUIRE_THROWS_AS(packet->AddChunk(heartbeat.get()), SolvarienTypeError);
		REQUIRE(packet->GetLength() == 16);
		REQUIRE(packet->GetChunksCount() == 1);
		// Byte 16 is the first free one. It still holds the fill value, so the size was checked
		// before anything was copied.
		REQUIRE(sctpCommon::FactoryBuffer[16] == 0xAA);
	}

	SECTION("building follows the consolidation order")
	{
		std::unique_ptr<Packet> packet{ Packet::Factory(sctpCommon::FactoryBuffer, 100) };
		auto* heartbeat = packet->BuildChunkInPlace<HeartbeatRequestChunk>();

		// Just one chunk may be open at a time. The packet's length is still 12 while the first is
		// open, so a second would start on the same bytes.
		REQUIRE_THROWS_AS(packet->BuildChunkInPlace<CookieAckChunk>(), SolvarienError);
		REQUIRE_THROWS_AS(packet->AddChunk(heartbeat), SolvarienError);
		// A chunk waiting to be consolidated could not follow a move.
		REQUIRE_THROWS_AS(packet->Serialize(sctpCommon::SerializeBuffer, 100), SolvarienError);
		// The refused move leaves the packet on its old buffer.
		REQUIRE(packet->GetBuffer() == sctpCommon::FactoryBuffer);

		// The chunk's own child is still open: the packet refuses the chunk,
		// stops waiting and stays without it.
		auto* parameter = heartbeat->BuildParameterInPlace<sctpCommon::OpaqueParameter>();

		// The same rule holds one level down: a chunk with an open parameter takes no second one.
		REQUIRE_THROWS_AS(heartbeat->BuildParameterInPlace<sctpCommon::OpaqueParameter>(), SolvarienError);
		REQUIRE_THROWS_AS(heartbeat->Consolidate(), SolvarienError);
		// Were the packet still waiting after the refusal, it could never accept another chunk.
		REQUIRE(packet->NeedsConsolidation() == false);
		REQUIRE(packet->GetChunksCount() == 0);
		REQUIRE(packet->GetLength() == 12);

		// The abandoned chunk can be consolidated no more; the packet still
		// owns it (AddressSanitizer reports a leak otherwise).
		parameter->Consolidate();
		REQUIRE_THROWS_AS(heartbeat->Consolidate(), SolvarienError);

		// The length is still 12, so this chunk starts where the abandoned one was. The old
		// heartbeat pointer must not be used for writing from here on.
		auto* cookieAck = packet->BuildChunkInPlace<CookieAckChunk>();

		cookieAck->Consolidate();

		REQUIRE(packet->GetChunksCount() == 1);
		// A second Consolidate() would list the chunk twice.
		REQUIRE_THROWS_AS(cookieAck->Consolidate(), SolvarienError);
		REQUIRE(packet->GetChunksCount() == 1);
		REQUIRE(packet->GetLength() == 16);

		// An object not built in place has nobody to tell.
		std::unique_ptr<CookieAckChunk> loose{ CookieAckChunk::Factory(sctpCommon::FactoryBuffer + 1000, 4) };

		REQUIRE_THROWS_AS(loose->Consolidate(), SolvarienError);
	}

	SECTION("BuildChunkInPlace() throws if the chunk's fixed part exceeds the free space")
	{
		// 15 bytes leave 3 after the header, one short of the 4 a bare chunk needs. Lack of space
		// raises the type error, whereas a wrong building order raises the general one.
		std::unique_ptr<Packet> packet{ Packet::Factory(sctpCommon::FactoryBuffer, 15) };

		REQUIRE_THROWS_AS(packet->BuildChunkInPlace<CookieAckChunk>(), SolvarienTypeError);
		// The failed build must not leave the packet waiting for a chunk that does not exist.
		REQUIRE(packet->NeedsConsolidation() == false);
		REQUIRE(packet->GetLength() == 12);
		REQUIRE_THROWS_AS(Packet::Factory(sctpCommon::FactoryBuffer, 11), SolvarienTypeError);
	}

	SECTION("the CRC-32C checksum")
	{
		// Known answer: COOKIE ACK from port 5000 to 5000 with tag 0x12345678.
		std::unique_ptr<Packet> packet{ Packet::Factory(sctpCommon::FactoryBuffer, 16) };

		packet->SetSourcePort(5000);
		packet->SetDestinationPort(5000);
		packet->SetVerificationTag(0x12345678);
		// A COOKIE ACK has nothing to fill in, so it can be consolidated at once without keeping
		// the pointer.
		packet->BuildChunkInPlace<CookieAckChunk>()->Consolidate();
		packet->WriteCRC32cChecksum();

		REQUIRE(helpers::areBuffersEqual(
		  packet->GetBuffer(), packet->GetLength(), ReadOnlyCookieAckPacket, sizeof(ReadOnlyCookieAckPacket)));

		// Validating reads the parsed bytes only (these are read-only).
		std::unique_ptr<Packet> parsed{ Packet::Parse(ReadOnlyCookieAckPacket, sizeof(ReadOnlyCookieAckPacket)) };

		REQUIRE(parsed->ValidateCRC32cChecksum() == true);

		// Any changed byte (the checksum's own included) fails the check.
		for (size_t i{ 0 }; i < packet->GetLength(); ++i)
		{
			CAPTURE(i);

			// A CRC detects any single flipped bit. For i from 8 to 11 the stored sum changes,
			// elsewhere the computed one does. The second XOR restores the byte, so each round
			// tests one change alone.
			packet->GetBuffer()[i] ^= 0x01;
			REQUIRE(packet->ValidateCRC32cChecksum() == false);
			packet->GetBuffer()[i] ^= 0x01;
		}

		// Confirms that the loop put every byte back, so the failures came from the flips and not
		// from lasting damage.
		REQUIRE(packet->ValidateCRC32cChecksum() == true);
	}

	SECTION("Serialize() and Clone() into an exact-size buffer keep the bytes")
	{
		// Source and target are heap blocks of exactly 16 bytes, so AddressSanitizer can catch an
		// overrun on either side. They are declared before the packets that use them and so are
		// freed after them.
		auto source = sctpCommon::HeapCopy(ReadOnlyCookieAckPacket, sizeof(ReadOnlyCookieAckPacket));
		std::unique_ptr<Packet> packet{ Packet::Parse(source.get(), sizeof(ReadOnlyCookieAckPacket)) };
		// The initial contents do not matter, since the comparison below requires all 16 bytes to
		// be overwritten.
		auto target = sctpCommon::HeapCopy(sctpCommon::ThrowBuffer, sizeof(ReadOnlyCookieAckPacket));
		std::unique_ptr<Packet> clone{ packet->Clone(target.get(), sizeof(ReadOnlyCookieAckPacket)) };

		REQUIRE(helpers::areBuffersEqual(
		  clone->GetBuffer(), clone->GetLength(), ReadOnlyCookieAckPacket, sizeof(ReadOnlyCookieAckPacket)));
		// The clone's chunks must refer to the target buffer, otherwise they would dangle once the
		// source is freed.
		REQUIRE(clone->GetChunkAt(0)->GetBuffer() == target.get() + 12);
		REQUIRE(clone->GetChunkAt(0) != packet->GetChunkAt(0));

		// Below the 12-byte header the clone fails with the length error.
		REQUIRE_THROWS_AS(packet->Clone(sctpCommon::ThrowBuffer, 11), SolvarienTypeError);
	}
}

SCENARIO("SCTP Packet Dump()", "[serializable][sctp][packet]")
{
	// A DATA chunk with a 1-byte payload and a HEARTBEAT ACK with one unknown
	// parameter of Length 5.
	// clang-format off
	const uint8_t bytes[] =
	{
		0x13, 0x88, 0x13, 0x89, 0x00, 0x00, 0x00, 0x07, 0x00, 0x00, 0x00, 0x09,
		0x00, 0x03, 0x00, 0x11, 0x00, 0x00, 0x00, 0x01, 0x00, 0x02, 0x00, 0x03, 0x00, 0x00, 0x00, 0x04, 0xAB, 0x00, 0x00, 0x00,
		0x05, 0x00, 0x00, 0x09, 0x80, 0x05, 0x00, 0x05, 0xCD, 0x00, 0x00, 0x00
	};
	// clang-format on

	std::unique_ptr<Packet> packet{ Packet::Parse(bytes, sizeof(bytes)) };

	// The sizes are 12 for the header, 17 padded to 20 for DATA and 9 padded to 12 for the
	// HEARTBEAT ACK, 44 in total.
	REQUIRE(packet);

	// Captures at the level of the file descriptor and starts only after the check above, so that
	// a report from Catch2 does not mix with the dump.
	helpers::OutputCapture capture(STDOUT_FILENO);

	packet->Dump();

	// Capturing ends before the comparison, so a failure report can reach the terminal again.
	const std::string output = capture.Stop();

	// The text must match to the character, with two more spaces of indentation per nesting level.
	// Type 32773 is 0x8005 in decimal, flags 00000011 give B and E, and the user data length is 17
	// minus the 16 bytes of DATA header.
	const std::string expected = "<SCTP::Packet>\n"
	                             "  length: 44 (buffer length: 44)\n"
	                             "  source port: 5000\n"
	                             "  destination port: 5001\n"
	                             "  verification tag: 7\n"
	                             "  checksum: 9\n"
	                             "  chunks count: 2\n"
	                             "  needs consolidation of chunks: no\n"
	                             "  <SCTP::DataChunk>\n"
	                             "    type: 0 (DATA) (unknown: no)\n"
	                             "    flags: 00000011\n"
	                             "    length field: 17 (padding: 3, buffer length: 20)\n"
	                             "    needs consolidation of parameters or error causes: no\n"
	                             "    flag I: 0\n"
	                             "    flag U: 0\n"
	                             "    flag B: 1\n"
	                             "    flag E: 1\n"
	                             "    tsn: 1\n"
	                             "    stream id: 2\n"
	                             "    stream sequence number: 3\n"
	                             "    payload protocol id (PPID): 4\n"
	                             "    user data length: 1 (has user data: yes)\n"
	                             "  </SCTP::DataChunk>\n"
	                             "  <SCTP::HeartbeatAckChunk>\n"
	                             "    type: 5 (HEARTBEAT-ACK) (unknown: no)\n"
	                             "    flags: 00000000\n"
	                             "    length field: 9 (padding: 3, buffer length: 12)\n"
	                             "    needs consolidation of parameters or error causes: no\n"
	                             "    parameters count: 1\n"
	                             "    <SCTP::UnknownParameter>\n"
	                             "      type: 32773 (UNKNOWN) (unknown: yes)\n"
	                             "      length field: 5 (padding: 3, buffer length: 8)\n"
	                             "    </SCTP::UnknownParameter>\n"
	                             "  </SCTP::HeartbeatAckChunk>\n"
	                             "</SCTP::Packet>\n";

	REQUIRE(output == expected);
}
