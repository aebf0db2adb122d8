/*
 * Gives ABORT its chunk class by binding the shared templates of Chunk to this type and adding the
 * T flag. Parsing, creation and cloning all go through those templates, so the class itself
 * supplies just its constants, its dump and the answers about what may follow the header. Error
 * causes start right after the 4-byte header, as ABORT has no fixed fields of its own.
 */
#ifndef SV_RTC_SCTP_ABORT_ASSOCIATION_CHUNK_HPP
#define SV_RTC_SCTP_ABORT_ASSOCIATION_CHUNK_HPP

#include "RTC/SCTP/packet/Chunk.hpp"

namespace RTC
{
	namespace SCTP
	{
		// ABORT (RFC 9260 section 3.3.7): the T flag (bit 0) and error causes.
		class AbortAssociationChunk : public Chunk
		{
		public:
			static constexpr ChunkType Type{ ChunkType::ABORT };
			static constexpr size_t HeaderLength{ 4 };
			static constexpr bool ExactLength{ false };
			static constexpr const char* ClassName{ "AbortAssociationChunk" };

		public:
			static AbortAssociationChunk* Parse(const uint8_t* buffer, size_t bufferLength)
			{
				return ParseAs<AbortAssociationChunk>(buffer, bufferLength);
			}
			static AbortAssociationChunk* ParseStrict(
			  const uint8_t* buffer, size_t bufferLength, uint16_t lengthField, uint8_t padding)
			{
				return ParseStrictAs<AbortAssociationChunk>(buffer, bufferLength, lengthField, padding);
			}
			static AbortAssociationChunk* Factory(uint8_t* buffer, size_t bufferLength)
			{
				return FactoryAs<AbortAssociationChunk>(buffer, bufferLength);
			}

		public:
			AbortAssociationChunk(const uint8_t* buffer, size_t bufferLength);
			~AbortAssociationChunk() override = default;

		public:
			void Dump(int indentation = 0) const override;
			// The return type is narrowed from the base's, so a caller that holds this class needs
			// no cast.
			AbortAssociationChunk* Clone(uint8_t* buffer, size_t bufferLength) const override
			{
				return CloneAs<AbortAssociationChunk>(buffer, bufferLength);
			}
			AbortAssociationChunk* SoftClone(const uint8_t* buffer) const override
			{
				return SoftCloneAs<AbortAssociationChunk>(buffer);
			}
			size_t GetHeaderLength() const override
			{
				return HeaderLength;
			}
			bool CanHaveParameters() const override
			{
				return false;
			}
			// The body is a list of error causes, so this is true while CanHaveParameters() is
			// false.
			bool CanHaveErrorCauses() const override
			{
				return true;
			}

		public:
			// Set when the sender reflected the peer's verification tag.
			bool GetT() const
			{
				return GetBit0();
			}
			void SetT(bool value)
			{
				SetBit0(value);
			}
		};
	} // namespace SCTP
} // namespace RTC

#endif
