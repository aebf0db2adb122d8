#ifndef SV_RTC_RTCP_FEEDBACK_ITEMS_DEFINITIONS_HPP
#define SV_RTC_RTCP_FEEDBACK_ITEMS_DEFINITIONS_HPP

// Member definitions of FeedbackItemsPacket. Included only by FeedbackPs.cpp
// and FeedbackRtp.cpp, after their SV_CLASS, which instantiate them for their
// family's items: the log lines below thus carry "RTC::RTCP::FeedbackPs" or
// "RTC::RTCP::FeedbackRtp".

#include "Logger.hpp"
#include "RTC/RTCP/FeedbackItems.hpp"

namespace RTC
{
	namespace RTCP
	{
		template<typename T, typename Item>
		FeedbackItemsPacket<T, Item>* FeedbackItemsPacket<T, Item>::Parse(const uint8_t* data, size_t len)
		{
			constexpr size_t headersSize{ Packet::CommonHeaderSize + FeedbackPacket<T>::HeaderSize };

			if (len < headersSize)
			{
				SV_WARN_TAG(rtcp, "not enough space for feedback packet, discarded");

				return nullptr;
			}

			auto* packet = new FeedbackItemsPacket<T, Item>(
			  reinterpret_cast<Packet::CommonHeader*>(const_cast<uint8_t*>(data)));
			size_t offset{ headersSize };

			while (len > offset && len - offset >= Item::HeaderSize)
			{
				auto* item =
				  new Item(reinterpret_cast<typename Item::Header*>(const_cast<uint8_t*>(data) + offset));

				// An item announcing more bytes than the packet holds (a VBCM
				// octet string) must not be read.
				if (item->GetSize() > len - offset)
				{
					SV_WARN_TAG(rtcp, "item length exceeds the packet length, item discarded");

					delete item;

					break;
				}

				// An incorrect item has logged its own reason.
				if constexpr (!keepsIncorrectItems)
				{
					if (!item->IsCorrect())
					{
						delete item;

						break;
					}
				}

				packet->AddItem(item);

				offset += item->GetSize();
			}

			return packet;
		}

		template<typename T, typename Item>
		void FeedbackItemsPacket<T, Item>::Dump(int indentation) const
		{
			const auto& name = FeedbackPacket<T>::MessageTypeToString(Item::messageType);

			SV_DUMP("%*s<%s>", indentation * 2, "", name.c_str());

			FeedbackPacket<T>::Dump(indentation + 1);

			for (auto* item : this->items)
			{
				item->Dump(indentation + 1);
			}

			SV_DUMP("%*s</%s>", indentation * 2, "", name.c_str());
		}

		template<typename T, typename Item>
		size_t FeedbackItemsPacket<T, Item>::Serialize(uint8_t* buffer)
		{
			size_t offset = FeedbackPacket<T>::Serialize(buffer);

			for (auto* item : this->items)
			{
				offset += item->Serialize(buffer + offset);
			}

			return offset;
		}
	} // namespace RTCP
} // namespace RTC

#endif
