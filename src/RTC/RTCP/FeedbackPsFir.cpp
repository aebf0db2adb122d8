// Builds, prints and writes FIR items through a single pointer to their 8 wire bytes, which lie
// either in a received packet or in a buffer allocated here.
#define SV_CLASS "RTC::RTCP::FeedbackPsFir"

#include "RTC/RTCP/FeedbackPsFir.hpp"
#include "Logger.hpp"
#include "Utils.hpp"
#include <cstring>

namespace RTC
{
	namespace RTCP
	{
		FeedbackPsFirItem::FeedbackPsFirItem(uint32_t ssrc, uint8_t sequenceNumber)
		{
			// Reserved bytes are zero.
			this->raw    = new uint8_t[HeaderSize]{};
			// Getters and Serialize read through header, so they work alike for built and parsed
			// items.
			this->header = this->raw;

			Utils::Byte::Set4Bytes(this->raw, 0, ssrc);
			this->raw[4] = sequenceNumber;
		}

		uint32_t FeedbackPsFirItem::GetSsrc() const
		{
			return Utils::Byte::Get4Bytes(this->header, 0);
		}

		void FeedbackPsFirItem::Dump(int indentation) const
		{
			SV_DUMP("%*s<FeedbackPsFirItem>", indentation * 2, "");
			SV_DUMP("%*s  ssrc: %u", indentation * 2, "", GetSsrc());
			SV_DUMP("%*s  sequence number: %u", indentation * 2, "", GetSequenceNumber());
			SV_DUMP("%*s</FeedbackPsFirItem>", indentation * 2, "");
		}

		size_t FeedbackPsFirItem::Serialize(uint8_t* buffer)
		{
			// Reserved bytes of a parsed item are copied out as they were received.
			std::memcpy(buffer, this->header, HeaderSize);

			return HeaderSize;
		}
	} // namespace RTCP
} // namespace RTC
