// Builds, reads, prints and writes a 4-byte loss indication item. The two constructors differ in
// where header points, at a new buffer or at outside bytes, and the other methods read through
// header without telling them apart.
#define SV_CLASS "RTC::RTCP::FeedbackRtpTllei"

#include "RTC/RTCP/FeedbackRtpTllei.hpp"
#include "Logger.hpp"
#include "Utils.hpp"
#include <cstring>

namespace RTC
{
	namespace RTCP
	{
		FeedbackRtpTlleiItem::FeedbackRtpTlleiItem(uint16_t packetId, uint16_t lostPacketBitmask)
		{
			// Left uninitialized, since the two writes below cover all 4 bytes.
			this->raw    = new uint8_t[HeaderSize];
			this->header = this->raw;

			Utils::Byte::Set2Bytes(this->raw, 0, packetId);
			Utils::Byte::Set2Bytes(this->raw, 2, lostPacketBitmask);
		}

		uint16_t FeedbackRtpTlleiItem::GetPacketId() const
		{
			return Utils::Byte::Get2Bytes(this->header, 0);
		}

		uint16_t FeedbackRtpTlleiItem::GetLostPacketBitmask() const
		{
			return Utils::Byte::Get2Bytes(this->header, 2);
		}

		void FeedbackRtpTlleiItem::Dump(int indentation) const
		{
			SV_DUMP("%*s<FeedbackRtpTlleiItem>", indentation * 2, "");
			SV_DUMP("%*s  pid: %u", indentation * 2, "", GetPacketId());
			SV_DUMP("%*s  bpl: %u", indentation * 2, "", GetLostPacketBitmask());
			SV_DUMP("%*s</FeedbackRtpTlleiItem>", indentation * 2, "");
		}

		// Copies the wire bytes as they are; the buffer needs HeaderSize bytes.
		size_t FeedbackRtpTlleiItem::Serialize(uint8_t* buffer)
		{
			std::memcpy(buffer, this->header, HeaderSize);

			return HeaderSize;
		}
	} // namespace RTCP
} // namespace RTC
