#define SV_CLASS "RTC::SCTP::Packet"

#include "RTC/SCTP/packet/Packet.hpp"
#include "Logger.hpp"
#include "SolvarienError.hpp"
#include <algorithm>
#include <cstring>

namespace RTC
{
	namespace SCTP
	{
		namespace
		{
			uint32_t UpdateCrc32c(uint32_t crc, const uint8_t* data, size_t size)
			{
				const auto& table = Utils::Crypto::Crc32cTable;

				for (size_t i{ 0 }; i < size; ++i)
				{
					crc = (crc >> 8) ^ table[(crc ^ data[i]) & 0xFFu];
				}

				return crc;
			}
		} // namespace

		/* Class methods. */

		Packet* Packet::Parse(const uint8_t* buffer, size_t bufferLength)
		{
			if (!IsSctp(buffer, bufferLength))
			{
				SV_WARN_TAG(sctp, "not an SCTP packet");

				return nullptr;
			}

			auto* packet    = new Packet(buffer, bufferLength);
			size_t position = CommonHeaderLength;

			while (position < bufferLength)
			{
				Chunk::ChunkType type;
				uint16_t lengthField;
				uint8_t padding;

				if (!Chunk::IsChunk(buffer + position, bufferLength - position, type, lengthField, padding))
				{
					SV_WARN_TAG(sctp, "not an SCTP chunk");

					delete packet;

					return nullptr;
				}

				// The chunk's buffer length is its padded length: it cannot grow.
				auto* chunk = Chunk::ParseStrictAnyType(
				  type, buffer + position, size_t{ lengthField } + padding, lengthField, padding);

				if (!chunk)
				{
					delete packet;

					return nullptr;
				}

				packet->chunks.push_back(chunk);

				position += chunk->GetLength();
			}

			if (position != bufferLength)
			{
				SV_WARN_TAG(
				  sctp, "computed length (%zu bytes) != buffer length (%zu bytes)", position, bufferLength);

				delete packet;

				return nullptr;
			}

			packet->SetLength(bufferLength);

			return packet;
		}

		Packet* Packet::Factory(uint8_t* buffer, size_t bufferLength)
		{
			if (bufferLength < CommonHeaderLength)
			{
				SV_THROW_TYPE_ERROR("no space for common header");
			}

			std::memset(buffer, 0, CommonHeaderLength);

			return new Packet(buffer, bufferLength);
		}

		/* Instance methods. */

		Packet::Packet(const uint8_t* buffer, size_t bufferLength) : RTC::Serializable(buffer, bufferLength)
		{
			SetLength(CommonHeaderLength);
		}

		Packet::~Packet()
		{
			for (auto* chunk : this->chunks)
			{
				delete chunk;
			}

			for (auto* chunk : this->unlistedChunks)
			{
				delete chunk;
			}
		}

		void Packet::Dump(int indentation) const
		{
			SV_DUMP("%*s<SCTP::Packet>", indentation * 2, "");
			SV_DUMP(
			  "%*s  length: %zu (buffer length: %zu)", indentation * 2, "", GetLength(), GetBufferLength());
			SV_DUMP("%*s  source port: %u", indentation * 2, "", GetSourcePort());
			SV_DUMP("%*s  destination port: %u", indentation * 2, "", GetDestinationPort());
			SV_DUMP("%*s  verification tag: %u", indentation * 2, "", GetVerificationTag());
			SV_DUMP("%*s  checksum: %u", indentation * 2, "", GetChecksum());
			SV_DUMP("%*s  chunks count: %zu", indentation * 2, "", this->chunks.size());
			SV_DUMP(
			  "%*s  needs consolidation of chunks: %s",
			  indentation * 2,
			  "",
			  this->needsConsolidation ? "yes" : "no");

			for (const auto* chunk : this->chunks)
			{
				chunk->Dump(indentation + 1);
			}

			SV_DUMP("%*s</SCTP::Packet>", indentation * 2, "");
		}

		void Packet::Serialize(uint8_t* buffer, size_t bufferLength)
		{
			AssertDoesNotNeedConsolidation();

			const uint8_t* previousBuffer = GetBuffer();

			RTC::Serializable::Serialize(buffer, bufferLength);

			for (auto* chunk : this->chunks)
			{
				chunk->SoftSerialize(buffer + (chunk->GetBuffer() - previousBuffer));
			}
		}

		Packet* Packet::Clone(uint8_t* buffer, size_t bufferLength) const
		{
			// Throws for a buffer below 12 bytes (nothing is left allocated).
			auto* packet = new Packet(buffer, bufferLength);

			// Deletes the clone and throws when the buffer is too small.
			CloneInto(packet);

			for (const auto* chunk : this->chunks)
			{
				packet->chunks.push_back(chunk->SoftClone(buffer + (chunk->GetBuffer() - GetBuffer())));
			}

			return packet;
		}

		void Packet::AddChunk(const Chunk* chunk)
		{
			AssertDoesNotNeedConsolidation();

			const size_t offset = GetLength();

			// Fails with nothing changed when the buffer cannot hold it.
			SetLength(offset + chunk->GetLength());

			this->chunks.push_back(chunk->Clone(GetBuffer() + offset, chunk->GetLength()));
		}

		void Packet::WriteCRC32cChecksum()
		{
			SetChecksum(ComputeCRC32cChecksum());
		}

		bool Packet::ValidateCRC32cChecksum() const
		{
			return GetChecksum() == ComputeCRC32cChecksum();
		}

		uint32_t Packet::ComputeCRC32cChecksum() const
		{
			static constexpr uint8_t ZeroChecksum[4]{ 0u, 0u, 0u, 0u };
			const uint8_t* buffer = GetBuffer();

			// The checksum covers the packet with a zero Checksum field: the
			// field is replaced by zeros in the computation, never in the buffer
			// (a received packet's bytes may be shared or read-only).
			uint32_t crc = 0xFFFFFFFFu;

			crc = UpdateCrc32c(crc, buffer, 8u);
			crc = UpdateCrc32c(crc, ZeroChecksum, sizeof(ZeroChecksum));
			crc = UpdateCrc32c(crc, buffer + CommonHeaderLength, GetLength() - CommonHeaderLength);
			crc ^= 0xFFFFFFFFu;

			// SCTP carries the CRC least significant byte first: reversed, a
			// big-endian store puts it so.
			return ((crc & 0x000000FFu) << 24) | ((crc & 0x0000FF00u) << 8) | ((crc & 0x00FF0000u) >> 8) |
			       ((crc & 0xFF000000u) >> 24);
		}

		void Packet::HandleInPlaceChunk(Chunk* chunk)
		{
			this->unlistedChunks.push_back(chunk);
			this->ongoingChunk       = chunk;
			this->needsConsolidation = true;

			chunk->SetConsolidatedListener([this, chunk]() { ConsolidateChunk(chunk); });
		}

		void Packet::AssertDoesNotNeedConsolidation() const
		{
			if (this->needsConsolidation)
			{
				SV_THROW_ERROR("packet needs consolidation of some ongoing chunk");
			}
		}

		void Packet::ConsolidateChunk(Chunk* chunk)
		{
			// A second Consolidate() of a listed chunk, or one of an abandoned
			// chunk, would list it twice.
			if (chunk != this->ongoingChunk)
			{
				SV_THROW_ERROR("packet is not waiting for the consolidation of this chunk");
			}

			// From here on the chunk is either listed or abandoned (still owned
			// by the packet, never listed).
			this->ongoingChunk       = nullptr;
			this->needsConsolidation = false;

			if (chunk->NeedsConsolidation())
			{
				SV_THROW_ERROR("ongoing chunk needs consolidation");
			}

			chunk->SetBufferLength(chunk->GetLength());
			SetLength(GetLength() + chunk->GetLength());

			this->unlistedChunks.erase(std::find(this->unlistedChunks.begin(), this->unlistedChunks.end(), chunk));
			this->chunks.push_back(chunk);
		}
	} // namespace SCTP
} // namespace RTC
