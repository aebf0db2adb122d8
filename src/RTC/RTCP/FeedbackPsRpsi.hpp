#ifndef SV_RTC_RTCP_FEEDBACK_PS_RPSI_HPP
#define SV_RTC_RTCP_FEEDBACK_PS_RPSI_HPP

#include "RTC/RTCP/FeedbackItem.hpp"
#include "RTC/RTCP/FeedbackPs.hpp"

namespace RTC
{
	namespace RTCP
	{
		// Reference picture selection indication item (RFC 4585 section 6.3.3),
		// always 8 bytes: a 6-byte native bit string field.
		class FeedbackPsRpsiItem : public FeedbackItem
		{
		public:
			struct Header
			{
				// Padding bits at the end of the bit string (a multiple of 8).
				uint8_t paddingBits;
				// A zero bit and the payload type (7 bits).
				uint8_t payloadType;
				uint8_t bitString[6];
			};

			static constexpr size_t HeaderSize{ 8 };
			static constexpr size_t MaxBitStringSize{ 6 };
			static constexpr FeedbackPs::MessageType messageType{ FeedbackPs::MessageType::RPSI };

		public:
			explicit FeedbackPsRpsiItem(Header* header);
			FeedbackPsRpsiItem(uint8_t payloadType, const uint8_t* bitString, size_t length);
			~FeedbackPsRpsiItem() override = default;

		public:
			void Dump(int indentation = 0) const override;
			size_t Serialize(uint8_t* buffer) override;
			size_t GetSize() const override
			{
				return HeaderSize;
			}
			uint8_t GetPayloadType() const
			{
				return this->header[1] & 0x7F;
			}
			const uint8_t* GetBitString() const
			{
				return this->header + 2;
			}
			// Meaningful bytes of the bit string.
			size_t GetLength() const
			{
				return this->length;
			}

		private:
			size_t length{ 0u };
		};

		using FeedbackPsRpsiPacket = FeedbackPsItemsPacket<FeedbackPsRpsiItem>;

		extern template class FeedbackItemsPacket<FeedbackPs, FeedbackPsRpsiItem>;
	} // namespace RTCP
} // namespace RTC

#endif
