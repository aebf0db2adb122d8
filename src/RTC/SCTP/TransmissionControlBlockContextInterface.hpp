#ifndef SV_RTC_SCTP_TRANSMISSION_CONTROL_BLOCK_CONTEXT_INTERFACE_HPP
#define SV_RTC_SCTP_TRANSMISSION_CONTROL_BLOCK_CONTEXT_INTERFACE_HPP

#include <cstdint>
#include <memory>
#include <string_view>

namespace RTC
{
	namespace SCTP
	{
		class Packet;

		// What the handlers owned by the transmission control block may use of
		// it.
		class TransmissionControlBlockContextInterface
		{
		public:
			class Listener
			{
			public:
				virtual ~Listener() = default;

			public:
				virtual void OnTransmissionControlBlockTooManyTxErrors() = 0;
			};

		public:
			virtual ~TransmissionControlBlockContextInterface() = default;

		public:
			virtual bool IsAssociationEstablished() const = 0;
			virtual uint32_t GetLocalInitialTsn() const   = 0;
			virtual uint32_t GetRemoteInitialTsn() const  = 0;
			virtual void ObserveRttMs(uint64_t rttMs)     = 0;
			virtual uint64_t GetCurrentRtoMs() const      = 0;
			virtual uint64_t GetSmoothedRttMs() const     = 0;
			// False when the error limit is exceeded.
			virtual bool IncrementTxErrorCounter(std::string_view reason) = 0;
			virtual void ClearTxErrorCounter()                            = 0;
			virtual bool HasTooManyTxErrors() const                       = 0;
			// An empty packet addressed to the peer.
			virtual std::unique_ptr<Packet> CreatePacket() const = 0;
			// False when nothing was sent.
			virtual bool SendPacket(Packet* packet) = 0;
			// Sends what is due now (control chunks, retransmissions, new
			// data), as after any event that may let something go.
			virtual void SendBufferedPackets() = 0;
		};
	} // namespace SCTP
} // namespace RTC

#endif
