#ifndef SV_RTC_SCTP_UNKNOWN_CHUNK_HPP
#define SV_RTC_SCTP_UNKNOWN_CHUNK_HPP

#include "RTC/SCTP/packet/Chunk.hpp"

namespace RTC
{
	namespace SCTP
	{
		// A chunk of a type that has no class of its own (ECNE and CWR
		// included), kept byte for byte. The codec never builds one; the
		// association decides from GetActionForUnknownChunkType() what to do.
		class UnknownChunk : public Chunk
		{
		public:
			static constexpr size_t HeaderLength{ 4 };
			static constexpr bool ExactLength{ false };
			static constexpr const char* ClassName{ "UnknownChunk" };

		public:
			// Header check only, whatever the type (also one with a class).
			static UnknownChunk* Parse(const uint8_t* buffer, size_t bufferLength)
			{
				ChunkType type;
				uint16_t lengthField;
				uint8_t padding;

				if (!IsChunk(buffer, bufferLength, type, lengthField, padding))
				{
					return nullptr;
				}

				return ParseStrict(buffer, bufferLength, lengthField, padding);
			}
			static UnknownChunk* ParseStrict(
			  const uint8_t* buffer, size_t bufferLength, uint16_t lengthField, uint8_t padding)
			{
				return ParseStrictItemAs<UnknownChunk>(buffer, bufferLength, lengthField, padding, nullptr);
			}

		public:
			UnknownChunk(const uint8_t* buffer, size_t bufferLength) : Chunk(buffer, bufferLength)
			{
				SetLength(HeaderLength);
			}

		public:
			~UnknownChunk() override = default;

		public:
			void Dump(int indentation = 0) const override;
			UnknownChunk* Clone(uint8_t* buffer, size_t bufferLength) const override
			{
				return CloneAs<UnknownChunk>(buffer, bufferLength);
			}
			UnknownChunk* SoftClone(const uint8_t* buffer) const override
			{
				return SoftCloneAs<UnknownChunk>(buffer);
			}
			bool HasUnknownType() const override
			{
				return true;
			}
			bool CanHaveParameters() const override
			{
				return false;
			}
			bool CanHaveErrorCauses() const override
			{
				return false;
			}

		public:
			bool HasUnknownValue() const
			{
				return HasVariableLengthValue();
			}
			const uint8_t* GetUnknownValue() const
			{
				return GetVariableLengthValue();
			}
			uint16_t GetUnknownValueLength() const
			{
				return GetVariableLengthValueLength();
			}
		};
	} // namespace SCTP
} // namespace RTC

#endif
