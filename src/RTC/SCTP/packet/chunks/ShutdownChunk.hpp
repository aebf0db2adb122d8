/*
 * Reads, builds and copies SHUTDOWN chunks through the templates of Chunk, and adds one 32-bit
 * field that is read and written straight in the chunk's buffer. The object keeps no copy of that
 * field, so a getter call sees whatever the buffer holds at that moment.
 */
#ifndef SV_RTC_SCTP_SHUTDOWN_CHUNK_HPP
#define SV_RTC_SCTP_SHUTDOWN_CHUNK_HPP

#include "RTC/SCTP/packet/Chunk.hpp"
#include "Utils.hpp"

namespace RTC
{
	namespace SCTP
	{
		// SHUTDOWN (RFC 9260 section 3.3.8): the cumulative TSN ack at offset 4.
		class ShutdownChunk : public Chunk
		{
		public:
			static constexpr ChunkType Type{ ChunkType::SHUTDOWN };
			// 4 bytes of common header plus the 4 bytes of the TSN: 4 + 4 = 8.
			static constexpr size_t HeaderLength{ 8 };
			static constexpr bool ExactLength{ true };
			static constexpr const char* ClassName{ "ShutdownChunk" };

		public:
			static ShutdownChunk* Parse(const uint8_t* buffer, size_t bufferLength)
			{
				return ParseAs<ShutdownChunk>(buffer, bufferLength);
			}
			static ShutdownChunk* ParseStrict(
			  const uint8_t* buffer, size_t bufferLength, uint16_t lengthField, uint8_t padding)
			{
				return ParseStrictAs<ShutdownChunk>(buffer, bufferLength, lengthField, padding);
			}
			static ShutdownChunk* Factory(uint8_t* buffer, size_t bufferLength)
			{
				return FactoryAs<ShutdownChunk>(buffer, bufferLength);
			}

		public:
			ShutdownChunk(const uint8_t* buffer, size_t bufferLength);
			~ShutdownChunk() override = default;

		public:
			void Dump(int indentation = 0) const override;
			ShutdownChunk* Clone(uint8_t* buffer, size_t bufferLength) const override
			{
				return CloneAs<ShutdownChunk>(buffer, bufferLength);
			}
			ShutdownChunk* SoftClone(const uint8_t* buffer) const override
			{
				return SoftCloneAs<ShutdownChunk>(buffer);
			}
			// Counts the TSN as fixed header, not as a variable-length value.
			size_t GetHeaderLength() const override
			{
				return HeaderLength;
			}
			bool CanHaveParameters() const override
			{
				return false;
			}
			bool CanHaveErrorCauses() const override
			{
				return false;
			}

		public:
			uint32_t GetCumulativeTsnAck() const
			{
				return Utils::Byte::Get4Bytes(GetBuffer(), 4);
			}
			// Overwrites bytes 4 to 7 in place; the length stays 8. The constructor sets just the
			// length, so the TSN has to come from this call when a chunk is built.
			void SetCumulativeTsnAck(uint32_t tsn)
			{
				Utils::Byte::Set4Bytes(GetBuffer(), 4, tsn);
			}
		};
	} // namespace SCTP
} // namespace RTC

#endif
