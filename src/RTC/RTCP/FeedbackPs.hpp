#ifndef SV_RTC_RTCP_FEEDBACK_PS_HPP
#define SV_RTC_RTCP_FEEDBACK_PS_HPP

#include "RTC/RTCP/Feedback.hpp"
#include <vector>

namespace RTC
{
	namespace RTCP
	{
		// Payload-specific feedback packet holding a list of items of one kind.
		template<typename Item>
		class FeedbackPsItemsPacket : public FeedbackPsPacket
		{
		public:
			using Iterator = typename std::vector<Item*>::iterator;

		public:
			static FeedbackPsItemsPacket<Item>* Parse(const uint8_t* data, size_t len);

		public:
			explicit FeedbackPsItemsPacket(CommonHeader* commonHeader) : FeedbackPsPacket(commonHeader)
			{
			}
			FeedbackPsItemsPacket(uint32_t senderSsrc, uint32_t mediaSsrc)
			  : FeedbackPsPacket(Item::messageType, senderSsrc, mediaSsrc)
			{
			}
			~FeedbackPsItemsPacket() override
			{
				for (auto* item : this->items)
				{
					delete item;
				}
			}

		public:
			void AddItem(Item* item)
			{
				this->items.push_back(item);
			}
			Iterator Begin()
			{
				return this->items.begin();
			}
			Iterator End()
			{
				return this->items.end();
			}
			size_t GetItemCount() const
			{
				return this->items.size();
			}

		public:
			void Dump(int indentation = 0) const override;
			size_t Serialize(uint8_t* buffer) override;
			size_t GetSize() const override
			{
				size_t size = FeedbackPsPacket::GetSize();

				for (auto* item : this->items)
				{
					size += item->GetSize();
				}

				return size;
			}

		private:
			std::vector<Item*> items;
		};
	} // namespace RTCP
} // namespace RTC

#endif
