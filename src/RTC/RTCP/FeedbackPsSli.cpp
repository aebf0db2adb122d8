// Unpacks a slice loss word into three numbers on parsing and packs them again on serialization.
// The item therefore writes from its fields, not from the received bytes.
#define SV_CLASS "RTC::RTCP::FeedbackPsSli"

#include "RTC/RTCP/FeedbackPsSli.hpp"
#include "Logger.hpp"
#include "Utils.hpp"

namespace RTC
{
	namespace RTCP
	{
		FeedbackPsSliItem::FeedbackPsSliItem(Header* header)
		{
			this->header = reinterpret_cast<uint8_t*>(header);

			const uint32_t compact = Utils::Byte::Get4Bytes(this->header, 0);

			// Shifting by 19 leaves just 13 bits, so no mask is needed. The word 0x00080083 gives
			// first 1, number 2 and picture id 3.
			this->first     = static_cast<uint16_t>(compact >> 19);
			this->number    = static_cast<uint16_t>((compact >> 6) & 0x1FFF);
			this->pictureId = static_cast<uint8_t>(compact & 0x3F);
		}

		void FeedbackPsSliItem::Dump(int indentation) const
		{
			SV_DUMP("%*s<FeedbackPsSliItem>", indentation * 2, "");
			SV_DUMP("%*s  first: %u", indentation * 2, "", this->first);
			SV_DUMP("%*s  number: %u", indentation * 2, "", this->number);
			SV_DUMP("%*s  picture id: %u", indentation * 2, "", this->pictureId);
			SV_DUMP("%*s</FeedbackPsSliItem>", indentation * 2, "");
		}

		size_t FeedbackPsSliItem::Serialize(uint8_t* buffer)
		{
			// No masks are needed, as the fields are set only by the parsing constructor, which
			// has already cut them to their widths.
			const uint32_t compact = (uint32_t{ this->first } << 19) | (uint32_t{ this->number } << 6) |
			                         uint32_t{ this->pictureId };

			Utils::Byte::Set4Bytes(buffer, 0, compact);

			return HeaderSize;
		}
	} // namespace RTCP
} // namespace RTC
