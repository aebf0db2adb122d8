#ifndef SV_RTC_UDP_SOCKET_HPP
#define SV_RTC_UDP_SOCKET_HPP

#include "RTC/PortManager.hpp"
#include "RTC/Transport.hpp"
#include "handles/UdpSocketHandle.hpp"
#include <cstddef>
#include <cstdint>
#include <string>

namespace RTC
{
	// One bound UDP socket of a transport or WebRTC server.
	class UdpSocket : public ::UdpSocketHandle
	{
	public:
		class Listener
		{
		public:
			virtual ~Listener() = default;

		public:
			// `data` lies in a buffer of `bufferLen` usable bytes, valid during the
			// call, which the receiver may rewrite in place (e.g. decrypt).
			virtual void OnUdpSocketPacketReceived(
			  RTC::UdpSocket* socket,
			  const uint8_t* data,
			  size_t len,
			  size_t bufferLen,
			  const struct sockaddr* remoteAddr) = 0;
		};

	public:
		// Binds the given port. `ip` comes back normalised.
		UdpSocket(
		  Listener* listener, std::string& ip, uint16_t port, const RTC::Transport::SocketFlags& flags);
		// Binds a free port of [minPort, maxPort]; `portRangeKey` is filled with
		// the key of the range.
		UdpSocket(
		  Listener* listener,
		  std::string& ip,
		  uint16_t minPort,
		  uint16_t maxPort,
		  const RTC::Transport::SocketFlags& flags,
		  RTC::PortManager::PortRangeKey& portRangeKey);
		~UdpSocket() override;

		/* Pure virtual methods inherited from ::UdpSocketHandle. */
	public:
		void UserOnUdpDatagramReceived(
		  const uint8_t* data, size_t len, size_t bufferLen, const struct sockaddr* addr) override;

	private:
		// Passed by argument.
		Listener* listener{ nullptr };
		bool hasFixedPort{ false };
		RTC::PortManager::PortRangeKey portRangeKey;
	};
} // namespace RTC

#endif
