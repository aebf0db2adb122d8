// Listens on a bound libuv TCP handle and keeps the set of connections accepted through it. A new
// connection travels from onConnection() through OnUvConnection() to the subclass hook, which
// hands an object back to AcceptTcpConnection(), where it is set up, accepted, started and only
// then stored. A connection that closes itself reports to OnTcpConnectionClosed(), which removes
// and deletes it. Closing the server deletes the remaining connections without calling the
// subclass.
#define SV_CLASS "TcpServerHandle"

#include "handles/TcpServerHandle.hpp"
#include "DepLibUV.hpp"
#include "Logger.hpp"
#include "SolvarienError.hpp"
#include "Utils.hpp"
#include "handles/SocketBufferSize.hpp"
#include <exception>

namespace
{
	constexpr int ListenBacklog{ 512 };

	void onConnection(uv_stream_t* handle, int status)
	{
		auto* server = static_cast<TcpServerHandle*>(handle->data);

		if (!server)
		{
			return;
		}

		server->OnUvConnection(status);
	}
} // namespace

// A throwing constructor never reaches the destructor, so each failure path closes the handle
// itself. The back pointer is cleared first because the handle outlives this object until its
// close callback runs.
TcpServerHandle::TcpServerHandle(uv_tcp_t* uvHandle) : uvHandle(uvHandle)
{
	this->uvHandle->data = static_cast<void*>(this);

	const int err = uv_listen(reinterpret_cast<uv_stream_t*>(this->uvHandle), ListenBacklog, onConnection);

	if (err != 0)
	{
		this->uvHandle->data = nullptr;
		uv_close(reinterpret_cast<uv_handle_t*>(this->uvHandle), DepLibUV::OnHandleClosed);

		SV_THROW_ERROR("uv_listen() failed: %s", uv_strerror(err));
	}

	// Read back from the socket, since one bound to port 0 only has its real port after the system
	// picks it.
	if (!SetLocalAddress())
	{
		this->uvHandle->data = nullptr;
		uv_close(reinterpret_cast<uv_handle_t*>(this->uvHandle), DepLibUV::OnHandleClosed);

		SV_THROW_ERROR("error setting local IP and port");
	}
}

TcpServerHandle::~TcpServerHandle()
{
	if (!this->closed)
	{
		InternalClose();
	}
}

void TcpServerHandle::InternalClose()
{
	if (this->closed)
	{
		return;
	}

	this->closed = true;

	this->uvHandle->data = nullptr;

	// Each destructor closes its connection; no hook or listener is called,
	// so the set does not change while it is walked.
	for (auto* connection : this->connections)
	{
		delete connection;
	}

	this->connections.clear();

	uv_close(reinterpret_cast<uv_handle_t*>(this->uvHandle), DepLibUV::OnHandleClosed);
}

void TcpServerHandle::Dump(int indentation) const
{
	SV_DUMP("%*s<TcpServerHandle>", indentation * 2, "");
	SV_DUMP("%*s  local IP: %s", indentation * 2, "", this->localIp.c_str());
	SV_DUMP("%*s  local port: %u", indentation * 2, "", static_cast<unsigned int>(this->localPort));
	SV_DUMP("%*s  num connections: %zu", indentation * 2, "", this->connections.size());
	SV_DUMP("%*s  closed: %s", indentation * 2, "", this->closed ? "yes" : "no");
	SV_DUMP("%*s</TcpServerHandle>", indentation * 2, "");
}

uint32_t TcpServerHandle::GetSendBufferSize() const
{
	uint32_t size;

	SV_GET_SOCKET_BUFFER_SIZE(uv_send_buffer_size, this->uvHandle, size);

	return size;
}

void TcpServerHandle::SetSendBufferSize(uint32_t size)
{
	SV_SET_SOCKET_BUFFER_SIZE(uv_send_buffer_size, this->uvHandle, size);
}

uint32_t TcpServerHandle::GetRecvBufferSize() const
{
	uint32_t size;

	SV_GET_SOCKET_BUFFER_SIZE(uv_recv_buffer_size, this->uvHandle, size);

	return size;
}

void TcpServerHandle::SetRecvBufferSize(uint32_t size)
{
	SV_SET_SOCKET_BUFFER_SIZE(uv_recv_buffer_size, this->uvHandle, size);
}

void TcpServerHandle::AcceptTcpConnection(TcpConnectionHandle* connection)
{
	SV_ASSERT(connection != nullptr, "TcpConnectionHandle pointer was not allocated by the user");

	try
	{
		// The connection keeps a pointer to localAddr, not a copy, which holds because the server
		// deletes its stored connections before its own members go away.
		connection->Setup(this, &this->localAddr, this->localIp, this->localPort);
	}
	catch (const SolvarienError& /*error*/)
	{
		// Already logged by the throw.
		delete connection;

		return;
	}

	const int err = uv_accept(
	  reinterpret_cast<uv_stream_t*>(this->uvHandle), reinterpret_cast<uv_stream_t*>(connection->uvHandle));

	if (err != 0)
	{
		// One failed connection must not bring the worker down (an error
		// leaving this libuv callback would): log it and drop the connection,
		// closing its handle at once.
		try
		{
			SV_ABORT("uv_accept() failed: %s", uv_strerror(err));
		}
		catch (const std::exception& error)
		{
			SV_ERROR("%s", error.what());
		}

		// Makes the destructor skip uv_shutdown() and go straight to uv_close().
		connection->hasError = true;
		delete connection;

		return;
	}

	// Failed to read or to learn its peer.
	if (!connection->Start())
	{
		delete connection;

		return;
	}

	// Reads arrive on a later turn of the loop, so the connection cannot report its closure before
	// it is in the set. The failure paths above delete it directly and the subclass hook is not
	// called for them.
	this->connections.insert(connection);
}

bool TcpServerHandle::SetLocalAddress()
{
	int len = sizeof(this->localAddr);
	const int err =
	  uv_tcp_getsockname(this->uvHandle, reinterpret_cast<struct sockaddr*>(&this->localAddr), &len);

	if (err != 0)
	{
		SV_ERROR("uv_tcp_getsockname() failed: %s", uv_strerror(err));

		return false;
	}

	int family;

	Utils::IP::GetAddressInfo(
	  reinterpret_cast<const struct sockaddr*>(&this->localAddr), family, this->localIp, this->localPort);

	return true;
}

void TcpServerHandle::OnUvConnection(int status)
{
	if (this->closed)
	{
		return;
	}

	if (status != 0)
	{
		SV_ERROR("error while receiving a new TCP connection: %s", uv_strerror(status));

		return;
	}

	// The subclass allocates a connection and hands it to
	// AcceptTcpConnection().
	UserOnTcpConnectionAlloc();
}

void TcpServerHandle::OnTcpConnectionClosed(TcpConnectionHandle* connection)
{
	// Removed before the hook runs: with 3 connections the hook counts 2, and a hook that closes
	// the server does not delete this one a second time.
	this->connections.erase(connection);

	// Still alive during the call.
	UserOnTcpConnectionClosed(connection);

	// The connection marked itself closed before reporting, so its destructor does not close the
	// handle again.
	delete connection;
}
