/*
 * Describes a chunk made of a 4-byte header and a list of error causes. Its structure mirrors the
 * parameter-carrying chunks, with the two CanHave answers swapped. Reading, creation and cloning
 * pass this class to templates inherited from Chunk.
 */
#ifndef SV_RTC_SCTP_OPERATION_ERROR_CHUNK_HPP
#define SV_RTC_SCTP_OPERATION_ERROR_CHUNK_HPP

#include "RTC/SCTP/packet/Chunk.hpp"

namespace RTC
{
	namespace SCTP
	{
		// OPERATION ERROR (RFC 9260 section 3.3.10): error causes only.
		class OperationErrorChunk : public Chunk
		{
		public:
			static constexpr ChunkType Type{ ChunkType::OPERATION_ERROR };
			static constexpr size_t HeaderLength{ 4 };
			// False because the number and size of the causes vary: one 8-byte cause gives 4 + 8 =
			// 12 bytes.
			static constexpr bool ExactLength{ false };
			static constexpr const char* ClassName{ "OperationErrorChunk" };

		public:
			static OperationErrorChunk* Parse(const uint8_t* buffer, size_t bufferLength)
			{
				return ParseAs<OperationErrorChunk>(buffer, bufferLength);
			}
			static OperationErrorChunk* ParseStrict(
			  const uint8_t* buffer, size_t bufferLength, uint16_t lengthField, uint8_t padding)
			{
				return ParseStrictAs<OperationErrorChunk>(buffer, bufferLength, lengthField, padding);
			}
			static OperationErrorChunk* Factory(uint8_t* buffer, size_t bufferLength)
			{
				return FactoryAs<OperationErrorChunk>(buffer, bufferLength);
			}

		public:
			OperationErrorChunk(const uint8_t* buffer, size_t bufferLength);
			~OperationErrorChunk() override = default;

		public:
			void Dump(int indentation = 0) const override;
			OperationErrorChunk* Clone(uint8_t* buffer, size_t bufferLength) const override
			{
				return CloneAs<OperationErrorChunk>(buffer, bufferLength);
			}
			OperationErrorChunk* SoftClone(const uint8_t* buffer) const override
			{
				return SoftCloneAs<OperationErrorChunk>(buffer);
			}
			size_t GetHeaderLength() const override
			{
				return HeaderLength;
			}
			// Parameters and error causes are separate kinds of content, and this chunk takes only
			// the second; Dump() relies on the same choice.
			bool CanHaveParameters() const override
			{
				return false;
			}
			bool CanHaveErrorCauses() const override
			{
				return true;
			}
		};
	} // namespace SCTP
} // namespace RTC

#endif
