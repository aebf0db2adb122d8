#ifndef SV_RTC_RTCP_SENDER_REPORT_HPP
#define SV_RTC_RTCP_SENDER_REPORT_HPP

#include "RTC/RTCP/ReportsPacket.hpp"

namespace RTC
{
	namespace RTCP
	{
		// The sender information of an RTCP sender report.
		class SenderReport
		{
		public:
			SV_BLOCK_POOL_ALLOCATED

		public:
			// Wire layout, all fields big-endian.
			struct Header
			{
				uint32_t ssrc;
				uint32_t ntpSec;
				uint32_t ntpFrac;
				uint32_t rtpTs;
				uint32_t packetCount;
				uint32_t octetCount;
			};

			static constexpr size_t HeaderSize{ 24 };

		public:
			static SenderReport* Parse(const uint8_t* data, size_t len);

		public:
			// Views the given bytes (which must outlive the report).
			explicit SenderReport(Header* header) : header(reinterpret_cast<uint8_t*>(header))
			{
			}
			// Views the bytes of another report (no copy).
			explicit SenderReport(SenderReport* report) : header(report->header)
			{
			}
			// A zeroed report over its own storage.
			SenderReport() : header(this->raw)
			{
			}
			SenderReport(const SenderReport&)            = delete;
			SenderReport& operator=(const SenderReport&) = delete;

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
			uint32_t GetSsrc() const
			{
				return Get(0);
			}
			void SetSsrc(uint32_t ssrc)
			{
				Set(0, ssrc);
			}
			uint32_t GetNtpSec() const
			{
				return Get(4);
			}
			void SetNtpSec(uint32_t ntpSec)
			{
				Set(4, ntpSec);
			}
			uint32_t GetNtpFrac() const
			{
				return Get(8);
			}
			void SetNtpFrac(uint32_t ntpFrac)
			{
				Set(8, ntpFrac);
			}
			uint32_t GetRtpTs() const
			{
				return Get(12);
			}
			void SetRtpTs(uint32_t rtpTs)
			{
				Set(12, rtpTs);
			}
			uint32_t GetPacketCount() const
			{
				return Get(16);
			}
			void SetPacketCount(uint32_t packetCount)
			{
				Set(16, packetCount);
			}
			uint32_t GetOctetCount() const
			{
				return Get(20);
			}
			void SetOctetCount(uint32_t octetCount)
			{
				Set(20, octetCount);
			}

		private:
			uint32_t Get(size_t offset) const;
			void Set(size_t offset, uint32_t value);

		private:
			uint8_t* header{ nullptr };
			alignas(4) uint8_t raw[HeaderSize]{};
		};

		// Carries only sender information: one SR packet per report is written,
		// always with report count 0. Report blocks of a received SR are parsed
		// into a ReceiverReportPacket chained behind it.
		class SenderReportPacket : public ReportsPacket<SenderReport>
		{
		public:
			// Returns a packet for any length of at least 4 bytes; the packet
			// holds a report when the 24 bytes of sender information are there.
			static SenderReportPacket* Parse(const uint8_t* data, size_t len);

		public:
			SenderReportPacket() : ReportsPacket(Type::SR)
			{
			}
			explicit SenderReportPacket(CommonHeader* commonHeader) : ReportsPacket(commonHeader)
			{
			}

		public:
			void Dump(int indentation = 0) const override;
			size_t Serialize(uint8_t* buffer) override;
			size_t GetCount() const override
			{
				return this->reports.size();
			}
			size_t GetSize() const override
			{
				return (CommonHeaderSize + SenderReport::HeaderSize) * this->reports.size();
			}
		};
	} // namespace RTCP
} // namespace RTC

#endif
