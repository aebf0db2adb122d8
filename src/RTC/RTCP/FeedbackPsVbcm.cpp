// Builds, reads, prints and writes a feedback item made of an 8-byte header and a byte string of
// variable length. A built item fills a buffer of its own through raw, while a parsed one points
// at bytes held elsewhere. Both are read through header, so the getters and Serialize() need not
// know which kind they have.
#define SV_CLASS "RTC::RTCP::FeedbackPsVbcm"

#include "RTC/RTCP/FeedbackPsVbcm.hpp"
#include "Logger.hpp"
#include "Utils.hpp"
#include <cstring>

namespace RTC
{
	namespace RTCP
	{
		FeedbackPsVbcmItem::FeedbackPsVbcmItem(
		  uint32_t ssrc, uint8_t sequenceNumber, uint8_t payloadType, uint16_t length, const uint8_t* value)
		{
			// Allocated without the padding, which Serialize() adds on output, so nothing past
			// HeaderSize + length may be read from raw.
			this->raw    = new uint8_t[HeaderSize + length]{};
			this->header = this->raw;

			Utils::Byte::Set4Bytes(this->raw, 0, ssrc);
			this->raw[4] = sequenceNumber;
			// The zero bit stays clear.
			this->raw[5] = payloadType & 0x7F;
			Utils::Byte::Set2Bytes(this->raw, 6, length);

			// With a zero length, value is not touched and may be null.
			if (length > 0)
			{
				std::memcpy(this->raw + HeaderSize, value, length);
			}
		}

		uint32_t FeedbackPsVbcmItem::GetSsrc() const
		{
			return Utils::Byte::Get4Bytes(this->header, 0);
		}

		uint16_t FeedbackPsVbcmItem::GetLength() const
		{
			return Utils::Byte::Get2Bytes(this->header, 6);
		}

		// Example: a length of 5 gives 8 + 5 = 13, rounded up to 16.
		size_t FeedbackPsVbcmItem::GetSize() const
		{
			// The octet string is padded to a 32-bit boundary.
			return Utils::Byte::PadTo4Bytes(HeaderSize + size_t{ GetLength() });
		}

		void FeedbackPsVbcmItem::Dump(int indentation) const
		{
			SV_DUMP("%*s<FeedbackPsVbcmItem>", indentation * 2, "");
			SV_DUMP("%*s  ssrc: %u", indentation * 2, "", GetSsrc());
			SV_DUMP("%*s  sequence number: %u", indentation * 2, "", GetSequenceNumber());
			SV_DUMP("%*s  payload type: %u", indentation * 2, "", GetPayloadType());
			SV_DUMP("%*s  length: %u", indentation * 2, "", GetLength());
			SV_DUMP("%*s</FeedbackPsVbcmItem>", indentation * 2, "");
		}

		// The buffer needs room for GetSize() bytes. The copy stops at the unpadded length because
		// a built item stores no padding; the rest is zeroed here.
		size_t FeedbackPsVbcmItem::Serialize(uint8_t* buffer)
		{
			const size_t length = HeaderSize + size_t{ GetLength() };
			const size_t size   = GetSize();

			std::memcpy(buffer, this->header, length);
			std::memset(buffer + length, 0, size - length);

			return size;
		}
	} // namespace RTCP
} // namespace RTC
