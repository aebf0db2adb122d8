#ifndef SV_RTC_NEW_RTCP_BYE_PACKET_HPP
#define SV_RTC_NEW_RTCP_BYE_PACKET_HPP

#include "RTC/NEW_RTCP/packet/Packet.hpp"
#include <string_view>
#include <vector>

namespace RTC
{
	namespace NEW_RTCP
	{
		// Goodbye (RFC 3550 section 6.6): the common header (count: number of
		// SSRCs), the SSRCs, then an optional reason made of a length byte and
		// the text, zero-filled to a multiple of 4 bytes.
		class ByePacket : public Packet
		{
		public:
			// The count field has 5 bits.
			static constexpr size_t MaxSsrcs{ 31 };
			// The length byte.
			static constexpr size_t MaxReasonLength{ 255 };

		public:
			// Null unless the bytes hold a well-formed BYE packet.
			static ByePacket* Parse(const uint8_t* buffer, size_t bufferLength);
			// For a header already checked with IsPacket().
			static ByePacket* ParseStrict(const uint8_t* buffer, size_t bufferLength, size_t packetLength);
			// An empty BYE (4 bytes) written in the given buffer.
			static ByePacket* Factory(uint8_t* buffer, size_t bufferLength);

		private:
			ByePacket(const uint8_t* buffer, size_t bufferLength);

		public:
			~ByePacket() override = default;

		public:
			void Dump(int indentation = 0) const override;
			ByePacket* Clone(uint8_t* buffer, size_t bufferLength) const override;
			ByePacket* SoftClone(const uint8_t* buffer) const override;

		public:
			std::vector<uint32_t> GetSsrcs() const;
			void AddSsrc(uint32_t ssrc);
			bool HasReason() const
			{
				return GetLength() > CommonHeaderLength + (4u * size_t{ GetCount() });
			}
			std::string_view GetReason() const
			{
				if (!HasReason())
				{
					return {};
				}

				const size_t offset = CommonHeaderLength + (4u * size_t{ GetCount() });
				// Never past the packet, whatever its bytes say.
				const size_t available = GetLength() - offset - 1u;
				size_t reasonLength    = GetBuffer()[offset];

				if (reasonLength > available)
				{
					reasonLength = available;
				}

				return { reinterpret_cast<const char*>(GetBuffer() + offset + 1u), reasonLength };
			}
			// An empty reason removes the reason block.
			void SetReason(std::string_view reason);
		};
	} // namespace NEW_RTCP
} // namespace RTC

#endif
