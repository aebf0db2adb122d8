/*
 * Describes the parameter-carrying chunk that HeartbeatAckChunk answers. Both classes have the
 * same shape, a 4-byte header plus parameters, and differ in their type constant and names.
 * Reading, creating and cloning are left to templates inherited from Chunk, which get the concrete
 * class as their argument.
 */
#ifndef SV_RTC_SCTP_HEARTBEAT_REQUEST_CHUNK_HPP
#define SV_RTC_SCTP_HEARTBEAT_REQUEST_CHUNK_HPP

#include "RTC/SCTP/packet/Chunk.hpp"

namespace RTC
{
	namespace SCTP
	{
		// HEARTBEAT (RFC 9260 section 3.3.5): parameters only, in practice one Heartbeat Info parameter (checking for it is the association's task).
		class HeartbeatRequestChunk : public Chunk
		{
		public:
			static constexpr ChunkType Type{ ChunkType::HEARTBEAT_REQUEST };
			// Counts the header alone, without parameters, and is also the length the constructor
			// starts from.
			static constexpr size_t HeaderLength{ 4 };
			static constexpr bool ExactLength{ false };
			static constexpr const char* ClassName{ "HeartbeatRequestChunk" };

		public:
			static HeartbeatRequestChunk* Parse(const uint8_t* buffer, size_t bufferLength)
			{
				return ParseAs<HeartbeatRequestChunk>(buffer, bufferLength);
			}
			// The length field and padding come from the caller as values already worked out, and
			// are passed on unchanged.
			static HeartbeatRequestChunk* ParseStrict(
			  const uint8_t* buffer, size_t bufferLength, uint16_t lengthField, uint8_t padding)
			{
				return ParseStrictAs<HeartbeatRequestChunk>(buffer, bufferLength, lengthField, padding);
			}
			static HeartbeatRequestChunk* Factory(uint8_t* buffer, size_t bufferLength)
			{
				return FactoryAs<HeartbeatRequestChunk>(buffer, bufferLength);
			}

		public:
			HeartbeatRequestChunk(const uint8_t* buffer, size_t bufferLength);
			~HeartbeatRequestChunk() override = default;

		public:
			void Dump(int indentation = 0) const override;
			HeartbeatRequestChunk* Clone(uint8_t* buffer, size_t bufferLength) const override
			{
				return CloneAs<HeartbeatRequestChunk>(buffer, bufferLength);
			}
			HeartbeatRequestChunk* SoftClone(const uint8_t* buffer) const override
			{
				return SoftCloneAs<HeartbeatRequestChunk>(buffer);
			}
			size_t GetHeaderLength() const override
			{
				return HeaderLength;
			}
			// Kept the same as in HeartbeatAckChunk, because the answer carries this chunk's
			// parameters back.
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
