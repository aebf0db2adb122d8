// Emits the out-of-line code of FeedbackItemsPacket for seven payload-specific item types.
#define SV_CLASS "RTC::RTCP::FeedbackPs"

#include "RTC/RTCP/FeedbackPs.hpp"
#include "RTC/RTCP/FeedbackItemsDefinitions.hpp"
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
		// An item header that declares its packet extern relies on the matching line here; without
		// it, Parse, Dump and Serialize of that packet would not link.
		template class FeedbackItemsPacket<FeedbackPs, FeedbackPsSliItem>;
		template class FeedbackItemsPacket<FeedbackPs, FeedbackPsRpsiItem>;
		template class FeedbackItemsPacket<FeedbackPs, FeedbackPsFirItem>;
		template class FeedbackItemsPacket<FeedbackPs, FeedbackPsTstrItem>;
		template class FeedbackItemsPacket<FeedbackPs, FeedbackPsTstnItem>;
		template class FeedbackItemsPacket<FeedbackPs, FeedbackPsVbcmItem>;
		template class FeedbackItemsPacket<FeedbackPs, FeedbackPsLeiItem>;
	} // namespace RTCP
} // namespace RTC
