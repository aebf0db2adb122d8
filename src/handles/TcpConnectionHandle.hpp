#ifndef SV_TCP_CONNECTION_HANDLE_HPP
#define SV_TCP_CONNECTION_HANDLE_HPP

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <uv.h>

class TcpServerHandle;

// One accepted TCP connection on the calling thread's event loop. It
// receives into a fixed-size buffer that the subclass consumes and writes
// messages given in two parts (e.g. a length prefix and a payload).
class TcpConnectionHandle
{
	// The accepting server sets the connection up and accepts into its handle.
	friend class TcpServerHandle;

public:
	class Listener
	{
	public:
		virtual ~Listener() = default;

	public:
		virtual void OnTcpConnectionClosed(TcpConnectionHandle* connection) = 0;
	};

public:
	// Send-completion callback: heap-allocated by the caller, owned by the
	// connection from the call on, invoked at most once and deleted.
	using onSendCallback = const std::function<void(bool sent)>;

public:
	explicit TcpConnectionHandle(size_t bufferSize);
	TcpConnectionHandle(const TcpConnectionHandle&)            = delete;
	TcpConnectionHandle& operator=(const TcpConnectionHandle&) = delete;
	virtual ~TcpConnectionHandle();

public:
	void Dump(int indentation = 0) const;
	void Setup(
	  Listener* listener,
	  struct sockaddr_storage* localAddr,
	  const std::string& localIp,
	  uint16_t localPort);
	bool IsClosed() const
	{
		return this->closed;
	}
	// Closes the connection (gracefully unless the peer closed or an error
	// occurred) and tells the listener. With a TcpServerHandle as listener the
	// connection is deleted before this returns.
	void TriggerClose();
	bool Start();
	void Write(
	  const uint8_t* data1, size_t len1, const uint8_t* data2, size_t len2, onSendCallback* cb);
	const struct sockaddr* GetLocalAddress() const
	{
		return reinterpret_cast<const struct sockaddr*>(this->localAddr);
	}
	int GetLocalFamily() const
	{
		return this->localAddr ? this->localAddr->ss_family : 0;
	}
	const std::string& GetLocalIp() const
	{
		return this->localIp;
	}
	uint16_t GetLocalPort() const
	{
		return this->localPort;
	}
	const struct sockaddr* GetPeerAddress() const
	{
		return reinterpret_cast<const struct sockaddr*>(&this->peerAddr);
	}
	const std::string& GetPeerIp() const
	{
		return this->peerIp;
	}
	uint16_t GetPeerPort() const
	{
		return this->peerPort;
	}

protected:
	// For the subclass, from UserOnTcpConnectionRead(), when it cannot go on
	// receiving: closes and tells the listener (with a TcpServerHandle as
	// listener the connection is deleted before this returns).
	void ErrorReceiving();
	void InternalClose();

private:
	bool SetPeerAddress();

	/* Callbacks fired by libuv events. */
public:
	void OnUvReadAlloc(size_t suggestedSize, uv_buf_t* buf);
	void OnUvRead(ssize_t nread, const uv_buf_t* buf);
	void OnUvWrite(int status, onSendCallback* cb);

	/* Pure virtual methods that must be implemented by the subclass. */
protected:
	// New bytes were appended to the buffer. Last thing the read path does;
	// a call that closes the connection may delete it.
	virtual void UserOnTcpConnectionRead() = 0;

protected:
	// Received bytes not yet consumed by the subclass are the first
	// bufferDataLen bytes of buffer. The subclass consumes from the start and
	// leaves the unconsumed tail at the start; this base never moves data.
	size_t bufferSize{ 0u };
	uint8_t* buffer{ nullptr };
	size_t bufferDataLen{ 0u };
	std::string localIp;
	uint16_t localPort{ 0u };
	struct sockaddr_storage peerAddr{};
	std::string peerIp;
	uint16_t peerPort{ 0u };

private:
	// Passed by argument.
	Listener* listener{ nullptr };
	// Allocated by this.
	uv_tcp_t* uvHandle{ nullptr };
	// Passed by argument (the accepting server's local address).
	struct sockaddr_storage* localAddr{ nullptr };

protected:
	bool closed{ false };

private:
	bool closedByPeer{ false };
	bool hasError{ false };
};

#endif
