// Reads and writes the fixed-size XR block that carries an NTP time as two 32-bit halves. Parse()
// wraps the received bytes without copying the body, so setters on a parsed block change the
// caller's buffer. Serialize() writes the header anew and copies the 8 body bytes behind it.
#define SV_CLASS "RTC::RTCP::XrReceiverReferenceTime"

#include "RTC/RTCP/XrReceiverReferenceTime.hpp"
#include "Logger.hpp"
#include "Utils.hpp"
#include <cstring>

namespace RTC
{
	namespace RTCP
	{
		ReceiverReferenceTime* ReceiverReferenceTime::Parse(const uint8_t* data, size_t len)
		{
			// Checked once here, because the getters read the body without a length of their own.
			if (len < CommonHeaderSize + BodySize)
			{
				SV_WARN_TAG(rtcp, "not enough space for a extended RRT block, block discarded");

				return nullptr;
			}

			// The block length field is not read: the block is always 12 bytes.
			auto* header = reinterpret_cast<CommonHeader*>(const_cast<uint8_t*>(data));
			// The body pointer is also the one the setters write through, hence the const_cast.
			auto* body   = reinterpret_cast<Body*>(const_cast<uint8_t*>(data) + CommonHeaderSize);

			return new ReceiverReferenceTime(header, body);
		}

		uint32_t ReceiverReferenceTime::GetNtpSec() const
		{
			return Utils::Byte::Get4Bytes(this->body, 0);
		}

		void ReceiverReferenceTime::SetNtpSec(uint32_t ntpSec)
		{
			Utils::Byte::Set4Bytes(this->body, 0, ntpSec);
		}

		uint32_t ReceiverReferenceTime::GetNtpFrac() const
		{
			// The fraction starts behind the 4 bytes of the seconds.
			return Utils::Byte::Get4Bytes(this->body, 4);
		}

		void ReceiverReferenceTime::SetNtpFrac(uint32_t ntpFrac)
		{
			Utils::Byte::Set4Bytes(this->body, 4, ntpFrac);
		}

		void ReceiverReferenceTime::Dump(int indentation) const
		{
			SV_DUMP("%*s<ReceiverReferenceTime>", indentation * 2, "");
			SV_DUMP("%*s  block type: %u", indentation * 2, "", static_cast<uint8_t>(this->type));
			SV_DUMP("%*s  reserved: 0", indentation * 2, "");
			SV_DUMP("%*s  length: 2", indentation * 2, "");
			SV_DUMP("%*s  ntp sec: %u", indentation * 2, "", GetNtpSec());
			SV_DUMP("%*s  ntp frac: %u", indentation * 2, "", GetNtpFrac());
			SV_DUMP("%*s</ReceiverReferenceTime>", indentation * 2, "");
		}

		size_t ReceiverReferenceTime::Serialize(uint8_t* buffer)
		{
			// The 2 is BodySize in 32-bit words and must change with it.
			WriteCommonHeader(buffer, this->type, 2);
			std::memcpy(buffer + CommonHeaderSize, this->body, BodySize);

			return CommonHeaderSize + BodySize;
		}
	} // namespace RTCP
} // namespace RTC
