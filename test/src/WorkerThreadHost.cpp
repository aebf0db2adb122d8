/*
 * Runs a worker on its own thread and exchanges messages with it through two queues, both guarded
 * by one mutex. Outgoing frames go into `toWorker`, where the worker's read callback takes them
 * one by one. What the worker writes is kept in `fromWorker` until the host dies, so a waiter
 * searches the whole history and the pointers handed out stay valid. A single condition variable
 * announces new messages as well as the worker's end. Once closing starts or the worker returns,
 * `stopSending` makes further sends do nothing.
 */
#include "WorkerThreadHost.hpp"
#include "lib.hpp"
#include <chrono>
#include <cstring>
#include <uv.h>
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace workerTest
{
	ThreadHost::ThreadHost(std::vector<std::string> args, std::function<void()> onRead)
	  : args(std::move(args)), onRead(std::move(onRead))
	{
		// These pointers lead into the strings of `args`, which must not change while the worker
		// runs.
		for (auto& arg : this->args)
		{
			this->argv.push_back(arg.data());
		}

		// Ends the array as a C `argv` does; the count passed to the worker leaves this entry out.
		this->argv.push_back(nullptr);

		this->thread = std::thread(
		  [this]()
		  {
			  // A worker ended by a broken invariant leaves its memory to the
			  // process, which is expected to end: not a leak to report.
			  if (this->onRead)
			  {
#if defined(__SANITIZE_ADDRESS__)
				  __lsan_disable();
#endif
			  }

			  const int code = solvarien_worker_run(
			    static_cast<int>(this->args.size()),
			    this->argv.data(),
			    "test",
			    -1,
			    -1,
			    &ThreadHost::Read,
			    this,
			    &ThreadHost::Write,
			    this);

			  // Taken only after the worker returned: Read and Write lock the same mutex on this
			  // thread and would deadlock otherwise.
			  const std::lock_guard<std::mutex> lock(this->mutex);

			  this->exitCode    = code;
			  this->ended       = true;
			  this->stopSending = true;
			  this->cv.notify_all();
		  });
	}

	ThreadHost::~ThreadHost()
	{
		bool running{ false };

		{
			// Released before Notify, whose Send locks this non-recursive mutex again.
			const std::lock_guard<std::mutex> lock(this->mutex);

			running = !this->stopSending;
		}

		if (running)
		{
			Notify(Event::WORKER_CLOSE, "");
		}

		this->thread.join();
	}

	const FBS::Response::Response* ThreadHost::Request(
	  Method method, const std::string& handlerId, FBS::Request::Body bodyType, const channelTest::BodyFn& body)
	{
		const uint32_t id = this->nextRequestId++;

		Send(channelTest::RequestFrame(id, method, handlerId.c_str(), static_cast<uint8_t>(bodyType), body));

		// The response may arrive before the wait begins; it is found all the same, as the search
		// covers everything received.
		const auto* message = WaitFor(
		  [this, id]() -> const FBS::Message::Message*
		  {
			  for (const auto& bytes : this->fromWorker)
			  {
				  const auto* message = FBS::Message::GetMessage(bytes.data());

				  if (message->data_as_Response() && message->data_as_Response()->id() == id)
				  {
					  return message;
				  }
			  }

			  return nullptr;
		  });

		return message ? message->data_as_Response() : nullptr;
	}

	void ThreadHost::Notify(Event event, const std::string& handlerId)
	{
		Send(channelTest::NotificationFrame(event, handlerId.c_str()));

		if (event == Event::WORKER_CLOSE)
		{
			const std::lock_guard<std::mutex> lock(this->mutex);

			// Set after Send, which would otherwise drop the close notification itself.
			this->stopSending = true;
		}
	}

	const FBS::Notification::Notification* ThreadHost::WaitNotification(Event event, std::chrono::milliseconds bound)
	{
		// One that came before this call counts too, and a second call with the same event returns
		// the same message.
		const auto* message = WaitFor(
		  [this, event]() -> const FBS::Message::Message*
		  {
			  for (const auto& bytes : this->fromWorker)
			  {
				  const auto* message      = FBS::Message::GetMessage(bytes.data());
				  const auto* notification = message->data_as_Notification();

				  if (notification && notification->event() == event)
				  {
					  return message;
				  }
			  }

			  return nullptr;
		  },
		  static_cast<uint64_t>(bound.count()));

		return message ? message->data_as_Notification() : nullptr;
	}

	std::vector<const FBS::Message::Message*> ThreadHost::Received()
	{
		const std::lock_guard<std::mutex> lock(this->mutex);
		std::vector<const FBS::Message::Message*> messages;

		for (const auto& bytes : this->fromWorker)
		{
			messages.push_back(FBS::Message::GetMessage(bytes.data()));
		}

		return messages;
	}

	// Neither asks the worker to close nor joins the thread, which the destructor does, so it can
	// be called again after a timeout.
	std::optional<int> ThreadHost::Join(uint64_t timeoutMs)
	{
		std::unique_lock<std::mutex> lock(this->mutex);

		if (!this->cv.wait_for(
		      lock, std::chrono::milliseconds(timeoutMs), [this]() { return this->ended; }))
		{
			return std::nullopt;
		}

		return this->exitCode;
	}

	ChannelReadFreeFn ThreadHost::Read(
	  uint8_t** message, uint32_t* messageLen, size_t* messageCtx, const void* handle, void* ctx)
	{
		auto* host = static_cast<ThreadHost*>(ctx);

		{
			const std::lock_guard<std::mutex> lock(host->mutex);

			// Stored even when the queue is empty, so that a later Send can wake the worker.
			host->wakeUpHandle = handle;

			if (host->toWorker.empty())
			{
				return nullptr;
			}
		}

		// Only when a message is taken in: what the check set before sending
		// it is seen here for sure. Run on every call, the hook could run just
		// before the check's change and the message come right after it, in
		// the same call.
		if (host->onRead)
		{
			// Runs with the mutex free, so the hook may itself queue messages.
			host->onRead();
		}

		const std::lock_guard<std::mutex> lock(host->mutex);
		// Only this thread takes messages out: the one seen is still first.
		const Bytes bytes = std::move(host->toWorker.front());

		host->toWorker.pop_front();

		// Handed over to the caller, which gives it back through the returned Free; `new[]` here
		// pairs with `delete[]` there.
		auto* copy = new uint8_t[bytes.size()];

		std::memcpy(copy, bytes.data(), bytes.size());

		*message    = copy;
		*messageLen = static_cast<uint32_t>(bytes.size());
		*messageCtx = 0u;

		return &ThreadHost::Free;
	}

	void ThreadHost::Free(uint8_t* message, uint32_t /*messageLen*/, size_t /*messageCtx*/)
	{
		delete[] message;
	}

	void ThreadHost::Write(const uint8_t* message, uint32_t messageLen, void* ctx)
	{
		auto* host = static_cast<ThreadHost*>(ctx);
		const std::lock_guard<std::mutex> lock(host->mutex);

		// Size-prefixed: keep the bare message.
		if (messageLen > 4u)
		{
			// A 20-byte write is stored as its last 16 bytes; one of 4 bytes or fewer stores
			// nothing.
			host->fromWorker.emplace_back(message + 4, message + messageLen);
		}

		host->cv.notify_all();
	}

	void ThreadHost::Send(const Bytes& frame)
	{
		// Held through the wake-up, so `stopSending` cannot change between the check and the use
		// of the handle.
		const std::lock_guard<std::mutex> lock(this->mutex);

		if (this->stopSending)
		{
			return;
		}

		this->toWorker.push_back(channelTest::Bare(frame));

		// Before the first read the worker drains the queue on its own.
		if (this->wakeUpHandle)
		{
			// libuv allows this call from another thread. Several calls may merge into one
			// wake-up, so wake-ups don't count messages.
			uv_async_send(static_cast<uv_async_t*>(const_cast<void*>(this->wakeUpHandle)));
		}
	}

	const FBS::Message::Message* ThreadHost::WaitFor(
	  const std::function<const FBS::Message::Message*()>& found, uint64_t timeoutMs)
	{
		std::unique_lock<std::mutex> lock(this->mutex);
		const FBS::Message::Message* message{ nullptr };

		this->cv.wait_for(
		  lock,
		  std::chrono::milliseconds(timeoutMs),
		  [&found, &message]()
		  {
			  // Runs with the mutex held, before the first wait and after each wake-up, so `found`
			  // must not lock it.
			  message = found();

			  return message != nullptr;
		  });

		return message;
	}
} // namespace workerTest
