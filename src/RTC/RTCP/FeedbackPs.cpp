#define SV_CLASS "RTC::RTCP::FeedbackPs"

#include "RTC/RTCP/FeedbackPs.hpp"
#include "Logger.hpp"
#include "RTC/RTCP/FeedbackPsFir.hpp"
#include "RTC/RTCP/FeedbackPsLei.hpp"
#include "RTC/RTCP/FeedbackPsRpsi.hpp"
#include "RTC/RTCP/FeedbackPsSli.hpp"
#include "RTC/RTCP/FeedbackPsTst.hpp"
#include "RTC/RTCP/FeedbackPsVbcm.hpp"

namespace RTC
{
	namespace RTCP
	{
		template<typename Item>
		FeedbackPsItemsPacket<Item>* FeedbackPsItemsPacket<Item>::Parse(const uint8_t* data, size_t len)
		{
			if (len < CommonHeaderSize + HeaderSize)
			{
				SV_WARN_TAG(rtcp, "not enough space for feedback packet, discarded");

				return nullptr;
			}

			auto* packet =
			  new FeedbackPsItemsPacket<Item>(reinterpret_cast<CommonHeader*>(const_cast<uint8_t*>(data)));
			size_t offset{ CommonHeaderSize + HeaderSize };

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

				// The item logs its own reason.
				if (!item->IsCorrect())
				{
					delete item;

					break;
				}

				packet->AddItem(item);

				offset += item->GetSize();
			}

			return packet;
		}

		template<typename Item>
		void FeedbackPsItemsPacket<Item>::Dump(int indentation) const
		{
			const auto& name = MessageTypeToString(Item::messageType);

			SV_DUMP("%*s<%s>", indentation * 2, "", name.c_str());

			FeedbackPsPacket::Dump(indentation + 1);

			for (auto* item : this->items)
			{
				item->Dump(indentation + 1);
			}

			SV_DUMP("%*s</%s>", indentation * 2, "", name.c_str());
		}

		template<typename Item>
		size_t FeedbackPsItemsPacket<Item>::Serialize(uint8_t* buffer)
		{
			size_t offset = FeedbackPsPacket::Serialize(buffer);

			for (auto* item : this->items)
			{
				offset += item->Serialize(buffer + offset);
			}

			return offset;
		}

		template class FeedbackPsItemsPacket<FeedbackPsSliItem>;
		template class FeedbackPsItemsPacket<FeedbackPsRpsiItem>;
		template class FeedbackPsItemsPacket<FeedbackPsFirItem>;
		template class FeedbackPsItemsPacket<FeedbackPsTstrItem>;
		template class FeedbackPsItemsPacket<FeedbackPsTstnItem>;
		template class FeedbackPsItemsPacket<FeedbackPsVbcmItem>;
		template class FeedbackPsItemsPacket<FeedbackPsLeiItem>;
	} // namespace RTCP
} // namespace RTC
