#ifndef SV_TEST_WORKER_PROCESS_HOST_HPP
#define SV_TEST_WORKER_PROCESS_HOST_HPP

// A host that starts the worker launcher as a child process with the control
// channel on two inherited pipes (descriptors 3 and 4 in the child), and
// speaks size-prefixed FlatBuffers messages over them.

#include "Channel/ChannelTestHost.hpp"
#include "FBS/message_generated.h"
#include <sys/types.h>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace workerTest
{
	class ProcessHost
	{
	public:
		using Bytes = std::vector<uint8_t>;

	public:
		// Starts the launcher with these arguments (after the program name); a
		// benchmark may name the launcher of another build.
		explicit ProcessHost(const std::vector<std::string>& args, const std::string& launcher = SV_WORKER_LAUNCHER);
		// A child still running is asked to end by closing its input, and
		// killed when it does not end within a few seconds.
		~ProcessHost();

		ProcessHost(const ProcessHost&)            = delete;
		ProcessHost& operator=(const ProcessHost&) = delete;

	public:
		pid_t GetPid() const
		{
			return this->pid;
		}
		// Null on timeout or when the worker's output ended first.
		const FBS::Response::Response* Request(
		  FBS::Request::Method method,
		  const std::string& handlerId,
		  FBS::Request::Body bodyType     = FBS::Request::Body::NONE,
		  const channelTest::BodyFn& body = {});
		void Notify(FBS::Notification::Event event, const std::string& handlerId);
		// Null when none came within the bound.
		const FBS::Notification::Notification* WaitNotification(
		  FBS::Notification::Event event, std::chrono::milliseconds bound = std::chrono::seconds(10));
		// Notifications of this kind among the messages read so far, without
		// reading more: an answer to a request comes after everything the
		// worker emitted before it, so count after a request.
		size_t CountNotifications(FBS::Notification::Event event) const;
		// Raw bytes, as they stand, toward the worker.
		void SendBytes(const Bytes& bytes);
		void CloseWriteEnd();
		// Every message received so far (reading until the worker's output
		// ends or the timeout passes).
		const std::deque<Bytes>& ReadAll(uint64_t timeoutMs = 10000u);
		// The child's exit status, or nothing when it did not end in time (it
		// is killed then).
		std::optional<int> Wait(uint64_t timeoutMs = 10000u);

	private:
		// Reads until `found` gives a message, the output ends or the timeout
		// passes.
		const FBS::Message::Message* ReadUntil(
		  const std::function<const FBS::Message::Message*()>& found, uint64_t timeoutMs = 10000u);
		bool ReadSome(int timeoutMs);

	private:
		pid_t pid{ -1 };
		int writeFd{ -1 };
		int readFd{ -1 };
		bool readEnded{ false };
		bool exited{ false };
		Bytes incoming;
		std::deque<Bytes> messages;
		uint32_t nextRequestId{ 1u };
	};
} // namespace workerTest

#endif
