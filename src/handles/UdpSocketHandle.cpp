#define SV_CLASS "UdpSocketHandle"

#include "handles/UdpSocketHandle.hpp"
#include "DepLibUV.hpp"
#include "Logger.hpp"
#include "SolvarienError.hpp"
#include "Utils.hpp"
#include "handles/SocketBufferSize.hpp"
#include <cstring>
#include <exception>

namespace
{
	constexpr size_t ReadBufferSize{ 65536 };

	// Every UDP socket of the thread receives into this area, so receiving
	// never allocates.
	thread_local uint8_t ReadBuffer[ReadBufferSize];

	// A queued datagram: the request, a copy of the datagram and the
	// callback.
	struct UvSendData
	{
		uv_udp_send_t req;
		uint8_t* store{ nullptr };
		UdpSocketHandle::onSendCallback* cb{ nullptr };
	};

	void onAlloc(uv_handle_t* handle, size_t /*suggestedSize*/, uv_buf_t* buf)
	{
		if (handle->data)
		{
			buf->base = reinterpret_cast<char*>(ReadBuffer);
			buf->len  = ReadBufferSize;
		}
		else
		{
			buf->base = nullptr;
			buf->len  = 0;
		}
	}

	void onRecv(
	  uv_udp_t* handle, ssize_t nread, const uv_buf_t* buf, const struct sockaddr* addr, unsigned int flags)
	{
		auto* socket = static_cast<UdpSocketHandle*>(handle->data);

		// Nothing more to read (or an empty datagram), or the socket is gone.
		if (nread == 0 || !socket)
		{
			return;
		}

		socket->OnUvRecv(nread, buf, addr, flags);
	}

	void onSend(uv_udp_send_t* req, int status)
	{
		auto* sendData = static_cast<UvSendData*>(req->data);
		auto* socket   = static_cast<UdpSocketHandle*>(req->handle->data);

		// libuv completes pending sends when the handle closes: the callback
		// of a closed socket is deleted without being invoked.
		if (socket && sendData->cb)
		{
			(*sendData->cb)(status == 0);
		}

		delete[] sendData->store;
		delete sendData->cb;
		delete sendData;
	}
} // namespace

UdpSocketHandle::UdpSocketHandle(uv_udp_t* uvHandle) : uvHandle(uvHandle)
{
	this->uvHandle->data = static_cast<void*>(this);

	const int err = uv_udp_recv_start(this->uvHandle, onAlloc, onRecv);

	if (err != 0)
	{
		this->uvHandle->data = nullptr;
		uv_close(reinterpret_cast<uv_handle_t*>(this->uvHandle), DepLibUV::OnHandleClosed);

		SV_THROW_ERROR("uv_udp_recv_start() failed: %s", uv_strerror(err));
	}

	if (!SetLocalAddress())
	{
		this->uvHandle->data = nullptr;
		uv_close(reinterpret_cast<uv_handle_t*>(this->uvHandle), DepLibUV::OnHandleClosed);

		SV_THROW_ERROR("error setting local IP and port");
	}
}

UdpSocketHandle::~UdpSocketHandle()
{
	if (!this->closed)
	{
		try
		{
			InternalClose();
		}
		catch (const std::exception& error)
		{
			SV_ERROR("error closing UDP socket: %s", error.what());
		}
	}
}

void UdpSocketHandle::InternalClose()
{
	if (this->closed)
	{
		return;
	}

	this->closed = true;

	// Pending sends and receives find no socket from now on.
	this->uvHandle->data = nullptr;

	const int err = uv_udp_recv_stop(this->uvHandle);

	// The handle is closed in any case: its wrapper is going away, and an open
	// handle would keep its port and descriptor for the life of the worker.
	uv_close(reinterpret_cast<uv_handle_t*>(this->uvHandle), DepLibUV::OnHandleClosed);

	if (err != 0)
	{
		SV_ABORT("uv_udp_recv_stop() failed: %s", uv_strerror(err));
	}
}

void UdpSocketHandle::Dump(int indentation) const
{
	SV_DUMP("%*s<UdpSocketHandle>", indentation * 2, "");
	SV_DUMP("%*s  local IP: %s", indentation * 2, "", this->localIp.c_str());
	SV_DUMP("%*s  local port: %u", indentation * 2, "", static_cast<unsigned int>(this->localPort));
	SV_DUMP("%*s  closed: %s", indentation * 2, "", this->closed ? "yes" : "no");
	SV_DUMP("%*s</UdpSocketHandle>", indentation * 2, "");
}

void UdpSocketHandle::Send(
  const uint8_t* data, size_t len, const struct sockaddr* addr, UdpSocketHandle::onSendCallback* cb)
{
	if (this->closed || len == 0)
	{
		if (cb)
		{
			(*cb)(false);
			delete cb;
		}

		return;
	}

	// First try to hand the datagram to the system directly: no copy, no
	// request.
	uv_buf_t buffer = uv_buf_init(reinterpret_cast<char*>(const_cast<uint8_t*>(data)), len);
	const int sent  = uv_udp_try_send(this->uvHandle, &buffer, 1, addr);

	if (sent == static_cast<int>(len))
	{
		if (cb)
		{
			(*cb)(true);
			delete cb;
		}

		return;
	}
	else if (sent >= 0)
	{
		if (cb)
		{
			(*cb)(false);
			delete cb;
		}

		return;
	}

	// Not possible right now (UV_EAGAIN or another error): queue a copy.
	auto* sendData = new UvSendData();

	sendData->req.data = static_cast<void*>(sendData);
	sendData->store    = new uint8_t[len];
	sendData->cb       = cb;

	std::memcpy(sendData->store, data, len);

	buffer = uv_buf_init(reinterpret_cast<char*>(sendData->store), len);

	const int err = uv_udp_send(&sendData->req, this->uvHandle, &buffer, 1, addr, onSend);

	if (err != 0)
	{
		if (cb)
		{
			(*cb)(false);
		}

		delete[] sendData->store;
		delete sendData->cb;
		delete sendData;
	}
}

uint32_t UdpSocketHandle::GetSendBufferSize() const
{
	uint32_t size;

	SV_GET_SOCKET_BUFFER_SIZE(uv_send_buffer_size, this->uvHandle, size);

	return size;
}

void UdpSocketHandle::SetSendBufferSize(uint32_t size)
{
	SV_SET_SOCKET_BUFFER_SIZE(uv_send_buffer_size, this->uvHandle, size);
}

uint32_t UdpSocketHandle::GetRecvBufferSize() const
{
	uint32_t size;

	SV_GET_SOCKET_BUFFER_SIZE(uv_recv_buffer_size, this->uvHandle, size);

	return size;
}

void UdpSocketHandle::SetRecvBufferSize(uint32_t size)
{
	SV_SET_SOCKET_BUFFER_SIZE(uv_recv_buffer_size, this->uvHandle, size);
}

bool UdpSocketHandle::SetLocalAddress()
{
	int len = sizeof(this->localAddr);
	const int err =
	  uv_udp_getsockname(this->uvHandle, reinterpret_cast<struct sockaddr*>(&this->localAddr), &len);

	if (err != 0)
	{
		SV_ERROR("uv_udp_getsockname() failed: %s", uv_strerror(err));

		return false;
	}

	int family;

	Utils::IP::GetAddressInfo(
	  reinterpret_cast<const struct sockaddr*>(&this->localAddr), family, this->localIp, this->localPort);

	return true;
}

void UdpSocketHandle::OnUvRecv(
  ssize_t nread, const uv_buf_t* buf, const struct sockaddr* addr, unsigned int flags)
{
	if (flags & UV_UDP_PARTIAL)
	{
		SV_ERROR("received datagram was truncated due to insufficient buffer, ignoring it");

		return;
	}

	// A receive error: ignored, receiving goes on.
	if (nread < 0)
	{
		return;
	}

	UserOnUdpDatagramReceived(
	  reinterpret_cast<const uint8_t*>(buf->base), static_cast<size_t>(nread), ReadBufferSize, addr);
}
