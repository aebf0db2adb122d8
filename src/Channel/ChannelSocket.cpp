#define SV_CLASS "Channel::ChannelSocket"

#include "Channel/ChannelSocket.hpp"
#include "Channel/ChannelNotification.hpp"
#include "Channel/ChannelRequest.hpp"
#include "DepLibUV.hpp"
#include "Logger.hpp"
#include "SolvarienError.hpp"
#include <cstdlib>
#include <cstring>
#include <memory>

// Error line of the message dispatch, which runs for two entry points
// (OnConsumerSocketMessage and CallbackRead) and names the one it runs for.
#define SV_CHANNEL_ERROR_IN_(caller, desc, ...)                                                       \
	do                                                                                               \
	{                                                                                                \
		if (Settings::configuration.logLevel >= LogLevel::LOG_ERROR)                                   \
		{                                                                                              \
			std::fprintf(stderr, SV_LOG_PREFIX_ desc "\n", SV_CLASS, caller, ##__VA_ARGS__);            \
			std::fflush(stderr);                                                                         \
		}                                                                                              \
	} while (false)

namespace Channel
{
	/* Static. */

	static void onAsync(uv_async_t* handle)
	{
		auto* channel = static_cast<ChannelSocket*>(handle->data);

		// One wake-up may stand for several queued host messages.
		while (channel && channel->CallbackRead())
		{
		}
	}

	static inline uint32_t readUint32LE(const uint8_t* data)
	{
		return static_cast<uint32_t>(data[0]) | (static_cast<uint32_t>(data[1]) << 8) |
		       (static_cast<uint32_t>(data[2]) << 16) | (static_cast<uint32_t>(data[3]) << 24);
	}

	/* ConsumerSocket. */

	ConsumerSocket::ConsumerSocket(int fd, size_t bufferSize, Listener* listener)
	  : ::UnixStreamSocketHandle(fd, bufferSize, ::UnixStreamSocketHandle::Role::CONSUMER),
	    listener(listener)
	{
	}

	void ConsumerSocket::UserOnUnixStreamRead()
	{
		if (this->closed || this->bufferDataLen < 4u)
		{
			return;
		}

		size_t offset{ 0u };

		while (this->bufferDataLen - offset >= 4u)
		{
			const size_t remaining = this->bufferDataLen - offset;
			const uint32_t msgLen  = readUint32LE(this->buffer + offset);

			// Incomplete frame (64-bit sum: a huge length cannot wrap).
			if (static_cast<uint64_t>(msgLen) + 4u > remaining)
			{
				if (offset != 0u)
				{
					std::memmove(this->buffer, this->buffer + offset, remaining);
					this->bufferDataLen = remaining;
				}

				return;
			}

			this->listener->OnConsumerSocketMessage(
			  this, reinterpret_cast<char*>(this->buffer + offset + 4u), msgLen);

			offset += static_cast<size_t>(msgLen) + 4u;

			// The dispatch closed the channel: drop whatever is left.
			if (this->closed)
			{
				return;
			}
		}

		const size_t remaining = this->bufferDataLen - offset;

		if (remaining != 0u)
		{
			std::memmove(this->buffer, this->buffer + offset, remaining);
		}

		this->bufferDataLen = remaining;
	}

	void ConsumerSocket::UserOnUnixStreamSocketClosed()
	{
		this->listener->OnConsumerSocketClosed(this);
	}

	/* ProducerSocket. */

	ProducerSocket::ProducerSocket(int fd, size_t bufferSize)
	  : ::UnixStreamSocketHandle(fd, bufferSize, ::UnixStreamSocketHandle::Role::PRODUCER)
	{
	}

	/* ChannelSocket. */

	ChannelSocket::ChannelSocket() = default;

	ChannelSocket::ChannelSocket(int consumerChannelFd, int producerChannelFd)
	{
		this->consumerSocket = new ConsumerSocket(consumerChannelFd, BufferSize, this);

		try
		{
			this->producerSocket = new ProducerSocket(producerChannelFd, BufferSize);
		}
		catch (...)
		{
			// Leave no open pipe pointing at this unfinished channel.
			delete this->consumerSocket;
			this->consumerSocket = nullptr;

			throw;
		}
	}

	ChannelSocket::ChannelSocket(
	  ChannelReadFn channelReadFn,
	  void* channelReadCtx,
	  ChannelWriteFn channelWriteFn,
	  void* channelWriteCtx)
	  : channelReadFn(channelReadFn),
	    channelReadCtx(channelReadCtx),
	    channelWriteFn(channelWriteFn),
	    channelWriteCtx(channelWriteCtx)
	{
		this->uvReadHandle       = DepLibUV::AllocHandle<uv_async_t>();
		this->uvReadHandle->data = static_cast<void*>(this);

		int err = uv_async_init(DepLibUV::GetLoop(), this->uvReadHandle, onAsync);

		if (err != 0)
		{
			std::free(this->uvReadHandle);
			this->uvReadHandle = nullptr;

			SV_THROW_ERROR("uv_async_init() failed: %s", uv_strerror(err));
		}

		// Drain whatever the host queued before the loop started.
		err = uv_async_send(this->uvReadHandle);

		if (err != 0)
		{
			this->uvReadHandle->data = nullptr;
			uv_close(reinterpret_cast<uv_handle_t*>(this->uvReadHandle), DepLibUV::OnHandleClosed);
			this->uvReadHandle = nullptr;

			SV_THROW_ERROR("uv_async_send() failed: %s", uv_strerror(err));
		}
	}

	ChannelSocket::~ChannelSocket()
	{
		if (!this->closed)
		{
			Close();
		}

		delete this->consumerSocket;
		delete this->producerSocket;
	}

	void ChannelSocket::SetListener(Listener* listener)
	{
		this->listener = listener;
	}

	void ChannelSocket::Close()
	{
		if (this->closed)
		{
			return;
		}

		this->closed = true;

		if (this->uvReadHandle)
		{
			this->uvReadHandle->data = nullptr;
			uv_close(reinterpret_cast<uv_handle_t*>(this->uvReadHandle), DepLibUV::OnHandleClosed);
			this->uvReadHandle = nullptr;
		}

		if (this->consumerSocket)
		{
			this->consumerSocket->Close();
		}

		// Queued writes are flushed by the pipe's shutdown before it closes.
		if (this->producerSocket)
		{
			this->producerSocket->Close();
		}
	}

	void ChannelSocket::Send(const uint8_t* message, uint32_t messageLen)
	{
		if (this->closed)
		{
			return;
		}

		if (messageLen > MessageMaxLen)
		{
			SV_ERROR("message too big");

			return;
		}

		SendImpl(message, messageLen);
	}

	void ChannelSocket::SendImpl(const uint8_t* message, uint32_t messageLen)
	{
		if (this->channelWriteFn)
		{
			this->channelWriteFn(message, messageLen, this->channelWriteCtx);
		}
		else if (this->producerSocket)
		{
			this->producerSocket->Write(message, messageLen);
		}
	}

	void ChannelSocket::SendLog(const char* message, uint32_t messageLen)
	{
		if (this->closed)
		{
			return;
		}

		if (messageLen > MessageMaxLen)
		{
			SV_ERROR("message too big");

			return;
		}

		flatbuffers::Offset<flatbuffers::String> data;

		// The text ends at its NUL, but never beyond the given length.
		if (message)
		{
			data = this->bufferBuilder.CreateString(message, ::strnlen(message, messageLen));
		}

		auto log = FBS::Log::CreateLog(this->bufferBuilder, data);
		auto msg =
		  FBS::Message::CreateMessage(this->bufferBuilder, FBS::Message::Body::Log, log.Union());

		this->bufferBuilder.FinishSizePrefixed(msg);

		Send(this->bufferBuilder.GetBufferPointer(), this->bufferBuilder.GetSize());

		this->bufferBuilder.Clear();
	}

	bool ChannelSocket::CallbackRead()
	{
		if (this->closed || !this->channelReadFn)
		{
			return false;
		}

		uint8_t* message{ nullptr };
		uint32_t messageLen{ 0u };
		size_t messageCtx{ 0u };

		auto freeFn = this->channelReadFn(
		  &message, &messageLen, &messageCtx, this->uvReadHandle, this->channelReadCtx);

		if (!freeFn)
		{
			return false;
		}

		// The host gets its message back even when the dispatch leaves by an
		// exception that ends the worker.
		struct FreeGuard
		{
			~FreeGuard()
			{
				freeFn(message, messageLen, messageCtx);
			}

			ChannelReadFreeFn freeFn;
			uint8_t* message;
			uint32_t messageLen;
			size_t messageCtx;
		} freeGuard{ freeFn, message, messageLen, messageCtx };

		const auto* msg = VerifyMessage(message, messageLen, /*sizePrefixed*/ false, "CallbackRead");

		if (msg)
		{
			DispatchMessage(msg, "CallbackRead");
		}

		return true;
	}

	void ChannelSocket::OnConsumerSocketMessage(
	  const ConsumerSocket* /*consumerSocket*/, char* message, size_t messageLen)
	{
		// The consumer socket hands the payload that follows the frame's
		// prefix; the frame is verified as a whole, prefix included.
		const auto* frame = reinterpret_cast<const uint8_t*>(message) - 4u;
		const auto* msg =
		  VerifyMessage(frame, messageLen + 4u, /*sizePrefixed*/ true, "OnConsumerSocketMessage");

		if (msg)
		{
			DispatchMessage(msg, "OnConsumerSocketMessage");
		}
	}

	void ChannelSocket::OnConsumerSocketClosed(const ConsumerSocket* /*consumerSocket*/)
	{
		if (this->listener)
		{
			this->listener->OnChannelClosed(this);
		}
	}

	const FBS::Message::Message* ChannelSocket::VerifyMessage(
	  const uint8_t* data, size_t dataLen, bool sizePrefixed, const char* caller)
	{
		// Nothing is read from a message before it passes the verifier, which
		// keeps every offset inside the buffer, requires the handler ids and
		// refuses misaligned fields. A FlatBuffers builder aligns every field
		// relative to the start of what it finished, so once that start sits at
		// an 8-byte aligned address every read is aligned.
		flatbuffers::Verifier::Options options;

		options.check_alignment = true;

		// The verifier refuses (by assertion) buffers of 2 GiB and more.
		if (!data || dataLen == 0u || dataLen >= FLATBUFFERS_MAX_BUFFER_SIZE)
		{
			SV_CHANNEL_ERROR_IN_(caller, "discarding wrong Channel data");

			return nullptr;
		}

		if (sizePrefixed)
		{
			// Finished size-prefixed by the builder: aligned from the prefix on.
			const uint8_t* frame = Aligned(data, dataLen);
			flatbuffers::Verifier verifier(frame, dataLen, options);

			if (FBS::Message::VerifySizePrefixedMessageBuffer(verifier))
			{
				return FBS::Message::GetSizePrefixedMessage(frame);
			}

			// Or finished bare, with the length written in front of it apart:
			// aligned from the message on.
			data += 4u;
			dataLen -= 4u;

			if (dataLen == 0u)
			{
				SV_CHANNEL_ERROR_IN_(caller, "discarding wrong Channel data");

				return nullptr;
			}
		}

		const uint8_t* message = Aligned(data, dataLen);
		flatbuffers::Verifier verifier(message, dataLen, options);

		if (!FBS::Message::VerifyMessageBuffer(verifier))
		{
			SV_CHANNEL_ERROR_IN_(caller, "discarding wrong Channel data");

			return nullptr;
		}

		return FBS::Message::GetMessage(message);
	}

	const uint8_t* ChannelSocket::Aligned(const uint8_t* data, size_t dataLen)
	{
		// Frames sit back to back in the receive buffer and hosts hand their
		// messages anywhere: one that does not start at an 8-byte aligned
		// address is read from a copy.
		if (reinterpret_cast<uintptr_t>(data) % alignof(uint64_t) == 0u)
		{
			return data;
		}

		const size_t words = (dataLen + sizeof(uint64_t) - 1u) / sizeof(uint64_t);

		if (words > this->alignedBufferLen)
		{
			this->alignedBuffer.reset(new uint64_t[words]);
			this->alignedBufferLen = words;
		}

		std::memcpy(this->alignedBuffer.get(), data, dataLen);

		return reinterpret_cast<const uint8_t*>(this->alignedBuffer.get());
	}

	void ChannelSocket::DispatchMessage(const FBS::Message::Message* message, const char* caller)
	{
		if (!this->listener)
		{
			SV_CHANNEL_ERROR_IN_(caller, "no listener, discarding Channel message");

			return;
		}

		switch (message->data_type())
		{
			case FBS::Message::Body::Request:
			{
				const auto* table = message->data_as_Request();

				if (!table)
				{
					break;
				}

				// A handler starts from an empty reply builder, whatever an earlier
				// handler left in it.
				ChannelRequest::bufferBuilder.Clear();

				std::unique_ptr<ChannelRequest> request;

				try
				{
					// An unknown method is answered by the constructor itself, which
					// then throws: there is no request to answer again.
					request = std::make_unique<ChannelRequest>(this, table);

					this->listener->HandleRequest(request.get());
				}
				catch (const SolvarienTypeError& error)
				{
					if (request)
					{
						request->TypeError(error.what());
					}
				}
				catch (const SolvarienNotFoundError& error)
				{
					if (request)
					{
						request->NotFoundError(error.what());
					}
				}
				catch (const SolvarienError& error)
				{
					if (request)
					{
						request->Error(error.what());
					}
				}

				return;
			}

			case FBS::Message::Body::Notification:
			{
				const auto* table = message->data_as_Notification();

				if (!table)
				{
					break;
				}

				try
				{
					ChannelNotification notification(table);

					this->listener->HandleNotification(&notification);
				}
				catch (const SolvarienError& error)
				{
					SV_CHANNEL_ERROR_IN_(caller, "notification failed: %s", error.what());
				}

				return;
			}

			default:
			{
				break;
			}
		}

		SV_CHANNEL_ERROR_IN_(caller, "discarding wrong Channel data");
	}
} // namespace Channel
