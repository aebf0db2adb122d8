/*
 * Reads, builds and copies SHUTDOWN COMPLETE chunks through the templates of Chunk. The one piece
 * of information beyond the type is the T flag, which lives in the common header and is reached
 * through the bit helpers of the base, so it takes no room of its own.
 */
#ifndef SV_RTC_SCTP_SHUTDOWN_COMPLETE_CHUNK_HPP
#define SV_RTC_SCTP_SHUTDOWN_COMPLETE_CHUNK_HPP

#include "RTC/SCTP/packet/Chunk.hpp"

namespace RTC
{
	namespace SCTP
	{
		// SHUTDOWN COMPLETE (RFC 9260 section 3.3.13): a bare 4-byte chunk with the T flag
		// (bit 0).
		class ShutdownCompleteChunk : public Chunk
		{
		public:
			static constexpr ChunkType Type{ ChunkType::SHUTDOWN_COMPLETE };
			// Still 4 with the T flag, because the flag is a bit of the common header and not an
			// extra field.
			static constexpr size_t HeaderLength{ 4 };
			// No value may follow the header, so 4 is the exact length and not a minimum.
			static constexpr bool ExactLength{ true };
			static constexpr const char* ClassName{ "ShutdownCompleteChunk" };

		public:
			static ShutdownCompleteChunk* Parse(const uint8_t* buffer, size_t bufferLength)
			{
				return ParseAs<ShutdownCompleteChunk>(buffer, bufferLength);
			}
			static ShutdownCompleteChunk* ParseStrict(
			  const uint8_t* buffer, size_t bufferLength, uint16_t lengthField, uint8_t padding)
			{
				return ParseStrictAs<ShutdownCompleteChunk>(buffer, bufferLength, lengthField, padding);
			}
			static ShutdownCompleteChunk* Factory(uint8_t* buffer, size_t bufferLength)
			{
				return FactoryAs<ShutdownCompleteChunk>(buffer, bufferLength);
			}

		public:
			ShutdownCompleteChunk(const uint8_t* buffer, size_t bufferLength);
			~ShutdownCompleteChunk() override = default;

		public:
			void Dump(int indentation = 0) const override;
			ShutdownCompleteChunk* Clone(uint8_t* buffer, size_t bufferLength) const override
			{
				return CloneAs<ShutdownCompleteChunk>(buffer, bufferLength);
			}
			ShutdownCompleteChunk* SoftClone(const uint8_t* buffer) const override
			{
				return SoftCloneAs<ShutdownCompleteChunk>(buffer);
			}
			size_t GetHeaderLength() const override
			{
				return HeaderLength;
			}
			// The header is the whole chunk, so there is no room for parameters or, below, for
			// error causes.
			bool CanHaveParameters() const override
			{
				return false;
			}
			bool CanHaveErrorCauses() const override
			{
				return false;
			}

		public:
			// Set when the sender reflected the peer's verification tag.
			bool GetT() const
			{
				return GetBit0();
			}
			// Changes the flag alone; the length stays 4 whichever value is set.
			void SetT(bool value)
			{
				SetBit0(value);
			}
		};
	} // namespace SCTP
} // namespace RTC

#endif
