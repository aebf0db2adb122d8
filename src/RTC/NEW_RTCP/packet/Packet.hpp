#ifndef SV_RTC_NEW_RTCP_PACKET_HPP
#define SV_RTC_NEW_RTCP_PACKET_HPP

#include "RTC/Serializable.hpp"
#include <string>

namespace RTC
{
	namespace NEW_RTCP
	{
		// Base of the RTCP packets that live in a caller-owned buffer: the
		// common header (version, padding flag, count, packet type, length
		// field) and the variable-length value behind it.
		class Packet : public RTC::Serializable
		{
		public:
			static constexpr size_t CommonHeaderLength{ 4 };
			// Largest packet length the 16-bit length field can announce.
			static constexpr size_t MaxLength{ 262144 };

			enum class PacketType : uint8_t
			{
				IF    = 195,
				SR    = 200,
				RR    = 201,
				SDES  = 202,
				BYE   = 203,
				APP   = 204,
				RTPFB = 205,
				PSFB  = 206,
				XR    = 207
			};

		public:
			// Version 2, a packet type in 192..223 and a length that is a
			// multiple of 4. The length field is not read.
			static bool IsRtcp(const uint8_t* data, size_t len);
			// The checks of IsRtcp(), then no padding and an announced length
			// within the buffer. Gives the type and the announced length.
			static bool IsPacket(
			  const uint8_t* buffer, size_t bufferLength, PacketType& packetType, size_t& packetLength);
			static const std::string& PacketTypeToString(PacketType type);

		protected:
			// The packet uses the first 4 bytes (its common header) at least.
			Packet(const uint8_t* buffer, size_t bufferLength);

		public:
			~Packet() override = default;

		public:
			virtual bool HasUnknownType() const
			{
				return false;
			}
			// Re-points the packet at the same bytes placed in another buffer
			// (its container moved them there).
			virtual void SoftSerialize(const uint8_t* buffer);
			// A packet of the same class over bytes a container already copied
			// to the given buffer (buffer length and length: this one's length).
			virtual Packet* SoftClone(const uint8_t* buffer) const = 0;
			virtual void SoftCloneInto(Packet* packet) const;
			// Version 2, no padding, count 0, the type, the length field for
			// the given length. Only the 4 header bytes are written.
			virtual void InitializeHeader(PacketType type, uint16_t length);
			virtual uint8_t GetCount() const;
			// Writes the low 5 bits; version and padding bits are kept.
			virtual void SetCount(uint8_t count);
			virtual uint16_t GetLengthField() const;
			virtual size_t GetLengthFieldComputed() const;
			virtual void SetLengthField(size_t length);
			virtual uint8_t* GetVariableLengthValuePointer() const;
			virtual bool HasVariableLengthValue() const;
			virtual uint8_t* GetVariableLengthValue() const;
			virtual void SetVariableLengthValue(const uint8_t* value, size_t length);
			virtual size_t GetVariableLengthValueLength() const;
			// Makes the packet 4 + length bytes long. On failure the packet is
			// left as it was.
			virtual void SetVariableLengthValueLength(size_t length);

		public:
			uint8_t GetVersion() const
			{
				return GetBuffer()[0] >> 6;
			}
			PacketType GetType() const
			{
				return static_cast<PacketType>(GetBuffer()[1]);
			}
			bool HasPadding() const
			{
				return (GetBuffer()[0] & 0x20) != 0;
			}

		protected:
			void DumpCommon(int indentation) const;
		};
	} // namespace NEW_RTCP
} // namespace RTC

#endif
