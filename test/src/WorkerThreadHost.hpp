#ifndef SV_TEST_WORKER_THREAD_HOST_HPP
#define SV_TEST_WORKER_THREAD_HOST_HPP

// A host that runs a whole worker through the library entry on a thread of
// its own, in callback mode, and talks to it the way an embedding host
// does: it queues bare requests and notifications, wakes the worker through
// the handle the worker gave to the read function, and collects what the
// worker writes.

#include "Channel/ChannelTestHost.hpp"
#include "FBS/message_generated.h"
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace workerTest
{
	using Bytes  = std::vector<uint8_t>;
	using Method = FBS::Request::Method;
	using Event  = FBS::Notification::Event;

	class ThreadHost
	{
	public:
		// Starts the worker with this command line (the program name first).
		// `onRead`, when given, runs on the worker's thread each time the
		// worker's read function takes a message in (before handing it
		// over): a check can break an invariant there, inside the worker's
		// loop. What such a worker allocates is not reported as leaked.
		explicit ThreadHost(std::vector<std::string> args, std::function<void()> onRead = {});
		// Closes a still running worker and waits for it.
		~ThreadHost();

		ThreadHost(const ThreadHost&)            = delete;
		ThreadHost& operator=(const ThreadHost&) = delete;

	public:
		// Sends a request and waits for its response (valid as long as the
		// host lives).
		const FBS::Response::Response* Request(
		  Method method,
		  const std::string& handlerId,
		  FBS::Request::Body bodyType     = FBS::Request::Body::NONE,
		  const channelTest::BodyFn& body = {});
		void Notify(Event event, const std::string& handlerId);
		// Waits for the first notification with that event; null when none
		// came within the bound.
		const FBS::Notification::Notification* WaitNotification(
		  Event event, std::chrono::milliseconds bound = std::chrono::seconds(10));
		// The messages received so far, oldest first.
		std::vector<const FBS::Message::Message*> Received();
		// Waits for the library entry to return and gives its exit code, or
		// nothing on timeout.
		std::optional<int> Join(uint64_t timeoutMs = 10000u);

	private:
		static ChannelReadFreeFn Read(
		  uint8_t** message, uint32_t* messageLen, size_t* messageCtx, const void* handle, void* ctx);
		static void Free(uint8_t* message, uint32_t messageLen, size_t messageCtx);
		static void Write(const uint8_t* message, uint32_t messageLen, void* ctx);
		void Send(const Bytes& frame);
		// Waits until `found` gives a message; null on timeout.
		const FBS::Message::Message* WaitFor(
		  const std::function<const FBS::Message::Message*()>& found, uint64_t timeoutMs = 10000u);

	private:
		std::vector<std::string> args;
		std::vector<char*> argv;
		std::function<void()> onRead;
		std::mutex mutex;
		std::condition_variable cv;
		std::deque<Bytes> toWorker;
		// Bare messages; a deque so that earlier ones never move.
		std::deque<Bytes> fromWorker;
		const void* wakeUpHandle{ nullptr };
		// Set once "worker.close" was sent or the worker returned: the wake-up
		// handle may be gone from then on.
		bool stopSending{ false };
		bool ended{ false };
		int exitCode{ -1 };
		uint32_t nextRequestId{ 1u };
		std::thread thread;
	};
} // namespace workerTest

#endif
