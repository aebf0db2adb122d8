// Sorts application-layer feedback into REMB packets and opaque ones. Parse looks at the first
// four FCI bytes and hands REMB over to its own class; for the rest it checks the announced length
// before building a packet. The opaque packet keeps a pointer into the received buffer, which
// Serialize later copies from.
#define SV_CLASS "RTC::RTCP::FeedbackPsAfb"

#include "RTC/RTCP/FeedbackPsAfb.hpp"
#include "Logger.hpp"
#include "RTC/RTCP/FeedbackPsRemb.hpp"
#include "Utils.hpp"
#include <cstring>

namespace RTC
{
	namespace RTCP
	{
		namespace
		{
			constexpr uint8_t RembIdentifier[]{ 'R', 'E', 'M', 'B' };
		}

		FeedbackPsAfbPacket* FeedbackPsAfbPacket::Parse(const uint8_t* data, size_t len)
		{
			constexpr size_t FciOffset{ CommonHeaderSize + HeaderSize };

			if (len < FciOffset)
			{
				SV_WARN_TAG(rtcp, "not enough space for feedback packet, discarded");

				return nullptr;
			}

			// The length test comes first so that memcmp reads only received bytes; an FCI shorter
			// than 4 bytes is treated as opaque.
			if (len >= FciOffset + 4u && std::memcmp(data + FciOffset, RembIdentifier, 4u) == 0)
			{
				return FeedbackPsRembPacket::Parse(data, len);
			}

			// The opaque FCI is copied out on serialization, so the length the
			// packet announces must lie within what was received.
			const size_t announced = (size_t{ Utils::Byte::Get2Bytes(data, 2) } + 1u) * 4u;

			// A length field of 2 announces (2 + 1) * 4 = 12 bytes, just the headers, and is the
			// smallest accepted.
			if (announced < FciOffset || announced > len)
			{
				SV_WARN_TAG(rtcp, "packet announced length exceeds the available buffer length, discarded");

				return nullptr;
			}

			return new FeedbackPsAfbPacket(reinterpret_cast<CommonHeader*>(const_cast<uint8_t*>(data)));
		}

		FeedbackPsAfbPacket::FeedbackPsAfbPacket(CommonHeader* commonHeader, Application application)
		  : FeedbackPsPacket(commonHeader), application(application)
		{
			const auto* bytes        = reinterpret_cast<const uint8_t*>(commonHeader);
			const size_t lengthField = Utils::Byte::Get2Bytes(bytes, 2);

			// Not a copy: the received buffer must outlive this packet. With a length field of 5,
			// size becomes 5 * 4 - 8 = 12.
			this->data = bytes + CommonHeaderSize + HeaderSize;
			// The length field counts the 8 feedback header bytes too.
			this->size = lengthField >= 2u ? (lengthField * 4u) - HeaderSize : 0u;
		}

		void FeedbackPsAfbPacket::Dump(int indentation) const
		{
			SV_DUMP("%*s<FeedbackPsAfbPacket>", indentation * 2, "");
			FeedbackPsPacket::Dump(indentation + 1);
			SV_DUMP("%*s</FeedbackPsAfbPacket>", indentation * 2, "");
		}

		size_t FeedbackPsAfbPacket::Serialize(uint8_t* buffer)
		{
			size_t offset = FeedbackPsPacket::Serialize(buffer);

			if (this->size > 0u)
			{
				std::memcpy(buffer + offset, this->data, this->size);

				offset += this->size;
			}

			return offset;
		}
	} // namespace RTCP
} // namespace RTC
