/*
 * Models an error cause made of a 4-byte header and the bytes of a chunk. The chunk is not parsed
 * here, as its type is the very thing that was not understood; it is kept as the variable-length
 * value of ErrorCause. The accessors rename that value, and the templates of the base class do the
 * parsing, building and cloning.
 */
#ifndef SV_RTC_SCTP_UNRECOGNIZED_CHUNK_TYPE_ERROR_CAUSE_HPP
#define SV_RTC_SCTP_UNRECOGNIZED_CHUNK_TYPE_ERROR_CAUSE_HPP

#include "RTC/SCTP/packet/ErrorCause.hpp"

namespace RTC
{
	namespace SCTP
	{
		// Unrecognized Chunk Type error cause (RFC 9260 section 3.3.10.6), code 6:
		// the unrecognised chunk as it was received.
		class UnrecognizedChunkTypeErrorCause : public ErrorCause
		{
		public:
			static constexpr ErrorCauseCode Code{ ErrorCauseCode::UNRECOGNIZED_CHUNK_TYPE };
			// Header of the cause itself. The chunk's own header lies inside the value, from
			// offset 4 on.
			static constexpr size_t HeaderLength{ 4 };
			// False because the chunk brings its own size.
			static constexpr bool ExactLength{ false };
			static constexpr const char* ClassName{ "UnrecognizedChunkTypeErrorCause" };

		public:
			static UnrecognizedChunkTypeErrorCause* Parse(const uint8_t* buffer, size_t bufferLength)
			{
				return ParseAs<UnrecognizedChunkTypeErrorCause>(buffer, bufferLength);
			}
			// The caller supplies the length field and padding it has already determined.
			static UnrecognizedChunkTypeErrorCause* ParseStrict(
			  const uint8_t* buffer, size_t bufferLength, uint16_t lengthField, uint8_t padding)
			{
				return ParseStrictAs<UnrecognizedChunkTypeErrorCause>(
				  buffer, bufferLength, lengthField, padding);
			}
			static UnrecognizedChunkTypeErrorCause* Factory(uint8_t* buffer, size_t bufferLength)
			{
				return FactoryAs<UnrecognizedChunkTypeErrorCause>(buffer, bufferLength);
			}

		public:
			UnrecognizedChunkTypeErrorCause(const uint8_t* buffer, size_t bufferLength);
			~UnrecognizedChunkTypeErrorCause() override = default;

		public:
			void Dump(int indentation = 0) const override;
			UnrecognizedChunkTypeErrorCause* Clone(uint8_t* buffer, size_t bufferLength) const override
			{
				return CloneAs<UnrecognizedChunkTypeErrorCause>(buffer, bufferLength);
			}
			UnrecognizedChunkTypeErrorCause* SoftClone(const uint8_t* buffer) const override
			{
				return SoftCloneAs<UnrecognizedChunkTypeErrorCause>(buffer);
			}
			virtual bool HasUnrecognizedChunk() const
			{
				return HasVariableLengthValue();
			}

			// Null without unrecognized chunk.
			const uint8_t* GetUnrecognizedChunk() const
			{
				return GetVariableLengthValue();
			}

			// Covers the whole block held as value, including the chunk's own 4-byte header.
			uint16_t GetUnrecognizedChunkLength() const
			{
				return GetVariableLengthValueLength();
			}

			// A null pointer with length 0 removes the unrecognized chunk.
			void SetUnrecognizedChunk(const uint8_t* unrecognizedChunk, uint16_t unrecognizedChunkLength)
			{
				SetVariableLengthValue(unrecognizedChunk, unrecognizedChunkLength);
			}
		};
	} // namespace SCTP
} // namespace RTC

#endif
