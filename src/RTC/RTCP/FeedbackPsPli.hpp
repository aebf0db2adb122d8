/*
 * Defines a packet without a body, so it overrides only Dump and leaves size and serialization to
 * its base class.
 */
#ifndef SV_RTC_RTCP_FEEDBACK_PS_PLI_HPP
#define SV_RTC_RTCP_FEEDBACK_PS_PLI_HPP

#include "RTC/RTCP/Feedback.hpp"

namespace RTC
{
	namespace RTCP
	{
		// Picture loss indication (RFC 4585 section 6.3.1): no FCI.
		class FeedbackPsPliPacket : public FeedbackPsPacket
		{
		public:
			// Returns null if len cannot hold both headers; otherwise the caller must delete the
			// packet.
			static FeedbackPsPliPacket* Parse(const uint8_t* data, size_t len);

		public:
			explicit FeedbackPsPliPacket(CommonHeader* commonHeader) : FeedbackPsPacket(commonHeader)
			{
			}
			FeedbackPsPliPacket(uint32_t senderSsrc, uint32_t mediaSsrc)
			  : FeedbackPsPacket(FeedbackPs::MessageType::PLI, senderSsrc, mediaSsrc)
			{
			}
			~FeedbackPsPliPacket() override = default;

		public:
			void Dump(int indentation = 0) const override;
		};
	} // namespace RTCP
} // namespace RTC

#endif
