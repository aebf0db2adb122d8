// Validates, builds and writes RPSI items, translating between the padding bit count on the wire
// and a length in bytes. A bad padding count marks a parsed item incorrect, and the packet parser
// then drops it and stops. Built items are held to the same limits by assertions.
#define SV_CLASS "RTC::RTCP::FeedbackPsRpsi"

#include "RTC/RTCP/FeedbackPsRpsi.hpp"
#include "Logger.hpp"
#include <cstring>

namespace RTC
{
	namespace RTCP
	{
		FeedbackPsRpsiItem::FeedbackPsRpsiItem(Header* header)
		{
			this->header = reinterpret_cast<uint8_t*>(header);

			const uint8_t paddingBits = this->header[0];

			// The bit string is padded to whole bytes.
			if (paddingBits % 8 != 0)
			{
				SV_WARN_TAG(rtcp, "invalid Rpsi packet with fractional padding bytes value");

				this->isCorrect = false;
			}

			const size_t paddingBytes = paddingBits / 8;

			// The byte can say up to 255 bits, which is 31 whole bytes, while the field has only
			// 6.
			if (paddingBytes > MaxBitStringSize)
			{
				SV_WARN_TAG(rtcp, "invalid Rpsi packet with too many padding bytes");

				this->isCorrect = false;
			}

			// 16 padding bits are 2 bytes, leaving a length of 4. Too much padding gives 0, as the
			// unsigned subtraction would wrap around.
			this->length = paddingBytes <= MaxBitStringSize ? MaxBitStringSize - paddingBytes : 0u;
		}

		FeedbackPsRpsiItem::FeedbackPsRpsiItem(uint8_t payloadType, const uint8_t* bitString, size_t length)
		{
			SV_ASSERT(payloadType <= 0x7f, "rpsi payload type exceeds the maximum value");
			SV_ASSERT(
			  length <= FeedbackPsRpsiItem::MaxBitStringSize,
			  "rpsi bit string length exceeds the maximum value");

			// The zero fill also clears the padding bytes after the bit string. A length of 4 is
			// stored as (6 - 4) * 8 = 16 padding bits.
			this->raw    = new uint8_t[HeaderSize]{};
			this->header = this->raw;

			// The unused bytes of the field are padding.
			this->raw[0] = static_cast<uint8_t>((MaxBitStringSize - length) * 8);
			this->raw[1] = payloadType;

			// Lets an empty bit string come with a null pointer, which memcpy must not be given.
			if (length > 0)
			{
				std::memcpy(this->raw + 2, bitString, length);
			}

			this->length = length;
		}

		void FeedbackPsRpsiItem::Dump(int indentation) const
		{
			SV_DUMP("%*s<FeedbackPsRpsiItem>", indentation * 2, "");
			SV_DUMP("%*s  padding bits %u", indentation * 2, "", this->header[0]);
			SV_DUMP("%*s  payload type: %u", indentation * 2, "", GetPayloadType());
			SV_DUMP("%*s  length: %zu", indentation * 2, "", GetLength());
			SV_DUMP("%*s</FeedbackPsRpsiItem>", indentation * 2, "");
		}

		size_t FeedbackPsRpsiItem::Serialize(uint8_t* buffer)
		{
			std::memcpy(buffer, this->header, HeaderSize);

			return HeaderSize;
		}
	} // namespace RTCP
} // namespace RTC
