#ifndef SV_RTC_RTCP_FEEDBACK_ITEMS_HPP
#define SV_RTC_RTCP_FEEDBACK_ITEMS_HPP

#include "RTC/RTCP/Feedback.hpp"
#include "RTC/RTP/BlockPool.hpp"
#include <type_traits>
#include <vector>

namespace RTC
{
	namespace RTCP
	{
		// Feedback packet of family T (FeedbackPs or FeedbackRtp) holding a list
		// of items of one kind. Users name it through FeedbackPsItemsPacket and
		// FeedbackRtpItemsPacket.
		//
		// The non-inline members are defined in FeedbackItemsDefinitions.hpp and
		// instantiated in FeedbackPs.cpp and FeedbackRtp.cpp, so that their log
		// lines carry the label of their family's unit.
		template<typename T, typename Item>
		class FeedbackItemsPacket : public FeedbackPacket<T>
		{
		public:
			using Iterator = typename RTC::RTP::BlockPool::Vector<Item*>::iterator;

			// What parsing does with an item whose IsCorrect() is false.
			// Payload-specific messages drop it and stop there, keeping the items
			// before it. Transport-layer messages keep it, flagged, and go on
			// (only TMMBR and TMMBN items can be incorrect).
			static constexpr bool keepsIncorrectItems{ std::is_same_v<T, FeedbackRtp> };

		public:
			static FeedbackItemsPacket<T, Item>* Parse(const uint8_t* data, size_t len);

		public:
			explicit FeedbackItemsPacket(Packet::CommonHeader* commonHeader)
			  : FeedbackPacket<T>(commonHeader)
			{
			}
			FeedbackItemsPacket(uint32_t senderSsrc, uint32_t mediaSsrc)
			  : FeedbackPacket<T>(Item::messageType, senderSsrc, mediaSsrc)
			{
			}
			~FeedbackItemsPacket() override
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
			// Deletes every item; the list keeps its capacity, so that a packet
			// built again and again allocates its list once.
			void RemoveItems()
			{
				for (auto* item : this->items)
				{
					delete item;
				}

				this->items.clear();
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
				size_t size = FeedbackPacket<T>::GetSize();

				for (auto* item : this->items)
				{
					size += item->GetSize();
				}

				return size;
			}

		private:
			RTC::RTP::BlockPool::Vector<Item*> items;
		};
	} // namespace RTCP
} // namespace RTC

#endif
