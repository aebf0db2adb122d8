// Builds ICE candidate records from a UDP socket or a TCP listening server and writes them into a
// FlatBuffers message. The constructors copy the address and port out of the socket, so a finished
// candidate no longer depends on it. FillBuffer() later reads those copies and passes the enums
// through the static converters.
#define SV_CLASS "RTC::ICE::IceCandidate"

#include "RTC/ICE/IceCandidate.hpp"

namespace RTC
{
	namespace ICE
	{
		/* Class methods. */

		// Host and passive are the only kinds there are: every schema value maps
		// to them.

		IceCandidate::CandidateType IceCandidate::CandidateTypeFromFbs(
		  FBS::WebRtcTransport::IceCandidateType /*type*/)
		{
			return CandidateType::HOST;
		}

		FBS::WebRtcTransport::IceCandidateType IceCandidate::CandidateTypeToFbs(CandidateType /*type*/)
		{
			return FBS::WebRtcTransport::IceCandidateType::HOST;
		}

		IceCandidate::TcpCandidateType IceCandidate::TcpCandidateTypeFromFbs(
		  FBS::WebRtcTransport::IceCandidateTcpType /*type*/)
		{
			return TcpCandidateType::PASSIVE;
		}

		FBS::WebRtcTransport::IceCandidateTcpType IceCandidate::TcpCandidateTypeToFbs(
		  TcpCandidateType /*type*/)
		{
			return FBS::WebRtcTransport::IceCandidateTcpType::PASSIVE;
		}

		/* Instance methods. */

		IceCandidate::IceCandidate(RTC::UdpSocket* udpSocket, uint32_t priority)
		  : IceCandidate(udpSocket, priority, udpSocket->GetLocalIp())
		{
		}

		// The socket is only read here, for its port, and must not be null. An announced address
		// replaces the socket's own IP, while the port stays the local one.
		IceCandidate::IceCandidate(
		  RTC::UdpSocket* udpSocket, uint32_t priority, const std::string& announcedAddress)
		  : foundation("udpcandidate"),
		    priority(priority),
		    address(announcedAddress),
		    protocol(RTC::TransportTuple::Protocol::UDP),
		    port(udpSocket->GetLocalPort())
		{
		}

		IceCandidate::IceCandidate(RTC::TcpServer* tcpServer, uint32_t priority)
		  : IceCandidate(tcpServer, priority, tcpServer->GetLocalIp())
		{
		}

		IceCandidate::IceCandidate(
		  RTC::TcpServer* tcpServer, uint32_t priority, const std::string& announcedAddress)
		  : foundation("tcpcandidate"),
		    priority(priority),
		    address(announcedAddress),
		    protocol(RTC::TransportTuple::Protocol::TCP),
		    port(tcpServer->GetLocalPort())
		{
		}

		flatbuffers::Offset<FBS::WebRtcTransport::IceCandidate> IceCandidate::FillBuffer(
		  flatbuffers::FlatBufferBuilder& builder) const
		{
			// Both strings are written before the table is started, since FlatBuffers cannot
			// create a string while a table is under construction.
			const auto foundationOffset = builder.CreateString(this->foundation);
			const auto addressOffset    = builder.CreateString(this->address);
			// The field is optional: present for TCP candidates only.
			flatbuffers::Optional<FBS::WebRtcTransport::IceCandidateTcpType> tcpType;

			// For UDP the optional stays empty, although the tcpType member holds PASSIVE there
			// too.
			if (this->protocol == RTC::TransportTuple::Protocol::TCP)
			{
				tcpType = TcpCandidateTypeToFbs(this->tcpType);
			}

			// The returned offset has a meaning only within this builder, so the caller must use
			// it in the same message.
			return FBS::WebRtcTransport::CreateIceCandidate(
			  builder,
			  foundationOffset,
			  this->priority,
			  addressOffset,
			  RTC::TransportTuple::ProtocolToFbs(this->protocol),
			  this->port,
			  CandidateTypeToFbs(this->type),
			  tcpType);
		}
	} // namespace ICE
} // namespace RTC
