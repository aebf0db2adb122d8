// Listens on a TCP port obtained from the port manager, takes in connections and closes those
// above a limit. The constructor used decides whether the port is fixed or picked from a range,
// and the destructor gives back only the latter. Closed connections are passed on to the listener.
#define SV_CLASS "RTC::TcpServer"

#include "RTC/TcpServer.hpp"
#include "Logger.hpp"

namespace RTC
{
	TcpServer::TcpServer(
	  Listener* listener,
	  RTC::TcpConnection::Listener* connListener,
	  std::string& ip,
	  uint16_t port,
	  const RTC::Transport::SocketFlags& flags)
	  : ::TcpServerHandle(reinterpret_cast<uv_tcp_t*>(
	      RTC::PortManager::Bind(RTC::PortManager::Protocol::TCP, ip, port, flags))),
	    listener(listener),
	    connListener(connListener),
	    hasFixedPort(true)
	{
		this->portRangeKey.protocol = RTC::PortManager::Protocol::TCP;
	}

	// The base is initialised before the members, so Bind has already run with the caller's key
	// when it is copied into the member.
	TcpServer::TcpServer(
	  Listener* listener,
	  RTC::TcpConnection::Listener* connListener,
	  std::string& ip,
	  uint16_t minPort,
	  uint16_t maxPort,
	  const RTC::Transport::SocketFlags& flags,
	  RTC::PortManager::PortRangeKey& portRangeKey)
	  : ::TcpServerHandle(reinterpret_cast<uv_tcp_t*>(RTC::PortManager::Bind(
	      RTC::PortManager::Protocol::TCP, ip, minPort, maxPort, flags, portRangeKey))),
	    listener(listener),
	    connListener(connListener),
	    hasFixedPort(false),
	    portRangeKey(portRangeKey)
	{
	}

	TcpServer::~TcpServer()
	{
		if (!this->hasFixedPort)
		{
			RTC::PortManager::Unbind(this->portRangeKey, this->localPort);
		}
	}

	void TcpServer::UserOnTcpConnectionAlloc()
	{
		// Owned by the server from here on, or deleted when accepting fails.
		auto* connection = new RTC::TcpConnection(this->connListener, ConnectionBufferSize);

		// Accepted in any case: a pending connection left unaccepted would stop
		// the loop from reporting any further one.
		const size_t numConnections = GetNumConnections();

		AcceptTcpConnection(connection);

		// A grown count proves that accepting worked; otherwise the connection is already deleted
		// and must not be touched. With a limit of 2, going from 2 to 3 closes the newcomer, while
		// a failed accept stays at 2 and skips this.
		if (
		  this->maxConnections != 0u && GetNumConnections() > numConnections &&
		  GetNumConnections() > this->maxConnections)
		{
			SV_WARN_TAG(
			  ice,
			  "too many TCP connections, closing the new one [max:%zu, remote:%s:%u]",
			  this->maxConnections,
			  connection->GetPeerIp().c_str(),
			  static_cast<unsigned int>(connection->GetPeerPort()));

			// Reported to the listener as closed, then deleted.
			connection->TriggerClose();
		}
	}

	void TcpServer::UserOnTcpConnectionClosed(::TcpConnectionHandle* connection)
	{
		// The downcast holds because the allocation method above creates each connection as this
		// type.
		this->listener->OnRtcTcpConnectionClosed(this, static_cast<RTC::TcpConnection*>(connection));
	}
} // namespace RTC
