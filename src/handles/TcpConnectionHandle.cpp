#define SV_CLASS "TcpConnectionHandle"

#include "handles/TcpConnectionHandle.hpp"
#include "DepLibUV.hpp"
#include "Logger.hpp"
#include "SolvarienError.hpp"
#include "Utils.hpp"
#include <cstdlib>
#include <cstring>
#include <exception>

namespace
{
	// A queued write: the request, the bytes that were not written at once
	// (both parts joined) and the callback.
	struct UvWriteData
	{
		uv_write_t req;
		uint8_t* store{ nullptr };
		TcpConnectionHandle::onSendCallback* cb{ nullptr };
	};

	void onAlloc(uv_handle_t* handle, size_t suggestedSize, uv_buf_t* buf)
	{
		auto* connection = static_cast<TcpConnectionHandle*>(handle->data);

		if (!connection)
		{
			buf->base = nullptr;
			buf->len  = 0;

			return;
		}

		connection->OnUvReadAlloc(suggestedSize, buf);
	}

	void onRead(uv_stream_t* handle, ssize_t nread, const uv_buf_t* buf)
	{
		auto* connection = static_cast<TcpConnectionHandle*>(handle->data);

		if (!connection)
		{
			return;
		}

		connection->OnUvRead(nread, buf);
	}

	void onWrite(uv_write_t* req, int status)
	{
		auto* writeData  = static_cast<UvWriteData*>(req->data);
		auto* connection = static_cast<TcpConnectionHandle*>(req->handle->data);

		// A write completing after the connection closed deletes its callback
		// without invoking it. OnUvWrite() may delete the connection, so
		// nothing below touches it.
		if (connection)
		{
			connection->OnUvWrite(status, writeData->cb);
		}

		delete[] writeData->store;
		delete writeData->cb;
		delete writeData;
	}

	void onShutdown(uv_shutdown_t* req, int /*status*/)
	{
		auto* handle = reinterpret_cast<uv_handle_t*>(req->handle);

		delete req;

		// The loop teardown may have closed the handle already (the pending
		// shutdown is then cancelled from within that close).
		if (!uv_is_closing(handle))
		{
			uv_close(handle, DepLibUV::OnHandleClosed);
		}
	}
} // namespace

TcpConnectionHandle::TcpConnectionHandle(size_t bufferSize) : bufferSize(bufferSize)
{
	this->uvHandle       = DepLibUV::AllocHandle<uv_tcp_t>();
	this->uvHandle->data = static_cast<void*>(this);
}

TcpConnectionHandle::~TcpConnectionHandle()
{
	if (!this->closed)
	{
		InternalClose();
	}

	delete[] this->buffer;
}

void TcpConnectionHandle::Setup(
  Listener* listener, struct sockaddr_storage* localAddr, const std::string& localIp, uint16_t localPort)
{
	const int err = uv_tcp_init(DepLibUV::loop, this->uvHandle);

	if (err != 0)
	{
		// Never initialised, so the loop does not know it: free it right here.
		std::free(this->uvHandle);
		this->uvHandle = nullptr;

		SV_THROW_ERROR("uv_tcp_init() failed: %s", uv_strerror(err));
	}

	this->listener  = listener;
	this->localAddr = localAddr;
	this->localIp   = localIp;
	this->localPort = localPort;
}

void TcpConnectionHandle::InternalClose()
{
	if (this->closed)
	{
		return;
	}

	this->closed = true;

	// Setup() failed: there is no handle.
	if (!this->uvHandle)
	{
		return;
	}

	// Never set up (uv_tcp_init() sets the loop): the loop does not know the
	// handle, so it is freed right here.
	if (!this->uvHandle->loop)
	{
		std::free(this->uvHandle);
		this->uvHandle = nullptr;

		return;
	}

	// Callbacks still pending find no connection and only release their
	// records.
	this->uvHandle->data = nullptr;

	auto* stream = reinterpret_cast<uv_stream_t*>(this->uvHandle);

	try
	{
		const int err = uv_read_stop(stream);

		if (err != 0)
		{
			SV_ABORT("uv_read_stop() failed: %s", uv_strerror(err));
		}
	}
	catch (const std::exception& error)
	{
		SV_ERROR("%s", error.what());
	}

	// Graceful unless the peer closed or an error occurred: libuv completes
	// the queued writes and shuts the sending side down, then onShutdown()
	// closes the handle.
	if (!this->hasError && !this->closedByPeer)
	{
		auto* req = new uv_shutdown_t;

		req->data = static_cast<void*>(this);

		const int err = uv_shutdown(req, stream, onShutdown);

		if (err == 0)
		{
			return;
		}

		delete req;

		try
		{
			SV_ABORT("uv_shutdown() failed: %s", uv_strerror(err));
		}
		catch (const std::exception& error)
		{
			SV_ERROR("%s", error.what());
		}

		// Fall through: the handle must be closed anyway, or its descriptor
		// would stay open for the life of the worker.
	}

	uv_close(reinterpret_cast<uv_handle_t*>(this->uvHandle), DepLibUV::OnHandleClosed);
}

void TcpConnectionHandle::Dump(int indentation) const
{
	SV_DUMP("%*s<TcpConnectionHandle>", indentation * 2, "");
	SV_DUMP("%*s  local IP: %s", indentation * 2, "", this->localIp.c_str());
	SV_DUMP("%*s  local port: %u", indentation * 2, "", static_cast<unsigned int>(this->localPort));
	SV_DUMP("%*s  remote IP: %s", indentation * 2, "", this->peerIp.c_str());
	SV_DUMP("%*s  remote port: %u", indentation * 2, "", static_cast<unsigned int>(this->peerPort));
	SV_DUMP("%*s  closed: %s", indentation * 2, "", this->closed ? "yes" : "no");
	SV_DUMP("%*s</TcpConnectionHandle>", indentation * 2, "");
}

bool TcpConnectionHandle::Start()
{
	if (this->closed)
	{
		return false;
	}

	const int err = uv_read_start(reinterpret_cast<uv_stream_t*>(this->uvHandle), onAlloc, onRead);

	if (err != 0)
	{
		SV_ERROR("uv_read_start() failed: %s", uv_strerror(err));

		return false;
	}

	// Without a known peer the connection is useless.
	return SetPeerAddress();
}

void TcpConnectionHandle::Write(
  const uint8_t* data1,
  size_t len1,
  const uint8_t* data2,
  size_t len2,
  TcpConnectionHandle::onSendCallback* cb)
{
	if (this->closed || (len1 == 0 && len2 == 0))
	{
		if (cb)
		{
			(*cb)(false);
			delete cb;
		}

		return;
	}

	auto* stream          = reinterpret_cast<uv_stream_t*>(this->uvHandle);
	const size_t totalLen = len1 + len2;

	// First offer both parts to the system as they are: no join, no copy.
	// libuv refuses this while earlier writes are still queued, which keeps
	// messages whole and in order.
	uv_buf_t buffers[2] = {
		uv_buf_init(reinterpret_cast<char*>(const_cast<uint8_t*>(data1)), len1),
		uv_buf_init(reinterpret_cast<char*>(const_cast<uint8_t*>(data2)), len2),
	};
	int written = uv_try_write(stream, buffers, 2);

	if (written == static_cast<int>(totalLen))
	{
		if (cb)
		{
			(*cb)(true);
			delete cb;
		}

		return;
	}
	else if (written < 0)
	{
		// UV_EAGAIN, UV_ENOSYS or a real error: queue everything; a real error
		// shows up again in the queued write.
		written = 0;
	}

	// Join what was not written into one copy.
	const auto writtenLen   = static_cast<size_t>(written);
	const size_t pendingLen = totalLen - writtenLen;
	auto* writeData         = new UvWriteData();

	writeData->req.data = static_cast<void*>(writeData);
	writeData->store    = new uint8_t[pendingLen];

	if (writtenLen < len1)
	{
		std::memcpy(writeData->store, data1 + writtenLen, len1 - writtenLen);

		if (len2 > 0)
		{
			std::memcpy(writeData->store + (len1 - writtenLen), data2, len2);
		}
	}
	else
	{
		std::memcpy(writeData->store, data2 + (writtenLen - len1), pendingLen);
	}

	writeData->cb = cb;

	uv_buf_t buffer = uv_buf_init(reinterpret_cast<char*>(writeData->store), pendingLen);

	const int err = uv_write(&writeData->req, stream, &buffer, 1, onWrite);

	if (err != 0)
	{
		if (cb)
		{
			(*cb)(false);
		}

		delete[] writeData->store;
		delete writeData->cb;
		delete writeData;
	}
}

void TcpConnectionHandle::TriggerClose()
{
	if (this->closed)
	{
		return;
	}

	InternalClose();

	// May delete this connection.
	this->listener->OnTcpConnectionClosed(this);
}

void TcpConnectionHandle::ErrorReceiving()
{
	// A connection that closed already was reported to its listener then;
	// reporting it again would have the server delete it twice.
	if (this->closed)
	{
		return;
	}

	InternalClose();

	// May delete this connection.
	this->listener->OnTcpConnectionClosed(this);
}

bool TcpConnectionHandle::SetPeerAddress()
{
	int len = sizeof(this->peerAddr);
	const int err =
	  uv_tcp_getpeername(this->uvHandle, reinterpret_cast<struct sockaddr*>(&this->peerAddr), &len);

	if (err != 0)
	{
		return false;
	}

	int family;

	Utils::IP::GetAddressInfo(
	  reinterpret_cast<const struct sockaddr*>(&this->peerAddr), family, this->peerIp, this->peerPort);

	return true;
}

void TcpConnectionHandle::OnUvReadAlloc(size_t /*suggestedSize*/, uv_buf_t* buf)
{
	// The buffer is allocated once, at full size, and every read lands right
	// behind the bytes the subclass has not consumed yet.
	if (!this->buffer)
	{
		this->buffer = new uint8_t[this->bufferSize];
	}

	if (this->bufferDataLen < this->bufferSize)
	{
		buf->base = reinterpret_cast<char*>(this->buffer + this->bufferDataLen);
		buf->len  = this->bufferSize - this->bufferDataLen;
	}
	else
	{
		// libuv turns an empty area into a no-buffer-space read error, which
		// closes the connection.
		buf->base = reinterpret_cast<char*>(this->buffer);
		buf->len  = 0;
	}
}

void TcpConnectionHandle::OnUvRead(ssize_t nread, const uv_buf_t* /*buf*/)
{
	if (nread == 0)
	{
		return;
	}

	if (nread > 0)
	{
		this->bufferDataLen += static_cast<size_t>(nread);

		// May close or delete this connection.
		UserOnTcpConnectionRead();

		return;
	}

	if (nread == UV_EOF || nread == UV_ECONNRESET)
	{
		this->closedByPeer = true;
	}
	else
	{
		this->hasError = true;
	}

	InternalClose();

	// May delete this connection.
	this->listener->OnTcpConnectionClosed(this);
}

void TcpConnectionHandle::OnUvWrite(int status, TcpConnectionHandle::onSendCallback* cb)
{
	if (status == 0)
	{
		if (cb)
		{
			(*cb)(true);
		}

		return;
	}

	// Broken pipe and not connected mean the peer is gone; anything else is an
	// error that rules out a graceful shutdown.
	if (status != UV_EPIPE && status != UV_ENOTCONN)
	{
		this->hasError = true;
	}

	if (cb)
	{
		(*cb)(false);
	}

	InternalClose();

	// May delete this connection.
	this->listener->OnTcpConnectionClosed(this);
}
