#ifndef SV_RTC_TCP_SERVER_HPP
#define SV_RTC_TCP_SERVER_HPP

#include "RTC/PortManager.hpp"
#include "RTC/TcpConnection.hpp"
#include "RTC/Transport.hpp"
#include "handles/TcpServerHandle.hpp"
#include <cstddef>
#include <cstdint>
#include <string>

namespace RTC
{
	// One listening TCP socket of a transport or WebRTC server. It owns the
	// connections it accepted.
	class TcpServer : public ::TcpServerHandle
	{
	public:
		class Listener
		{
		public:
			virtual ~Listener() = default;

		public:
			// The connection is deleted right after this call: the listener drops
			// every reference to it (tuples included) here.
			virtual void OnRtcTcpConnectionClosed(RTC::TcpServer* tcpServer, RTC::TcpConnection* connection) = 0;
		};

	public:
		// Connections accepted by a server receive into buffers of this size.
		static constexpr size_t ConnectionBufferSize{ 65536 };

	public:
		// Listens on the given port. `ip` comes back normalised.
		TcpServer(
		  Listener* listener,
		  RTC::TcpConnection::Listener* connListener,
		  std::string& ip,
		  uint16_t port,
		  const RTC::Transport::SocketFlags& flags);
		// Listens on a free port of [minPort, maxPort]; `portRangeKey` is filled
		// with the key of the range.
		TcpServer(
		  Listener* listener,
		  RTC::TcpConnection::Listener* connListener,
		  std::string& ip,
		  uint16_t minPort,
		  uint16_t maxPort,
		  const RTC::Transport::SocketFlags& flags,
		  RTC::PortManager::PortRangeKey& portRangeKey);
		~TcpServer() override;

	public:
		// A connection accepted beyond this many is closed at once (0: no
		// limit), so that a peer cannot exhaust the worker's descriptors.
		void SetMaxConnections(size_t maxConnections)
		{
			this->maxConnections = maxConnections;
		}

		/* Pure virtual methods inherited from ::TcpServerHandle. */
	public:
		void UserOnTcpConnectionAlloc() override;
		void UserOnTcpConnectionClosed(::TcpConnectionHandle* connection) override;

	private:
		// Passed by argument.
		Listener* listener{ nullptr };
		RTC::TcpConnection::Listener* connListener{ nullptr };
		bool hasFixedPort{ false };
		RTC::PortManager::PortRangeKey portRangeKey;
		size_t maxConnections{ 0u };
	};
} // namespace RTC

#endif
