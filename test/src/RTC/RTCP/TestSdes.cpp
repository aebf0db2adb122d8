#include "RTC/RTCP/Sdes.hpp"
#include <arpa/inet.h>
#include <catch2/catch_test_macros.hpp>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

using namespace RTC::RTCP;

SCENARIO("RTCP SDES", "[rtcp][sdes]")
{
	const uint32_t ssrc1{ 0x9f65e742 };
	const std::string item1Value{ "t7mkYnCm46OcINy/" };
	const uint32_t ssrc2{ 1234 };
	const std::string item2Value{ "qwerty" };
	// 5 characters, 6 bytes.
	const std::string item3Value{ "cr\xc3\xa8me" };
	const uint32_t ssrc3{ 5678 };
	// 13 characters, 17 bytes.
	const std::string item4Value{ "somewhere \xc5\x93\xc3\xa6\xe2\x82\xac" };
	const uint32_t ssrc4{ 0x11223344 };
	const std::string item5Value{ "ab" };

	struct ExpectedItem
	{
		SdesItem::Type type;
		const std::string& value;
	};

	struct ExpectedChunk
	{
		size_t size;
		uint32_t ssrc;
		std::vector<ExpectedItem> items;
	};

	// clang-format off
	alignas(4) uint8_t buffer1[] =
	{
		0x81, 0xca, 0x00, 0x06, // Type: 202 (SDES), Count: 1, Length: 6
		0x9f, 0x65, 0xe7, 0x42, // SSRC: 0x9f65e742
		0x01, 0x10, 0x74, 0x37, // Item Type: 1 (CNAME), Length: 16, Value: t7mkYnCm46OcINy/
		0x6d, 0x6b, 0x59, 0x6e,
		0x43, 0x6d, 0x34, 0x36,
		0x4f, 0x63, 0x49, 0x4e,
		0x79, 0x2f, 0x00, 0x00  // 2 null octets
	};

	alignas(4) uint8_t buffer2[] =
	{
		0xa2, 0xca, 0x00, 0x0d, // Type: 202 (SDES), Count: 2, Length: 13
		// Chunk 1
		0x00, 0x00, 0x04, 0xd2, // SSRC: 1234
		0x01, 0x06, 0x71, 0x77, // Item Type: 1 (CNAME), Length: 6, Text: "qwerty"
		0x65, 0x72, 0x74, 0x79,
		0x06, 0x06, 0x63, 0x72, // Item Type: 6 (TOOL), Length: 6, Text: "crème"
		0xc3, 0xa8, 0x6d, 0x65,
		0x00, 0x00, 0x00, 0x00, // 4 null octets
		// Chunk 2
		0x00, 0x00, 0x16, 0x2e, // SSRC: 5678
		0x05, 0x11, 0x73, 0x6f, // Item Type: 5 (LOC), Length: 17, Text: "somewhere œæ€"
		0x6d, 0x65, 0x77, 0x68,
		0x65, 0x72, 0x65, 0x20,
		0xc5, 0x93, 0xc3, 0xa6,
		0xe2, 0x82, 0xac, 0x00, // 1 null octet
		0x00, 0x00, 0x00, 0x00  // Bytes after the last chunk, inside the packet
	};

	alignas(4) uint8_t buffer3[] =
	{
		0x81, 0xca, 0x00, 0x03, // Type: 202 (SDES), Count: 1, Length: 3
		0x11, 0x22, 0x33, 0x44, // SSRC: 0x11223344
		0x05, 0x02, 0x61, 0x62, // Item Type: 5 (LOC), Length: 2, Text: "ab"
		0x00, 0x00, 0x00, 0x00  // 4 null octets
	};

	// Missing the null octet after the item.
	alignas(4) uint8_t buffer4[] =
	{
		0x81, 0xca, 0x00, 0x02, // Type: 202 (SDES), Count: 1, Length: 2
		0x11, 0x22, 0x33, 0x44, // SSRC: 0x11223344
		0x08, 0x02, 0x61, 0x62  // Item Type: 8 (PRIV), Length: 2, Text: "ab"
	};
	// clang-format on

	// Parses, checks every chunk and item, and serializes every chunk back.
	auto parseAndCheck = [](
	                       uint8_t* buffer,
	                       size_t len,
	                       uint16_t lengthField,
	                       size_t packetSize,
	                       const std::vector<ExpectedChunk>& expectedChunks)
	{
		std::unique_ptr<SdesPacket> packet{ SdesPacket::Parse(buffer, len) };

		REQUIRE(packet);
		REQUIRE(ntohs(reinterpret_cast<Packet::CommonHeader*>(buffer)->length) == lengthField);
		REQUIRE(packet->GetSize() == packetSize);
		REQUIRE(packet->GetCount() == expectedChunks.size());

		size_t chunkIdx{ 0 };
		size_t chunkOffset{ Packet::CommonHeaderSize };

		for (auto chunkIt = packet->Begin(); chunkIt != packet->End(); ++chunkIt, ++chunkIdx)
		{
			auto* chunk           = *chunkIt;
			const auto& expected = expectedChunks.at(chunkIdx);

			REQUIRE(chunk->GetSize() == expected.size);
			REQUIRE(chunk->GetSsrc() == expected.ssrc);

			size_t itemIdx{ 0 };

			for (auto itemIt = chunk->Begin(); itemIt != chunk->End(); ++itemIt, ++itemIdx)
			{
				auto* item                = *itemIt;
				const auto& expectedItem = expected.items.at(itemIdx);

				REQUIRE(item->GetType() == expectedItem.type);
				REQUIRE(item->GetLength() == expectedItem.value.size());
				REQUIRE(item->GetSize() == 2 + expectedItem.value.size());
				REQUIRE(std::string(item->GetValue(), item->GetLength()) == expectedItem.value);
			}

			REQUIRE(itemIdx == expected.items.size());

			// Written back byte for byte, null octet and padding included.
			std::vector<uint8_t> serialized(chunk->GetSize(), 0xff);

			REQUIRE(chunk->Serialize(serialized.data()) == chunk->GetSize());
			REQUIRE(std::memcmp(buffer + chunkOffset, serialized.data(), serialized.size()) == 0);

			chunkOffset += chunk->GetSize();
		}

		REQUIRE(chunkIdx == expectedChunks.size());
	};

	SECTION("alignof() RTCP structs")
	{
		REQUIRE(alignof(SdesItem::Header) == 1);
	}

	SECTION("parse packet 1")
	{
		parseAndCheck(buffer1, sizeof(buffer1), 6, 28, { { 24, ssrc1, { { SdesItem::Type::CNAME, item1Value } } } });
	}

	SECTION("parse packet 2")
	{
		// The 4 zero bytes after the last chunk belong to no chunk: 52, not 56.
		parseAndCheck(
		  buffer2,
		  sizeof(buffer2),
		  13,
		  52,
		  { { 24, ssrc2, { { SdesItem::Type::CNAME, item2Value }, { SdesItem::Type::TOOL, item3Value } } },
		    { 24, ssrc3, { { SdesItem::Type::LOC, item4Value } } } });
	}

	SECTION("parse packet 3")
	{
		parseAndCheck(buffer3, sizeof(buffer3), 3, 16, { { 12, ssrc4, { { SdesItem::Type::LOC, item5Value } } } });
	}

	SECTION("parsing a packet with missing null octects fails")
	{
		std::unique_ptr<SdesPacket> packet{ SdesPacket::Parse(buffer4, sizeof(buffer4)) };

		REQUIRE(!packet);
	}

	SECTION("a chunk needs its null octet followed by exactly the padding zeros")
	{
		// Chunk of buffer 1 with the padding octet made non-zero.
		buffer1[27] = 0x01;
		REQUIRE(!SdesChunk::Parse(buffer1 + 4, 24));

		// Chunk of buffer 3 with the padding cut short.
		REQUIRE(!SdesChunk::Parse(buffer3 + 4, 10));
		REQUIRE(!SdesChunk::Parse(buffer3 + 4, 3));

		// An empty chunk: SSRC, null octet and three zeros.
		const uint8_t empty[] = { 0, 0, 0, 1, 0, 0, 0, 0 };
		std::unique_ptr<SdesChunk> chunk{ SdesChunk::Parse(empty, sizeof(empty)) };

		REQUIRE(chunk);
		REQUIRE(chunk->GetSize() == 8);
		REQUIRE(chunk->Begin() == chunk->End());
	}

	for (size_t count : { 31u, 33u })
	{
		DYNAMIC_SECTION("create SDES packet with " << count << " chunks")
		{
			SdesPacket packet;

			auto makeChunk = [&](uint32_t ssrc)
			{
				auto* chunk = new SdesChunk(ssrc);

				chunk->AddItem(new SdesItem(SdesItem::Type::CNAME, item1Value.size(), item1Value.c_str()));

				return chunk;
			};

			const size_t chunkSize = std::unique_ptr<SdesChunk>(makeChunk(1234))->GetSize();

			REQUIRE(chunkSize == 24);

			for (uint32_t i{ 1 }; i <= count; ++i)
			{
				packet.AddChunk(makeChunk(i));
			}

			const size_t headers = count > SdesPacket::maxChunksPerPacket ? 2 : 1;

			REQUIRE(packet.GetCount() == count);
			REQUIRE(packet.GetSize() == (headers * Packet::CommonHeaderSize) + (count * chunkSize));

			uint8_t buffer[1500] = { 0 };

			REQUIRE(packet.Serialize(buffer) == packet.GetSize());

			// The first SDES packet carries 31 chunks.
			const uint8_t header1[] = { 0x9f, 0xca, 0x00, 0xba };

			REQUIRE(std::memcmp(buffer, header1, 4) == 0);

			std::unique_ptr<SdesPacket> packet2{ static_cast<SdesPacket*>(Packet::Parse(buffer, sizeof(buffer))) };

			REQUIRE(packet2);
			REQUIRE(packet2->GetCount() == 31);
			REQUIRE(packet2->GetSize() == 748);

			std::unique_ptr<SdesPacket> packet3{ static_cast<SdesPacket*>(packet2->GetNext()) };

			if (count == 31)
			{
				REQUIRE(!packet3);
			}
			else
			{
				// The second one the remaining 2, in order.
				const uint8_t header2[] = { 0x82, 0xca, 0x00, 0x0c };

				REQUIRE(std::memcmp(buffer + 748, header2, 4) == 0);
				REQUIRE(packet3);
				REQUIRE(packet3->GetCount() == 2);
				REQUIRE(packet3->GetSize() == 52);
				REQUIRE(packet3->GetNext() == nullptr);
			}

			uint32_t ssrc{ 1 };

			for (auto* parsed : { packet2.get(), packet3.get() })
			{
				if (!parsed)
				{
					continue;
				}

				for (auto it = parsed->Begin(); it != parsed->End(); ++it, ++ssrc)
				{
					auto* chunk = *it;
					auto* item  = *chunk->Begin();

					REQUIRE(chunk->GetSsrc() == ssrc);
					REQUIRE(item->GetType() == SdesItem::Type::CNAME);
					REQUIRE(item->GetSize() == 2 + item1Value.size());
					REQUIRE(std::string(item->GetValue(), item->GetLength()) == item1Value);
				}
			}

			REQUIRE(ssrc == count + 1);
		}
	}

	SECTION("create SdesChunk")
	{
		SdesChunk chunk(ssrc1);
		auto* item = new SdesItem(SdesItem::Type::CNAME, item1Value.size(), item1Value.c_str());

		chunk.AddItem(item);

		REQUIRE(chunk.GetSsrc() == ssrc1);
		REQUIRE(item->GetType() == SdesItem::Type::CNAME);
		REQUIRE(item->GetLength() == 16);
		REQUIRE(std::memcmp(item->GetValue(), item1Value.c_str(), 16) == 0);

		// Serialized as in buffer 1.
		uint8_t serialized[24];

		REQUIRE(chunk.Serialize(serialized) == 24);
		REQUIRE(std::memcmp(serialized, buffer1 + 4, 24) == 0);
	}

	SECTION("an item value longer than its length octet can say is cut to 255 bytes")
	{
		const std::string value(300, 'x');
		SdesItem item(SdesItem::Type::NOTE, value.size(), value.c_str());

		REQUIRE(item.GetLength() == 255);
		REQUIRE(item.GetSize() == 257);
	}
}
