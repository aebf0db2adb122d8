// Converts REMB packets between their wire form and a bitrate with a list of SSRCs. Parse checks
// the minimum size and lets the constructor validate and decode; a packet the constructor marks
// incorrect is deleted and null returned. Decoded values are copies, and Serialize writes from
// them rather than from the received FCI, so changes made through the setters take effect.
#define SV_CLASS "RTC::RTCP::FeedbackPsRemb"

#include "RTC/RTCP/FeedbackPsRemb.hpp"
#include "Logger.hpp"
#include "Utils.hpp"
#include <cinttypes>
#include <cstring>

namespace RTC
{
	namespace RTCP
	{
		namespace
		{
			constexpr uint8_t RembIdentifier[]{ 'R', 'E', 'M', 'B' };
			// Largest mantissa (18 bits).
			constexpr uint64_t MaxMantissa{ 0x3FFFF };
		} // namespace

		FeedbackPsRembPacket* FeedbackPsRembPacket::Parse(const uint8_t* data, size_t len)
		{
			if (len < FixedSize)
			{
				SV_WARN_TAG(rtcp, "not enough space for feedback packet, discarded");

				return nullptr;
			}

			auto* packet =
			  new FeedbackPsRembPacket(reinterpret_cast<CommonHeader*>(const_cast<uint8_t*>(data)), len);

			if (!packet->IsCorrect())
			{
				delete packet;

				return nullptr;
			}

			return packet;
		}

		FeedbackPsRembPacket::FeedbackPsRembPacket(CommonHeader* commonHeader, size_t availableLen)
		  : FeedbackPsAfbPacket(commonHeader, Application::REMB)
		{
			const auto* data = reinterpret_cast<const uint8_t*>(commonHeader);

			// Parse has tested this already, but the constructor is public and reads up to byte 19
			// below.
			if (availableLen < FixedSize)
			{
				SV_WARN_TAG(rtcp, "not enough space for feedback packet, discarded");

				this->isCorrect = false;

				return;
			}

			// The length field counts 32-bit words minus one: 6 announces (6 + 1) * 4 = 28 bytes.
			const size_t announced = (size_t{ Utils::Byte::Get2Bytes(data, 2) } + 1u) * 4u;

			if (announced > availableLen)
			{
				SV_WARN_TAG(rtcp, "packet announced length exceeds the available buffer length, discarded");

				this->isCorrect = false;

				return;
			}

			const size_t numSsrcs = data[16];

			// Two SSRCs need 2 * 4 + 20 = 28 bytes. Demanding equality also keeps the SSRC loop
			// below within the announced length, which was checked against the available one.
			if ((numSsrcs * 4u) + FixedSize != announced)
			{
				SV_WARN_TAG(
				  rtcp,
				  "invalid payload size (%zu bytes) for the given number of ssrcs (%zu)",
				  announced,
				  numSsrcs);

				this->isCorrect = false;

				return;
			}

			if (std::memcmp(data + 12, RembIdentifier, 4u) != 0)
			{
				SV_WARN_TAG(rtcp, "invalid unique indentifier in REMB packet");

				this->isCorrect = false;

				return;
			}

			// Byte 17 holds the 6-bit exponent and the top two mantissa bits; bytes 18 and 19 hold
			// the other 16.
			const uint8_t exponent = data[17] >> 2;
			const uint64_t mantissa =
			  (uint64_t{ data[17] & 0x03u } << 16) | uint64_t{ Utils::Byte::Get2Bytes(data, 18) };

			// Exponent 2 and mantissa 250000 give 1000000 bps.
			this->bitrate = mantissa << exponent;

			// The exponent can reach 63, so high bits may be lost in 64 bits. Mantissa 3 with
			// exponent 63 shifts back to 1, not 3, and is rejected.
			if ((this->bitrate >> exponent) != mantissa)
			{
				SV_WARN_TAG(
				  rtcp, "invalid REMB bitrate value: %" PRIu64 " *2^%u", mantissa, static_cast<unsigned int>(exponent));

				this->isCorrect = false;

				return;
			}

			this->ssrcs.reserve(numSsrcs);

			for (size_t i{ 0 }; i < numSsrcs; ++i)
			{
				this->ssrcs.push_back(Utils::Byte::Get4Bytes(data, FixedSize + (i * 4u)));
			}
		}

		void FeedbackPsRembPacket::SetSsrcs(const std::vector<uint32_t>& ssrcs)
		{
			if (ssrcs.size() > MaxSsrcs)
			{
				SV_WARN_TAG(
				  rtcp, "too many ssrcs (%zu) for a REMB packet, only the first %zu are kept", ssrcs.size(), MaxSsrcs);

				// The cut keeps the count within the single byte that Serialize writes for it.
				this->ssrcs.assign(ssrcs.begin(), ssrcs.begin() + MaxSsrcs);
			}
			else
			{
				this->ssrcs = ssrcs;
			}
		}

		void FeedbackPsRembPacket::Dump(int indentation) const
		{
			SV_DUMP("%*s<FeedbackPsRembPacket>", indentation * 2, "");
			FeedbackPsPacket::Dump();
			SV_DUMP("%*s  bitrate (bps): %" PRIu64, indentation * 2, "", this->bitrate);

			for (auto ssrc : this->ssrcs)
			{
				SV_DUMP("%*s  ssrc: %u", indentation * 2, "", ssrc);
			}

			SV_DUMP("%*s</FeedbackPsRembPacket>", indentation * 2, "");
		}

		size_t FeedbackPsRembPacket::Serialize(uint8_t* buffer)
		{
			// Calls past FeedbackPsAfbPacket::Serialize on purpose: for a parsed packet that one
			// would append the received FCI, and the REMB body would then be written twice.
			size_t offset = FeedbackPsPacket::Serialize(buffer);

			// For 1000000 the loop halves twice, to 250000 with exponent 2. A 64-bit rate needs at
			// most 46 shifts, so the exponent fits its 6 bits.
			uint64_t mantissa = this->bitrate;
			uint8_t exponent{ 0u };

			// Bits shifted out are dropped: the encoded rate is rounded down.
			while (mantissa > MaxMantissa)
			{
				mantissa >>= 1;
				++exponent;
			}

			std::memcpy(buffer + offset, RembIdentifier, 4u);
			offset += 4u;

			buffer[offset++] = static_cast<uint8_t>(this->ssrcs.size());
			// With exponent 2 and mantissa 250000 (0x3D090) this byte is (2 << 2) | 3 = 0x0B, and
			// the next two are 0xD090.
			buffer[offset++] = static_cast<uint8_t>((exponent << 2) | (mantissa >> 16));
			Utils::Byte::Set2Bytes(buffer, offset, static_cast<uint16_t>(mantissa & 0xFFFF));
			offset += 2u;

			for (auto ssrc : this->ssrcs)
			{
				Utils::Byte::Set4Bytes(buffer, offset, ssrc);
				offset += 4u;
			}

			return offset;
		}
	} // namespace RTCP
} // namespace RTC
