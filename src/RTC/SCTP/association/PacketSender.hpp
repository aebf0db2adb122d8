#ifndef SV_RTC_SCTP_PACKET_SENDER_HPP
#define SV_RTC_SCTP_PACKET_SENDER_HPP

#include "RTC/SCTP/AssociationListenerInterface.hpp"

namespace RTC
{
	namespace SCTP
	{
		class Packet;

		// The one exit of SCTP packets: finalises the checksum and hands the
		// bytes to the transport.
		class PacketSender
		{
		public:
			class Listener
			{
			public:
				virtual ~Listener() = default;

			public:
				virtual void OnPacketSenderPacketSent(PacketSender* packetSender, const Packet* packet, bool sent) = 0;
			};

		public:
			PacketSender(Listener* listener, AssociationListenerInterface& associationListener);

		public:
			// Whether the transport accepted the bytes. The packet stays the
			// caller's.
			bool SendPacket(Packet* packet, bool writeChecksum = true);

		private:
			Listener* listener;
			AssociationListenerInterface& associationListener;
		};
	} // namespace SCTP
} // namespace RTC

#endif
