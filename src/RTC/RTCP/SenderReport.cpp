// Reads and writes the 24 bytes of sender information in RTCP sender reports. A report is a view
// of big-endian bytes, either received ones or its own storage, and its accessors convert one
// 32-bit field at a time through Get() and Set(). The packet parser takes at most one report from
// the input, while Serialize() writes a separate 28-byte packet for each report in the list.
#define SV_CLASS "RTC::RTCP::SenderReport"

#include "RTC/RTCP/SenderReport.hpp"
#include "Logger.hpp"
#include "Utils.hpp"
#include <cstring>

namespace RTC
{
	namespace RTCP
	{
		/* SenderReport. */

		SenderReport* SenderReport::Parse(const uint8_t* data, size_t len)
		{
			if (len < HeaderSize)
			{
				SV_WARN_TAG(rtcp, "not enough space for sender report, packet discarded");

				return nullptr;
			}

			// The const is cast away because reports share one pointer for both kinds of storage.
			// Setters on a parsed report therefore change the received bytes.
			return new SenderReport(reinterpret_cast<Header*>(const_cast<uint8_t*>(data)));
		}

		void SenderReport::Dump(int indentation) const
		{
			SV_DUMP("%*s<SenderReport>", indentation * 2, "");
			SV_DUMP("%*s  ssrc: %u", indentation * 2, "", GetSsrc());
			SV_DUMP("%*s  ntp sec: %u", indentation * 2, "", GetNtpSec());
			SV_DUMP("%*s  ntp frac: %u", indentation * 2, "", GetNtpFrac());
			SV_DUMP("%*s  rtp ts: %u", indentation * 2, "", GetRtpTs());
			SV_DUMP("%*s  packet count: %u", indentation * 2, "", GetPacketCount());
			SV_DUMP("%*s  octet count: %u", indentation * 2, "", GetOctetCount());
			SV_DUMP("%*s</SenderReport>", indentation * 2, "");
		}

		size_t SenderReport::Serialize(uint8_t* buffer) const
		{
			// The fields are kept in wire order, so they are copied without conversion.
			std::memcpy(buffer, this->header, HeaderSize);

			return HeaderSize;
		}

		// The offset is in bytes from the start of the report and is not checked; the last field
		// starts at 20.
		uint32_t SenderReport::Get(size_t offset) const
		{
			return Utils::Byte::Get4Bytes(this->header, offset);
		}

		void SenderReport::Set(size_t offset, uint32_t value)
		{
			Utils::Byte::Set4Bytes(this->header, offset, value);
		}

		/* SenderReportPacket. */

		SenderReportPacket* SenderReportPacket::Parse(const uint8_t* data, size_t len)
		{
			// The compound parser never hands less than a common header, but a
			// direct caller might.
			if (len < CommonHeaderSize)
			{
				SV_WARN_TAG(rtcp, "not enough space for sender report packet, packet discarded");

				return nullptr;
			}

			auto* packet =
			  new SenderReportPacket(reinterpret_cast<CommonHeader*>(const_cast<uint8_t*>(data)));

			// SenderReport::Parse() logs the shortage itself.
			auto* report = SenderReport::Parse(data + CommonHeaderSize, len - CommonHeaderSize);

			// Without a report the packet is still returned, just empty, so callers must not
			// assume that Begin() has an element.
			if (report)
			{
				packet->AddReport(report);
			}

			return packet;
		}

		void SenderReportPacket::Dump(int indentation) const
		{
			SV_DUMP("%*s<SenderReportPacket>", indentation * 2, "");

			for (auto* report : this->reports)
			{
				report->Dump(indentation + 1);
			}

			SV_DUMP("%*s</SenderReportPacket>", indentation * 2, "");
		}

		size_t SenderReportPacket::Serialize(uint8_t* buffer)
		{
			size_t offset{ 0 };

			// One complete SR packet per report, each with report count 0.
			for (auto* report : this->reports)
			{
				// Each header is patched at its own start: the second report has its packet at
				// offset 28 and its sender information at 32.
				uint8_t* packetStart = buffer + offset;

				offset += Packet::Serialize(packetStart);
				offset += report->Serialize(buffer + offset);

				// The size passed is 4 + 24 = 28 bytes, header included, and not the running
				// offset, which also covers earlier packets.
				SetCountAndLength(packetStart, 0, CommonHeaderSize + SenderReport::HeaderSize);
			}

			return offset;
		}
	} // namespace RTCP
} // namespace RTC
