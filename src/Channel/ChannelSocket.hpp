#ifndef SV_CHANNEL_SOCKET_HPP
#define SV_CHANNEL_SOCKET_HPP

#include "FBS/message_generated.h"
#include "handles/UnixStreamSocketHandle.hpp"
#include <flatbuffers/flatbuffers.h>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <uv.h>

// Host functions of the callback mode (the worker runs as a library inside
// its host). The read function hands out one bare message (no size prefix)
// per call and returns the function that releases it, or null when nothing
// is waiting. The write function receives one size-prefixed buffer whose
// bytes are valid only during the call.
using ChannelReadFreeFn = void (*)(uint8_t* message, uint32_t messageLen, size_t messageCtx);
using ChannelReadFn     = ChannelReadFreeFn (*)(
  uint8_t** message, uint32_t* messageLen, size_t* messageCtx, const void* handle, void* ctx);
using ChannelWriteFn = void (*)(const uint8_t* message, uint32_t messageLen, void* ctx);

namespace Channel
{
	class ChannelRequest;
	class ChannelNotification;

	// Reading end of the control pipe: splits the received bytes into
	// size-prefixed frames.
	class ConsumerSocket : public ::UnixStreamSocketHandle
	{
	public:
		class Listener
		{
		public:
			virtual ~Listener() = default;

		public:
			// The message is the frame's payload: it starts right after its
			// 4-byte prefix, which stays in memory in front of it.
			virtual void OnConsumerSocketMessage(
			  const ConsumerSocket* consumerSocket, char* message, size_t messageLen) = 0;
			virtual void OnConsumerSocketClosed(const ConsumerSocket* consumerSocket) = 0;
		};

	public:
		ConsumerSocket(int fd, size_t bufferSize, Listener* listener);

		/* Pure virtual methods inherited from ::UnixStreamSocketHandle. */
	public:
		void UserOnUnixStreamRead() override;
		void UserOnUnixStreamSocketClosed() override;

	private:
		// Passed by argument.
		Listener* listener{ nullptr };
	};

	// Writing end of the control pipe.
	class ProducerSocket : public ::UnixStreamSocketHandle
	{
	public:
		ProducerSocket(int fd, size_t bufferSize);

		/* Pure virtual methods inherited from ::UnixStreamSocketHandle. */
	public:
		void UserOnUnixStreamRead() override
		{
		}
		void UserOnUnixStreamSocketClosed() override
		{
		}
	};

	class ChannelSocket : public ConsumerSocket::Listener
	{
	public:
		class RequestHandler
		{
		public:
			virtual ~RequestHandler() = default;

		public:
			virtual void HandleRequest(Channel::ChannelRequest* request) = 0;
		};

		class NotificationHandler
		{
		public:
			virtual ~NotificationHandler() = default;

		public:
			virtual void HandleNotification(Channel::ChannelNotification* notification) = 0;
		};

		class Listener : public RequestHandler, public NotificationHandler
		{
		public:
			virtual ~Listener() = default;

		public:
			// The consumer side of the channel closed (fd mode).
			virtual void OnChannelClosed(Channel::ChannelSocket* channel) = 0;
		};

	public:
		// Receive buffer of the consumer pipe.
		static constexpr size_t BufferSize{ 8388608u };
		// Largest outgoing buffer (size prefix included) and largest incoming
		// frame payload.
		static constexpr size_t MessageMaxLen{ BufferSize - 4u };

	public:
		// Unconnected: sends nothing, receives nothing, touches no loop.
		ChannelSocket();
		ChannelSocket(int consumerChannelFd, int producerChannelFd);
		ChannelSocket(
		  ChannelReadFn channelReadFn,
		  void* channelReadCtx,
		  ChannelWriteFn channelWriteFn,
		  void* channelWriteCtx);
		~ChannelSocket() override;

		ChannelSocket(const ChannelSocket&)            = delete;
		ChannelSocket& operator=(const ChannelSocket&) = delete;

	public:
		void SetListener(Listener* listener);
		void Close();
		bool IsClosed() const
		{
			return this->closed;
		}
		void Send(const uint8_t* message, uint32_t messageLen);
		void SendImpl(const uint8_t* message, uint32_t messageLen);
		void SendLog(const char* message, uint32_t messageLen);
		bool CallbackRead();

		/* Pure virtual methods inherited from ConsumerSocket::Listener. */
	public:
		void OnConsumerSocketMessage(
		  const ConsumerSocket* consumerSocket, char* message, size_t messageLen) override;
		void OnConsumerSocketClosed(const ConsumerSocket* consumerSocket) override;

	private:
		const FBS::Message::Message* VerifyMessage(
		  const uint8_t* data, size_t dataLen, bool sizePrefixed, const char* caller);
		const uint8_t* Aligned(const uint8_t* data, size_t dataLen);
		void DispatchMessage(const FBS::Message::Message* message, const char* caller);

	private:
		// Passed by argument.
		Listener* listener{ nullptr };
		// Others.
		bool closed{ false };
		ConsumerSocket* consumerSocket{ nullptr };
		ProducerSocket* producerSocket{ nullptr };
		ChannelReadFn channelReadFn{ nullptr };
		void* channelReadCtx{ nullptr };
		ChannelWriteFn channelWriteFn{ nullptr };
		void* channelWriteCtx{ nullptr };
		uv_async_t* uvReadHandle{ nullptr };
		flatbuffers::FlatBufferBuilder bufferBuilder{ 1024 };
		// Incoming messages are read in place when they start at an 8-byte
		// aligned address; the others are copied here first, so that no field
		// is ever read from a misaligned address. Grown on demand.
		std::unique_ptr<uint64_t[]> alignedBuffer;
		size_t alignedBufferLen{ 0u };
	};
} // namespace Channel

#endif
