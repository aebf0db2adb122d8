/*
 * Creates packets with the ports and MTU of the options and passes the bytes of sent ones to the
 * association listener.
 */
#include "mocks/RTC/SCTP/MockTransmissionControlBlockContext.hpp"
#include "RTC/SCTP/packet/Packet.hpp"

namespace mocks
{
	namespace RTC
	{
		namespace SCTP
		{
			namespace
			{
				// Apart from the association's and the block's own buffers.
				thread_local uint8_t FactoryBuffer[65536];
			} // namespace

			std::unique_ptr<::RTC::SCTP::Packet> MockTransmissionControlBlockContext::CreatePacket() const
			{
				// The bytes live in one buffer per thread, so creating another packet on the same
				// thread overwrites the previous one, which must be finished with by then.
				std::unique_ptr<::RTC::SCTP::Packet> packet(
				  ::RTC::SCTP::Packet::Factory(FactoryBuffer, this->options.mtu));

				packet->SetSourcePort(this->options.sourcePort);
				packet->SetDestinationPort(this->options.destinationPort);

				return packet;
			}

			bool MockTransmissionControlBlockContext::SendPacket(::RTC::SCTP::Packet* packet)
			{
				// The listener's answer is not passed on: the caller gets true even when the
				// listener returns false.
				this->associationListener.OnAssociationSendData(packet->GetBuffer(), packet->GetLength());

				return true;
			}
		} // namespace SCTP
	} // namespace RTC
} // namespace mocks
