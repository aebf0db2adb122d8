#ifndef SV_RTC_RTCP_FEEDBACK_PS_REMB_HPP
#define SV_RTC_RTCP_FEEDBACK_PS_REMB_HPP

#include "RTC/RTCP/FeedbackPsAfb.hpp"
#include <vector>

namespace RTC
{
	namespace RTCP
	{
		// Receiver estimated maximum bitrate, carried in application-layer
		// feedback: "REMB", the SSRC count (one byte), a 6-bit exponent and an
		// 18-bit mantissa, then the SSRCs.
		class FeedbackPsRembPacket : public FeedbackPsAfbPacket
		{
		public:
			static constexpr size_t FixedSize{ 20 };
			// The SSRC count is one byte.
			static constexpr size_t MaxSsrcs{ 255 };

		public:
			static FeedbackPsRembPacket* Parse(const uint8_t* data, size_t len);

		public:
			// Parsing; availableLen: bytes available from the common header.
			FeedbackPsRembPacket(CommonHeader* commonHeader, size_t availableLen);
			FeedbackPsRembPacket(uint32_t senderSsrc, uint32_t mediaSsrc)
			  : FeedbackPsAfbPacket(senderSsrc, mediaSsrc, Application::REMB)
			{
			}
			~FeedbackPsRembPacket() override = default;

		public:
			bool IsCorrect() const
			{
				return this->isCorrect;
			}
			uint64_t GetBitrate() const
			{
				return this->bitrate;
			}
			void SetBitrate(uint64_t bitrate)
			{
				this->bitrate = bitrate;
			}
			const std::vector<uint32_t>& GetSsrcs() const
			{
				return this->ssrcs;
			}
			// Keeps at most MaxSsrcs of them (the first ones).
			void SetSsrcs(const std::vector<uint32_t>& ssrcs);

		public:
			void Dump(int indentation = 0) const override;
			size_t Serialize(uint8_t* buffer) override;
			size_t GetSize() const override
			{
				return FixedSize + (4u * this->ssrcs.size());
			}

		private:
			bool isCorrect{ true };
			std::vector<uint32_t> ssrcs;
			uint64_t bitrate{ 0u };
		};
	} // namespace RTCP
} // namespace RTC

#endif
