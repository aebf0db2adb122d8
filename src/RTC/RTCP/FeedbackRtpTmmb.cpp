// Converts bit rate limits between a packed 32-bit wire form and plain fields, where the rate is
// mantissa x 2^exponent. The constructor unpacks and Serialize() packs. The template bodies live
// here, so both variants are instantiated at the end.
#define SV_CLASS "RTC::RTCP::FeedbackRtpTmmb"

#include "RTC/RTCP/FeedbackRtpTmmb.hpp"
#include "Logger.hpp"
#include "Utils.hpp"
#include <cinttypes>

namespace RTC
{
	namespace RTCP
	{
		namespace
		{
			// Largest mantissa (17 bits).
			constexpr uint64_t MaxMantissa{ 0x1FFFF };
		} // namespace

		template<typename T>
		FeedbackRtpTmmbItem<T>::FeedbackRtpTmmbItem(Header* header)
		{
			const auto* data = reinterpret_cast<const uint8_t*>(header);

			this->ssrc = Utils::Byte::Get4Bytes(data, 0);

			const uint32_t compact  = Utils::Byte::Get4Bytes(data, 4);
			// The shift leaves the top 6 bits, so the exponent is 0 to 63.
			const uint8_t exponent  = compact >> 26;
			const uint64_t mantissa = (compact >> 9) & MaxMantissa;

			this->bitrate  = mantissa << exponent;
			this->overhead = static_cast<uint16_t>(compact & 0x1FF);

			// A large exponent pushes mantissa bits out of the 64-bit rate, and shifting back
			// shows the loss. Example: mantissa 3 with exponent 63 comes back as 1, so the item is
			// marked incorrect.
			if ((this->bitrate >> exponent) != mantissa)
			{
				SV_WARN_TAG(
				  rtcp,
				  "invalid TMMB bitrate value : %" PRIu64 " x 2^%u",
				  mantissa,
				  static_cast<unsigned int>(exponent));

				this->isCorrect = false;
			}
		}

		template<typename T>
		void FeedbackRtpTmmbItem<T>::Dump(int indentation) const
		{
			SV_DUMP("%*s<FeedbackRtpTmmbItem>", indentation * 2, "");
			SV_DUMP("%*s  ssrc: %u", indentation * 2, "", this->ssrc);
			SV_DUMP("%*s  bitrate: %" PRIu64, indentation * 2, "", this->bitrate);
			SV_DUMP("%*s  overhead: %u", indentation * 2, "", this->overhead);
			SV_DUMP("%*s</FeedbackRtpTmmbItem>", indentation * 2, "");
		}

		template<typename T>
		size_t FeedbackRtpTmmbItem<T>::Serialize(uint8_t* buffer)
		{
			// Example: 200000 is above 131071, so it is halved once, giving mantissa 100000 and
			// exponent 1. A 64-bit rate takes at most 47 halvings, so the exponent fits its 6
			// bits.
			uint64_t mantissa = this->bitrate;
			uint32_t exponent{ 0u };

			// Bits shifted out are dropped: the encoded rate is rounded down.
			while (mantissa > MaxMantissa)
			{
				mantissa >>= 1;
				++exponent;
			}

			Utils::Byte::Set4Bytes(buffer, 0, this->ssrc);
			Utils::Byte::Set4Bytes(
			  buffer,
			  4,
			  (exponent << 26) | (static_cast<uint32_t>(mantissa) << 9) | (this->overhead & 0x1FFu));

			return HeaderSize;
		}

		template class FeedbackRtpTmmbItem<FeedbackRtpTmmbr>;
		template class FeedbackRtpTmmbItem<FeedbackRtpTmmbn>;
	} // namespace RTCP
} // namespace RTC
