#ifndef SV_RTC_RTCP_SDES_HPP
#define SV_RTC_RTCP_SDES_HPP

#include "RTC/RTCP/Packet.hpp"
#include "RTC/RTP/BlockPool.hpp"
#include <string>
#include <vector>

namespace RTC
{
	namespace RTCP
	{
		// One type-length-value item of an SDES chunk.
		class SdesItem
		{
		public:
			SV_BLOCK_POOL_ALLOCATED

		public:
			enum class Type : uint8_t
			{
				END   = 0,
				CNAME = 1,
				NAME  = 2,
				EMAIL = 3,
				PHONE = 4,
				LOC   = 5,
				TOOL  = 6,
				NOTE  = 7,
				PRIV  = 8
			};

			// Wire layout: type, value length in bytes, then the value (not
			// terminated).
			struct Header
			{
				uint8_t type;
				uint8_t length;
			};

			static constexpr size_t HeaderSize{ 2 };
			// The length octet cannot say more.
			static constexpr size_t MaxValueLength{ 255 };

		public:
			static SdesItem* Parse(const uint8_t* data, size_t len);
			static const std::string& TypeToString(SdesItem::Type type);

		public:
			// Views the given bytes (which must outlive the item).
			explicit SdesItem(Header* header) : header(reinterpret_cast<uint8_t*>(header))
			{
			}
			// Copies the value; values longer than 255 bytes are cut to 255.
			SdesItem(SdesItem::Type type, size_t len, const char* value);
			SdesItem(const SdesItem&)            = delete;
			SdesItem& operator=(const SdesItem&) = delete;
			~SdesItem()
			{
				if (this->raw)
				{
					RTC::RTP::BlockPool::Free(this->raw, HeaderSize + this->raw[1]);
				}
			}

		public:
			void Dump(int indentation = 0) const;
			size_t Serialize(uint8_t* buffer) const;
			SdesItem::Type GetType() const
			{
				return static_cast<SdesItem::Type>(this->header[0]);
			}
			uint8_t GetLength() const
			{
				return this->header[1];
			}
			const char* GetValue() const
			{
				return reinterpret_cast<const char*>(this->header + HeaderSize);
			}
			size_t GetSize() const
			{
				return HeaderSize + size_t{ GetLength() };
			}

		private:
			uint8_t* header{ nullptr };
			uint8_t* raw{ nullptr };
		};

		class SdesChunk
		{
		public:
			SV_BLOCK_POOL_ALLOCATED

			using Iterator = RTC::RTP::BlockPool::Vector<SdesItem*>::iterator;

		public:
			// len: bytes from the chunk to the end of its packet.
			static SdesChunk* Parse(const uint8_t* data, size_t len);

		public:
			explicit SdesChunk(uint32_t ssrc) : ssrc(ssrc)
			{
			}
			SdesChunk(const SdesChunk&)            = delete;
			SdesChunk& operator=(const SdesChunk&) = delete;
			~SdesChunk();

		public:
			void Dump(int indentation = 0) const;
			size_t Serialize(uint8_t* buffer) const;
			// SSRC, items, the null octet and zero octets up to a multiple of 4.
			size_t GetSize() const;
			uint32_t GetSsrc() const
			{
				return this->ssrc;
			}
			void SetSsrc(uint32_t ssrc)
			{
				this->ssrc = ssrc;
			}
			void AddItem(SdesItem* item)
			{
				this->items.push_back(item);
			}
			Iterator Begin()
			{
				return this->items.begin();
			}
			Iterator End()
			{
				return this->items.end();
			}

		private:
			uint32_t ssrc{ 0u };
			RTC::RTP::BlockPool::Vector<SdesItem*> items;
		};

		class SdesPacket : public Packet
		{
		public:
			using Iterator = RTC::RTP::BlockPool::Vector<SdesChunk*>::iterator;

		public:
			// The most chunks one packet can count in its 5-bit field.
			static const size_t maxChunksPerPacket;

		public:
			static SdesPacket* Parse(const uint8_t* data, size_t len);

		public:
			SdesPacket() : Packet(Type::SDES)
			{
			}
			explicit SdesPacket(CommonHeader* commonHeader) : Packet(commonHeader)
			{
			}
			~SdesPacket() override;

		public:
			void AddChunk(SdesChunk* chunk)
			{
				this->chunks.push_back(chunk);
			}
			// Removes the first occurrence of the chunk without deleting it.
			bool RemoveChunk(SdesChunk* chunk);
			Iterator Begin()
			{
				return this->chunks.begin();
			}
			Iterator End()
			{
				return this->chunks.end();
			}

		public:
			void Dump(int indentation = 0) const override;
			size_t Serialize(uint8_t* buffer) override;
			size_t GetCount() const override
			{
				return this->chunks.size();
			}
			size_t GetSize() const override;

		private:
			RTC::RTP::BlockPool::Vector<SdesChunk*> chunks;
		};
	} // namespace RTCP
} // namespace RTC

#endif
