/*
 * Defines the FIR item, a view over 8 wire bytes, and the packet type that lists such items.
 */
#ifndef SV_RTC_RTCP_FEEDBACK_PS_FIR_HPP
#define SV_RTC_RTCP_FEEDBACK_PS_FIR_HPP

#include "RTC/RTCP/FeedbackItem.hpp"
#include "RTC/RTCP/FeedbackPs.hpp"

namespace RTC
{
	namespace RTCP
	{
		// Full intra request item (RFC 5104 section 4.3.1).
		class FeedbackPsFirItem : public FeedbackItem
		{
		public:
			// Describes the wire layout; the getters read by byte offset instead, so ssrc is
			// converted from network order.
			struct Header
			{
				uint32_t ssrc;
				uint8_t sequenceNumber;
				uint8_t reserved[3];
			};

			static constexpr size_t HeaderSize{ 8 };
			static constexpr FeedbackPs::MessageType messageType{ FeedbackPs::MessageType::FIR };

		public:
			explicit FeedbackPsFirItem(Header* header)
			{
				// Keeps the pointer only: the parsed buffer must outlive the item, and HeaderSize
				// bytes must be readable there.
				this->header = reinterpret_cast<uint8_t*>(header);
			}
			FeedbackPsFirItem(uint32_t ssrc, uint8_t sequenceNumber);
			~FeedbackPsFirItem() override = default;

		public:
			void Dump(int indentation = 0) const override;
			size_t Serialize(uint8_t* buffer) override;
			size_t GetSize() const override
			{
				return HeaderSize;
			}
			uint32_t GetSsrc() const;
			uint8_t GetSequenceNumber() const
			{
				return this->header[4];
			}
		};

		using FeedbackPsFirPacket = FeedbackPsItemsPacket<FeedbackPsFirItem>;

		// Keeps each including unit from instantiating the packet; FeedbackPs.cpp does it once.
		extern template class FeedbackItemsPacket<FeedbackPs, FeedbackPsFirItem>;
	} // namespace RTCP
} // namespace RTC

#endif
