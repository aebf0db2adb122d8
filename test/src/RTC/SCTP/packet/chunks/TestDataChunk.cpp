/*
 * Checks the two chunks that carry user data, DATA and I-DATA, from wire bytes to field getters
 * and back. Parsed chunks go through serialize and clone with the same checks, while built chunks
 * start in the shared factory buffer, which is reset before the sections of both scenarios. A
 * UserData record is the bridge: SetUserData() spreads it over the chunk and MakeUserData()
 * collects it again, losing the fields the chunk kind has no room for. In I-DATA the B flag
 * decides whether one 4-byte field is the PPID or the FSN, so flag and field must be handled
 * together. A last template test feeds both kinds malformed input.
 */
#include "RTC/SCTP/packet/Packet.hpp"
#include "RTC/SCTP/packet/UserData.hpp"
#include "RTC/SCTP/packet/chunks/DataChunk.hpp"
#include "RTC/SCTP/packet/chunks/IDataChunk.hpp"
#include "RTC/SCTP/sctpCommon.hpp"
#include <catch2/catch_template_test_macros.hpp>
#include <catch2/catch_test_macros.hpp>
#include <cstring>
#include <memory>
#include <vector>

using namespace RTC::SCTP;

namespace
{
	using Action = Chunk::ActionForUnknownChunkType;

	// Fills the payload with a rising count from first, so a shifted or cut copy shows up in a
	// comparison. The cast wraps the count after 255.
	std::vector<uint8_t> Payload(size_t length, uint8_t first = 0)
	{
		std::vector<uint8_t> payload(length);

		for (size_t i{ 0 }; i < length; ++i)
		{
			payload[i] = static_cast<uint8_t>(first + i);
		}

		return payload;
	}
} // namespace

SCENARIO("SCTP Payload Data Chunk (0)", "[serializable][sctp][chunk]")
{
	sctpCommon::ResetBuffers();

	SECTION("DataChunk::Parse() succeeds, and the chunk moves and clones")
	{
		// clang-format off
		uint8_t buffer[] =
		{
			0x00, 0b00001011, 0x00, 0x13, // flags I, B, E; Length 19
			0x11, 0x22, 0x33, 0x44,       // TSN
			0xFF, 0x00, 0x66, 0x77,       // stream id, SSN
			0x12, 0x34, 0x12, 0x34,       // PPID
			0xAB, 0xCD, 0xEF, 0x00        // payload + 1 padding byte
		};
		// clang-format on

		std::unique_ptr<DataChunk> chunk{ DataChunk::Parse(buffer, sizeof(buffer)) };

		REQUIRE(chunk);

		sctpCommon::RequireSerializeAndClone(
		  chunk,
		  buffer,
		  sizeof(buffer),
		  [](DataChunk* chunk, uint8_t* expectedBuffer, size_t bufferLength)
		  {
			  // 16 fixed bytes plus 3 of payload make Length 19, padded to 20. STOP follows from
			  // the two high bits of chunk type 0 being clear.
			  CHECK_SCTP_CHUNK(
			    chunk, expectedBuffer, bufferLength, 20, Chunk::ChunkType::DATA, false, Action::STOP, 0b00001011, false, 0, false, 0);
			  REQUIRE(chunk->GetI() == true);
			  REQUIRE(chunk->GetU() == false);
			  REQUIRE(chunk->GetB() == true);
			  REQUIRE(chunk->GetE() == true);
			  REQUIRE(chunk->GetTsn() == 0x11223344);
			  REQUIRE(chunk->GetStreamId() == 0xFF00);
			  REQUIRE(chunk->GetStreamSequenceNumber() == 0x6677);
			  REQUIRE(chunk->GetPayloadProtocolId() == 0x12341234);
			  // DATA has no MID or FSN on the wire, so these getters give 0 instead of reading
			  // other bytes.
			  REQUIRE(chunk->GetMessageId() == 0);
			  REQUIRE(chunk->GetFragmentSequenceNumber() == 0);
			  REQUIRE(chunk->GetUserDataPayloadLength() == 3);
			  REQUIRE(chunk->GetUserDataPayload()[2] == 0xEF);
			  // Index 3 is the padding byte, one past the reported payload length of 3. The record
			  // built below must leave it out.
			  REQUIRE(chunk->GetUserDataPayload()[3] == 0x00);

			  const auto userData = chunk->MakeUserData();

			  REQUIRE(userData.GetStreamId() == 0xFF00);
			  REQUIRE(userData.GetStreamSequenceNumber() == 0x6677);
			  REQUIRE(userData.GetMessageId() == 0);
			  REQUIRE(userData.GetFragmentSequenceNumber() == 0);
			  REQUIRE(userData.GetPayloadProtocolId() == 0x12341234);
			  REQUIRE(userData.GetPayload() == std::vector<uint8_t>{ 0xAB, 0xCD, 0xEF });
			  REQUIRE(userData.IsBeginning() == true);
			  REQUIRE(userData.IsEnd() == true);
			  REQUIRE(userData.IsUnordered() == false);
		  });
	}

	SECTION("DataChunk::Factory() and the setters write the expected bytes")
	{
		// 15 is one byte less than the fixed part of 16. The first byte still being 0xAA shows
		// that the refusal came before any write.
		REQUIRE_THROWS_AS(DataChunk::Factory(sctpCommon::FactoryBuffer, 15), SolvarienTypeError);
		REQUIRE(sctpCommon::FactoryBuffer[0] == 0xAA);

		std::unique_ptr<DataChunk> chunk{ DataChunk::Factory(sctpCommon::FactoryBuffer, 1000) };

		CHECK_SCTP_CHUNK(
		  chunk.get(), sctpCommon::FactoryBuffer, 1000, 16, Chunk::ChunkType::DATA, false, Action::STOP, 0, false, 0, false, 0);
		// A chunk with no payload gives nullptr here, yet still makes a record, with an empty
		// payload.
		REQUIRE(chunk->HasUserDataPayload() == false);
		REQUIRE(chunk->GetUserDataPayload() == nullptr);
		REQUIRE(chunk->MakeUserData().GetPayloadLength() == 0);
		// Nothing behind the fixed part is written.
		REQUIRE(sctpCommon::FactoryBuffer[16] == 0xAA);

		chunk->SetI(true);
		chunk->SetU(true);
		chunk->SetE(true);
		chunk->SetU(false);
		chunk->SetTsn(1234);
		chunk->SetStreamId(5);
		chunk->SetStreamSequenceNumber(6);
		chunk->SetPayloadProtocolId(51);
		chunk->SetUserDataPayload(sctpCommon::DataBuffer, 5);

		// Length is 16 + 5 = 21 (0x15), and three zero bytes pad the chunk to 24. TSN 1234 is
		// 0x04D2 and PPID 51 is 0x33, both in network byte order.
		const uint8_t expected[]{ 0x00, 0x09, 0x00, 0x15, 0x00, 0x00, 0x04, 0xD2, 0x00, 0x05, 0x00, 0x06,
			                        0x00, 0x00, 0x00, 0x33, 0x00, 0x01, 0x02, 0x03, 0x04, 0x00, 0x00, 0x00 };

		CHECK_SCTP_CHUNK(
		  chunk.get(), sctpCommon::FactoryBuffer, 1000, 24, Chunk::ChunkType::DATA, false, Action::STOP, 0b00001001, false, 0, false, 0);
		REQUIRE(helpers::areBuffersEqual(chunk->GetBuffer(), chunk->GetLength(), expected, sizeof(expected)) == true);

		// Shrinking the payload zeroes the new padding.
		chunk->SetUserDataPayload(sctpCommon::DataBuffer + 10, 1);

		// 16 + 1 = 17, padded to 20. Offsets 17 to 19 held 1, 2 and 3 from the 5-byte payload, so
		// zeros there prove that the old bytes were cleared.
		REQUIRE(chunk->GetLengthField() == 17);
		REQUIRE(chunk->GetLength() == 20);
		REQUIRE(sctpCommon::FactoryBuffer[17] == 0x00);
		REQUIRE(sctpCommon::FactoryBuffer[19] == 0x00);
	}

	SECTION("DataChunk::SetUserDataPayload() refuses what does not fit and changes nothing")
	{
		std::unique_ptr<DataChunk> chunk{ DataChunk::Factory(sctpCommon::FactoryBuffer, sizeof(sctpCommon::FactoryBuffer)) };

		chunk->SetUserDataPayload(sctpCommon::DataBuffer, 3);

		// 16 + 65520 = 65536 does not fit the Length field.
		REQUIRE_THROWS_AS(chunk->SetUserDataPayload(sctpCommon::DataBuffer, 65520), SolvarienTypeError);
		REQUIRE(chunk->GetLengthField() == 19);
		REQUIRE(chunk->GetLength() == 20);
		REQUIRE_THROWS_AS(chunk->SetUserDataPayload(nullptr, 1), SolvarienTypeError);

		// 16 + 65519 = 65535 is the largest payload that Length can describe. The padded size of
		// 65536 no longer fits 16 bits, so it must be kept in a wider type.
		chunk->SetUserDataPayload(sctpCommon::DataBuffer, 65519);

		REQUIRE(chunk->GetLengthField() == 65535);
		REQUIRE(chunk->GetLength() == 65536);

		// A payload over 65535 bytes is refused, not cut to its low 16 bits
		// (65536 + 4 would otherwise be written as a 4-byte payload).
		std::unique_ptr<DataChunk> small{ DataChunk::Factory(sctpCommon::FactoryBuffer, 100) };

		REQUIRE_THROWS_AS(
		  small->SetUserData(UserData(1, 2, 0, 0, 3, Payload(65536 + 4), true, true, false)), SolvarienTypeError);
		// The chunk still has its bare 16 bytes, so the refused record left no payload behind.
		REQUIRE(small->GetLengthField() == 16);
		REQUIRE(small->GetLength() == 16);

		// A parsed chunk cannot grow: its buffer length is its length.
		const uint8_t bytes[]{ 0x00, 0x03, 0x00, 0x10, 0, 0, 0, 1, 0, 1, 0, 1, 0, 0, 0, 1 };
		auto copy = sctpCommon::HeapCopy(bytes, sizeof(bytes));
		std::unique_ptr<DataChunk> parsed{ DataChunk::Parse(copy.get(), sizeof(bytes)) };

		REQUIRE_THROWS_AS(parsed->SetUserDataPayload(sctpCommon::DataBuffer, 1), SolvarienTypeError);
		REQUIRE(parsed->GetLength() == 16);
	}

	SECTION("DataChunk::SetUserData() writes the record, MakeUserData() reads it back")
	{
		std::unique_ptr<DataChunk> chunk{ DataChunk::Factory(sctpCommon::FactoryBuffer, 100) };

		chunk->SetI(true);
		chunk->SetTsn(99);
		// The arguments are stream id, SSN, MID, FSN, PPID, payload, then the beginning, end and
		// unordered flags. MID 1000 and FSN 2000 are given only to show that DATA drops them.
		chunk->SetUserData(UserData(7, 8, 1000, 2000, 9, Payload(6, 0x10), false, true, true));

		REQUIRE(chunk->GetI() == true);
		REQUIRE(chunk->GetU() == true);
		REQUIRE(chunk->GetB() == false);
		REQUIRE(chunk->GetE() == true);
		REQUIRE(chunk->GetTsn() == 99);
		// 16 + 6 = 22, padded to 24.
		REQUIRE(chunk->GetLengthField() == 22);
		REQUIRE(chunk->GetLength() == 24);

		auto userData = chunk->MakeUserData();

		REQUIRE(userData.GetStreamId() == 7);
		REQUIRE(userData.GetStreamSequenceNumber() == 8);
		// DATA carries neither MID nor FSN.
		REQUIRE(userData.GetMessageId() == 0);
		REQUIRE(userData.GetFragmentSequenceNumber() == 0);
		REQUIRE(userData.GetPayloadProtocolId() == 9);
		REQUIRE(userData.IsBeginning() == false);
		REQUIRE(userData.IsEnd() == true);
		REQUIRE(userData.IsUnordered() == true);
		// The record is moved from here, so this check has to come after the other reads of
		// userData.
		REQUIRE(std::move(userData).ReleasePayload() == Payload(6, 0x10));
	}
}

SCENARIO("SCTP I-DATA Chunk (64)", "[serializable][sctp][chunk]")
{
	sctpCommon::ResetBuffers();

	// Both rows hold the same four bytes at offset 16. With B set (first row) they are the PPID
	// and the FSN reads 0; with B clear (second row, U and E set) they are the FSN and the PPID
	// reads 0.
	SECTION("IDataChunk::Parse() reads the PPID or the FSN at offset 16 after the B flag")
	{
		struct Row
		{
			uint8_t flags;
			uint32_t ppid;
			uint32_t fsn;
		};

		for (const auto& row : { Row{ 0b00000010, 0x01020304, 0 }, Row{ 0b00000101, 0, 0x01020304 } })
		{
			// clang-format off
			uint8_t buffer[] =
			{
				0x40, row.flags, 0x00, 0x16, // Length 22
				0x00, 0x00, 0x00, 0x2A,      // TSN
				0x00, 0x05, 0xFF, 0xFF,      // stream id, reserved (ignored)
				0x00, 0x00, 0x01, 0x00,      // MID
				0x01, 0x02, 0x03, 0x04,      // PPID or FSN
				0xAB, 0xCD, 0x00, 0x00       // payload + padding
			};
			// clang-format on

			std::unique_ptr<IDataChunk> chunk{ IDataChunk::Parse(buffer, sizeof(buffer)) };

			CAPTURE(row.flags);
			sctpCommon::RequireSerializeAndClone(
			  chunk,
			  buffer,
			  sizeof(buffer),
			  [&row](IDataChunk* chunk, uint8_t* expectedBuffer, size_t bufferLength)
			  {
				  // 20 fixed bytes plus 2 of payload make Length 22, padded to 24. Type 0x40 has
				  // high bits 01, which means stop and report for a receiver that does not know
				  // it.
				  CHECK_SCTP_CHUNK(
				    chunk, expectedBuffer, bufferLength, 24, Chunk::ChunkType::I_DATA, false, Action::STOP_AND_REPORT, row.flags, false, 0, false, 0);
				  REQUIRE(chunk->GetTsn() == 42);
				  REQUIRE(chunk->GetStreamId() == 5);
				  // I-DATA has no SSN. Offset 10, where DATA keeps it, holds reserved 0xFFFF here,
				  // and that must not leak out as a sequence number.
				  REQUIRE(chunk->GetStreamSequenceNumber() == 0);
				  REQUIRE(chunk->GetMessageId() == 256);
				  REQUIRE(chunk->GetPayloadProtocolId() == row.ppid);
				  REQUIRE(chunk->GetFragmentSequenceNumber() == row.fsn);
				  REQUIRE(chunk->GetUserDataPayloadLength() == 2);

				  const auto userData = chunk->MakeUserData();

				  REQUIRE(userData.GetStreamSequenceNumber() == 0);
				  REQUIRE(userData.GetMessageId() == 256);
				  REQUIRE(userData.GetPayloadProtocolId() == row.ppid);
				  REQUIRE(userData.GetFragmentSequenceNumber() == row.fsn);
				  REQUIRE(userData.GetPayload() == std::vector<uint8_t>{ 0xAB, 0xCD });
			  });
		}
	}

	SECTION("IDataChunk::Factory() and the setters follow the B flag")
	{
		std::unique_ptr<IDataChunk> chunk{ IDataChunk::Factory(sctpCommon::FactoryBuffer, 100) };

		CHECK_SCTP_CHUNK(
		  chunk.get(), nullptr, 100, 20, Chunk::ChunkType::I_DATA, false, Action::STOP_AND_REPORT, 0, false, 0, false, 0);

		// Factory() must clear the fixed part behind the chunk header, as the buffer it is given
		// holds old bytes.
		for (size_t i{ 4 }; i < 20; ++i)
		{
			REQUIRE(sctpCommon::FactoryBuffer[i] == 0x00);
		}

		// B is clear in a new chunk, so offset 16 belongs to the FSN. Setting the PPID throws and
		// leaves the field at 0, otherwise the number would later be read as an FSN.
		REQUIRE_THROWS_AS(chunk->SetPayloadProtocolId(1), SolvarienError);
		REQUIRE(Utils::Byte::Get4Bytes(sctpCommon::FactoryBuffer, 16) == 0);

		chunk->SetFragmentSequenceNumber(77);
		// Changing B does not touch the field, only how it is read: the 77 written as FSN now
		// comes back as PPID. Code that uses the setters must therefore set B first and the number
		// after it.
		chunk->SetB(true);

		REQUIRE(chunk->GetFragmentSequenceNumber() == 0);
		REQUIRE(chunk->GetPayloadProtocolId() == 77);
		REQUIRE_THROWS_AS(chunk->SetFragmentSequenceNumber(1), SolvarienError);
		REQUIRE(chunk->GetPayloadProtocolId() == 77);

		// Dirties one of the two reserved bytes by hand, so that the zero below can only come from
		// SetReserved().
		sctpCommon::FactoryBuffer[10] = 0xFF;
		chunk->SetReserved();

		REQUIRE(Utils::Byte::Get2Bytes(sctpCommon::FactoryBuffer, 10) == 0);
	}

	SECTION("IDataChunk::SetUserData() writes the FSN or the PPID, never the SSN")
	{
		std::unique_ptr<IDataChunk> chunk{ IDataChunk::Factory(sctpCommon::FactoryBuffer, 100) };

		// B starts as the opposite of the record's flag. SetUserData() must take B from the
		// record, or 6 would not land as the FSN.
		chunk->SetB(true);
		chunk->SetUserData(UserData(3, 4, 5, 6, 7, Payload(1), false, false, true));

		REQUIRE(chunk->GetB() == false);
		REQUIRE(chunk->GetU() == true);
		REQUIRE(chunk->GetFragmentSequenceNumber() == 6);
		// The record's SSN 4 must not end up in the reserved field at offset 10.
		REQUIRE(Utils::Byte::Get2Bytes(sctpCommon::FactoryBuffer, 10) == 0);
		REQUIRE(chunk->GetLength() == 24);

		// The same numbers with B set now store PPID 7 in place of FSN 6. Length is 20 + 8 = 28,
		// which needs no padding.
		chunk->SetUserData(UserData(3, 4, 5, 6, 7, Payload(8), true, true, false));

		REQUIRE(chunk->GetB() == true);
		REQUIRE(chunk->GetE() == true);
		REQUIRE(chunk->GetPayloadProtocolId() == 7);
		REQUIRE(chunk->GetLengthField() == 28);

		const auto userData = chunk->MakeUserData();

		REQUIRE(userData.GetMessageId() == 5);
		// With B set the FSN has no place on the wire, so the record read back has 0, not the 6
		// that went in.
		REQUIRE(userData.GetFragmentSequenceNumber() == 0);
		REQUIRE(userData.GetPayloadProtocolId() == 7);
		REQUIRE(userData.GetPayloadLength() == 8);
	}
}

// Runs the same refusals over both kinds, with sizes taken from HeaderLength: 16 for DATA, 20 for
// I-DATA. Lengths are tried below the fixed part and past the buffer.
TEMPLATE_TEST_CASE("SCTP data chunks refuse malformed input", "[serializable][sctp][chunk]", DataChunk, IDataChunk)
{
	const uint8_t type = static_cast<uint8_t>(TestType::Type);
	const auto header  = static_cast<uint8_t>(TestType::HeaderLength);

	// Rows: the bytes, whether they parse. The buffers are exact-size heap
	// copies, so any read past them is reported.
	const std::vector<std::pair<std::vector<uint8_t>, bool>> rows{
		{ { type, 0x00, 0x00 }, false },
		{ { type, 0x00, 0x00, 0x04 }, false },
		{ { type, 0x00, 0x00, static_cast<uint8_t>(header - 1), 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0 }, false },
		// Length one past the buffer (its padding missing).
		{ std::vector<uint8_t>(header, 0x00), true },
		// Another chunk type.
		{ std::vector<uint8_t>(header, 0x00), false },
	};

	for (size_t i{ 0 }; i < rows.size(); ++i)
	{
		auto bytes = rows[i].first;

		// Rows 3 and 4 start as zeros, and their type and Length are filled in here. For DATA, row
		// 3 claims 17 bytes in a buffer of 16.
		if (i == 3)
		{
			bytes[0] = type;
			Utils::Byte::Set2Bytes(bytes.data(), 2, static_cast<uint16_t>(header + 1));
		}
		else if (i == 4)
		{
			// Length is right for the buffer in this row, so the type is the only ground for
			// refusal.
			bytes[0] = 0x03;
			Utils::Byte::Set2Bytes(bytes.data(), 2, header);
		}

		auto copy = sctpCommon::HeapCopy(bytes.data(), bytes.size());
		std::unique_ptr<TestType> chunk{ TestType::Parse(copy.get(), bytes.size()) };

		CAPTURE(i);
		REQUIRE(chunk == nullptr);
	}

	// The smallest well-formed chunk parses.
	std::vector<uint8_t> bytes(header, 0x00);

	// Length equals the fixed part, so the refusals above are not caused by the zero fields. No
	// payload is needed for a chunk to parse.
	bytes[0] = type;
	Utils::Byte::Set2Bytes(bytes.data(), 2, header);

	auto copy = sctpCommon::HeapCopy(bytes.data(), bytes.size());
	std::unique_ptr<TestType> chunk{ TestType::Parse(copy.get(), bytes.size()) };

	REQUIRE(chunk);
	REQUIRE(chunk->HasUserDataPayload() == false);
}
