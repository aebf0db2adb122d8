/*
 * Describes the association-opening chunk. Field access and printing come from AnyInitChunk,
 * shared with InitAckChunk, and this class contributes the type, the name and the typed entry
 * points.
 */
#ifndef SV_RTC_SCTP_INIT_CHUNK_HPP
#define SV_RTC_SCTP_INIT_CHUNK_HPP

#include "RTC/SCTP/packet/chunks/AnyInitChunk.hpp"

namespace RTC
{
	namespace SCTP
	{
		// INIT (RFC 9260 section 3.3.2), sent to open an association.
		class InitChunk : public AnyInitChunk
		{
		public:
			// Together with the name, this is the only constant that differs from InitAckChunk.
			static constexpr ChunkType Type{ ChunkType::INIT };
			static constexpr const char* ClassName{ "InitChunk" };

		public:
			static InitChunk* Parse(const uint8_t* buffer, size_t bufferLength)
			{
				return ParseAs<InitChunk>(buffer, bufferLength);
			}
			static InitChunk* ParseStrict(
			  const uint8_t* buffer, size_t bufferLength, uint16_t lengthField, uint8_t padding)
			{
				return ParseStrictAs<InitChunk>(buffer, bufferLength, lengthField, padding);
			}
			// Takes a writable buffer, unlike Parse() and ParseStrict(), which accept const bytes.
			static InitChunk* Factory(uint8_t* buffer, size_t bufferLength)
			{
				return FactoryAs<InitChunk>(buffer, bufferLength);
			}

		public:
			InitChunk(const uint8_t* buffer, size_t bufferLength) : AnyInitChunk(buffer, bufferLength)
			{
			}
			~InitChunk() override = default;

		public:
			void Dump(int indentation = 0) const override
			{
				DumpInit(ClassName, indentation);
			}
			// Narrows the base return type, so cloning an InitChunk yields an InitChunk pointer
			// without a cast.
			InitChunk* Clone(uint8_t* buffer, size_t bufferLength) const override
			{
				return CloneAs<InitChunk>(buffer, bufferLength);
			}
			InitChunk* SoftClone(const uint8_t* buffer) const override
			{
				return SoftCloneAs<InitChunk>(buffer);
			}
		};
	} // namespace SCTP
} // namespace RTC

#endif
