/*
 * Defines an item that is nothing but a 4-byte SSRC, and the packet type that lists such items.
 */
#ifndef SV_RTC_RTCP_FEEDBACK_PS_LEI_HPP
#define SV_RTC_RTCP_FEEDBACK_PS_LEI_HPP

#include "RTC/RTCP/FeedbackItem.hpp"
#include "RTC/RTCP/FeedbackPs.hpp"

namespace RTC
{
	namespace RTCP
	{
		// Payload-specific loss early indication item (RFC 6642).
		class FeedbackPsLeiItem : public FeedbackItem
		{
		public:
			struct Header
			{
				uint32_t ssrc;
			};

			static constexpr size_t HeaderSize{ 4 };
			// The packet template reads this constant to set the type of a built packet and to
			// name it in Dump.
			static constexpr FeedbackPs::MessageType messageType{ FeedbackPs::MessageType::PSLEI };

		public:
			// Borrows the received bytes, which must stay valid as long as the item is used.
			explicit FeedbackPsLeiItem(Header* header)
			{
				this->header = reinterpret_cast<uint8_t*>(header);
			}
			explicit FeedbackPsLeiItem(uint32_t ssrc);
			~FeedbackPsLeiItem() override = default;

		public:
			void Dump(int indentation = 0) const override;
			size_t Serialize(uint8_t* buffer) override;
			size_t GetSize() const override
			{
				return HeaderSize;
			}
			uint32_t GetSsrc() const;
		};

		using FeedbackPsLeiPacket = FeedbackPsItemsPacket<FeedbackPsLeiItem>;

		extern template class FeedbackItemsPacket<FeedbackPs, FeedbackPsLeiItem>;
	} // namespace RTCP
} // namespace RTC

#endif
