// Builds, prints and writes loss early indication items, whose whole content is one SSRC kept in
// network byte order.
#define SV_CLASS "RTC::RTCP::FeedbackPsLei"

#include "RTC/RTCP/FeedbackPsLei.hpp"
#include "Logger.hpp"
#include "Utils.hpp"
#include <cstring>

namespace RTC
{
	namespace RTCP
	{
		FeedbackPsLeiItem::FeedbackPsLeiItem(uint32_t ssrc)
		{
			// No zero fill is needed here, since the SSRC written below takes up all 4 bytes.
			this->raw    = new uint8_t[HeaderSize];
			this->header = this->raw;

			Utils::Byte::Set4Bytes(this->raw, 0, ssrc);
		}

		uint32_t FeedbackPsLeiItem::GetSsrc() const
		{
			return Utils::Byte::Get4Bytes(this->header, 0);
		}

		void FeedbackPsLeiItem::Dump(int indentation) const
		{
			SV_DUMP("%*s<FeedbackPsLeiItem>", indentation * 2, "");
			SV_DUMP("%*s  ssrc: %u", indentation * 2, "", GetSsrc());
			SV_DUMP("%*s</FeedbackPsLeiItem>", indentation * 2, "");
		}

		size_t FeedbackPsLeiItem::Serialize(uint8_t* buffer)
		{
			// The bytes are already in network order, so they are copied without conversion.
			std::memcpy(buffer, this->header, HeaderSize);

			return HeaderSize;
		}
	} // namespace RTCP
} // namespace RTC
