#ifndef SV_RTC_RTCP_RECEIVER_REPORT_HPP
#define SV_RTC_RTCP_RECEIVER_REPORT_HPP

#include "RTC/RTCP/ReportsPacket.hpp"

namespace RTC
{
	namespace RTCP
	{
		// One 24-byte report block.
		class ReceiverReport
		{
		public:
			SV_BLOCK_POOL_ALLOCATED

		public:
			// Wire layout, all fields big-endian.
			struct Header
			{
				uint32_t ssrc;
				uint8_t fractionLost;
				uint8_t totalLost[3]; // Signed 24-bit.
				uint32_t lastSeq;
				uint32_t jitter;
				uint32_t lsr;
				uint32_t dlsr;
			};

			static constexpr size_t HeaderSize{ 24 };

		public:
			static ReceiverReport* Parse(const uint8_t* data, size_t len);

		public:
			// Views the given bytes (which must outlive the report).
			explicit ReceiverReport(Header* header) : header(reinterpret_cast<uint8_t*>(header))
			{
			}
			// Views the bytes of another report (no copy).
			explicit ReceiverReport(ReceiverReport* report) : header(report->header)
			{
			}
			// A zeroed report over its own storage.
			ReceiverReport() : header(this->raw)
			{
			}
			ReceiverReport(const ReceiverReport&)            = delete;
			ReceiverReport& operator=(const ReceiverReport&) = delete;

		public:
			void Dump(int indentation = 0) const;
			size_t Serialize(uint8_t* buffer) const;
			size_t GetSize() const
			{
				return HeaderSize;
			}
			Header* GetHeader() const
			{
				return reinterpret_cast<Header*>(this->header);
			}
			uint32_t GetSsrc() const;
			void SetSsrc(uint32_t ssrc);
			uint8_t GetFractionLost() const
			{
				return this->header[4];
			}
			void SetFractionLost(uint8_t fractionLost)
			{
				this->header[4] = fractionLost;
			}
			// Sign-extended from 24 bits.
			int32_t GetTotalLost() const;
			// Writes the low 24 bits.
			void SetTotalLost(int32_t totalLost);
			uint32_t GetLastSeq() const;
			void SetLastSeq(uint32_t lastSeq);
			uint32_t GetJitter() const;
			// Stores the integer part (negative and NaN give 0, values past the
			// 32-bit range saturate).
			void SetJitter(double jitter);
			uint32_t GetLastSenderReport() const;
			void SetLastSenderReport(uint32_t lsr);
			uint32_t GetDelaySinceLastSenderReport() const;
			void SetDelaySinceLastSenderReport(uint32_t dlsr);

		private:
			uint8_t* header{ nullptr };
			alignas(4) uint8_t raw[HeaderSize]{};
		};

		class ReceiverReportPacket : public ReportsPacket<ReceiverReport>
		{
		public:
			// The most report blocks one packet can count in its 5-bit field.
			static const size_t maxReportsPerPacket;

		public:
			// offset: position of the first report block; 0 means right after
			// the sender SSRC (8).
			static ReceiverReportPacket* Parse(const uint8_t* data, size_t len, size_t offset = 0);

		public:
			ReceiverReportPacket() : ReportsPacket(Type::RR)
			{
			}
			explicit ReceiverReportPacket(CommonHeader* commonHeader) : ReportsPacket(commonHeader)
			{
			}

		public:
			uint32_t GetSsrc() const
			{
				return this->ssrc;
			}
			void SetSsrc(uint32_t ssrc)
			{
				this->ssrc = ssrc;
			}

		public:
			void Dump(int indentation = 0) const override;
			size_t Serialize(uint8_t* buffer) override;
			// Blocks taken from a sender report are receiver report blocks too.
			Type GetType() const override
			{
				return Type::RR;
			}
			size_t GetCount() const override
			{
				return this->reports.size();
			}
			size_t GetSize() const override;

		private:
			// SSRC of the packet sender.
			uint32_t ssrc{ 0u };
		};
	} // namespace RTCP
} // namespace RTC

#endif
