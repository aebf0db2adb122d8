// Reads, builds and edits BYE packets directly in the caller's buffer. Parse() checks the common
// header, then ParseStrict() checks that the SSRCs and the reason fit in the packet. Factory()
// writes a bare header, which AddSsrc() and SetReason() extend through
// SetVariableLengthValueLength(), so that the object's length and the header's length field change
// together. The reason has no stored position: it starts right after the SSRCs, so the count, the
// length and the bytes must stay in step.
#define SV_CLASS "RTC::NEW_RTCP::ByePacket"

#include "RTC/NEW_RTCP/packet/ByePacket.hpp"
#include "Logger.hpp"
#include "SolvarienError.hpp"
#include "Utils.hpp"
#include <algorithm>
#include <cstring>

namespace RTC
{
	namespace NEW_RTCP
	{
		/* Class methods. */

		ByePacket* ByePacket::Parse(const uint8_t* buffer, size_t bufferLength)
		{
			PacketType packetType;
			size_t packetLength;

			if (!Packet::IsPacket(buffer, bufferLength, packetType, packetLength))
			{
				return nullptr;
			}

			if (packetType != PacketType::BYE)
			{
				SV_WARN_TAG(rtcp, "not a BYE packet");

				return nullptr;
			}

			// The packet keeps the full buffer length, which may exceed its own length.
			return ByePacket::ParseStrict(buffer, bufferLength, packetLength);
		}

		ByePacket* ByePacket::ParseStrict(const uint8_t* buffer, size_t bufferLength, size_t packetLength)
		{
			// The lower bound also guarantees that the first byte, read next for the count,
			// exists.
			if (packetLength < CommonHeaderLength || packetLength > bufferLength)
			{
				SV_WARN_TAG(rtcp, "packet length (%zu bytes) out of the buffer", packetLength);

				return nullptr;
			}

			// The low 5 bits of the first byte are the count: 0x82 gives 2 SSRCs, which end at 4 +
			// 8 = 12.
			const size_t ssrcsEnd = CommonHeaderLength + (4u * size_t{ buffer[0] & 0x1Fu });

			if (packetLength < ssrcsEnd)
			{
				SV_WARN_TAG(rtcp, "SSRC/CSRC count exceeds the packet length");

				return nullptr;
			}

			// A reason: its length byte and text must lie within the packet.
			if (packetLength > ssrcsEnd && ssrcsEnd + 1u + size_t{ buffer[ssrcsEnd] } > packetLength)
			{
				// With one SSRC in a 12-byte packet, the length byte at offset 8 may say at most
				// 3, as 8 + 1 + 3 = 12; a 4 ends here.
				SV_WARN_TAG(rtcp, "Reason length (%u bytes) exceeds the packet length", buffer[ssrcsEnd]);

				return nullptr;
			}

			auto* packet = new ByePacket(buffer, bufferLength);

			// The Packet constructor set the length to the bare header, so the real one is set
			// here.
			packet->SetLength(packetLength);

			return packet;
		}

		ByePacket* ByePacket::Factory(uint8_t* buffer, size_t bufferLength)
		{
			// Checked before the allocation, so throwing leaks nothing.
			if (bufferLength < CommonHeaderLength)
			{
				SV_THROW_TYPE_ERROR("buffer too small");
			}

			auto* packet = new ByePacket(buffer, bufferLength);

			packet->InitializeHeader(PacketType::BYE, CommonHeaderLength);

			return packet;
		}

		/* Instance methods. */

		ByePacket::ByePacket(const uint8_t* buffer, size_t bufferLength) : Packet(buffer, bufferLength)
		{
		}

		void ByePacket::Dump(int indentation) const
		{
			SV_DUMP("%*s<RTCP::ByePacket>", indentation * 2, "");
			DumpCommon(indentation);
			SV_DUMP("%*s  ssrcs:", indentation * 2, "");

			for (auto ssrc : GetSsrcs())
			{
				SV_DUMP("%*s  - ssrc: %u", indentation * 2, "", ssrc);
			}

			if (HasReason())
			{
				const auto reason = GetReason();

				SV_DUMP("%*s  has reason: yes", indentation * 2, "");
				// The reason is not null-terminated, hence the explicit precision, which printf
				// formats take as an int.
				SV_DUMP("%*s  reason: \"%.*s\"", indentation * 2, "", static_cast<int>(reason.size()), reason.data());
			}
			else
			{
				SV_DUMP("%*s  has reason: no", indentation * 2, "");
			}

			SV_DUMP("%*s</RTCP::ByePacket>", indentation * 2, "");
		}

		ByePacket* ByePacket::Clone(uint8_t* buffer, size_t bufferLength) const
		{
			// Throws for a buffer below 4 bytes (nothing is left allocated).
			auto* packet = new ByePacket(buffer, bufferLength);

			// Deletes the clone and throws when the buffer is too small.
			CloneInto(packet);
			SoftCloneInto(packet);

			return packet;
		}

		// Copies no bytes: the given buffer must already hold this packet's content. Its buffer
		// length is the packet's length, so the clone has no room to grow.
		ByePacket* ByePacket::SoftClone(const uint8_t* buffer) const
		{
			auto* packet = new ByePacket(buffer, GetLength());

			SoftCloneInto(packet);

			return packet;
		}

		// A count of 3 in a 12-byte packet yields 2 SSRCs, as (12 - 4) / 4 = 2.
		std::vector<uint32_t> ByePacket::GetSsrcs() const
		{
			std::vector<uint32_t> ssrcs;
			// Never past the packet, whatever its count says.
			const size_t count = std::min(size_t{ GetCount() }, (GetLength() - CommonHeaderLength) / 4u);

			ssrcs.reserve(count);

			for (size_t i{ 0 }; i < count; ++i)
			{
				ssrcs.push_back(Utils::Byte::Get4Bytes(GetBuffer(), CommonHeaderLength + (4u * i)));
			}

			return ssrcs;
		}

		void ByePacket::AddSsrc(uint32_t ssrc)
		{
			const size_t count = GetCount();

			// A 32nd SSRC would wrap the 5-bit count to 0.
			if (count >= MaxSsrcs)
			{
				SV_THROW_ERROR("cannot add more than %zu ssrcs", MaxSsrcs);
			}

			const size_t previousLength = GetLength();
			const size_t ssrcsEnd       = CommonHeaderLength + (4u * count);

			// Leaves the packet as it was when the buffer has no room.
			SetVariableLengthValueLength(previousLength - CommonHeaderLength + 4u);

			// The reason block, zero fill included, moves behind the new SSRC.
			if (previousLength > ssrcsEnd)
			{
				// The two ranges can overlap, hence memmove. With one SSRC and an 8-byte reason
				// block, bytes 8 to 15 move to 12 to 19 and the packet grows from 16 to 20 bytes.
				std::memmove(GetBuffer() + ssrcsEnd + 4u, GetBuffer() + ssrcsEnd, previousLength - ssrcsEnd);
			}

			// Written after the move, as it lands on the first 4 bytes of the old reason block.
			Utils::Byte::Set4Bytes(GetBuffer(), ssrcsEnd, ssrc);

			// Raised last: had the resize thrown, the count must still match the SSRCs present.
			SetCount(static_cast<uint8_t>(count + 1u));
		}

		void ByePacket::SetReason(std::string_view reason)
		{
			if (reason.size() > MaxReasonLength)
			{
				SV_THROW_TYPE_ERROR(
				  "reason length (%zu bytes) cannot be greater than %zu", reason.size(), MaxReasonLength);
			}

			const size_t ssrcsEnd = CommonHeaderLength + (4u * size_t{ GetCount() });
			// The block holds the length byte, the text and the fill: 5 characters need 6 bytes,
			// padded to 8. An empty reason has no block at all, not even a length byte.
			const size_t blockLength =
			  reason.empty() ? 0u : Utils::Byte::PadTo4Bytes(size_t{ 1u } + reason.size());

			// Leaves the packet as it was when the buffer has no room.
			SetVariableLengthValueLength(ssrcsEnd + blockLength - CommonHeaderLength);

			if (reason.empty())
			{
				// The packet now ends at its last SSRC, which is how HasReason() tells that there
				// is none.
				return;
			}

			GetBuffer()[ssrcsEnd] = static_cast<uint8_t>(reason.size());
			std::memcpy(GetBuffer() + ssrcsEnd + 1u, reason.data(), reason.size());

			// 5 characters leave 8 - 1 - 5 = 2 bytes to fill; 255 characters make exactly 256
			// bytes and leave none.
			FillPadding(static_cast<uint8_t>(blockLength - 1u - reason.size()));
		}
	} // namespace NEW_RTCP
} // namespace RTC
