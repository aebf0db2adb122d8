/*
 * Declares a parameter that lists chunk types, one byte each, and can be asked whether a given
 * type is among them. Parsing and building go through the shared templates; a new parameter is
 * filled one type at a time with AddChunkType(), while the readers work on the value bytes
 * directly.
 */
#ifndef SV_RTC_SCTP_SUPPORTED_EXTENSIONS_PARAMETER_HPP
#define SV_RTC_SCTP_SUPPORTED_EXTENSIONS_PARAMETER_HPP

#include "RTC/SCTP/packet/Parameter.hpp"
#include "RTC/SCTP/packet/Chunk.hpp"

namespace RTC
{
	namespace SCTP
	{
		// Supported Extensions parameter (RFC 5061 section 4.2.7), type 0x8008: the
		// chunk types of the extensions that the sender supports, one byte each.
		class SupportedExtensionsParameter : public Parameter
		{
		public:
			static constexpr ParameterType Type{ ParameterType::SUPPORTED_EXTENSIONS };
			// Type and length fields only; the first chunk type is at byte 4.
			static constexpr size_t HeaderLength{ 4 };
			static constexpr bool ExactLength{ false };
			static constexpr const char* ClassName{ "SupportedExtensionsParameter" };

		public:
			static SupportedExtensionsParameter* Parse(const uint8_t* buffer, size_t bufferLength)
			{
				return ParseAs<SupportedExtensionsParameter>(buffer, bufferLength);
			}
			static SupportedExtensionsParameter* ParseStrict(
			  const uint8_t* buffer, size_t bufferLength, uint16_t lengthField, uint8_t padding)
			{
				// No extra check is needed: with one-byte entries, a list of odd length is as
				// valid as an even one.
				return ParseStrictAs<SupportedExtensionsParameter>(
				  buffer, bufferLength, lengthField, padding);
			}
			static SupportedExtensionsParameter* Factory(uint8_t* buffer, size_t bufferLength)
			{
				return FactoryAs<SupportedExtensionsParameter>(buffer, bufferLength);
			}

		public:
			SupportedExtensionsParameter(const uint8_t* buffer, size_t bufferLength);
			~SupportedExtensionsParameter() override = default;

		public:
			void Dump(int indentation = 0) const override;
			SupportedExtensionsParameter* Clone(uint8_t* buffer, size_t bufferLength) const override
			{
				return CloneAs<SupportedExtensionsParameter>(buffer, bufferLength);
			}
			SupportedExtensionsParameter* SoftClone(const uint8_t* buffer) const override
			{
				return SoftCloneAs<SupportedExtensionsParameter>(buffer);
			}
			uint16_t GetNumberOfChunkTypes() const
			{
				// One byte per type, so no division: a length field of 7 means 3 types, and the
				// byte that pads the parameter to 8 is not counted.
				return GetVariableLengthValueLength();
			}

			// The index must be below the number of chunk types.
			Chunk::ChunkType GetChunkTypeAt(uint16_t index) const
			{
				// The byte is cast without a check, so a chunk type that this endpoint does not
				// know is not filtered out here.
				return static_cast<Chunk::ChunkType>(GetVariableLengthValuePointer()[index]);
			}

			// Compares entry by entry and stops at the first match, so duplicates do no harm.
			bool IncludesChunkType(Chunk::ChunkType chunkType) const;

			// Does not look for the type first; a caller that wants no duplicates can ask
			// IncludesChunkType() before.
			void AddChunkType(Chunk::ChunkType chunkType);
		};
	} // namespace SCTP
} // namespace RTC

#endif
