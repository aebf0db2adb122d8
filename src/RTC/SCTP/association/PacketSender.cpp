// Sends one packet synchronously: the transport's answer goes first to the listener, then back to
// the caller.
#define SV_CLASS "RTC::SCTP::PacketSender"

#include "RTC/SCTP/association/PacketSender.hpp"
#include "Logger.hpp"
#include "RTC/SCTP/packet/Packet.hpp"

namespace RTC
{
	namespace SCTP
	{
		PacketSender::PacketSender(Listener* listener, AssociationListenerInterface& associationListener)
		  : listener(listener), associationListener(associationListener)
		{
		}

		bool PacketSender::SendPacket(Packet* packet, bool writeChecksum)
		{
			// An empty packet never reaches the transport or the listener, so false doesn't always
			// mean a refused send.
			if (!packet->HasChunks())
			{
				return false;
			}

			// Not written only when zero checksum was negotiated.
			if (writeChecksum)
			{
				// Must follow the last change to the packet, since the CRC covers its bytes.
				packet->WriteCRC32cChecksum();
			}

			SV_ASSERT(!packet->NeedsConsolidation(), "cannot send a SCTP packet that needs consolidation");

			const bool sent = this->associationListener.OnAssociationSendData(packet->GetBuffer(), packet->GetLength());

			// Called on failure too, so listeners must check `sent`.
			this->listener->OnPacketSenderPacketSent(this, packet, sent);

			if (!sent)
			{
				SV_WARN_TAG(sctp, "couldn't send SCTP packet");
			}

			return sent;
		}
	} // namespace SCTP
} // namespace RTC
