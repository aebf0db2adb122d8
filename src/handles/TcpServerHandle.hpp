#ifndef SV_TCP_SERVER_HANDLE_HPP
#define SV_TCP_SERVER_HANDLE_HPP

#include "Utils/DenseHashMap.hpp"
#include "handles/TcpConnectionHandle.hpp"
#include <cstdint>
#include <string>
#include <uv.h>

// A bound listening TCP socket on the calling thread's event loop. It owns
// the connections it accepted and deletes each one when it closes.
class TcpServerHandle : public TcpConnectionHandle::Listener
{
public:
	// Takes ownership of an initialised and bound libuv TCP handle, allocated
	// with DepLibUV::AllocHandle(). On a throw the handle is already being
	// closed: the caller must not use or close it again.
	explicit TcpServerHandle(uv_tcp_t* uvHandle);
	TcpServerHandle(const TcpServerHandle&)            = delete;
	TcpServerHandle& operator=(const TcpServerHandle&) = delete;
	~TcpServerHandle() override;

public:
	void Dump(int indentation = 0) const;
	const struct sockaddr* GetLocalAddress() const
	{
		return reinterpret_cast<const struct sockaddr*>(&this->localAddr);
	}
	int GetLocalFamily() const
	{
		return this->localAddr.ss_family;
	}
	const std::string& GetLocalIp() const
	{
		return this->localIp;
	}
	uint16_t GetLocalPort() const
	{
		return this->localPort;
	}
	size_t GetNumConnections() const
	{
		return this->connections.size();
	}
	const Utils::DenseHashSet<TcpConnectionHandle*>& GetConnections() const
	{
		return this->connections;
	}
	uint32_t GetSendBufferSize() const;
	void SetSendBufferSize(uint32_t size);
	uint32_t GetRecvBufferSize() const;
	void SetRecvBufferSize(uint32_t size);

protected:
	// Takes ownership of the connection in every outcome: it is kept once it
	// reads and knows its peer, deleted otherwise.
	void AcceptTcpConnection(TcpConnectionHandle* connection);
	void InternalClose();

private:
	bool SetLocalAddress();

	/* Pure virtual methods that must be implemented by the subclass. */
protected:
	// Must allocate a connection and pass it to AcceptTcpConnection().
	virtual void UserOnTcpConnectionAlloc() = 0;
	// The connection closed and is deleted right after this call.
	virtual void UserOnTcpConnectionClosed(TcpConnectionHandle* connection) = 0;

	/* Callbacks fired by libuv events. */
public:
	void OnUvConnection(int status);

	/* Methods inherited from TcpConnectionHandle::Listener. */
public:
	void OnTcpConnectionClosed(TcpConnectionHandle* connection) override;

protected:
	struct sockaddr_storage localAddr{};
	std::string localIp;
	uint16_t localPort{ 0u };

private:
	// Allocated by the caller, owned by this.
	uv_tcp_t* uvHandle{ nullptr };
	// Owned.
	Utils::DenseHashSet<TcpConnectionHandle*> connections;
	// Others.
	bool closed{ false };
};

#endif
