#ifndef SV_LIBWEBRTC_MODULES_PACING_PACKET_ROUTER_HPP
#define SV_LIBWEBRTC_MODULES_PACING_PACKET_ROUTER_HPP

#include "RTC/RTP/Packet.hpp"
#include "libwebrtc/modules/rtp_rtcp/rtp_rtcp_defines.hpp"
#include <cstddef>

namespace webrtc
{
	// Where the pacer's probe padding goes (the congestion-control client).
	class PacketRouter
	{
	public:
		virtual ~PacketRouter() = default;

		virtual void SendPacket(RTC::RTP::Packet* packet, const PacedPacketInfo& clusterInfo) = 0;
		// A padding packet of about `targetSizeBytes`, owned by the router and
		// valid until the next call.
		virtual RTC::RTP::Packet* GeneratePadding(size_t targetSizeBytes) = 0;
	};
} // namespace webrtc

#endif
