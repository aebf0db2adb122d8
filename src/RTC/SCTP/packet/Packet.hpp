#ifndef SV_RTC_SCTP_PACKET_HPP
#define SV_RTC_SCTP_PACKET_HPP

#include "RTC/SCTP/packet/Chunk.hpp"
#include "RTC/Serializable.hpp"
#include "Utils.hpp"
#include <typeinfo>
#include <vector>

namespace RTC
{
	namespace SCTP
	{
		// One SCTP packet (RFC 9260 section 3): the 12-byte common header and
		// its chunks, as a view over a caller-owned buffer.
		//
		// Receiving: Parse() gives the packet and its chunks as views over the
		// received bytes (nothing is copied). Ports, tag and checksum are not
		// judged here: the association calls ValidateCRC32cChecksum() and
		// compares the tag.
		//
		// Sending: Factory() over the send buffer, the header setters, then for
		// each chunk BuildChunkInPlace<T>(), its setters and its Consolidate()
		// (or AddChunk() with a copy), and last WriteCRC32cChecksum(). A chunk
		// built in place belongs to the packet from the start, listed or not.
		class Packet : public RTC::Serializable
		{
		public:
			static constexpr size_t CommonHeaderLength{ 12 };

			struct CommonHeader
			{
				uint16_t sourcePort;
				uint16_t destinationPort;
				uint32_t verificationTag;
				uint32_t checksum;
			};

			static_assert(sizeof(CommonHeader) == CommonHeaderLength);
			static_assert(alignof(CommonHeader) == 4);

		public:
			// At least a common header and a multiple of 4 bytes; nothing else
			// is looked at (used to tell SCTP from other traffic of a socket).
			static bool IsSctp(const uint8_t* data, size_t length)
			{
				return length >= CommonHeaderLength && Utils::Byte::IsPaddedTo4Bytes(length);
			}
			// Null (after one warning) unless the bytes split exactly into a
			// common header and well-formed chunks.
			static Packet* Parse(const uint8_t* buffer, size_t bufferLength);
			// A packet with a zeroed common header and no chunk.
			static Packet* Factory(uint8_t* buffer, size_t bufferLength);

		public:
			Packet(const uint8_t* buffer, size_t bufferLength);
			~Packet() override;

		public:
			void Dump(int indentation = 0) const override;
			// Moves the packet and its chunks to another buffer. Refused while
			// a chunk built in place awaits consolidation (it could not follow).
			void Serialize(uint8_t* buffer, size_t bufferLength) override;
			Packet* Clone(uint8_t* buffer, size_t bufferLength) const override;

		public:
			uint16_t GetSourcePort() const
			{
				return Utils::Byte::Get2Bytes(GetBuffer(), 0);
			}
			void SetSourcePort(uint16_t port)
			{
				Utils::Byte::Set2Bytes(GetBuffer(), 0, port);
			}
			uint16_t GetDestinationPort() const
			{
				return Utils::Byte::Get2Bytes(GetBuffer(), 2);
			}
			void SetDestinationPort(uint16_t port)
			{
				Utils::Byte::Set2Bytes(GetBuffer(), 2, port);
			}
			uint32_t GetVerificationTag() const
			{
				return Utils::Byte::Get4Bytes(GetBuffer(), 4);
			}
			void SetVerificationTag(uint32_t tag)
			{
				Utils::Byte::Set4Bytes(GetBuffer(), 4, tag);
			}
			uint32_t GetChecksum() const
			{
				return Utils::Byte::Get4Bytes(GetBuffer(), 8);
			}
			void SetChecksum(uint32_t checksum)
			{
				Utils::Byte::Set4Bytes(GetBuffer(), 8, checksum);
			}
			bool HasChunks() const
			{
				return !this->chunks.empty();
			}
			size_t GetChunksCount() const
			{
				return this->chunks.size();
			}
			std::vector<Chunk*>::const_iterator ChunksBegin() const
			{
				return this->chunks.begin();
			}
			std::vector<Chunk*>::const_iterator ChunksEnd() const
			{
				return this->chunks.end();
			}
			const Chunk* GetChunkAt(size_t index) const
			{
				return index < this->chunks.size() ? this->chunks[index] : nullptr;
			}
			// The first chunk whose class is exactly T, else null.
			template<typename T>
			const T* GetFirstChunkOfType() const
			{
				for (const auto* chunk : this->chunks)
				{
					if (typeid(*chunk) == typeid(T))
					{
						return static_cast<const T*>(chunk);
					}
				}

				return nullptr;
			}
			bool NeedsConsolidation() const
			{
				return this->needsConsolidation;
			}
			template<typename T>
			T* BuildChunkInPlace()
			{
				AssertDoesNotNeedConsolidation();

				auto* chunk = T::Factory(GetBuffer() + GetLength(), GetAvailableLength());

				HandleInPlaceChunk(chunk);

				return chunk;
			}
			// Appends a copy of the chunk; the caller keeps its object.
			void AddChunk(const Chunk* chunk);
			// Zeroes the Checksum field and writes the CRC-32C of the packet.
			void WriteCRC32cChecksum();
			// Whether the Checksum field holds the CRC-32C of the packet. Reads
			// the buffer only.
			bool ValidateCRC32cChecksum() const;
			// The CRC-32C of the packet with a zero Checksum field, ready for a
			// big-endian store, computed without writing the buffer.
			uint32_t ComputeCRC32cChecksum() const;

		public:
			virtual void HandleInPlaceChunk(Chunk* chunk);
			virtual void AssertDoesNotNeedConsolidation() const;

		private:
			void ConsolidateChunk(Chunk* chunk);

		private:
			std::vector<Chunk*> chunks;
			bool needsConsolidation{ false };
			// The chunk built in place that the packet waits for.
			Chunk* ongoingChunk{ nullptr };
			// Chunks built in place and not (or not yet) listed; owned.
			std::vector<Chunk*> unlistedChunks;
		};
	} // namespace SCTP
} // namespace RTC

#endif
