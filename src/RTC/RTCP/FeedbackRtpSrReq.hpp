/*
 * Declares a feedback packet made of the common and feedback headers alone, obtained from received
 * bytes through Parse() or built from the two SSRCs.
 */
#ifndef SV_RTC_RTCP_FEEDBACK_RTP_SR_REQ_HPP
#define SV_RTC_RTCP_FEEDBACK_RTP_SR_REQ_HPP

#include "RTC/RTCP/Feedback.hpp"

namespace RTC
{
	namespace RTCP
	{
		// RTCP sender report request (RFC 6051): no FCI.
		class FeedbackRtpSrReqPacket : public FeedbackRtpPacket
		{
		public:
			static FeedbackRtpSrReqPacket* Parse(const uint8_t* data, size_t len);

		public:
			// Has no length to check against, so the caller must do that first, as Parse() does.
			explicit FeedbackRtpSrReqPacket(CommonHeader* commonHeader) : FeedbackRtpPacket(commonHeader)
			{
			}
			FeedbackRtpSrReqPacket(uint32_t senderSsrc, uint32_t mediaSsrc)
			  : FeedbackRtpPacket(FeedbackRtp::MessageType::SR_REQ, senderSsrc, mediaSsrc)
			{
			}
			~FeedbackRtpSrReqPacket() override = default;

		public:
			void Dump(int indentation = 0) const override;
		};
	} // namespace RTCP
} // namespace RTC

#endif
