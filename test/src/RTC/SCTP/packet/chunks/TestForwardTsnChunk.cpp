/*
 * Checks FORWARD TSN and I-FORWARD-TSN with one template test. Their wire entries differ in size
 * and content, so a traits struct per chunk type supplies the wire bytes, the records expected
 * from them and the bad lengths. The test parses entries and reads them through the common base
 * class, refuses broken lengths, then adds an entry to a built chunk and compares both the bytes
 * and the record read back.
 */
#include "RTC/SCTP/packet/chunks/AnyForwardTsnChunk.hpp"
#include "RTC/SCTP/sctpCommon.hpp"
#include <catch2/catch_template_test_macros.hpp>
#include <catch2/catch_test_macros.hpp>
#include <catch2/catch_tostring.hpp>
#include <memory>
#include <string>
#include <vector>

using namespace RTC::SCTP;

using SkippedStream  = AnyForwardTsnChunk::SkippedStream;
using SkippedStreams = std::vector<SkippedStream>;

namespace Catch
{
	// Catch2 picks up this specialization to print the streams when a comparison of them fails.
	template<>
	struct StringMaker<SkippedStream>
	{
		static std::string convert(const SkippedStream& s)
		{
			return "{stream " + std::to_string(s.streamId) + ", ssn " + std::to_string(s.ssn) + ", mid " +
			       std::to_string(s.mid) + ", unordered " + (s.unordered ? "yes" : "no") + "}";
		}
	};
} // namespace Catch

namespace
{
	// What differs between FORWARD TSN and I-FORWARD-TSN.
	template<typename T>
	struct Entries;

	// Entries of 4 bytes: a 16-bit stream id followed by a 16-bit SSN.
	template<>
	struct Entries<ForwardTsnChunk>
	{
		static constexpr size_t Length{ 4 };
		// Wire entries (stream 1, SSN 2) and (stream 0xFFFF, SSN 0x8000).
		static std::vector<uint8_t> Wire()
		{
			return { 0x00, 0x01, 0x00, 0x02, 0xFF, 0xFF, 0x80, 0x00 };
		}
		static SkippedStreams Read()
		{
			return { { 1, 2 }, { 0xFFFF, 0x8000 } };
		}
		// The record's MID and U are not carried.
		static SkippedStream Added()
		{
			return { 1, 44 };
		}
		// MID and U are set on purpose. Added() lacks them, so the read-back check fails if either
		// is carried over.
		static SkippedStream ToAdd()
		{
			SkippedStream entry{ 1, 44 };

			entry.mid       = 9;
			entry.unordered = true;

			return entry;
		}
		static std::vector<uint8_t> AddedWire()
		{
			return { 0x00, 0x01, 0x00, 0x2C };
		}
		// 6 is less than the fixed 8 bytes, and 14 = 8 + 6 leaves half an entry after the first.
		static std::vector<uint16_t> BadLengths()
		{
			return { 6, 14 };
		}
	};

	// Entries of 8 bytes: stream id, a 16-bit field with U in its lowest bit, and a 32-bit MID.
	template<>
	struct Entries<IForwardTsnChunk>
	{
		static constexpr size_t Length{ 8 };
		// Entries (stream 1, U set, MID 2) with reserved bits set, and (stream
		// 3, ordered, MID 0xFFFFFFFF).
		static std::vector<uint8_t> Wire()
		{
			return { 0x00, 0x01, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x02, 0x00, 0x03, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF };
		}
		// The first entry has 0xFFFF around its U bit, and only U may show in the record.
		static SkippedStreams Read()
		{
			return { { true, 1, 2 }, { false, 3, 0xFFFFFFFF } };
		}
		// The record's SSN is not carried.
		static SkippedStream Added()
		{
			return { true, 2, 42 };
		}
		static SkippedStream ToAdd()
		{
			SkippedStream entry{ true, 2, 42 };

			entry.ssn = 7;

			return entry;
		}
		static std::vector<uint8_t> AddedWire()
		{
			return { 0x00, 0x02, 0x00, 0x01, 0x00, 0x00, 0x00, 0x2A };
		}
		// 12 is a multiple of 4 but leaves half an entry.
		static std::vector<uint16_t> BadLengths()
		{
			// 20 = 8 + 12 holds one whole entry and a half.
			return { 6, 12, 20 };
		}
	};
} // namespace

TEMPLATE_TEST_CASE("SCTP Forward TSN chunks (192, 194)", "[serializable][sctp][chunk]", ForwardTsnChunk, IForwardTsnChunk)
{
	using E = Entries<TestType>;

	sctpCommon::ResetBuffers();

	const auto type = static_cast<uint8_t>(TestType::Type);

	SECTION("Parse() reads the entries, and the chunk moves and clones")
	{
		std::vector<uint8_t> bytes{ type, 0x00, 0x00, 0x00, 0x11, 0x22, 0x33, 0x44 };
		const auto wire = E::Wire();

		bytes.insert(bytes.end(), wire.begin(), wire.end());
		// Length is filled in once the entries are appended: 8 + 2 * 4 = 16 or 8 + 2 * 8 = 24.
		// Entry sizes are multiples of 4, so no padding follows.
		Utils::Byte::Set2Bytes(bytes.data(), 2, static_cast<uint16_t>(bytes.size()));

		std::unique_ptr<TestType> chunk{ TestType::Parse(bytes.data(), bytes.size()) };

		REQUIRE(chunk);

		sctpCommon::RequireSerializeAndClone(
		  chunk,
		  bytes.data(),
		  bytes.size(),
		  [&bytes](TestType* chunk, uint8_t* expectedBuffer, size_t bufferLength)
		  {
			  // Types 192 and 194 have both high bits set, which means skip and report.
			  CHECK_SCTP_CHUNK(
			    chunk,
			    expectedBuffer,
			    bufferLength,
			    bytes.size(),
			    TestType::Type,
			    false,
			    Chunk::ActionForUnknownChunkType::SKIP_AND_REPORT,
			    0,
			    false,
			    0,
			    false,
			    0);

			  // Read through the common base, as the association does.
			  const AnyForwardTsnChunk* any = chunk;

			  REQUIRE(any->GetNewCumulativeTsn() == 0x11223344);
			  REQUIRE(any->GetNumberOfSkippedStreams() == 2);
			  REQUIRE(any->GetSkippedStreams() == E::Read());
		  });
	}

	SECTION("Parse() refuses a Length that leaves part of an entry")
	{
		for (const auto lengthField : E::BadLengths())
		{
			// Rounding the buffer up, 6 to 8 or 14 to 16, makes sure that Length is refused for
			// its value and not for running past the buffer.
			std::vector<uint8_t> bytes(Utils::Byte::PadTo4Bytes(size_t{ lengthField }), 0x00);

			bytes[0] = type;
			Utils::Byte::Set2Bytes(bytes.data(), 2, lengthField);

			auto copy = sctpCommon::HeapCopy(bytes.data(), bytes.size());

			CAPTURE(lengthField);
			REQUIRE(std::unique_ptr<TestType>(TestType::Parse(copy.get(), bytes.size())) == nullptr);
		}

		// Length 8 is the fixed part alone, which is valid and gives an empty list.
		const uint8_t bare[]{ type, 0x00, 0x00, 0x08, 0x00, 0x00, 0x00, 0x01 };
		auto copy = sctpCommon::HeapCopy(bare, sizeof(bare));
		std::unique_ptr<TestType> chunk{ TestType::Parse(copy.get(), sizeof(bare)) };

		REQUIRE(chunk);
		REQUIRE(chunk->GetNumberOfSkippedStreams() == 0);
		REQUIRE(chunk->GetSkippedStreams().empty());
	}

	SECTION("Factory() and AddSkippedStream() write the entries of the kind")
	{
		REQUIRE_THROWS_AS(TestType::Factory(sctpCommon::FactoryBuffer, 7), SolvarienTypeError);

		// The buffer has room for exactly one entry, so the second add below must fail.
		std::unique_ptr<TestType> chunk{ TestType::Factory(sctpCommon::FactoryBuffer, 8 + E::Length) };

		chunk->SetNewCumulativeTsn(1000);
		chunk->AddSkippedStream(E::ToAdd());

		// Length is 12 or 16 depending on the kind, and 1000 is 0x03E8.
		std::vector<uint8_t> expected{ type, 0x00, 0x00, static_cast<uint8_t>(8 + E::Length), 0x00, 0x00, 0x03, 0xE8 };
		const auto addedWire = E::AddedWire();

		expected.insert(expected.end(), addedWire.begin(), addedWire.end());

		REQUIRE(helpers::areBuffersEqual(chunk->GetBuffer(), chunk->GetLength(), expected.data(), expected.size()) == true);
		// Compared with Added(), not ToAdd(), because the field foreign to this kind is lost on
		// the wire.
		REQUIRE(chunk->GetSkippedStreams() == SkippedStreams{ E::Added() });

		// The buffer is full: nothing changes.
		REQUIRE_THROWS_AS(chunk->AddSkippedStream(E::ToAdd()), SolvarienTypeError);
		REQUIRE(helpers::areBuffersEqual(chunk->GetBuffer(), chunk->GetLength(), expected.data(), expected.size()) == true);
	}
}
