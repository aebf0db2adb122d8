// Binds a UDP socket through PortManager, hands each received datagram to the listener, and gives
// back a port taken from a range when the socket is destroyed.
#define SV_CLASS "RTC::UdpSocket"

#include "RTC/UdpSocket.hpp"
#include "Logger.hpp"

namespace RTC
{
	UdpSocket::UdpSocket(
	  Listener* listener, std::string& ip, uint16_t port, const RTC::Transport::SocketFlags& flags)
	  : ::UdpSocketHandle(reinterpret_cast<uv_udp_t*>(
	      RTC::PortManager::Bind(RTC::PortManager::Protocol::UDP, ip, port, flags))),
	    listener(listener),
	    hasFixedPort(true)
	{
		this->portRangeKey.protocol = RTC::PortManager::Protocol::UDP;
	}

	// The base class binds first, and PortManager fills the caller's portRangeKey during that
	// call, so the copy made into the member afterwards holds the real key.
	UdpSocket::UdpSocket(
	  Listener* listener,
	  std::string& ip,
	  uint16_t minPort,
	  uint16_t maxPort,
	  const RTC::Transport::SocketFlags& flags,
	  RTC::PortManager::PortRangeKey& portRangeKey)
	  : ::UdpSocketHandle(reinterpret_cast<uv_udp_t*>(RTC::PortManager::Bind(
	      RTC::PortManager::Protocol::UDP, ip, minPort, maxPort, flags, portRangeKey))),
	    listener(listener),
	    hasFixedPort(false),
	    portRangeKey(portRangeKey)
	{
	}

	UdpSocket::~UdpSocket()
	{
		// A fixed port was not taken from a range, so there is none to give back.
		if (!this->hasFixedPort)
		{
			RTC::PortManager::Unbind(this->portRangeKey, this->localPort);
		}
	}

	void UdpSocket::UserOnUdpDatagramReceived(
	  const uint8_t* data, size_t len, size_t bufferLen, const struct sockaddr* addr)
	{
		if (!this->listener)
		{
			SV_ERROR("no listener set");

			return;
		}

		this->listener->OnUdpSocketPacketReceived(this, data, len, bufferLen, addr);
	}
} // namespace RTC
