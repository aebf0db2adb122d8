/*
 * Declares a 4-byte item holding a packet id and a loss bitmask, and the packet type that carries
 * a list of them. An item is either a view over received bytes or built from its two values, and
 * is read the same way in both cases.
 */
#ifndef SV_RTC_RTCP_FEEDBACK_RTP_TLLEI_HPP
#define SV_RTC_RTCP_FEEDBACK_RTP_TLLEI_HPP

#include "RTC/RTCP/FeedbackItem.hpp"
#include "RTC/RTCP/FeedbackRtp.hpp"

namespace RTC
{
	namespace RTCP
	{
		// Transport-layer loss early indication item (RFC 6642), laid out as a
		// generic NACK item.
		class FeedbackRtpTlleiItem : public FeedbackItem
		{
		public:
			// Two 16-bit fields, 4 bytes in all, which HeaderSize must match.
			struct Header
			{
				uint16_t packetId;
				uint16_t lostPacketBitmask;
			};

			static constexpr size_t HeaderSize{ 4 };
			static constexpr FeedbackRtp::MessageType messageType{ FeedbackRtp::MessageType::TLLEI };

		public:
			// Stores the pointer without a copy, so the bytes must outlive the item.
			explicit FeedbackRtpTlleiItem(Header* header)
			{
				this->header = reinterpret_cast<uint8_t*>(header);
			}
			FeedbackRtpTlleiItem(uint16_t packetId, uint16_t lostPacketBitmask);
			~FeedbackRtpTlleiItem() override = default;

		public:
			void Dump(int indentation = 0) const override;
			size_t Serialize(uint8_t* buffer) override;
			size_t GetSize() const override
			{
				return HeaderSize;
			}
			uint16_t GetPacketId() const;
			uint16_t GetLostPacketBitmask() const;
		};

		using FeedbackRtpTlleiPacket = FeedbackRtpItemsPacket<FeedbackRtpTlleiItem>;

		extern template class FeedbackItemsPacket<FeedbackRtp, FeedbackRtpTlleiItem>;
	} // namespace RTCP
} // namespace RTC

#endif
