#ifndef SV_MOCKS_RTC_NULL_SOCKET_LISTENER_HPP
#define SV_MOCKS_RTC_NULL_SOCKET_LISTENER_HPP

#include "RTC/TcpConnection.hpp"
#include "RTC/TcpServer.hpp"
#include "RTC/UdpSocket.hpp"
#include <cstddef>
#include <cstdint>

namespace mocks
{
	// Listener of UDP sockets, TCP servers and TCP connections that ignores
	// everything: for checks that bind sockets but never look at their traffic.
	class NullSocketListener : public RTC::UdpSocket::Listener,
	                           public RTC::TcpServer::Listener,
	                           public RTC::TcpConnection::Listener
	{
	public:
		void OnUdpSocketPacketReceived(
		  RTC::UdpSocket* /*socket*/,
		  const uint8_t* /*data*/,
		  size_t /*len*/,
		  size_t /*bufferLen*/,
		  const struct sockaddr* /*remoteAddr*/) override
		{
		}
		void OnRtcTcpConnectionClosed(RTC::TcpServer* /*tcpServer*/, RTC::TcpConnection* /*connection*/) override
		{
		}
		void OnTcpConnectionPacketReceived(
		  RTC::TcpConnection* /*connection*/,
		  const uint8_t* /*data*/,
		  size_t /*len*/,
		  size_t /*bufferLen*/) override
		{
		}
	};
} // namespace mocks

#endif
