#ifndef SV_TEST_CHANNEL_TEST_HOST_HPP
#define SV_TEST_CHANNEL_TEST_HOST_HPP

// A small controlling host for the channel checks: it builds the messages a
// host sends, drives a real Channel::ChannelSocket over a socket pair (fd
// mode) or through the host functions (callback mode), and decodes what the
// worker sends back. A fake worker answers requests and notifications.

#include "Channel/ChannelNotification.hpp"
#include "Channel/ChannelRequest.hpp"
#include "Channel/ChannelSocket.hpp"
#include "FBS/message_generated.h"
#include <flatbuffers/flatbuffers.h>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace channelTest
{
	using Bytes  = std::vector<uint8_t>;
	using Method = FBS::Request::Method;
	using Event  = FBS::Notification::Event;

	// Body of a message under construction: the union member number and the
	// offset of its table, built in the given builder.
	using BodyFn = std::function<flatbuffers::Offset<void>(flatbuffers::FlatBufferBuilder&)>;

	// Size-prefixed frames, as the fd mode carries them. The tables are built
	// field by field, so that fields the schema requires can be left out.
	Bytes RequestFrame(
	  uint32_t id,
	  Method method,
	  const char* handlerId,
	  uint8_t bodyType = 0,
	  const BodyFn& body = {});
	Bytes NotificationFrame(
	  Event event, const char* handlerId, uint8_t bodyType = 0, const BodyFn& body = {});
	// A Message whose union holds the given type and an empty table.
	Bytes MessageFrame(uint8_t dataType);
	// The frame's bare message (without the 4-byte prefix).
	Bytes Bare(const Bytes& frame);
	// 4-byte little-endian length prefix.
	Bytes Prefix(uint32_t len);
	Bytes Concat(std::initializer_list<Bytes> parts);

	// One message the worker sent, copied to aligned memory and verified.
	class ReceivedMessage
	{
	public:
		ReceivedMessage(const uint8_t* frame, size_t len);

	public:
		bool IsValid() const
		{
			return this->valid;
		}
		const FBS::Message::Message* Get() const;
		const FBS::Response::Response* Response() const;
		const FBS::Notification::Notification* Notification() const;
		const FBS::Log::Log* Log() const;
		size_t Size() const
		{
			return this->len;
		}

	private:
		std::vector<uint64_t> storage;
		size_t len;
		bool valid{ false };
	};

	// What the worker received through its listener.
	struct SeenRequest
	{
		uint32_t id;
		Method method;
		std::string methodName;
		std::string handlerId;
	};

	struct SeenNotification
	{
		Event event;
		std::string eventName;
		std::string handlerId;
		FBS::Notification::Body bodyType;
		// Of a producer trace body, 0 otherwise.
		uint64_t traceTimestamp;
	};

	// The fake worker. Requests for its own methods are served as the worker
	// does (dump with a body, settings update); the others by handler id:
	// "accept", "silent" (no reply), "typeError", "notFound", "error",
	// "halfBuilt" (throws while a result table is open), "tooBig" (a result
	// that cannot fit in the channel); any other id gets "unknown method".
	// Notifications: "worker.close" closes the channel; the handler id "throw"
	// makes the handler throw.
	class TestWorker : public Channel::ChannelSocket::Listener
	{
	public:
		explicit TestWorker(Channel::ChannelSocket* channel);

	public:
		void HandleRequest(Channel::ChannelRequest* request) override;
		void HandleNotification(Channel::ChannelNotification* notification) override;
		void OnChannelClosed(Channel::ChannelSocket* channel) override;

	public:
		Channel::ChannelSocket* channel;
		std::vector<SeenRequest> requests;
		std::vector<SeenNotification> notifications;
		size_t channelClosedCount{ 0u };
	};

	// Common face of the two hosts.
	class Host
	{
	public:
		virtual ~Host() = default;

	public:
		// Takes a size-prefixed frame (the callback host strips the prefix).
		virtual void SendFrame(const Bytes& frame) = 0;
		// Runs the loop, moving bytes both ways, until `done` holds; false on
		// timeout.
		virtual bool RunUntil(const std::function<bool()>& done, uint64_t timeoutMs = 10000) = 0;
		Channel::ChannelSocket* GetChannel() const
		{
			return this->channel.get();
		}

	public:
		std::vector<ReceivedMessage> received;

	protected:
		std::unique_ptr<Channel::ChannelSocket> channel;
	};

	// fd mode over two socket pairs.
	class PipeHost : public Host
	{
	public:
		PipeHost();
		~PipeHost() override;

	public:
		void SendFrame(const Bytes& frame) override
		{
			SendBytes(frame);
		}
		bool RunUntil(const std::function<bool()>& done, uint64_t timeoutMs = 10000) override;
		// Raw bytes, in order, as far as the pipe takes them on each turn.
		void SendBytes(const Bytes& bytes);
		// Ends the stream toward the worker (it sees the end of its input).
		void CloseWriteEnd();
		size_t PendingBytes() const
		{
			return this->pending.size() - this->pendingOffset;
		}
		bool WriteFailed() const
		{
			return this->writeFailed;
		}

	private:
		void Pump();

	private:
		int hostWriteFd{ -1 };
		int hostReadFd{ -1 };
		Bytes pending;
		size_t pendingOffset{ 0u };
		Bytes incoming;
		bool writeFailed{ false };
	};

	// Callback mode: the host queues bare messages for the worker's read
	// function and collects what its write function gets.
	class CallbackHost : public Host
	{
	public:
		CallbackHost();
		~CallbackHost() override;

	public:
		void SendFrame(const Bytes& frame) override;
		bool RunUntil(const std::function<bool()>& done, uint64_t timeoutMs = 10000) override;
		// Queues a bare message placed `misalign` bytes past an aligned
		// address; Signal() wakes the worker.
		void Queue(const Bytes& message, size_t misalign = 0u);
		// Queues a message whose pointer the read function leaves null.
		void QueueNull();
		void Signal();

	public:
		size_t readCalls{ 0u };
		size_t freeCalls{ 0u };
		// Whether every freed message was handed back with the values given.
		bool freeArgumentsMatched{ true };

	private:
		struct Entry
		{
			std::vector<uint64_t> storage;
			uint8_t* data{ nullptr };
			uint32_t len{ 0u };
		};

		static ChannelReadFreeFn OnRead(
		  uint8_t** message, uint32_t* messageLen, size_t* messageCtx, const void* handle, void* ctx);
		static void OnFree(uint8_t* message, uint32_t messageLen, size_t messageCtx);
		static void OnWrite(const uint8_t* message, uint32_t messageLen, void* ctx);

	private:
		std::deque<std::unique_ptr<Entry>> queue;
		std::vector<std::unique_ptr<Entry>> inFlight;
		const void* asyncHandle{ nullptr };
		static CallbackHost* current;
	};
} // namespace channelTest

#endif
