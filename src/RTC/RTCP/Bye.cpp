// Turns a received RTCP BYE into an object and an object back into wire bytes. Parse() copies the
// SSRCs and the optional reason out of the buffer, and Serialize() writes them in the same order
// behind the common header. GetSize() gives the padded length that Serialize() fills, so the two
// must change together.
#define SV_CLASS "RTC::RTCP::Bye"

#include "RTC/RTCP/Bye.hpp"
#include "Logger.hpp"
#include "Utils.hpp"
#include <cstring>

namespace RTC
{
	namespace RTCP
	{
		ByePacket* ByePacket::Parse(const uint8_t* data, size_t len)
		{
			if (len < CommonHeaderSize)
			{
				SV_WARN_TAG(rtcp, "not enough space for Bye packet, discarded");

				return nullptr;
			}

			auto* packet = new ByePacket(reinterpret_cast<CommonHeader*>(const_cast<uint8_t*>(data)));
			const size_t count = data[0] & 0x1F;
			size_t offset{ CommonHeaderSize };

			for (size_t i{ 0 }; i < count; ++i)
			{
				// A list that stops at an SSRC boundary is accepted with what was read, one cut
				// inside an SSRC is not: with a count of 2, 8 bytes yield one SSRC and 10 bytes
				// yield null.
				if (offset >= len)
				{
					return packet;
				}

				if (len - offset < 4u)
				{
					SV_WARN_TAG(rtcp, "not enough space for SSRC in RTCP Bye message");

					delete packet;

					return nullptr;
				}

				packet->AddSsrc(Utils::Byte::Get4Bytes(data, offset));

				offset += 4u;
			}

			// Optional reason: a length octet and that many bytes.
			if (offset < len)
			{
				const size_t reasonLength = data[offset];

				// The subtraction cannot wrap, since offset is below len here. A length octet that
				// claims more than is left drops the reason but keeps the packet.
				if (len - offset - 1u >= reasonLength)
				{
					packet->reason.assign(reinterpret_cast<const char*>(data + offset + 1u), reasonLength);
				}
			}

			return packet;
		}

		void ByePacket::SetReason(const std::string& reason)
		{
			this->reason = reason.substr(0, MaxReasonLength);
		}

		size_t ByePacket::GetSize() const
		{
			size_t size = CommonHeaderSize + (4u * this->ssrcs.size());

			if (!this->reason.empty())
			{
				size += 1u + this->reason.size();
			}

			// One SSRC and a 5-byte reason take 4 + 4 + 1 + 5 = 14 bytes, padded to 16.
			return Utils::Byte::PadTo4Bytes(size);
		}

		void ByePacket::Dump(int indentation) const
		{
			SV_DUMP("%*s<ByePacket>", indentation * 2, "");

			for (auto ssrc : this->ssrcs)
			{
				SV_DUMP("%*s  ssrc: %u", indentation * 2, "", ssrc);
			}

			if (!this->reason.empty())
			{
				SV_DUMP("%*s  reason: %s", indentation * 2, "", this->reason.c_str());
			}

			SV_DUMP("%*s</ByePacket>", indentation * 2, "");
		}

		size_t ByePacket::Serialize(uint8_t* buffer)
		{
			size_t offset = Packet::Serialize(buffer);

			for (auto ssrc : this->ssrcs)
			{
				Utils::Byte::Set4Bytes(buffer, offset, ssrc);
				offset += 4u;
			}

			if (!this->reason.empty())
			{
				// Fits, because SetReason() cuts at 255 and Parse() takes the length from one
				// octet.
				buffer[offset] = static_cast<uint8_t>(this->reason.size());
				offset += 1u;

				std::memcpy(buffer + offset, this->reason.data(), this->reason.size());
				offset += this->reason.size();
			}

			const size_t size = GetSize();

			std::memset(buffer + offset, 0, size - offset);

			return size;
		}
	} // namespace RTCP
} // namespace RTC
