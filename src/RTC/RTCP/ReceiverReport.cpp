// Reads, edits and writes RTCP report blocks and the packet that carries them. A block has no
// decoded copy of its fields: getters and setters work straight on the wire bytes behind its
// header pointer, so serializing one is a plain copy. Packet parsing steps through the received
// bytes and adds one block object per complete block. Serializing goes the other way and splits a
// long list into several back-to-back RTCP packets, since the 5-bit count field stops at 31.
#define SV_CLASS "RTC::RTCP::ReceiverReport"

#include "RTC/RTCP/ReceiverReport.hpp"
#include "Logger.hpp"
#include "Utils.hpp"
#include <cmath>
#include <cstring>
#include <limits>

namespace RTC
{
	namespace RTCP
	{
		/* ReceiverReport. */

		ReceiverReport* ReceiverReport::Parse(const uint8_t* data, size_t len)
		{
			if (len < HeaderSize)
			{
				SV_WARN_TAG(rtcp, "not enough space for receiver report, packet discarded");

				return nullptr;
			}

			// The block gets a pointer into the caller's bytes with const cast away, so a setter
			// called on a parsed block would write into that buffer.
			return new ReceiverReport(reinterpret_cast<Header*>(const_cast<uint8_t*>(data)));
		}

		void ReceiverReport::Dump(int indentation) const
		{
			SV_DUMP("%*s<ReceiverReport>", indentation * 2, "");
			SV_DUMP("%*s  ssrc: %u", indentation * 2, "", GetSsrc());
			SV_DUMP("%*s  fraction lost: %u", indentation * 2, "", GetFractionLost());
			SV_DUMP("%*s  total lost: %i", indentation * 2, "", GetTotalLost());
			SV_DUMP("%*s  last seq: %u", indentation * 2, "", GetLastSeq());
			SV_DUMP("%*s  jitter: %u", indentation * 2, "", GetJitter());
			SV_DUMP("%*s  lsr: %u", indentation * 2, "", GetLastSenderReport());
			SV_DUMP("%*s  dlsr: %u", indentation * 2, "", GetDelaySinceLastSenderReport());
			SV_DUMP("%*s</ReceiverReport>", indentation * 2, "");
		}

		size_t ReceiverReport::Serialize(uint8_t* buffer) const
		{
			std::memcpy(buffer, this->header, HeaderSize);

			return HeaderSize;
		}

		uint32_t ReceiverReport::GetSsrc() const
		{
			return Utils::Byte::Get4Bytes(this->header, 0);
		}

		void ReceiverReport::SetSsrc(uint32_t ssrc)
		{
			Utils::Byte::Set4Bytes(this->header, 0, ssrc);
		}

		int32_t ReceiverReport::GetTotalLost() const
		{
			// Signed 24 bits: the total can be negative, as duplicates may make more packets
			// arrive than were expected.
			return Utils::Byte::Get3BytesSigned(this->header, 5);
		}

		void ReceiverReport::SetTotalLost(int32_t totalLost)
		{
			Utils::Byte::Set3BytesSigned(this->header, 5, totalLost);
		}

		// Extended sequence number: the upper 16 bits count wraparounds, so 0x00010005 means
		// sequence number 5 after one wrap.
		uint32_t ReceiverReport::GetLastSeq() const
		{
			return Utils::Byte::Get4Bytes(this->header, 8);
		}

		void ReceiverReport::SetLastSeq(uint32_t lastSeq)
		{
			Utils::Byte::Set4Bytes(this->header, 8, lastSeq);
		}

		uint32_t ReceiverReport::GetJitter() const
		{
			return Utils::Byte::Get4Bytes(this->header, 12);
		}

		void ReceiverReport::SetJitter(double jitter)
		{
			uint32_t value{ 0u };

			// Converting an out-of-range floating-point value is undefined.
			if (jitter >= static_cast<double>(std::numeric_limits<uint32_t>::max()))
			{
				value = std::numeric_limits<uint32_t>::max();
			}
			else if (jitter > 0)
			{
				// Drops the fraction, so 12.9 is stored as 12. Negative values and NaN fail both
				// comparisons and leave 0.
				value = static_cast<uint32_t>(jitter);
			}

			Utils::Byte::Set4Bytes(this->header, 12, value);
		}

		uint32_t ReceiverReport::GetLastSenderReport() const
		{
			return Utils::Byte::Get4Bytes(this->header, 16);
		}

		void ReceiverReport::SetLastSenderReport(uint32_t lsr)
		{
			Utils::Byte::Set4Bytes(this->header, 16, lsr);
		}

		uint32_t ReceiverReport::GetDelaySinceLastSenderReport() const
		{
			return Utils::Byte::Get4Bytes(this->header, 20);
		}

		// In units of 1/65536 second: a delay of 1.5 s is 98304.
		void ReceiverReport::SetDelaySinceLastSenderReport(uint32_t dlsr)
		{
			Utils::Byte::Set4Bytes(this->header, 20, dlsr);
		}

		/* ReceiverReportPacket. */

		const size_t ReceiverReportPacket::maxReportsPerPacket{ 31 };

		ReceiverReportPacket* ReceiverReportPacket::Parse(const uint8_t* data, size_t len, size_t offset)
		{
			// Common header plus the SSRC of the packet sender.
			if (len < CommonHeaderSize + 4u)
			{
				SV_WARN_TAG(rtcp, "not enough space for receiver report packet, packet discarded");

				return nullptr;
			}

			auto* packet =
			  new ReceiverReportPacket(reinterpret_cast<CommonHeader*>(const_cast<uint8_t*>(data)));

			packet->SetSsrc(Utils::Byte::Get4Bytes(data, 4));

			size_t count = data[0] & 0x1F;

			// Zero selects the plain receiver report layout. For a sender report the caller passes
			// that packet's size, so reading starts behind the sender information; count and SSRC
			// sit at the same place in both.
			if (offset == 0)
			{
				offset = CommonHeaderSize + 4u;
			}

			while (count > 0 && offset < len)
			{
				auto* report = ReceiverReport::Parse(data + offset, len - offset);

				if (!report)
				{
					// A truncated block ends the loop but not the parse: blocks read so far are
					// kept, so the packet may hold fewer than its count field announced.
					break;
				}

				packet->AddReport(report);

				offset += report->GetSize();
				--count;
			}

			return packet;
		}

		size_t ReceiverReportPacket::GetSize() const
		{
			const size_t count = this->reports.size();

			if (count == 0)
			{
				return CommonHeaderSize + 4u;
			}

			// One header and sender SSRC per started group of 31 blocks.
			const size_t packets = (count + maxReportsPerPacket - 1) / maxReportsPerPacket;

			// Rounds up: 32 blocks give (32 + 30) / 31 = 2 packets, hence two 8-byte prefixes plus
			// 32 blocks.
			return packets * (CommonHeaderSize + 4u) + count * ReceiverReport::HeaderSize;
		}

		void ReceiverReportPacket::Dump(int indentation) const
		{
			SV_DUMP("%*s<ReceiverReportPacket>", indentation * 2, "");
			SV_DUMP("%*s  ssrc: %u", indentation * 2, "", this->ssrc);

			for (auto* report : this->reports)
			{
				report->Dump(indentation + 1);
			}

			SV_DUMP("%*s</ReceiverReportPacket>", indentation * 2, "");
		}

		size_t ReceiverReportPacket::Serialize(uint8_t* buffer)
		{
			size_t offset{ 0 };
			uint8_t* packetStart{ nullptr };

			for (size_t i{ 0 }; i < this->reports.size(); ++i)
			{
				// A new RTCP packet for each group of 31 blocks.
				if (i % maxReportsPerPacket == 0)
				{
					packetStart = buffer + offset;

					offset += Packet::Serialize(packetStart);

					Utils::Byte::Set4Bytes(buffer, offset, this->ssrc);
					offset += 4u;
				}

				offset += this->reports[i]->Serialize(buffer + offset);

				const size_t inPacket = (i % maxReportsPerPacket) + 1;

				// The base class wrote a length covering the whole list, which is wrong for a
				// single group. Correcting it after each block leaves even a partly filled last
				// group right: with 33 blocks, the second packet ends with count 2.
				SetCountAndLength(
				  packetStart,
				  static_cast<uint8_t>(inPacket),
				  CommonHeaderSize + 4u + inPacket * ReceiverReport::HeaderSize);
			}

			return offset;
		}
	} // namespace RTCP
} // namespace RTC
