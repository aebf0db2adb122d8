#ifndef SV_RTC_RTCP_FEEDBACK_PS_VBCM_HPP
#define SV_RTC_RTCP_FEEDBACK_PS_VBCM_HPP

#include "RTC/RTCP/FeedbackItem.hpp"
#include "RTC/RTCP/FeedbackPs.hpp"

namespace RTC
{
	namespace RTCP
	{
		// Video back channel message item (RFC 5104 section 4.3.4): a fixed
		// header, then an octet string padded to a 32-bit boundary.
		class FeedbackPsVbcmItem : public FeedbackItem
		{
		public:
			struct Header
			{
				uint32_t ssrc;
				uint8_t sequenceNumber;
				// A zero bit and the payload type (7 bits).
				uint8_t payloadType;
				// Octet string length in bytes.
				uint16_t length;
			};

			static constexpr size_t HeaderSize{ 8 };
			static constexpr FeedbackPs::MessageType messageType{ FeedbackPs::MessageType::VBCM };

		public:
			// The caller makes sure that GetSize() bytes are there (the packet
			// parser refuses an item whose octet string runs past the packet).
			explicit FeedbackPsVbcmItem(Header* header)
			{
				this->header = reinterpret_cast<uint8_t*>(header);
			}
			FeedbackPsVbcmItem(
			  uint32_t ssrc, uint8_t sequenceNumber, uint8_t payloadType, uint16_t length, const uint8_t* value);
			~FeedbackPsVbcmItem() override = default;

		public:
			void Dump(int indentation = 0) const override;
			size_t Serialize(uint8_t* buffer) override;
			size_t GetSize() const override;
			uint32_t GetSsrc() const;
			uint8_t GetSequenceNumber() const
			{
				return this->header[4];
			}
			uint8_t GetPayloadType() const
			{
				return this->header[5] & 0x7F;
			}
			uint16_t GetLength() const;
			const uint8_t* GetValue() const
			{
				return this->header + HeaderSize;
			}
		};

		using FeedbackPsVbcmPacket = FeedbackPsItemsPacket<FeedbackPsVbcmItem>;

		extern template class FeedbackItemsPacket<FeedbackPs, FeedbackPsVbcmItem>;
	} // namespace RTCP
} // namespace RTC

#endif
