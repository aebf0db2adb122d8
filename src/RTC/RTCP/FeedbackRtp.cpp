#define SV_CLASS "RTC::RTCP::FeedbackRtp"

#include "RTC/RTCP/FeedbackRtp.hpp"
#include "Logger.hpp"
#include "RTC/RTCP/FeedbackRtpEcn.hpp"
#include "RTC/RTCP/FeedbackRtpNack.hpp"
#include "RTC/RTCP/FeedbackRtpTllei.hpp"
#include "RTC/RTCP/FeedbackRtpTmmb.hpp"

namespace RTC
{
	namespace RTCP
	{
		template<typename Item>
		FeedbackRtpItemsPacket<Item>* FeedbackRtpItemsPacket<Item>::Parse(const uint8_t* data, size_t len)
		{
			if (len < CommonHeaderSize + HeaderSize)
			{
				SV_WARN_TAG(rtcp, "not enough space for feedback packet, discarded");

				return nullptr;
			}

			auto* packet =
			  new FeedbackRtpItemsPacket<Item>(reinterpret_cast<CommonHeader*>(const_cast<uint8_t*>(data)));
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

				// Incorrect items (a TMMB bitrate out of range) are kept: the
				// item logs its own reason.
				packet->AddItem(item);

				offset += item->GetSize();
			}

			return packet;
		}

		template<typename Item>
		void FeedbackRtpItemsPacket<Item>::Dump(int indentation) const
		{
			const auto& name = MessageTypeToString(Item::messageType);

			SV_DUMP("%*s<%s>", indentation * 2, "", name.c_str());

			FeedbackRtpPacket::Dump(indentation + 1);

			for (auto* item : this->items)
			{
				item->Dump(indentation + 1);
			}

			SV_DUMP("%*s</%s>", indentation * 2, "", name.c_str());
		}

		template<typename Item>
		size_t FeedbackRtpItemsPacket<Item>::Serialize(uint8_t* buffer)
		{
			size_t offset = FeedbackRtpPacket::Serialize(buffer);

			for (auto* item : this->items)
			{
				offset += item->Serialize(buffer + offset);
			}

			return offset;
		}

		template class FeedbackRtpItemsPacket<FeedbackRtpNackItem>;
		template class FeedbackRtpItemsPacket<FeedbackRtpTmmbrItem>;
		template class FeedbackRtpItemsPacket<FeedbackRtpTmmbnItem>;
		template class FeedbackRtpItemsPacket<FeedbackRtpTlleiItem>;
		template class FeedbackRtpItemsPacket<FeedbackRtpEcnItem>;
	} // namespace RTCP
} // namespace RTC
