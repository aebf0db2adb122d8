#ifndef SV_RTC_SCTP_RE_CONFIG_CHUNK_HPP
#define SV_RTC_SCTP_RE_CONFIG_CHUNK_HPP

#include "RTC/SCTP/packet/Chunk.hpp"

namespace RTC
{
	namespace SCTP
	{
		// RE-CONFIG (RFC 6525 section 3.1): stream re-configuration parameters
		// only. Which of them, and how many, a RE-CONFIG may carry is checked by
		// the association; any well-formed list (also an empty one) parses.
		class ReConfigChunk : public Chunk
		{
		public:
			static constexpr ChunkType Type{ ChunkType::RE_CONFIG };
			static constexpr size_t HeaderLength{ 4 };
			static constexpr bool ExactLength{ false };
			static constexpr const char* ClassName{ "ReConfigChunk" };

		public:
			static ReConfigChunk* Parse(const uint8_t* buffer, size_t bufferLength)
			{
				return ParseAs<ReConfigChunk>(buffer, bufferLength);
			}
			static ReConfigChunk* ParseStrict(
			  const uint8_t* buffer, size_t bufferLength, uint16_t lengthField, uint8_t padding)
			{
				return ParseStrictAs<ReConfigChunk>(buffer, bufferLength, lengthField, padding);
			}
			static ReConfigChunk* Factory(uint8_t* buffer, size_t bufferLength)
			{
				return FactoryAs<ReConfigChunk>(buffer, bufferLength);
			}

		public:
			ReConfigChunk(const uint8_t* buffer, size_t bufferLength);
			~ReConfigChunk() override = default;

		public:
			void Dump(int indentation = 0) const override;
			ReConfigChunk* Clone(uint8_t* buffer, size_t bufferLength) const override
			{
				return CloneAs<ReConfigChunk>(buffer, bufferLength);
			}
			ReConfigChunk* SoftClone(const uint8_t* buffer) const override
			{
				return SoftCloneAs<ReConfigChunk>(buffer);
			}
			size_t GetHeaderLength() const override
			{
				return HeaderLength;
			}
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
