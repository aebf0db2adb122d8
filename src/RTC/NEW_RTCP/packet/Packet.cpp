// Holds what RTCP packet types share: recognizing a header, reading and writing its fields, and
// resizing what follows it. The size is kept twice, as the object's length in bytes and as the
// header's length field in 4-byte words minus one, and SetVariableLengthValueLength() changes both
// together or neither. IsPacket() vets received bytes before an object is made, whereas
// InitializeHeader() starts a new packet. SoftSerialize() and SoftCloneInto() adjust objects
// without touching packet bytes, for callers that have already placed those bytes.
#define SV_CLASS "RTC::NEW_RTCP::Packet"

#include "RTC/NEW_RTCP/packet/Packet.hpp"
#include "Logger.hpp"
#include "SolvarienError.hpp"
#include "Utils.hpp"
#include <cstring>

namespace RTC
{
	namespace NEW_RTCP
	{
		/* Class methods. */

		bool Packet::IsRtcp(const uint8_t* data, size_t len)
		{
			// The length test comes first, as the next two read the first two bytes. The top two
			// bits must hold version 2, as in 0x81, and the whole given length must be a multiple
			// of 4, not just the first packet's.
			return len >= CommonHeaderLength && (data[0] >> 6) == 2 && data[1] >= 192 && data[1] <= 223 &&
			       Utils::Byte::IsPaddedTo4Bytes(len);
		}

		bool Packet::IsPacket(
		  const uint8_t* buffer, size_t bufferLength, PacketType& packetType, size_t& packetLength)
		{
			if (!IsRtcp(buffer, bufferLength))
			{
				return false;
			}

			if ((buffer[0] & 0x20) != 0)
			{
				SV_WARN_TAG(rtcp, "RTCP packet with Padding bit set to 1 not supported");

				return false;
			}

			const auto type   = static_cast<PacketType>(buffer[1]);
			// The field counts words beyond the first: 0 means 4 bytes, 2 means 12.
			const size_t length = (size_t{ Utils::Byte::Get2Bytes(buffer, 2) } + 1u) * 4u;

			if (length > bufferLength)
			{
				SV_WARN_TAG(
				  rtcp,
				  "no space for announced packet length [packetType:%s, packetLength:%zu, bufferLength:%zu]",
				  PacketTypeToString(type).c_str(),
				  length,
				  bufferLength);

				return false;
			}

			// The outputs are written on success alone; after a false result the caller must not
			// read them.
			packetType   = type;
			packetLength = length;

			return true;
		}

		const std::string& Packet::PacketTypeToString(PacketType type)
		{
			// Static, so the returned references stay valid after the call.
			static const std::string If{ "IF" }, Sr{ "SR" }, Rr{ "RR" }, Sdes{ "SDES" }, Bye{ "BYE" },
			  App{ "APP" }, Rtpfb{ "RTPFB" }, Psfb{ "PSFB" }, Xr{ "XR" }, Unknown{ "UNKNOWN" };

			switch (type)
			{
				case PacketType::IF:
					return If;
				case PacketType::SR:
					return Sr;
				case PacketType::RR:
					return Rr;
				case PacketType::SDES:
					return Sdes;
				case PacketType::BYE:
					return Bye;
				case PacketType::APP:
					return App;
				case PacketType::RTPFB:
					return Rtpfb;
				case PacketType::PSFB:
					return Psfb;
				case PacketType::XR:
					return Xr;
				default:
					return Unknown;
			}
		}

		/* Instance methods. */

		Packet::Packet(const uint8_t* buffer, size_t bufferLength) : RTC::Serializable(buffer, bufferLength)
		{
			// A new object spans just the header; parsing and cloning set the real length
			// afterwards.
			SetLength(CommonHeaderLength);
		}

		// Repoints the object without copying: the new buffer must already hold the packet's
		// bytes.
		void Packet::SoftSerialize(const uint8_t* buffer)
		{
			SetBuffer(const_cast<uint8_t*>(buffer));
		}

		void Packet::SoftCloneInto(Packet* packet) const
		{
			packet->SetLength(GetLength());
		}

		void Packet::InitializeHeader(PacketType type, uint16_t length)
		{
			uint8_t* buffer = GetBuffer();

			// 0x80 is version 2 with no padding bit and a count of 0.
			buffer[0] = 0x80;
			buffer[1] = static_cast<uint8_t>(type);
			// The length must be at least 4, which gives 0; a length of 0 would wrap to 65535.
			Utils::Byte::Set2Bytes(buffer, 2, static_cast<uint16_t>((length / 4u) - 1u));
		}

		uint8_t Packet::GetCount() const
		{
			return GetBuffer()[0] & 0x1F;
		}

		void Packet::SetCount(uint8_t count)
		{
			uint8_t* buffer = GetBuffer();

			// Keeps the version and padding bits. A count above 31 loses its high bits, 33
			// becoming 1, so callers must check the range first.
			buffer[0] = static_cast<uint8_t>((buffer[0] & 0xE0) | (count & 0x1F));
		}

		uint16_t Packet::GetLengthField() const
		{
			return Utils::Byte::Get2Bytes(GetBuffer(), 2);
		}

		size_t Packet::GetLengthFieldComputed() const
		{
			return (size_t{ GetLengthField() } + 1u) * 4u;
		}

		void Packet::SetLengthField(size_t length)
		{
			if (length > MaxLength)
			{
				SV_THROW_TYPE_ERROR("length (%zu bytes) cannot be greater than %zu", length, MaxLength);
			}

			// 12 bytes are written as 2. The division drops a remainder, so lengths should be
			// multiples of 4.
			Utils::Byte::Set2Bytes(GetBuffer(), 2, static_cast<uint16_t>((length / 4u) - 1u));
		}

		uint8_t* Packet::GetVariableLengthValuePointer() const
		{
			return GetBuffer() + CommonHeaderLength;
		}

		bool Packet::HasVariableLengthValue() const
		{
			return GetLengthField() != 0u;
		}

		uint8_t* Packet::GetVariableLengthValue() const
		{
			// Null when nothing follows the header, so callers must check before reading.
			return HasVariableLengthValue() ? GetVariableLengthValuePointer() : nullptr;
		}

		size_t Packet::GetVariableLengthValueLength() const
		{
			// No word is added here: the header is itself the one the field leaves out. A field of
			// 2 means 8 bytes of value in a 12-byte packet.
			return size_t{ GetLengthField() } * 4u;
		}

		void Packet::SetVariableLengthValue(const uint8_t* value, size_t length)
		{
			// A null value with length 0 is accepted and empties the packet down to its header.
			if (!value && length > 0u)
			{
				SV_THROW_TYPE_ERROR("value cannot be nullptr if valueLength is > 0");
			}

			// Resizing first means that a throw leaves no value byte overwritten.
			SetVariableLengthValueLength(length);

			if (length > 0u)
			{
				std::memcpy(GetVariableLengthValuePointer(), value, length);
			}
		}

		// Resizes the packet to the header plus the given bytes, without moving or clearing any
		// content; AddSsrc() and SetReason() in ByePacket write theirs afterwards.
		void Packet::SetVariableLengthValueLength(size_t length)
		{
			const size_t previousLength      = GetLength();
			const size_t previousValueLength = GetVariableLengthValueLength();

			try
			{
				// Tried before the header is touched, as it throws when the buffer has no room.
				SetLength(CommonHeaderLength + length);

				if (CommonHeaderLength + length > MaxLength)
				{
					SV_THROW_TYPE_ERROR(
					  "length (%zu bytes) cannot be greater than %zu", CommonHeaderLength + length, MaxLength);
				}
			}
			catch (const SolvarienError&)
			{
				// Puts both sizes back and passes the error on, so callers such as AddSsrc() can
				// count on an unchanged packet.
				SetLength(previousLength);
				SetLengthField(CommonHeaderLength + previousValueLength);

				throw;
			}

			SetLengthField(CommonHeaderLength + length);
		}

		void Packet::DumpCommon(int indentation) const
		{
			// The empty string printed with a width of twice the indentation makes the leading
			// spaces: level 1 gives 2, plus the 2 in the format.
			SV_DUMP(
			  "%*s  type: %u (%s) (unknown: %s)",
			  indentation * 2,
			  "",
			  static_cast<uint8_t>(GetType()),
			  PacketTypeToString(GetType()).c_str(),
			  HasUnknownType() ? "yes" : "no");
			SV_DUMP("%*s  length: %zu (buffer length: %zu)", indentation * 2, "", GetLength(), GetBufferLength());
			SV_DUMP("%*s  count field: %u", indentation * 2, "", GetCount());
		}
	} // namespace NEW_RTCP
} // namespace RTC
