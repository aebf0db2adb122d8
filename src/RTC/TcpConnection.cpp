#define SV_CLASS "RTC::TcpConnection"

#include "RTC/TcpConnection.hpp"
#include "Logger.hpp"
#include "Utils.hpp"
#include <cstring>

namespace RTC
{
	/* Thread-local variables. */

	thread_local uint8_t ReadBuffer[ReadBufferSize];

	/* Instance methods. */

	TcpConnection::TcpConnection(Listener* listener, size_t bufferSize)
	  : ::TcpConnectionHandle(bufferSize), listener(listener)
	{
	}

	TcpConnection::~TcpConnection()
	{
		if (this->destroyedFlag)
		{
			*this->destroyedFlag = true;
		}
	}

	void TcpConnection::Send(const uint8_t* data, size_t len, ::TcpConnectionHandle::onSendCallback* cb)
	{
		// Writing only the low 16 bits of a longer length would make the peer
		// read the rest of the payload as frames of its own.
		if (len > MaxFrameLength)
		{
			SV_ERROR("frame too long to be sent [len:%zu, max:%zu]", len, MaxFrameLength);

			if (cb)
			{
				(*cb)(false);
				delete cb;
			}

			return;
		}

		uint8_t frameLen[2];

		Utils::Byte::Set2Bytes(frameLen, 0, static_cast<uint16_t>(len));

		::TcpConnectionHandle::Write(frameLen, sizeof(frameLen), data, len, cb);
	}

	void TcpConnection::UserOnTcpConnectionRead()
	{
		// A listener may close the connection while a frame is delivered, and
		// closing it through the server deletes it: the flag tells.
		bool destroyed{ false };

		this->destroyedFlag = std::addressof(destroyed);

		while (!this->closed)
		{
			const size_t available = this->bufferDataLen - this->frameStart;

			if (available >= 2u)
			{
				const size_t frameLen = Utils::Byte::Get2Bytes(this->buffer, this->frameStart);

				if (frameLen + 2u <= available)
				{
					// A frame of length 0 carries nothing and is skipped silently.
					if (frameLen > 0u)
					{
						std::memcpy(ReadBuffer, this->buffer + this->frameStart + 2u, frameLen);

						this->listener->OnTcpConnectionPacketReceived(this, ReadBuffer, frameLen, ReadBufferSize);

						if (destroyed)
						{
							return;
						}
					}

					const size_t nextStart = this->frameStart + 2u + frameLen;

					// The whole buffer has been consumed exactly.
					if (nextStart == this->bufferSize)
					{
						this->frameStart    = 0u;
						this->bufferDataLen = 0u;

						break;
					}

					this->frameStart = nextStart;

					if (this->frameStart < this->bufferDataLen)
					{
						continue;
					}

					// All data consumed; new bytes are appended behind it.
					break;
				}
			}

			// Incomplete frame.
			if (this->bufferDataLen < this->bufferSize)
			{
				// Wait for more bytes.
				break;
			}

			if (this->frameStart == 0u)
			{
				// One frame does not fit into the buffer. Whoever reaches the port
				// can send such a header, once per connection: the remote's fault,
				// a warning like the other refusals of TCP peers.
				SV_WARN_TAG(
				  ice,
				  "frame does not fit into the receive buffer, closing the connection [bufferSize:%zu]",
				  this->bufferSize);

				this->destroyedFlag = nullptr;

				// Deletes this connection (reported to the server).
				ErrorReceiving();

				return;
			}

			// Buffer full with a partial frame behind consumed ones: move it to
			// the front so that the rest of it can come in.
			const size_t pendingLen = this->bufferDataLen - this->frameStart;

			std::memmove(this->buffer, this->buffer + this->frameStart, pendingLen);

			this->bufferDataLen = pendingLen;
			this->frameStart    = 0u;

			break;
		}

		this->destroyedFlag = nullptr;
	}
} // namespace RTC
