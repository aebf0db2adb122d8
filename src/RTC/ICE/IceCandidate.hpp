/*
 * Holds the data of one ICE candidate, set by a constructor and then read through the getters or
 * serialised by FillBuffer(). The static converters stand between the class enums and the
 * FlatBuffers ones. No socket pointer is kept, so a candidate may outlive the socket it was made
 * from.
 */
#ifndef SV_RTC_ICE_ICE_CANDIDATE_HPP
#define SV_RTC_ICE_ICE_CANDIDATE_HPP

#include "FBS/webRtcTransport_generated.h"
#include "RTC/TcpServer.hpp"
#include "RTC/TransportTuple.hpp"
#include "RTC/UdpSocket.hpp"
#include <flatbuffers/flatbuffers.h>
#include <cstdint>
#include <string>

namespace RTC
{
	namespace ICE
	{
		// One local host candidate offered to a peer: a UDP socket or a passive
		// TCP listening socket, with the address the peer must use. The caller
		// computes the priority.
		class IceCandidate
		{
		public:
			enum class CandidateType : uint8_t
			{
				HOST = 1
			};

			enum class TcpCandidateType : uint8_t
			{
				PASSIVE = 1
			};

		public:
			static CandidateType CandidateTypeFromFbs(FBS::WebRtcTransport::IceCandidateType type);
			static FBS::WebRtcTransport::IceCandidateType CandidateTypeToFbs(CandidateType type);
			static TcpCandidateType TcpCandidateTypeFromFbs(FBS::WebRtcTransport::IceCandidateTcpType type);
			static FBS::WebRtcTransport::IceCandidateTcpType TcpCandidateTypeToFbs(TcpCandidateType type);

		public:
			IceCandidate(RTC::UdpSocket* udpSocket, uint32_t priority);
			IceCandidate(RTC::UdpSocket* udpSocket, uint32_t priority, const std::string& announcedAddress);
			IceCandidate(RTC::TcpServer* tcpServer, uint32_t priority);
			IceCandidate(RTC::TcpServer* tcpServer, uint32_t priority, const std::string& announcedAddress);

		public:
			flatbuffers::Offset<FBS::WebRtcTransport::IceCandidate> FillBuffer(
			  flatbuffers::FlatBufferBuilder& builder) const;
			// Returned by reference, so the string is valid only as long as the candidate itself.
			const std::string& GetFoundation() const
			{
				return this->foundation;
			}
			uint32_t GetPriority() const
			{
				return this->priority;
			}
			const std::string& GetAddress() const
			{
				return this->address;
			}
			RTC::TransportTuple::Protocol GetProtocol() const
			{
				return this->protocol;
			}
			uint16_t GetPort() const
			{
				return this->port;
			}

		private:
			std::string foundation;
			uint32_t priority{ 0u };
			std::string address;
			// Has no default value, so a new constructor must set it. FillBuffer() reads it to
			// decide whether a TCP type is written.
			RTC::TransportTuple::Protocol protocol;
			uint16_t port{ 0u };
			CandidateType type{ CandidateType::HOST };
			// Keeps this default in UDP candidates as well, where FillBuffer() leaves it out.
			TcpCandidateType tcpType{ TcpCandidateType::PASSIVE };
		};
	} // namespace ICE
} // namespace RTC

#endif
