/*
 * Describes a chunk that is four header bytes and nothing more. Parsing, creation and cloning go
 * through templates inherited from Chunk, which receive this class as their argument, while the
 * class itself supplies the constants and yes/no answers that define its layout.
 */
#ifndef SV_RTC_SCTP_COOKIE_ACK_CHUNK_HPP
#define SV_RTC_SCTP_COOKIE_ACK_CHUNK_HPP

#include "RTC/SCTP/packet/Chunk.hpp"

namespace RTC
{
	namespace SCTP
	{
		// COOKIE ACK (RFC 9260 section 3.3.12): a bare 4-byte chunk.
		class CookieAckChunk : public Chunk
		{
		public:
			static constexpr ChunkType Type{ ChunkType::COOKIE_ACK };
			static constexpr size_t HeaderLength{ 4 };
			// True because nothing follows the header, so 4 is the one length that fits; chunk
			// classes with a variable part set this to false.
			static constexpr bool ExactLength{ true };
			static constexpr const char* ClassName{ "CookieAckChunk" };

		public:
			static CookieAckChunk* Parse(const uint8_t* buffer, size_t bufferLength)
			{
				return ParseAs<CookieAckChunk>(buffer, bufferLength);
			}
			static CookieAckChunk* ParseStrict(
			  const uint8_t* buffer, size_t bufferLength, uint16_t lengthField, uint8_t padding)
			{
				return ParseStrictAs<CookieAckChunk>(buffer, bufferLength, lengthField, padding);
			}
			static CookieAckChunk* Factory(uint8_t* buffer, size_t bufferLength)
			{
				return FactoryAs<CookieAckChunk>(buffer, bufferLength);
			}

		public:
			CookieAckChunk(const uint8_t* buffer, size_t bufferLength);
			~CookieAckChunk() override = default;

		public:
			void Dump(int indentation = 0) const override;
			// The return type is narrowed from the base method's, so a caller holding this class
			// gets the clone without a cast.
			CookieAckChunk* Clone(uint8_t* buffer, size_t bufferLength) const override
			{
				return CloneAs<CookieAckChunk>(buffer, bufferLength);
			}
			CookieAckChunk* SoftClone(const uint8_t* buffer) const override
			{
				return SoftCloneAs<CookieAckChunk>(buffer);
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
