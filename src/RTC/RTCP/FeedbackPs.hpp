#ifndef SV_RTC_RTCP_FEEDBACK_PS_HPP
#define SV_RTC_RTCP_FEEDBACK_PS_HPP

#include "RTC/RTCP/FeedbackItems.hpp"

namespace RTC
{
	namespace RTCP
	{
		// Payload-specific feedback packet holding a list of items of one kind.
		template<typename Item>
		using FeedbackPsItemsPacket = FeedbackItemsPacket<FeedbackPs, Item>;
	} // namespace RTCP
} // namespace RTC

#endif
