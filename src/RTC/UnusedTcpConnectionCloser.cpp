// Checks the connections of its TCP servers on a repeating timer and closes those the listener
// reports unused at two checks in a row. Between checks it keeps raw pointers, so the owner must
// call ForgetConnection when a connection closes.
#define SV_CLASS "RTC::UnusedTcpConnectionCloser"

#include "RTC/UnusedTcpConnectionCloser.hpp"
#include "Logger.hpp"

namespace RTC
{
	UnusedTcpConnectionCloser::UnusedTcpConnectionCloser(SharedInterface* shared, Listener* listener)
	  : listener(listener), timer(shared->CreateTimer(this))
	{
	}

	UnusedTcpConnectionCloser::~UnusedTcpConnectionCloser()
	{
		delete this->timer;
	}

	void UnusedTcpConnectionCloser::AddTcpServer(RTC::TcpServer* tcpServer)
	{
		this->tcpServers.push_back(tcpServer);

		if (!this->timer->IsActive())
		{
			this->timer->Start(CheckIntervalMs, CheckIntervalMs);
		}
	}

	void UnusedTcpConnectionCloser::ForgetConnection(const RTC::TcpConnection* connection)
	{
		this->unusedConnections.erase(connection);
	}

	void UnusedTcpConnectionCloser::OnTimer(TimerHandleInterface* /*timer*/)
	{
		// Gathered during the walk and closed after it, so that closing cannot disturb the
		// containers being iterated.
		std::vector<RTC::TcpConnection*> toClose;
		Utils::DenseHashSet<const RTC::TcpConnection*> unused;

		for (auto* tcpServer : this->tcpServers)
		{
			for (auto* handle : tcpServer->GetConnections())
			{
				auto* connection = static_cast<RTC::TcpConnection*>(handle);

				if (this->listener->OnUnusedTcpConnectionCloserIsInUse(connection))
				{
					continue;
				}

				if (this->unusedConnections.contains(connection))
				{
					toClose.push_back(connection);
				}
				else
				{
					unused.insert(connection);
				}
			}
		}

		// Replaced before closing starts, since TriggerClose leads back to ForgetConnection. With
		// checks at 5 s and 10 s, a connection opened at 1 s is noted at 5 s and closed at 10 s.
		this->unusedConnections = std::move(unused);

		// Closing reports each connection to its server's listener, which
		// forgets it here and deletes nothing else.
		for (auto* connection : toClose)
		{
			SV_DEBUG_TAG(
			  ice,
			  "closing TCP connection without a valid ICE tuple [remote:%s:%u]",
			  connection->GetPeerIp().c_str(),
			  static_cast<unsigned int>(connection->GetPeerPort()));

			connection->TriggerClose();
		}
	}
} // namespace RTC
