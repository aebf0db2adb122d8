// Parses, builds, measures and writes RTCP source description data as a tree in which a packet
// owns chunks and a chunk owns items. Parsing runs top down: each level hands the rest of the
// buffer to the next and advances by the GetSize() of what came back, and one bad chunk discards
// the whole packet. Parsed items point into the received bytes, which must outlive them, while
// built items hold their own copy from the block pool. Serialize() does not check the room in the
// buffer, so the caller provides it from GetSize().
#define SV_CLASS "RTC::RTCP::Sdes"

#include "RTC/RTCP/Sdes.hpp"
#include "Logger.hpp"
#include "Utils.hpp"
#include <algorithm>
#include <cstring>

namespace RTC
{
	namespace RTCP
	{
		/* SdesItem. */

		SdesItem* SdesItem::Parse(const uint8_t* data, size_t len)
		{
			if (len == 0)
			{
				SV_WARN_TAG(rtcp, "not enough space for SDES item, discarded");

				return nullptr;
			}

			// An END item closes the list of items: not an item of its own.
			if (data[0] == 0)
			{
				return nullptr;
			}

			// The first test guards the read of data[1]: with a single byte left it is already
			// true and the second is not evaluated. A length octet of 5 needs 2 + 5 = 7 bytes.
			if (len < HeaderSize || len < HeaderSize + size_t{ data[1] })
			{
				SV_WARN_TAG(rtcp, "not enough space for SDES item, discarded");

				return nullptr;
			}

			// The raw member stays null for a view, so the destructor frees nothing.
			return new SdesItem(reinterpret_cast<Header*>(const_cast<uint8_t*>(data)));
		}

		const std::string& SdesItem::TypeToString(SdesItem::Type type)
		{
			// The type value is the index, so the order must follow the enum. GetType() casts
			// whatever octet was received, so 9 and above are possible and give UNKNOWN through
			// the bound check.
			static const std::string Names[]{ "END",   "CNAME", "NAME", "EMAIL", "PHONE",
				                                "LOC",   "TOOL",  "NOTE", "PRIV" };
			static const std::string Unknown{ "UNKNOWN" };

			const auto index = static_cast<size_t>(type);

			if (index < sizeof(Names) / sizeof(Names[0]))
			{
				return Names[index];
			}

			return Unknown;
		}

		SdesItem::SdesItem(SdesItem::Type type, size_t len, const char* value)
		{
			// Must come before the allocation and the length octet so that both agree: 300 becomes
			// 255 and takes 257 bytes. Uncut, the octet would hold 300 - 256 = 44.
			len = std::min(len, MaxValueLength);

			this->raw    = static_cast<uint8_t*>(RTC::RTP::BlockPool::Allocate(HeaderSize + len));
			this->header = this->raw;

			this->raw[0] = static_cast<uint8_t>(type);
			// The destructor derives the size to free from this octet, so it must not change
			// during the life of the item.
			this->raw[1] = static_cast<uint8_t>(len);

			// With a length of 0 the value is not touched, so it may be null.
			if (len > 0)
			{
				std::memcpy(this->raw + HeaderSize, value, len);
			}
		}

		void SdesItem::Dump(int indentation) const
		{
			SV_DUMP("%*s<SdesItem>", indentation * 2, "");
			SV_DUMP("%*s  type: %s", indentation * 2, "", SdesItem::TypeToString(GetType()).c_str());
			SV_DUMP("%*s  length: %u", indentation * 2, "", GetLength());
			// The value has no terminator, so the precision keeps the read within its length.
			SV_DUMP("%*s  value: %.*s", indentation * 2, "", static_cast<int>(GetLength()), GetValue());
			SV_DUMP("%*s</SdesItem>", indentation * 2, "");
		}

		size_t SdesItem::Serialize(uint8_t* buffer) const
		{
			const size_t size = GetSize();

			std::memcpy(buffer, this->header, size);

			return size;
		}

		/* SdesChunk. */

		SdesChunk* SdesChunk::Parse(const uint8_t* data, size_t len)
		{
			if (len < 4u)
			{
				SV_WARN_TAG(rtcp, "not enough space for SDES chunk, discarded");

				return nullptr;
			}

			// The chunk owns each item added to it, so deleting it on a later failure frees those
			// items too.
			auto* chunk = new SdesChunk(Utils::Byte::Get4Bytes(data, 0));
			size_t offset{ 4u };

			while (offset < len)
			{
				// Leaves offset on the null octet, where the check after the loop expects it.
				if (data[offset] == 0)
				{
					break;
				}

				// Logs a shortage itself.
				auto* item = SdesItem::Parse(data + offset, len - offset);

				if (!item)
				{
					// Here offset is still on a nonzero type octet, so the check below discards
					// the chunk.
					break;
				}

				chunk->AddItem(item);

				offset += item->GetSize();
			}

			// The items must be followed by the null octet (an END item).
			if (offset >= len || data[offset] != 0)
			{
				SV_WARN_TAG(rtcp, "invalid SDES chunk (missing mandatory null octet), discarded");

				delete chunk;

				return nullptr;
			}

			// Zero octets that bring the chunk, after its null octet, to a
			// multiple of 4 bytes.
			const size_t needed = Utils::Byte::PadDownTo4Bytes(offset + 4u) - (offset + 1u);
			// With the null octet at offset 11, 12 - 12 = 0 more octets are needed; at offset 12
			// it is 16 - 13 = 3.
			size_t found{ 0u };

			for (size_t i{ offset + 1u }; i < len && found < needed && data[i] == 0; ++i)
			{
				++found;
			}

			if (found != needed)
			{
				SV_WARN_TAG(
				  rtcp,
				  "invalid SDES chunk (missing additional null octets [needed:%u, found:%u]), discarded",
				  static_cast<unsigned int>(needed),
				  static_cast<unsigned int>(found));

				delete chunk;

				return nullptr;
			}

			return chunk;
		}

		SdesChunk::~SdesChunk()
		{
			for (auto* item : this->items)
			{
				delete item;
			}
		}

		size_t SdesChunk::GetSize() const
		{
			// Counts the SSRC first. Adding 4 before rounding down leaves room for the null octet
			// even when the items end on a boundary: 11 gives 12, but 12 gives 16.
			// SdesPacket::Parse() advances by this result, so it must match the padding that
			// SdesChunk::Parse() demands.
			size_t size{ 4u };

			for (auto* item : this->items)
			{
				size += item->GetSize();
			}

			// The null octet and padding.
			return Utils::Byte::PadDownTo4Bytes(size + 4u);
		}

		void SdesChunk::Dump(int indentation) const
		{
			SV_DUMP("%*s<SdesChunk>", indentation * 2, "");
			SV_DUMP("%*s  ssrc: %u", indentation * 2, "", this->ssrc);

			for (auto* item : this->items)
			{
				item->Dump(indentation + 1);
			}

			SV_DUMP("%*s</SdesChunk>", indentation * 2, "");
		}

		size_t SdesChunk::Serialize(uint8_t* buffer) const
		{
			Utils::Byte::Set4Bytes(buffer, 0, this->ssrc);

			size_t offset{ 4u };

			for (auto* item : this->items)
			{
				offset += item->Serialize(buffer + offset);
			}

			// The null octet and the padding.
			const size_t size = GetSize();

			// Clears between 1 and 4 bytes, since the buffer may hold old data: 1 when the items
			// end at 11, 4 when they end at 12.
			std::memset(buffer + offset, 0, size - offset);

			return size;
		}

		/* SdesPacket. */

		const size_t SdesPacket::maxChunksPerPacket{ 31 };

		SdesPacket* SdesPacket::Parse(const uint8_t* data, size_t len)
		{
			if (len < CommonHeaderSize)
			{
				SV_WARN_TAG(rtcp, "not enough space for SDES packet, discarded");

				return nullptr;
			}

			auto* packet = new SdesPacket(reinterpret_cast<CommonHeader*>(const_cast<uint8_t*>(data)));
			// The low 5 bits of the first octet, so 0 to 31. A count of 0 gives a packet without
			// chunks.
			const size_t count = data[0] & 0x1F;

			if (len > CommonHeaderSize && count > 0)
			{
				size_t offset{ CommonHeaderSize };

				// Stops at the announced count, so bytes behind the last counted chunk are not
				// parsed.
				while (packet->GetCount() < count && offset < len)
				{
					auto* chunk = SdesChunk::Parse(data + offset, len - offset);

					if (!chunk)
					{
						break;
					}

					packet->AddChunk(chunk);

					// The chunk parser has checked all these bytes, padding included, so offset
					// cannot pass len.
					offset += chunk->GetSize();
				}
			}

			if (packet->GetCount() != count)
			{
				SV_WARN_TAG(rtcp, "RTCP count value doesn't match found number of chunks, discarded");

				// Also deletes the chunks added so far.
				delete packet;

				return nullptr;
			}

			return packet;
		}

		SdesPacket::~SdesPacket()
		{
			for (auto* chunk : this->chunks)
			{
				delete chunk;
			}
		}

		// Compares pointers, not contents. After a true result the caller has to delete the chunk.
		bool SdesPacket::RemoveChunk(SdesChunk* chunk)
		{
			auto it = std::find(this->chunks.begin(), this->chunks.end(), chunk);

			if (it == this->chunks.end())
			{
				return false;
			}

			this->chunks.erase(it);

			return true;
		}

		size_t SdesPacket::GetSize() const
		{
			// The rounding up below gives (31 + 30) / 31 = 1 header for 31 chunks and (32 + 30) /
			// 31 = 2 for 32.
			const size_t count = this->chunks.size();

			if (count == 0)
			{
				return CommonHeaderSize;
			}

			// One header per started group of 31 chunks.
			size_t size = ((count + maxChunksPerPacket - 1) / maxChunksPerPacket) * CommonHeaderSize;

			for (auto* chunk : this->chunks)
			{
				size += chunk->GetSize();
			}

			return size;
		}

		void SdesPacket::Dump(int indentation) const
		{
			SV_DUMP("%*s<SdesPacket>", indentation * 2, "");

			for (auto* chunk : this->chunks)
			{
				chunk->Dump(indentation + 1);
			}

			SV_DUMP("%*s</SdesPacket>", indentation * 2, "");
		}

		size_t SdesPacket::Serialize(uint8_t* buffer)
		{
			size_t offset{ 0 };
			uint8_t* packetStart{ nullptr };

			for (size_t i{ 0 }; i < this->chunks.size(); ++i)
			{
				// Chunks 0, 31, 62 and so on each open a new RTCP packet.
				if (i % maxChunksPerPacket == 0)
				{
					packetStart = buffer + offset;

					offset += Packet::Serialize(packetStart);
				}

				offset += this->chunks[i]->Serialize(buffer + offset);

				// Repeated after each chunk, so the last call of a group leaves the final values.
				// At i = 31 the count starts again at 1, and the length is measured from the
				// header of the group, not from the start of the buffer.
				SetCountAndLength(
				  packetStart,
				  static_cast<uint8_t>((i % maxChunksPerPacket) + 1),
				  static_cast<size_t>((buffer + offset) - packetStart));
			}

			return offset;
		}
	} // namespace RTCP
} // namespace RTC
