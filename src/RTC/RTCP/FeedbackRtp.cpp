// Holds the explicit instantiations of the item packet template for the transport-layer items, so
// that sources seeing the matching extern template declarations link to this one copy instead of
// instantiating their own.
#define SV_CLASS "RTC::RTCP::FeedbackRtp"

#include "RTC/RTCP/FeedbackRtp.hpp"
#include "RTC/RTCP/FeedbackItemsDefinitions.hpp"
#include "RTC/RTCP/FeedbackRtpEcn.hpp"
#include "RTC/RTCP/FeedbackRtpNack.hpp"
#include "RTC/RTCP/FeedbackRtpTllei.hpp"
#include "RTC/RTCP/FeedbackRtpTmmb.hpp"

namespace RTC
{
	namespace RTCP
	{
		template class FeedbackItemsPacket<FeedbackRtp, FeedbackRtpNackItem>;
		template class FeedbackItemsPacket<FeedbackRtp, FeedbackRtpTmmbrItem>;
		template class FeedbackItemsPacket<FeedbackRtp, FeedbackRtpTmmbnItem>;
		template class FeedbackItemsPacket<FeedbackRtp, FeedbackRtpTlleiItem>;
		template class FeedbackItemsPacket<FeedbackRtp, FeedbackRtpEcnItem>;
	} // namespace RTCP
} // namespace RTC
