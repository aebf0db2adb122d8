#ifndef SV_RTC_SCTP_SACK_CHUNK_HPP
#define SV_RTC_SCTP_SACK_CHUNK_HPP

#include "RTC/SCTP/packet/Chunk.hpp"
#include "Utils.hpp"
#include <vector>

namespace RTC
{
	namespace SCTP
	{
		// SACK (RFC 9260 section 3.3.4): cumulative TSN ack, advertised receiver
		// window credit, the numbers of gap ack blocks (G) and duplicate TSNs
		// (D), then the G blocks (start and end offsets from the cumulative TSN
		// ack) and the D duplicate TSNs. The counts are written only by
		// AddAckBlock() and AddDuplicateTsn(), so they always agree with the
		// length. Blocks from the wire are untrusted: GetValidatedGapAckBlocks()
		// gives a repaired list.
		class SackChunk : public Chunk
		{
		public:
			static constexpr ChunkType Type{ ChunkType::SACK };
			static constexpr size_t HeaderLength{ 16 };
			static constexpr bool ExactLength{ false };
			static constexpr const char* ClassName{ "SackChunk" };

			struct GapAckBlock
			{
				GapAckBlock(uint16_t start, uint16_t end) : start(start), end(end)
				{
				}

				bool operator==(const GapAckBlock& other) const = default;

				uint16_t start;
				uint16_t end;
			};

		public:
			static SackChunk* Parse(const uint8_t* buffer, size_t bufferLength)
			{
				return ParseAs<SackChunk>(buffer, bufferLength);
			}
			static SackChunk* ParseStrict(
			  const uint8_t* buffer, size_t bufferLength, uint16_t lengthField, uint8_t padding);
			static SackChunk* Factory(uint8_t* buffer, size_t bufferLength)
			{
				return FactoryAs<SackChunk>(buffer, bufferLength);
			}

		public:
			SackChunk(const uint8_t* buffer, size_t bufferLength);
			~SackChunk() override = default;

		public:
			void Dump(int indentation = 0) const override;
			SackChunk* Clone(uint8_t* buffer, size_t bufferLength) const override
			{
				return CloneAs<SackChunk>(buffer, bufferLength);
			}
			SackChunk* SoftClone(const uint8_t* buffer) const override
			{
				return SoftCloneAs<SackChunk>(buffer);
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

		public:
			uint32_t GetCumulativeTsnAck() const
			{
				return Utils::Byte::Get4Bytes(GetBuffer(), 4);
			}
			void SetCumulativeTsnAck(uint32_t tsn)
			{
				Utils::Byte::Set4Bytes(GetBuffer(), 4, tsn);
			}
			uint32_t GetAdvertisedReceiverWindowCredit() const
			{
				return Utils::Byte::Get4Bytes(GetBuffer(), 8);
			}
			void SetAdvertisedReceiverWindowCredit(uint32_t credit)
			{
				Utils::Byte::Set4Bytes(GetBuffer(), 8, credit);
			}
			uint16_t GetNumberOfGapAckBlocks() const
			{
				return Utils::Byte::Get2Bytes(GetBuffer(), 12);
			}
			uint16_t GetNumberOfDuplicateTsns() const
			{
				return Utils::Byte::Get2Bytes(GetBuffer(), 14);
			}
			// Appends a block after the existing ones (in front of the
			// duplicate TSNs). On failure nothing changes.
			void AddAckBlock(uint16_t start, uint16_t end);
			// Appends a duplicate TSN at the end. On failure nothing changes.
			void AddDuplicateTsn(uint32_t tsn);
			// The blocks exactly as on the wire.
			std::vector<GapAckBlock> GetGapAckBlocks() const;
			std::vector<uint32_t> GetDuplicateTsns() const;
			// Every block well ordered, strictly increasing and separated from
			// the previous one (and from the cumulative TSN ack) by at least one
			// missing TSN.
			bool ValidateGapAckBlocks() const;
			// The blocks as they are when valid; otherwise reversed blocks
			// dropped and the rest sorted and merged.
			std::vector<GapAckBlock> GetValidatedGapAckBlocks() const;
		};
	} // namespace SCTP
} // namespace RTC

#endif
