#ifndef SV_UNIX_STREAM_SOCKET_HANDLE_HPP
#define SV_UNIX_STREAM_SOCKET_HANDLE_HPP

#include <cstddef>
#include <cstdint>
#include <uv.h>

// One end of an inherited byte-stream pipe on the calling thread's event
// loop. A PRODUCER writes (and shuts down gracefully on close); a CONSUMER
// reads from construction on into a fixed-size buffer that the subclass
// consumes.
class UnixStreamSocketHandle
{
public:
	enum class Role : uint8_t
	{
		PRODUCER = 1,
		CONSUMER = 2
	};

public:
	// Throws a SolvarienError unless `fd` is an open pipe or socket. libuv
	// polls the descriptor with epoll, which refuses anything else (a regular
	// file, /dev/null): the refusal comes only once the loop runs, and libuv
	// aborts the whole process on it.
	static void CheckDescriptor(int fd);

public:
	UnixStreamSocketHandle(int fd, size_t bufferSize, UnixStreamSocketHandle::Role role);
	UnixStreamSocketHandle(const UnixStreamSocketHandle&)            = delete;
	UnixStreamSocketHandle& operator=(const UnixStreamSocketHandle&) = delete;
	virtual ~UnixStreamSocketHandle();

public:
	void Close();
	bool IsClosed() const
	{
		return this->closed;
	}
	void Write(const uint8_t* data, size_t len);
	uint32_t GetSendBufferSize() const;
	void SetSendBufferSize(uint32_t size);
	uint32_t GetRecvBufferSize() const;
	void SetRecvBufferSize(uint32_t size);

	/* Callbacks fired by libuv events. */
public:
	void OnUvReadAlloc(size_t suggestedSize, uv_buf_t* buf);
	void OnUvRead(ssize_t nread, const uv_buf_t* buf);
	void OnUvWriteError(int error);

	/* Pure virtual methods that must be implemented by the subclass. */
protected:
	// New bytes were appended to the buffer. Last thing the read path does, so
	// the subclass may close or delete the socket inside it.
	virtual void UserOnUnixStreamRead() = 0;
	// The socket closed itself (peer close, read error or failed queued
	// write). Last use of the socket by that path, so the subclass may delete
	// it inside. Never called by an explicit Close() or the destructor.
	virtual void UserOnUnixStreamSocketClosed() = 0;

private:
	// Allocated by this.
	uv_pipe_t* uvHandle{ nullptr };

protected:
	bool closed{ false };

private:
	bool closedByPeer{ false };
	bool hasError{ false };

protected:
	size_t bufferSize{ 0u };

private:
	UnixStreamSocketHandle::Role role;

protected:
	// Received bytes not yet consumed by the subclass are the first
	// bufferDataLen bytes of buffer. The subclass consumes from the start and
	// leaves the unconsumed tail at the start; this base never moves data.
	uint8_t* buffer{ nullptr };
	size_t bufferDataLen{ 0u };
};

#endif
