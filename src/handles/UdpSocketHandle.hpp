#ifndef SV_UDP_SOCKET_HANDLE_HPP
#define SV_UDP_SOCKET_HANDLE_HPP

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <uv.h>

// One bound UDP socket on the calling thread's event loop. Datagrams are
// received into one thread-local area shared by all UDP sockets of the
// thread and handed to the subclass.
class UdpSocketHandle
{
public:
	// Send-completion callback: heap-allocated by the caller, owned by the
	// socket from the call on, invoked at most once and deleted.
	using onSendCallback = const std::function<void(bool sent)>;

public:
	// Takes ownership of an initialised and bound libuv UDP handle, allocated
	// with DepLibUV::AllocHandle(). On a throw the handle is already being
	// closed: the caller must not use or close it again.
	explicit UdpSocketHandle(uv_udp_t* uvHandle);
	UdpSocketHandle(const UdpSocketHandle&)            = delete;
	UdpSocketHandle& operator=(const UdpSocketHandle&) = delete;
	virtual ~UdpSocketHandle();

public:
	void Dump(int indentation = 0) const;
	bool IsClosed() const
	{
		return this->closed;
	}
	void Send(const uint8_t* data, size_t len, const struct sockaddr* addr, onSendCallback* cb);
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
	uint32_t GetSendBufferSize() const;
	void SetSendBufferSize(uint32_t size);
	uint32_t GetRecvBufferSize() const;
	void SetRecvBufferSize(uint32_t size);

private:
	bool SetLocalAddress();
	void InternalClose();

	/* Callbacks fired by libuv events. */
public:
	void OnUvRecv(ssize_t nread, const uv_buf_t* buf, const struct sockaddr* addr, unsigned int flags);

	/* Pure virtual methods that must be implemented by the subclass. */
protected:
	// The datagram lies in the thread's receive area, valid until this call
	// returns; bufferLen (65536) is how far the receiver may rewrite or extend
	// it in place.
	virtual void UserOnUdpDatagramReceived(
	  const uint8_t* data, size_t len, size_t bufferLen, const struct sockaddr* addr) = 0;

protected:
	struct sockaddr_storage localAddr{};
	std::string localIp;
	uint16_t localPort{ 0u };

private:
	// Allocated by the caller, owned by this.
	uv_udp_t* uvHandle{ nullptr };
	// Others.
	bool closed{ false };
};

#endif
