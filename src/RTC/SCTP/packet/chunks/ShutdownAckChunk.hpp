/*
 * Gives the SHUTDOWN ACK chunk its type and fixed size, and ties it to the shared chunk code: the
 * static entry points and both clone methods pass this class as template argument to helpers of
 * Chunk and add no checks of their own. With nothing after the header, there are no field
 * accessors.
 */
#ifndef SV_RTC_SCTP_SHUTDOWN_ACK_CHUNK_HPP
#define SV_RTC_SCTP_SHUTDOWN_ACK_CHUNK_HPP

#include "RTC/SCTP/packet/Chunk.hpp"

namespace RTC
{
	namespace SCTP
	{
		// SHUTDOWN ACK (RFC 9260 section 3.3.9): a bare 4-byte chunk.
		class ShutdownAckChunk : public Chunk
		{
		public:
			static constexpr ChunkType Type{ ChunkType::SHUTDOWN_ACK };
			static constexpr size_t HeaderLength{ 4 };
			// The length is HeaderLength itself and not a minimum, as no value follows the 4
			// bytes.
			static constexpr bool ExactLength{ true };
			static constexpr const char* ClassName{ "ShutdownAckChunk" };

		public:
			static ShutdownAckChunk* Parse(const uint8_t* buffer, size_t bufferLength)
			{
				return ParseAs<ShutdownAckChunk>(buffer, bufferLength);
			}
			// The caller has already worked out the length field and the padding, whereas Parse()
			// starts from the buffer alone.
			static ShutdownAckChunk* ParseStrict(
			  const uint8_t* buffer, size_t bufferLength, uint16_t lengthField, uint8_t padding)
			{
				return ParseStrictAs<ShutdownAckChunk>(buffer, bufferLength, lengthField, padding);
			}
			static ShutdownAckChunk* Factory(uint8_t* buffer, size_t bufferLength)
			{
				return FactoryAs<ShutdownAckChunk>(buffer, bufferLength);
			}

		public:
			ShutdownAckChunk(const uint8_t* buffer, size_t bufferLength);
			~ShutdownAckChunk() override = default;

		public:
			void Dump(int indentation = 0) const override;
			ShutdownAckChunk* Clone(uint8_t* buffer, size_t bufferLength) const override
			{
				return CloneAs<ShutdownAckChunk>(buffer, bufferLength);
			}
			ShutdownAckChunk* SoftClone(const uint8_t* buffer) const override
			{
				return SoftCloneAs<ShutdownAckChunk>(buffer);
			}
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
		};
	} // namespace SCTP
} // namespace RTC

#endif
