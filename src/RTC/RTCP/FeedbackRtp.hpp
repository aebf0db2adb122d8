#ifndef SV_RTC_RTCP_FEEDBACK_RTP_HPP
#define SV_RTC_RTCP_FEEDBACK_RTP_HPP

#include "RTC/RTCP/FeedbackItems.hpp"

namespace RTC
{
	namespace RTCP
	{
		// Transport-layer feedback packet holding a list of items of one kind.
		template<typename Item>
		using FeedbackRtpItemsPacket = FeedbackItemsPacket<FeedbackRtp, Item>;
	} // namespace RTCP
} // namespace RTC

#endif
