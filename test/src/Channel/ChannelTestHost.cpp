// Plays the controlling side of a Channel::ChannelSocket, so that checks can feed it hand-built
// messages and read back its replies. The builders make size-prefixed FlatBuffers frames; a host
// queues them, and its RunUntil() turns the loop until a condition holds. PipeHost moves raw bytes
// through socket pairs and cuts the returned stream into frames, while CallbackHost lends queued
// messages to the channel and tracks their release. TestWorker, set as the channel's listener,
// records what arrives before acting on it, so even a message whose handling throws is seen.
#define SV_CLASS "channelTest::TestWorker"

#include "Channel/ChannelTestHost.hpp"
#include "DepLibUV.hpp"
#include "Logger.hpp"
#include "Settings.hpp"
#include "SolvarienError.hpp"
#include "FBS/producer_generated.h"
#include "handles/LoopHelpers.hpp"
#include <catch2/catch_test_macros.hpp>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace channelTest
{
	/* Message builders. */

	static Bytes finish(flatbuffers::FlatBufferBuilder& fbb, flatbuffers::uoffset_t table, uint8_t dataType)
	{
		auto start = fbb.StartTable();

		fbb.AddOffset(FBS::Message::Message::VT_DATA, flatbuffers::Offset<void>(table));
		fbb.AddElement<uint8_t>(FBS::Message::Message::VT_DATA_TYPE, dataType, 0);

		flatbuffers::Offset<FBS::Message::Message> message(fbb.EndTable(start));

		fbb.FinishSizePrefixed(message);

		return { fbb.GetBufferPointer(), fbb.GetBufferPointer() + fbb.GetSize() };
	}

	Bytes RequestFrame(uint32_t id, Method method, const char* handlerId, uint8_t bodyType, const BodyFn& body)
	{
		flatbuffers::FlatBufferBuilder fbb;
		flatbuffers::Offset<void> bodyOffset;
		flatbuffers::Offset<flatbuffers::String> handlerIdOffset;

		// The body and the string have to be complete before StartTable(): FlatBuffers does not
		// allow another table or string to be built while a table is open.
		if (body)
		{
			bodyOffset = body(fbb);
		}

		if (handlerId)
		{
			handlerIdOffset = fbb.CreateString(handlerId);
		}

		auto start = fbb.StartTable();

		// AddOffset skips a null offset, so a request without a body or handler id simply lacks
		// that field.
		fbb.AddOffset(FBS::Request::Request::VT_BODY, bodyOffset);
		fbb.AddOffset(FBS::Request::Request::VT_HANDLER_ID, handlerIdOffset);
		fbb.AddElement<uint32_t>(FBS::Request::Request::VT_ID, id, 0);
		fbb.AddElement<uint8_t>(FBS::Request::Request::VT_BODY_TYPE, bodyType, 0);
		fbb.AddElement<uint8_t>(FBS::Request::Request::VT_METHOD, static_cast<uint8_t>(method), 0);

		return finish(fbb, fbb.EndTable(start), static_cast<uint8_t>(FBS::Message::Body::Request));
	}

	Bytes NotificationFrame(Event event, const char* handlerId, uint8_t bodyType, const BodyFn& body)
	{
		flatbuffers::FlatBufferBuilder fbb;
		flatbuffers::Offset<void> bodyOffset;
		flatbuffers::Offset<flatbuffers::String> handlerIdOffset;

		if (body)
		{
			bodyOffset = body(fbb);
		}

		if (handlerId)
		{
			handlerIdOffset = fbb.CreateString(handlerId);
		}

		auto start = fbb.StartTable();

		fbb.AddOffset(FBS::Notification::Notification::VT_BODY, bodyOffset);
		fbb.AddOffset(FBS::Notification::Notification::VT_HANDLER_ID, handlerIdOffset);
		fbb.AddElement<uint8_t>(FBS::Notification::Notification::VT_BODY_TYPE, bodyType, 0);
		fbb.AddElement<uint8_t>(FBS::Notification::Notification::VT_EVENT, static_cast<uint8_t>(event), 0);

		return finish(fbb, fbb.EndTable(start), static_cast<uint8_t>(FBS::Message::Body::Notification));
	}

	Bytes MessageFrame(uint8_t dataType)
	{
		flatbuffers::FlatBufferBuilder fbb;
		auto start = fbb.StartTable();

		return finish(fbb, fbb.EndTable(start), dataType);
	}

	Bytes Bare(const Bytes& frame)
	{
		// The frame must hold at least the 4 prefix bytes, or the range would start past its end.
		return { frame.begin() + 4, frame.end() };
	}

	Bytes Prefix(uint32_t len)
	{
		// Lowest byte first, whatever the machine's byte order: 300 is 0x012C and gives 2C 01 00
		// 00.
		return { static_cast<uint8_t>(len),
			       static_cast<uint8_t>(len >> 8),
			       static_cast<uint8_t>(len >> 16),
			       static_cast<uint8_t>(len >> 24) };
	}

	Bytes Concat(std::initializer_list<Bytes> parts)
	{
		Bytes all;

		for (const auto& part : parts)
		{
			all.insert(all.end(), part.begin(), part.end());
		}

		return all;
	}

	/* ReceivedMessage. */

	ReceivedMessage::ReceivedMessage(const uint8_t* frame, size_t len)
	  : storage((len + sizeof(uint64_t) - 1u) / sizeof(uint64_t)), len(len)
	{
		// The words of storage give 8-byte alignment, which a frame cut from a byte stream may not
		// have. The size is rounded up: 13 bytes take (13 + 7) / 8 = 2 words.
		std::memcpy(this->storage.data(), frame, len);

		flatbuffers::Verifier verifier(reinterpret_cast<const uint8_t*>(this->storage.data()), len);

		this->valid = FBS::Message::VerifySizePrefixedMessageBuffer(verifier);
	}

	const FBS::Message::Message* ReceivedMessage::Get() const
	{
		return this->valid ? FBS::Message::GetSizePrefixedMessage(this->storage.data()) : nullptr;
	}

	const FBS::Response::Response* ReceivedMessage::Response() const
	{
		// Null means either that verification failed or that the union holds another type.
		return this->valid ? Get()->data_as_Response() : nullptr;
	}

	const FBS::Notification::Notification* ReceivedMessage::Notification() const
	{
		return this->valid ? Get()->data_as_Notification() : nullptr;
	}

	const FBS::Log::Log* ReceivedMessage::Log() const
	{
		return this->valid ? Get()->data_as_Log() : nullptr;
	}

	/* TestWorker. */

	TestWorker::TestWorker(Channel::ChannelSocket* channel) : channel(channel)
	{
		channel->SetListener(this);
	}

	void TestWorker::HandleRequest(Channel::ChannelRequest* request)
	{
		this->requests.push_back(
		  { request->id, request->method, request->methodCStr, request->handlerId });

		auto& builder = Channel::ChannelRequest::bufferBuilder;

		// These methods are matched first, so their handler id is ignored: WORKER_DUMP sent to
		// "typeError" still gets a dump.
		switch (request->method)
		{
			case Method::WORKER_DUMP:
			{
				auto dump = FBS::Worker::CreateDumpResponse(builder);

				request->Accept(FBS::Response::Body::Worker_DumpResponse, dump);

				return;
			}

			case Method::WORKER_UPDATE_SETTINGS:
			{
				Settings::HandleRequest(request);

				return;
			}

			case Method::DATACONSUMER_GET_BUFFERED_AMOUNT:
			{
				auto result = FBS::DataConsumer::CreateGetBufferedAmountResponse(builder);

				request->Accept(FBS::Response::Body::DataConsumer_GetBufferedAmountResponse, result);

				return;
			}

			default:;
		}

		const std::string& id = request->handlerId;

		if (id == "accept")
		{
			request->Accept();
		}
		else if (id == "silent")
		{
		}
		else if (id == "typeError")
		{
			SV_THROW_TYPE_ERROR("wrong type [%s]", "x");
		}
		else if (id == "notFound")
		{
			SV_THROW_NOT_FOUND_ERROR("nothing with id %d", 42);
		}
		else if (id == "error")
		{
			SV_THROW_ERROR("it failed");
		}
		else if (id == "halfBuilt")
		{
			// A result table begun and never ended, as a handler that throws
			// half-way through FillBuffer leaves it.
			builder.CreateString("stray text");
			// The builder is static, so this open table outlives the throw and stays there until
			// something resets the builder.
			builder.StartTable();
			builder.AddElement<uint32_t>(4, 0xDEADBEEF, 0);

			SV_THROW_TYPE_ERROR("failed while building");
		}
		else if (id == "tooBig")
		{
			// A result with a payload as large as the whole channel limit.
			auto payload = builder.CreateVector(Bytes(Channel::ChannelSocket::MessageMaxLen, 0x5A));
			auto start   = builder.StartTable();

			builder.AddOffset(4, payload);

			flatbuffers::Offset<FBS::Worker::DumpResponse> result(builder.EndTable(start));

			request->Accept(FBS::Response::Body::Worker_DumpResponse, result);
		}
		else
		{
			SV_THROW_ERROR("unknown method '%s'", request->methodCStr);
		}
	}

	void TestWorker::HandleNotification(Channel::ChannelNotification* notification)
	{
		// Null for a body of another type, which is then recorded with timestamp 0.
		const auto* trace = notification->data->body_as_Producer_TraceNotification();

		this->notifications.push_back({ notification->event,
		                                notification->eventCStr,
		                                notification->handlerId,
		                                notification->data->body_type(),
		                                trace ? trace->timestamp() : 0u });

		// Closing takes precedence: the return skips the handler id check, so a close sent to
		// "throw" does not throw.
		if (notification->event == Event::WORKER_CLOSE)
		{
			this->channel->Close();

			return;
		}

		if (notification->handlerId == "throw")
		{
			SV_THROW_TYPE_ERROR("cannot handle it");
		}
	}

	void TestWorker::OnChannelClosed(Channel::ChannelSocket* /*channel*/)
	{
		++this->channelClosedCount;
	}

	/* PipeHost. */

	PipeHost::PipeHost()
	{
		int toWorker[2];
		int fromWorker[2];

		REQUIRE(::socketpair(AF_UNIX, SOCK_STREAM, 0, toWorker) == 0);
		REQUIRE(::socketpair(AF_UNIX, SOCK_STREAM, 0, fromWorker) == 0);

		// Index 0 stays with the host and index 1 goes to the channel. The host's ends must not
		// block, because Pump() reads until nothing is left and would otherwise hang there.
		this->hostWriteFd = toWorker[0];
		this->hostReadFd  = fromWorker[0];

		::fcntl(this->hostWriteFd, F_SETFL, ::fcntl(this->hostWriteFd, F_GETFL) | O_NONBLOCK);
		::fcntl(this->hostReadFd, F_SETFL, ::fcntl(this->hostReadFd, F_GETFL) | O_NONBLOCK);

		// The worker's ends belong to its pipes from now on.
		this->channel = std::make_unique<Channel::ChannelSocket>(toWorker[1], fromWorker[1]);
	}

	PipeHost::~PipeHost()
	{
		// The order matters: dropping the channel starts the closing of its pipes, the drain lets
		// the loop finish that, and the host's descriptors go last.
		this->channel.reset();

		// Let the worker's pipes shut down and close.
		loopHelpers::Drain();

		if (this->hostWriteFd >= 0)
		{
			::close(this->hostWriteFd);
		}

		::close(this->hostReadFd);
	}

	void PipeHost::SendBytes(const Bytes& bytes)
	{
		this->pending.insert(this->pending.end(), bytes.begin(), bytes.end());
	}

	void PipeHost::CloseWriteEnd()
	{
		::close(this->hostWriteFd);
		// Stops Pump() from sending, so bytes still pending stay unsent. Run until PendingBytes()
		// is 0 first if they have to arrive.
		this->hostWriteFd = -1;
	}

	bool PipeHost::RunUntil(const std::function<bool()>& done, uint64_t timeoutMs)
	{
		return loopHelpers::RunUntil(
		  [this, &done]()
		  {
			  // Pumped before the test, so `done` judges what has just arrived.
			  Pump();

			  return done();
		  },
		  timeoutMs);
	}

	void PipeHost::Pump()
	{
		while (this->hostWriteFd >= 0 && !this->writeFailed && PendingBytes() > 0u)
		{
			// MSG_NOSIGNAL turns a write to a closed peer into an EPIPE error instead of a SIGPIPE
			// that would end the process.
			const ssize_t n = ::send(
			  this->hostWriteFd,
			  this->pending.data() + this->pendingOffset,
			  PendingBytes(),
			  MSG_NOSIGNAL);

			if (n > 0)
			{
				this->pendingOffset += static_cast<size_t>(n);
			}
			else
			{
				// A full socket is no failure; the rest goes out on a later turn. Other errors are
				// final, as writeFailed is never cleared.
				if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
				{
					this->writeFailed = true;
				}

				break;
			}
		}

		if (PendingBytes() == 0u)
		{
			this->pending.clear();
			this->pendingOffset = 0u;
		}

		uint8_t chunk[65536];
		ssize_t n;

		while ((n = ::read(this->hostReadFd, chunk, sizeof(chunk))) > 0)
		{
			this->incoming.insert(this->incoming.end(), chunk, chunk + n);
		}

		size_t offset{ 0u };

		// Takes whole frames and keeps a cut one for the next turn. With 30 bytes whose first
		// prefix says 10, the frame ends at 14; if the next says 20, it needs 24 bytes but 16
		// remain, so those 16 stay.
		while (this->incoming.size() - offset >= 4u)
		{
			const uint8_t* p = this->incoming.data() + offset;
			// Widened before shifting, as a high byte of 0x80 or more shifted by 24 would overflow
			// int.
			const size_t len = static_cast<size_t>(p[0]) | (static_cast<size_t>(p[1]) << 8) |
			                   (static_cast<size_t>(p[2]) << 16) | (static_cast<size_t>(p[3]) << 24);

			if (this->incoming.size() - offset < len + 4u)
			{
				break;
			}

			this->received.emplace_back(p, len + 4u);
			offset += len + 4u;
		}

		this->incoming.erase(this->incoming.begin(), this->incoming.begin() + static_cast<long>(offset));
	}

	/* CallbackHost. */

	CallbackHost* CallbackHost::current{ nullptr };

	CallbackHost::CallbackHost()
	{
		// OnFree() gets no context pointer and finds its host here, so one CallbackHost can be in
		// use at a time.
		CallbackHost::current = this;

		this->channel = std::make_unique<Channel::ChannelSocket>(
		  CallbackHost::OnRead, this, CallbackHost::OnWrite, this);
	}

	CallbackHost::~CallbackHost()
	{
		// current is cleared last because OnFree() uses it unchecked.
		this->channel.reset();

		// Only the channel's own handle closes here: other workers of the same
		// check may still hold the loop.
		loopHelpers::DrainClosing();

		CallbackHost::current = nullptr;
	}

	void CallbackHost::SendFrame(const Bytes& frame)
	{
		Queue(Bare(frame));
		Signal();
	}

	bool CallbackHost::RunUntil(const std::function<bool()>& done, uint64_t timeoutMs)
	{
		return loopHelpers::RunUntil(done, timeoutMs);
	}

	void CallbackHost::Queue(const Bytes& message, size_t misalign)
	{
		auto entry = std::make_unique<Entry>();

		// Sized so that even an empty message has a non-null address, unlike one from QueueNull().
		// For 13 bytes misaligned by 3: 16 / 8 + 1 = 3 words.
		entry->storage.resize((message.size() + misalign) / sizeof(uint64_t) + 1u);
		entry->data = reinterpret_cast<uint8_t*>(entry->storage.data()) + misalign;
		entry->len  = static_cast<uint32_t>(message.size());

		// An empty vector may have a null data(), which memcpy must not be given.
		if (!message.empty())
		{
			std::memcpy(entry->data, message.data(), message.size());
		}

		this->queue.push_back(std::move(entry));
	}

	void CallbackHost::QueueNull()
	{
		this->queue.push_back(std::make_unique<Entry>());
	}

	// Before the first read the handle is unknown and nothing is sent; the message just stays
	// queued.
	void CallbackHost::Signal()
	{
		// Known once the worker has called the read function (it signals
		// itself once at construction).
		if (this->asyncHandle)
		{
			uv_async_send(const_cast<uv_async_t*>(static_cast<const uv_async_t*>(this->asyncHandle)));
		}
	}

	ChannelReadFreeFn CallbackHost::OnRead(
	  uint8_t** message, uint32_t* messageLen, size_t* messageCtx, const void* handle, void* ctx)
	{
		auto* host = static_cast<CallbackHost*>(ctx);

		++host->readCalls;
		host->asyncHandle = handle;

		// The channel presets the pointer.
		if (*message != nullptr)
		{
			// The flag doubles as a check here: it also turns false when the pointer was not null
			// on entry.
			host->freeArgumentsMatched = false;
		}

		if (host->queue.empty())
		{
			return nullptr;
		}

		auto entry = std::move(host->queue.front());

		host->queue.pop_front();

		*message    = entry->data;
		*messageLen = entry->len;
		*messageCtx = host->inFlight.size();

		// The context handed out is the index this entry takes. inFlight owns the entry until the
		// channel frees it, and never shrinks, so indices stay valid.
		host->inFlight.push_back(std::move(entry));

		return CallbackHost::OnFree;
	}

	void CallbackHost::OnFree(uint8_t* message, uint32_t messageLen, size_t messageCtx)
	{
		auto* host = CallbackHost::current;

		++host->freeCalls;

		if (
		  messageCtx >= host->inFlight.size() || !host->inFlight[messageCtx] ||
		  host->inFlight[messageCtx]->data != message || host->inFlight[messageCtx]->len != messageLen)
		{
			host->freeArgumentsMatched = false;

			return;
		}

		// Empties the slot without erasing it, which keeps the other indices and exposes a second
		// free.
		host->inFlight[messageCtx].reset();
	}

	void CallbackHost::OnWrite(const uint8_t* message, uint32_t messageLen, void* ctx)
	{
		auto* host = static_cast<CallbackHost*>(ctx);

		// Unlike the bare messages going in, those coming out must carry the prefix, as
		// ReceivedMessage verifies size-prefixed buffers.
		host->received.emplace_back(message, messageLen);
	}
} // namespace channelTest
