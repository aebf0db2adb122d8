/*
 * Describes the reply to an INIT as a thin layer over AnyInitChunk. The class adds its type, its
 * name and entry points bound to the concrete class, and declares no fields or header length of
 * its own, so a layout change belongs in the base class.
 */
#ifndef SV_RTC_SCTP_INIT_ACK_CHUNK_HPP
#define SV_RTC_SCTP_INIT_ACK_CHUNK_HPP

#include "RTC/SCTP/packet/chunks/AnyInitChunk.hpp"

namespace RTC
{
	namespace SCTP
	{
		// INIT ACK (RFC 9260 section 3.3.3), the answer to an INIT; it carries the
		// State Cookie parameter.
		class InitAckChunk : public AnyInitChunk
		{
		public:
			static constexpr ChunkType Type{ ChunkType::INIT_ACK };
			static constexpr const char* ClassName{ "InitAckChunk" };

		public:
			static InitAckChunk* Parse(const uint8_t* buffer, size_t bufferLength)
			{
				return ParseAs<InitAckChunk>(buffer, bufferLength);
			}
			static InitAckChunk* ParseStrict(
			  const uint8_t* buffer, size_t bufferLength, uint16_t lengthField, uint8_t padding)
			{
				return ParseStrictAs<InitAckChunk>(buffer, bufferLength, lengthField, padding);
			}
			static InitAckChunk* Factory(uint8_t* buffer, size_t bufferLength)
			{
				return FactoryAs<InitAckChunk>(buffer, bufferLength);
			}

		public:
			// The body is empty: unlike the classes derived directly from Chunk, this one sets no
			// starting length itself.
			InitAckChunk(const uint8_t* buffer, size_t bufferLength) : AnyInitChunk(buffer, bufferLength)
			{
			}
			~InitAckChunk() override = default;

		public:
			void Dump(int indentation = 0) const override
			{
				// The name is passed in because DumpInit() is shared with InitChunk.
				DumpInit(ClassName, indentation);
			}
			InitAckChunk* Clone(uint8_t* buffer, size_t bufferLength) const override
			{
				return CloneAs<InitAckChunk>(buffer, bufferLength);
			}
			InitAckChunk* SoftClone(const uint8_t* buffer) const override
			{
				return SoftCloneAs<InitAckChunk>(buffer);
			}
		};
	} // namespace SCTP
} // namespace RTC

#endif
