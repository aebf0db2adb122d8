// Checks the length of, and prints, a feedback packet that has nothing after its two headers.
#define SV_CLASS "RTC::RTCP::FeedbackRtpSrReq"

#include "RTC/RTCP/FeedbackRtpSrReq.hpp"
#include "Logger.hpp"

namespace RTC
{
	namespace RTCP
	{
		// Returns null if the two headers do not fit in len. Otherwise the caller owns the
		// returned packet, which is built from the pointer to data.
		FeedbackRtpSrReqPacket* FeedbackRtpSrReqPacket::Parse(const uint8_t* data, size_t len)
		{
			if (len < CommonHeaderSize + HeaderSize)
			{
				SV_WARN_TAG(rtcp, "not enough space for feedback packet, discarded");

				return nullptr;
			}

			return new FeedbackRtpSrReqPacket(reinterpret_cast<CommonHeader*>(const_cast<uint8_t*>(data)));
		}

		void FeedbackRtpSrReqPacket::Dump(int indentation) const
		{
			SV_DUMP("%*s<FeedbackRtpSrReqPacket>", indentation * 2, "");
			FeedbackRtpPacket::Dump(indentation + 1);
			SV_DUMP("%*s</FeedbackRtpSrReqPacket>", indentation * 2, "");
		}
	} // namespace RTCP
} // namespace RTC
