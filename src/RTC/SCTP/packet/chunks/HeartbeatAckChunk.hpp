/*
 * Describes a chunk made of a 4-byte header and a list of parameters. The static entry points and
 * the clone methods only name this class to templates inherited from Chunk, so what defines the
 * chunk is its constants and the answers of the two CanHave methods.
 */
#ifndef SV_RTC_SCTP_HEARTBEAT_ACK_CHUNK_HPP
#define SV_RTC_SCTP_HEARTBEAT_ACK_CHUNK_HPP

#include "RTC/SCTP/packet/Chunk.hpp"

namespace RTC
{
	namespace SCTP
	{
		// HEARTBEAT ACK (RFC 9260 section 3.3.6): the request's parameters copied back.
		class HeartbeatAckChunk : public Chunk
		{
		public:
			static constexpr ChunkType Type{ ChunkType::HEARTBEAT_ACK };
			static constexpr size_t HeaderLength{ 4 };
			// False since parameters make the length vary: a single 8-byte parameter gives 4 + 8 =
			// 12 bytes.
			static constexpr bool ExactLength{ false };
			static constexpr const char* ClassName{ "HeartbeatAckChunk" };

		public:
			static HeartbeatAckChunk* Parse(const uint8_t* buffer, size_t bufferLength)
			{
				return ParseAs<HeartbeatAckChunk>(buffer, bufferLength);
			}
			static HeartbeatAckChunk* ParseStrict(
			  const uint8_t* buffer, size_t bufferLength, uint16_t lengthField, uint8_t padding)
			{
				return ParseStrictAs<HeartbeatAckChunk>(buffer, bufferLength, lengthField, padding);
			}
			static HeartbeatAckChunk* Factory(uint8_t* buffer, size_t bufferLength)
			{
				return FactoryAs<HeartbeatAckChunk>(buffer, bufferLength);
			}

		public:
			HeartbeatAckChunk(const uint8_t* buffer, size_t bufferLength);
			~HeartbeatAckChunk() override = default;

		public:
			void Dump(int indentation = 0) const override;
			HeartbeatAckChunk* Clone(uint8_t* buffer, size_t bufferLength) const override
			{
				return CloneAs<HeartbeatAckChunk>(buffer, bufferLength);
			}
			// Takes a const buffer and no size, whereas Clone() is handed a writable buffer
			// together with its length.
			HeartbeatAckChunk* SoftClone(const uint8_t* buffer) const override
			{
				return SoftCloneAs<HeartbeatAckChunk>(buffer);
			}
			size_t GetHeaderLength() const override
			{
				return HeaderLength;
			}
			// Has to agree with Dump(), which lists parameters.
			bool CanHaveParameters() const override
			{
				return true;
			}
			bool CanHaveErrorCauses() const override
			{
				return false;
			}
		};
	} // namespace SCTP
} // namespace RTC

#endif
