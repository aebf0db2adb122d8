#ifndef SV_RTC_RTCP_FEEDBACK_PS_AFB_HPP
#define SV_RTC_RTCP_FEEDBACK_PS_AFB_HPP

#include "RTC/RTCP/Feedback.hpp"

namespace RTC
{
	namespace RTCP
	{
		// Application-layer feedback (RFC 4585 section 6.4). REMB is recognised
		// and parsed into FeedbackPsRembPacket; anything else is kept opaque.
		class FeedbackPsAfbPacket : public FeedbackPsPacket
		{
		public:
			enum class Application : uint8_t
			{
				UNKNOWN = 0,
				REMB    = 1
			};

		public:
			// Returns a FeedbackPsAfbPacket, a FeedbackPsRembPacket or null.
			static FeedbackPsAfbPacket* Parse(const uint8_t* data, size_t len);

		public:
			explicit FeedbackPsAfbPacket(
			  CommonHeader* commonHeader, Application application = Application::UNKNOWN);
			FeedbackPsAfbPacket(uint32_t senderSsrc, uint32_t mediaSsrc, Application application)
			  : FeedbackPsPacket(FeedbackPs::MessageType::AFB, senderSsrc, mediaSsrc), application(application)
			{
			}
			~FeedbackPsAfbPacket() override = default;

		public:
			Application GetApplication() const
			{
				return this->application;
			}

		public:
			void Dump(int indentation = 0) const override;
			size_t Serialize(uint8_t* buffer) override;
			size_t GetSize() const override
			{
				return FeedbackPsPacket::GetSize() + this->size;
			}

		protected:
			Application application{ Application::UNKNOWN };

		private:
			// FCI of a parsed packet (null when built) and its length.
			const uint8_t* data{ nullptr };
			size_t size{ 0u };
		};
	} // namespace RTCP
} // namespace RTC

#endif
