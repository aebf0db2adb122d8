#ifndef SV_RTC_UNUSED_TCP_CONNECTION_CLOSER_HPP
#define SV_RTC_UNUSED_TCP_CONNECTION_CLOSER_HPP

#include "RTC/TcpConnection.hpp"
#include "RTC/TcpServer.hpp"
#include "SharedInterface.hpp"
#include "Utils/DenseHashMap.hpp"
#include "handles/TimerHandleInterface.hpp"
#include <cstdint>
#include <vector>

namespace RTC
{
	// Closes the accepted TCP connections of some TCP servers that carry no
	// valid ICE path: anyone may open a connection to a listening port, and
	// one that never authenticates would otherwise stay open for ever. A
	// connection found unused at two checks in a row is closed, so it lives
	// between one and two check intervals without a valid ICE tuple.
	class UnusedTcpConnectionCloser : public TimerHandleInterface::Listener
	{
	public:
		class Listener
		{
		public:
			virtual ~Listener() = default;

		public:
			// Whether the connection carries a tuple an ICE server holds.
			virtual bool OnUnusedTcpConnectionCloserIsInUse(const RTC::TcpConnection* connection) const = 0;
		};

	public:
		static constexpr uint64_t CheckIntervalMs{ 5000u };

	public:
		UnusedTcpConnectionCloser(SharedInterface* shared, Listener* listener);
		~UnusedTcpConnectionCloser() override;

		UnusedTcpConnectionCloser(const UnusedTcpConnectionCloser&)            = delete;
		UnusedTcpConnectionCloser& operator=(const UnusedTcpConnectionCloser&) = delete;

	public:
		// The server must outlive this closer.
		void AddTcpServer(RTC::TcpServer* tcpServer);
		// A connection closed: its address may come back for a new one.
		void ForgetConnection(const RTC::TcpConnection* connection);

		/* Pure virtual methods inherited from TimerHandleInterface::Listener. */
	public:
		void OnTimer(TimerHandleInterface* timer) override;

	private:
		Listener* listener{ nullptr };
		TimerHandleInterface* timer{ nullptr };
		std::vector<RTC::TcpServer*> tcpServers;
		// Unused at the last check.
		Utils::DenseHashSet<const RTC::TcpConnection*> unusedConnections;
	};
} // namespace RTC

#endif
