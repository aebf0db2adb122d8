// Builds, reads and writes a 4-byte NACK item that names one lost packet and, in a bitmask, up to
// 16 packets after it. A built item points header at its own storage and a parsed one at outside
// bytes, so the getters and Serialize() work the same on both.
#define SV_CLASS "RTC::RTCP::FeedbackRtpNack"

#include "RTC/RTCP/FeedbackRtpNack.hpp"
#include "Logger.hpp"
#include "Utils.hpp"
#include <bitset>
#include <cstring>
#include <string>

namespace RTC
{
	namespace RTCP
	{
		FeedbackRtpNackItem::FeedbackRtpNackItem(uint16_t packetId, uint16_t lostPacketBitmask)
		{
			this->header = this->storage;

			Utils::Byte::Set2Bytes(this->header, 0, packetId);
			Utils::Byte::Set2Bytes(this->header, 2, lostPacketBitmask);
		}

		uint16_t FeedbackRtpNackItem::GetPacketId() const
		{
			return Utils::Byte::Get2Bytes(this->header, 0);
		}

		uint16_t FeedbackRtpNackItem::GetLostPacketBitmask() const
		{
			return Utils::Byte::Get2Bytes(this->header, 2);
		}

		// Example: packet id 100 with bitmask 0x0005 asks for 100, 101 and 103, so the result is
		// 3. An empty bitmask gives 1.
		size_t FeedbackRtpNackItem::CountRequestedPackets() const
		{
			return Utils::Bits::CountSetBits(GetLostPacketBitmask()) + 1u;
		}

		void FeedbackRtpNackItem::Dump(int indentation) const
		{
			// The string starts with bit 15, so the packet right after the packet id is the last
			// character.
			const std::string bitmask = std::bitset<16>(GetLostPacketBitmask()).to_string();

			SV_DUMP("%*s<FeedbackRtpNackItem>", indentation * 2, "");
			SV_DUMP("%*s  pid: %u", indentation * 2, "", GetPacketId());
			SV_DUMP("%*s  bpl: %s", indentation * 2, "", bitmask.c_str());
			SV_DUMP("%*s</FeedbackRtpNackItem>", indentation * 2, "");
		}

		size_t FeedbackRtpNackItem::Serialize(uint8_t* buffer)
		{
			std::memcpy(buffer, this->header, HeaderSize);

			return HeaderSize;
		}
	} // namespace RTCP
} // namespace RTC
