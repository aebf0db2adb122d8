/*
 * Declares a fixed-size feedback item that is a view over 20 bytes of a packet, and the packet
 * type that carries a list of such items. The item is made from a Header pointer, and its getters
 * then read through that pointer.
 */
#ifndef SV_RTC_RTCP_FEEDBACK_RTP_ECN_HPP
#define SV_RTC_RTCP_FEEDBACK_RTP_ECN_HPP

#include "RTC/RTCP/FeedbackItem.hpp"
#include "RTC/RTCP/FeedbackRtp.hpp"

namespace RTC
{
	namespace RTCP
	{
		// RTCP ECN feedback item (RFC 6679 section 5.1).
		class FeedbackRtpEcnItem : public FeedbackItem
		{
		public:
			// The fields add up to 3 * 4 + 4 * 2 = 20 bytes, which HeaderSize must match.
			struct Header
			{
				uint32_t sequenceNumber;
				uint32_t ect0Counter;
				uint32_t ect1Counter;
				uint16_t ecnCeCounter;
				uint16_t notEctCounter;
				uint16_t lostPackets;
				uint16_t duplicatedPackets;
			};

			static constexpr size_t HeaderSize{ 20 };
			static constexpr FeedbackRtp::MessageType messageType{ FeedbackRtp::MessageType::ECN };

		public:
			// Keeps the pointer without copying or checking a length, so HeaderSize bytes must be
			// there and must outlive the item.
			explicit FeedbackRtpEcnItem(Header* header)
			{
				this->header = reinterpret_cast<uint8_t*>(header);
			}
			~FeedbackRtpEcnItem() override = default;

		public:
			void Dump(int indentation = 0) const override;
			size_t Serialize(uint8_t* buffer) override;
			size_t GetSize() const override
			{
				return HeaderSize;
			}
			uint32_t GetSequenceNumber() const;
			uint32_t GetEct0Counter() const;
			uint32_t GetEct1Counter() const;
			uint16_t GetEcnCeCounter() const;
			uint16_t GetNotEctCounter() const;
			uint16_t GetLostPackets() const;
			uint16_t GetDuplicatedPackets() const;
		};

		using FeedbackRtpEcnPacket = FeedbackRtpItemsPacket<FeedbackRtpEcnItem>;

		extern template class FeedbackItemsPacket<FeedbackRtp, FeedbackRtpEcnItem>;
	} // namespace RTCP
} // namespace RTC

#endif
