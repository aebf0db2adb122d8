#ifndef SV_RTC_RTCP_FEEDBACK_RTP_NACK_HPP
#define SV_RTC_RTCP_FEEDBACK_RTP_NACK_HPP

#include "RTC/RTCP/FeedbackItem.hpp"
#include "RTC/RTCP/FeedbackRtp.hpp"
#include "RTC/RTP/BlockPool.hpp"

namespace RTC
{
	namespace RTCP
	{
		// Generic NACK item (RFC 4585 section 6.2.1).
		class FeedbackRtpNackItem : public FeedbackItem
		{
		public:
			struct Header
			{
				// Sequence number of a lost packet.
				uint16_t packetId;
				// Bit i set: packet id + i + 1 is lost too.
				uint16_t lostPacketBitmask;
			};

			static constexpr size_t HeaderSize{ 4 };
			static constexpr FeedbackRtp::MessageType messageType{ FeedbackRtp::MessageType::NACK };

		public:
			explicit FeedbackRtpNackItem(Header* header)
			{
				this->header = reinterpret_cast<uint8_t*>(header);
			}
			FeedbackRtpNackItem(uint16_t packetId, uint16_t lostPacketBitmask);
			~FeedbackRtpNackItem() override = default;

		public:
			void Dump(int indentation = 0) const override;
			size_t Serialize(uint8_t* buffer) override;
			size_t GetSize() const override
			{
				return HeaderSize;
			}
			uint16_t GetPacketId() const;
			uint16_t GetLostPacketBitmask() const;
			// The packet id plus one per set bit of the bitmask.
			size_t CountRequestedPackets() const;

		private:
			// The wire bytes of a built item.
			alignas(2) uint8_t storage[HeaderSize]{};
		};

		using FeedbackRtpNackPacket = FeedbackRtpItemsPacket<FeedbackRtpNackItem>;

		extern template class FeedbackItemsPacket<FeedbackRtp, FeedbackRtpNackItem>;
	} // namespace RTCP
} // namespace RTC

#endif
