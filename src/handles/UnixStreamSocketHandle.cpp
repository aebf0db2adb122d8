#define SV_CLASS "UnixStreamSocketHandle"

#include "handles/UnixStreamSocketHandle.hpp"
#include "DepLibUV.hpp"
#include "Logger.hpp"
#include "SolvarienError.hpp"
#include "handles/SocketBufferSize.hpp"
#include <sys/stat.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fcntl.h>

namespace
{
	// A queued write: the request and the bytes that were not written at once.
	struct UvWriteData
	{
		uv_write_t req;
		uint8_t* store{ nullptr };
	};

	void onAlloc(uv_handle_t* handle, size_t suggestedSize, uv_buf_t* buf)
	{
		auto* socket = static_cast<UnixStreamSocketHandle*>(handle->data);

		if (!socket)
		{
			buf->base = nullptr;
			buf->len  = 0;

			return;
		}

		socket->OnUvReadAlloc(suggestedSize, buf);
	}

	void onRead(uv_stream_t* handle, ssize_t nread, const uv_buf_t* buf)
	{
		auto* socket = static_cast<UnixStreamSocketHandle*>(handle->data);

		if (!socket)
		{
			return;
		}

		socket->OnUvRead(nread, buf);
	}

	void onWrite(uv_write_t* req, int status)
	{
		auto* writeData = static_cast<UvWriteData*>(req->data);
		auto* socket    = static_cast<UnixStreamSocketHandle*>(req->handle->data);

		// A closed socket (data null) may already be gone: only the record is
		// released then. OnUvWriteError() may delete the socket, so nothing
		// below touches it.
		if (socket && status != 0)
		{
			socket->OnUvWriteError(status);
		}

		delete[] writeData->store;
		delete writeData;
	}

	void onShutdown(uv_shutdown_t* req, int /*status*/)
	{
		auto* handle = reinterpret_cast<uv_handle_t*>(req->handle);

		delete req;

		// The loop teardown may have closed the pipe already (the pending
		// shutdown is then cancelled from within that close).
		if (!uv_is_closing(handle))
		{
			uv_close(handle, DepLibUV::OnHandleClosed);
		}
	}
} // namespace

void UnixStreamSocketHandle::CheckDescriptor(int fd)
{
	struct stat st{};

	if (::fstat(fd, &st) != 0)
	{
		SV_THROW_ERROR("descriptor %d is not open", fd);
	}

	if (!S_ISFIFO(st.st_mode) && !S_ISSOCK(st.st_mode))
	{
		SV_THROW_ERROR("descriptor %d is neither a pipe nor a socket", fd);
	}
}

UnixStreamSocketHandle::UnixStreamSocketHandle(
  int fd, size_t bufferSize, UnixStreamSocketHandle::Role role)
  : bufferSize(bufferSize), role(role)
{
	// A descriptor that is not open is left to uv_pipe_open(), which reports
	// it; one of the wrong kind would be taken and abort the loop later.
	if (::fcntl(fd, F_GETFD) != -1)
	{
		CheckDescriptor(fd);
	}

	this->uvHandle       = DepLibUV::AllocHandle<uv_pipe_t>();
	this->uvHandle->data = static_cast<void*>(this);

	int err = uv_pipe_init(DepLibUV::loop, this->uvHandle, 0);

	if (err != 0)
	{
		// Never initialised, so the loop does not know it: free it right here.
		std::free(this->uvHandle);
		this->uvHandle = nullptr;

		SV_THROW_ERROR("uv_pipe_init() failed: %s", uv_strerror(err));
	}

	err = uv_pipe_open(this->uvHandle, fd);

	if (err != 0)
	{
		this->uvHandle->data = nullptr;
		uv_close(reinterpret_cast<uv_handle_t*>(this->uvHandle), DepLibUV::OnHandleClosed);

		SV_THROW_ERROR("uv_pipe_open() failed: %s", uv_strerror(err));
	}

	if (this->role == UnixStreamSocketHandle::Role::CONSUMER)
	{
		err = uv_read_start(reinterpret_cast<uv_stream_t*>(this->uvHandle), onAlloc, onRead);

		if (err != 0)
		{
			this->uvHandle->data = nullptr;
			uv_close(reinterpret_cast<uv_handle_t*>(this->uvHandle), DepLibUV::OnHandleClosed);

			SV_THROW_ERROR("uv_read_start() failed: %s", uv_strerror(err));
		}
	}
}

UnixStreamSocketHandle::~UnixStreamSocketHandle()
{
	if (!this->closed)
	{
		Close();
	}

	delete[] this->buffer;
}

void UnixStreamSocketHandle::Close()
{
	if (this->closed)
	{
		return;
	}

	this->closed = true;

	// Callbacks still pending find no socket and only release their records.
	this->uvHandle->data = nullptr;

	auto* stream = reinterpret_cast<uv_stream_t*>(this->uvHandle);

	if (this->role == UnixStreamSocketHandle::Role::CONSUMER)
	{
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
	}

	// A producer without error shuts down gracefully: libuv completes the
	// queued writes first and onShutdown() then closes the pipe.
	if (this->role == UnixStreamSocketHandle::Role::PRODUCER && !this->hasError && !this->closedByPeer)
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

		// Fall through: the pipe must be closed anyway, or its descriptor and
		// handle would stay open for the life of the worker.
	}

	uv_close(reinterpret_cast<uv_handle_t*>(this->uvHandle), DepLibUV::OnHandleClosed);
}

void UnixStreamSocketHandle::Write(const uint8_t* data, size_t len)
{
	if (this->closed || len == 0)
	{
		return;
	}

	auto* stream = reinterpret_cast<uv_stream_t*>(this->uvHandle);

	// Try to write the whole range at once. libuv refuses this while earlier
	// writes are still queued, which keeps the bytes in order.
	uv_buf_t buffer = uv_buf_init(reinterpret_cast<char*>(const_cast<uint8_t*>(data)), len);
	int written     = uv_try_write(stream, &buffer, 1);

	if (written == static_cast<int>(len))
	{
		return;
	}

	if (written == UV_EAGAIN || written == UV_ENOSYS)
	{
		written = 0;
	}
	else if (written < 0)
	{
		SV_ERROR("uv_try_write() failed, trying uv_write(): %s", uv_strerror(written));

		written = 0;
	}

	const size_t pendingLen = len - static_cast<size_t>(written);
	auto* writeData         = new UvWriteData();

	writeData->req.data = static_cast<void*>(writeData);
	writeData->store    = new uint8_t[pendingLen];

	std::memcpy(writeData->store, data + written, pendingLen);

	buffer = uv_buf_init(reinterpret_cast<char*>(writeData->store), pendingLen);

	const int err = uv_write(&writeData->req, stream, &buffer, 1, onWrite);

	if (err != 0)
	{
		SV_ERROR("uv_write() failed: %s", uv_strerror(err));

		delete[] writeData->store;
		delete writeData;
	}
}

uint32_t UnixStreamSocketHandle::GetSendBufferSize() const
{
	uint32_t size;

	SV_GET_SOCKET_BUFFER_SIZE(uv_send_buffer_size, this->uvHandle, size);

	return size;
}

void UnixStreamSocketHandle::SetSendBufferSize(uint32_t size)
{
	SV_SET_SOCKET_BUFFER_SIZE(uv_send_buffer_size, this->uvHandle, size);
}

uint32_t UnixStreamSocketHandle::GetRecvBufferSize() const
{
	uint32_t size;

	SV_GET_SOCKET_BUFFER_SIZE(uv_recv_buffer_size, this->uvHandle, size);

	return size;
}

void UnixStreamSocketHandle::SetRecvBufferSize(uint32_t size)
{
	SV_SET_SOCKET_BUFFER_SIZE(uv_recv_buffer_size, this->uvHandle, size);
}

void UnixStreamSocketHandle::OnUvReadAlloc(size_t /*suggestedSize*/, uv_buf_t* buf)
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
		// closes the socket below.
		buf->base = reinterpret_cast<char*>(this->buffer);
		buf->len  = 0;

		SV_ERROR("no available space in the buffer");
	}
}

void UnixStreamSocketHandle::OnUvRead(ssize_t nread, const uv_buf_t* /*buf*/)
{
	if (nread == 0)
	{
		return;
	}

	if (nread > 0)
	{
		this->bufferDataLen += static_cast<size_t>(nread);

		// May close or delete this socket.
		UserOnUnixStreamRead();

		return;
	}

	if (nread == UV_EOF || nread == UV_ECONNRESET)
	{
		this->closedByPeer = true;
	}
	else
	{
		SV_ERROR("read error, closing the pipe: %s", uv_strerror(static_cast<int>(nread)));

		this->hasError = true;
	}

	Close();

	// May delete this socket.
	UserOnUnixStreamSocketClosed();
}

void UnixStreamSocketHandle::OnUvWriteError(int error)
{
	// Broken pipe and not connected mean the peer is gone: a producer then
	// still takes the graceful path.
	if (error != UV_EPIPE && error != UV_ENOTCONN)
	{
		this->hasError = true;
	}

	SV_ERROR("write error, closing the pipe: %s", uv_strerror(error));

	Close();

	// May delete this socket.
	UserOnUnixStreamSocketClosed();
}
