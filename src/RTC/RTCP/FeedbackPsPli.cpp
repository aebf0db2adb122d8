// Parses and prints picture loss indications, which consist of the two feedback headers alone.
#define SV_CLASS "RTC::RTCP::FeedbackPsPli"

#include "RTC/RTCP/FeedbackPsPli.hpp"
#include "Logger.hpp"

namespace RTC
{
	namespace RTCP
	{
		FeedbackPsPliPacket* FeedbackPsPliPacket::Parse(const uint8_t* data, size_t len)
		{
			// Only a minimum is required: bytes after the headers are not looked at.
			if (len < CommonHeaderSize + HeaderSize)
			{
				SV_WARN_TAG(rtcp, "not enough space for feedback packet, discarded");

				return nullptr;
			}

			// The packet is built over the received bytes and belongs to the caller.
			return new FeedbackPsPliPacket(reinterpret_cast<CommonHeader*>(const_cast<uint8_t*>(data)));
		}

		void FeedbackPsPliPacket::Dump(int indentation) const
		{
			SV_DUMP("%*s<FeedbackPsPliPacket>", indentation * 2, "");
			FeedbackPsPacket::Dump(indentation + 1);
			SV_DUMP("%*s</FeedbackPsPliPacket>", indentation * 2, "");
		}
	} // namespace RTCP
} // namespace RTC
