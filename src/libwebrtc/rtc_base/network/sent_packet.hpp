#ifndef SV_LIBWEBRTC_RTC_BASE_NETWORK_SENT_PACKET_HPP
#define SV_LIBWEBRTC_RTC_BASE_NETWORK_SENT_PACKET_HPP

#include <cstddef>
#include <cstdint>
#include <optional>

namespace rtc
{
	// Transport-level facts about one sent datagram.
	struct PacketInfo
	{
		bool included_in_feedback{ false };
		bool included_in_allocation{ false };
		int32_t packet_type{ 0 };
		int32_t protocol{ 0 };
		std::optional<uint16_t> network_id;
		size_t packet_size_bytes{ 0u };
		size_t turn_overhead_bytes{ 0u };
		size_t ip_overhead_bytes{ 0u };
	};

	// Notice that one packet left the socket.
	struct SentPacket
	{
		SentPacket() = default;
		SentPacket(int64_t packetId, int64_t sendTimeMs) : packet_id(packetId), send_time_ms(sendTimeMs)
		{
		}
		SentPacket(int64_t packetId, int64_t sendTimeMs, const PacketInfo& info)
		  : packet_id(packetId), send_time_ms(sendTimeMs), info(info)
		{
		}

		// Transport-wide sequence number, or -1 when the packet has none.
		int64_t packet_id{ -1 };
		int64_t send_time_ms{ -1 };
		PacketInfo info;
	};
} // namespace rtc

#endif
