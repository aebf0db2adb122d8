/*
 * Declares an XR block of constant size whose body is an NTP time, split into seconds and
 * fraction. The constructor chosen decides whether the body pointer leads to received bytes or to
 * the object's own zeroed storage.
 */
#ifndef SV_RTC_RTCP_XR_RECEIVER_REFERENCE_TIME_HPP
#define SV_RTC_RTCP_XR_RECEIVER_REFERENCE_TIME_HPP

#include "RTC/RTCP/XR.hpp"

namespace RTC
{
	namespace RTCP
	{
		// Receiver reference time block (RFC 3611 section 4.4).
		class ReceiverReferenceTime : public ExtendedReportBlock
		{
		public:
			// Wire layout, big-endian.
			struct Body
			{
				uint32_t ntpSec;
				uint32_t ntpFrac;
			};

			static constexpr size_t BodySize{ 8 };

		public:
			static ReceiverReferenceTime* Parse(const uint8_t* data, size_t len);

		public:
			ReceiverReferenceTime() : ExtendedReportBlock(ExtendedReportBlock::Type::RRT), body(this->bodyRaw)
			{
				// Block length in words after the header.
				this->raw[3] = 2;
			}
			// Keeps the body pointer without copying, so the buffer behind it must outlive the
			// block.
			ReceiverReferenceTime(CommonHeader* header, Body* body)
			  : ExtendedReportBlock(ExtendedReportBlock::Type::RRT, header),
			    body(reinterpret_cast<uint8_t*>(body))
			{
			}
			// Nothing to free here: the body is either borrowed or part of the object.
			~ReceiverReferenceTime() override = default;

		public:
			void Dump(int indentation = 0) const override;
			size_t Serialize(uint8_t* buffer) override;
			size_t GetSize() const override
			{
				return CommonHeaderSize + BodySize;
			}
			uint32_t GetNtpSec() const;
			void SetNtpSec(uint32_t ntpSec);
			uint32_t GetNtpFrac() const;
			void SetNtpFrac(uint32_t ntpFrac);

		private:
			uint8_t* body{ nullptr };
			alignas(4) uint8_t bodyRaw[BodySize]{};
		};
	} // namespace RTCP
} // namespace RTC

#endif
