/*
 * Runs the worker as a child process and trades length-prefixed messages with it over two pipes.
 * SendBytes() does the writing, and ReadSome() alone reads: it collects bytes in `incoming` and
 * moves complete frames to `messages`, where they stay. Request(), WaitNotification() and
 * ReadAll() wait through ReadUntil(), which searches the stored messages before it reads more, so
 * a message that arrived early is still found. Wait() reaps the child, and the destructor calls it
 * if nobody has. There is no locking, so a host belongs to one thread.
 */
#include "WorkerProcessHost.hpp"
#include <sys/wait.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <thread>
#include <unistd.h>

namespace workerTest
{
	namespace
	{
		// The steady clock keeps the deadlines right when the system time is changed.
		uint64_t NowMs()
		{
			return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
			                               std::chrono::steady_clock::now().time_since_epoch())
			                               .count());
		}
	} // namespace

	ProcessHost::ProcessHost(const std::vector<std::string>& args, const std::string& launcher)
	{
		int toWorker[2];
		int fromWorker[2];

		// With O_CLOEXEC the original descriptors vanish when the launcher is executed. A child
		// that kept the write end of its own input would never see that input end.
		if (pipe2(toWorker, O_CLOEXEC) != 0 || pipe2(fromWorker, O_CLOEXEC) != 0)
		{
			throw std::runtime_error("pipe2() failed");
		}

		// Built before the fork: the child only duplicates descriptors and
		// executes.
		std::vector<std::string> all{ launcher };

		all.insert(all.end(), args.begin(), args.end());

		// The pointers refer to the strings in `all`, which must not change or go away before
		// execv(). The array has to end with a null pointer.
		std::vector<char*> argv;

		for (auto& arg : all)
		{
			argv.push_back(arg.data());
		}

		argv.push_back(nullptr);

		this->pid = fork();

		if (this->pid < 0)
		{
			throw std::runtime_error("fork() failed");
		}

		if (this->pid == 0)
		{
			// dup2() clears close-on-exec on the copies.
			if (dup2(toWorker[0], 3) < 0 || dup2(fromWorker[1], 4) < 0)
			{
				// _exit() skips the exit handlers and stream buffers copied from the parent, which
				// would otherwise run or be written twice. Wait() reports the 127.
				_exit(127);
			}

			execv(argv[0], argv.data());
			// Reached only when execv() failed.
			_exit(127);
		}

		// The parent has to drop the child's ends. If it kept the write end of the second pipe,
		// reading would never report the end of the output.
		close(toWorker[0]);
		close(fromWorker[1]);

		this->writeFd = toWorker[1];
		this->readFd  = fromWorker[0];
	}

	ProcessHost::~ProcessHost()
	{
		// The read end is closed only after Wait(), which still drains it while the child shuts
		// down.
		if (!this->exited)
		{
			CloseWriteEnd();
			Wait(5000u);
		}

		if (this->writeFd >= 0)
		{
			close(this->writeFd);
		}

		if (this->readFd >= 0)
		{
			close(this->readFd);
		}
	}

	const FBS::Response::Response* ProcessHost::Request(
	  FBS::Request::Method method,
	  const std::string& handlerId,
	  FBS::Request::Body bodyType,
	  const channelTest::BodyFn& body)
	{
		// Old responses stay in `messages`, so the answer is recognized by its id, which is new
		// for each request.
		const uint32_t id = this->nextRequestId++;

		SendBytes(channelTest::RequestFrame(id, method, handlerId.c_str(), static_cast<uint8_t>(bodyType), body));

		const auto* message = ReadUntil(
		  [this, id]() -> const FBS::Message::Message*
		  {
			  for (const auto& bytes : this->messages)
			  {
				  const auto* message = FBS::Message::GetMessage(bytes.data());

				  if (message->data_as_Response() && message->data_as_Response()->id() == id)
				  {
					  return message;
				  }
			  }

			  return nullptr;
		  });

		// The pointer refers to a buffer in the deque. Appending to a deque doesn't move its
		// elements, so the response can be used for as long as the host exists.
		return message ? message->data_as_Response() : nullptr;
	}

	void ProcessHost::Notify(FBS::Notification::Event event, const std::string& handlerId)
	{
		SendBytes(channelTest::NotificationFrame(event, handlerId.c_str()));
	}

	const FBS::Notification::Notification* ProcessHost::WaitNotification(
	  FBS::Notification::Event event, std::chrono::milliseconds bound)
	{
		// The search starts at the oldest message, and a found one isn't removed. A second call
		// for the same event therefore returns the same notification at once.
		const auto* message = ReadUntil(
		  [this, event]() -> const FBS::Message::Message*
		  {
			  for (const auto& bytes : this->messages)
			  {
				  const auto* message = FBS::Message::GetMessage(bytes.data());

				  if (message->data_as_Notification() && message->data_as_Notification()->event() == event)
				  {
					  return message;
				  }
			  }

			  return nullptr;
		  },
		  static_cast<uint64_t>(bound.count()));

		return message ? message->data_as_Notification() : nullptr;
	}

	size_t ProcessHost::CountNotifications(FBS::Notification::Event event) const
	{
		size_t count{ 0u };

		for (const auto& bytes : this->messages)
		{
			const auto* message = FBS::Message::GetMessage(bytes.data());

			if (message->data_as_Notification() && message->data_as_Notification()->event() == event)
			{
				++count;
			}
		}

		return count;
	}

	void ProcessHost::SendBytes(const Bytes& bytes)
	{
		size_t offset{ 0u };

		// A pipe may take only part of the data, so the loop goes on from `offset`. After
		// CloseWriteEnd() nothing is sent.
		while (this->writeFd >= 0 && offset < bytes.size())
		{
			const ssize_t written = write(this->writeFd, bytes.data() + offset, bytes.size() - offset);

			if (written < 0)
			{
				if (errno == EINTR)
				{
					continue;
				}

				// The worker is gone (SIGPIPE is ignored by the runner).
				return;
			}

			offset += static_cast<size_t>(written);
		}
	}

	void ProcessHost::CloseWriteEnd()
	{
		if (this->writeFd >= 0)
		{
			close(this->writeFd);
			// Marks the end as closed, so that neither a second call nor the destructor closes a
			// descriptor number that has been reused since.
			this->writeFd = -1;
		}
	}

	const std::deque<ProcessHost::Bytes>& ProcessHost::ReadAll(uint64_t timeoutMs)
	{
		// The search never succeeds, so reading goes on until the output ends or the time is up.
		ReadUntil([]() { return nullptr; }, timeoutMs);

		return this->messages;
	}

	std::optional<int> ProcessHost::Wait(uint64_t timeoutMs)
	{
		const uint64_t deadline = NowMs() + timeoutMs;
		int status{ 0 };

		while (true)
		{
			const pid_t result = waitpid(this->pid, &status, WNOHANG);

			if (result == this->pid)
			{
				this->exited = true;

				if (WIFEXITED(status))
				{
					return WEXITSTATUS(status);
				}

				// Follows the shell's convention: a child ended by SIGKILL (9) gives 137.
				return 128 + WTERMSIG(status);
			}

			if (NowMs() >= deadline)
			{
				kill(this->pid, SIGKILL);
				// This call blocks, which is fine after SIGKILL, and reaps the child so that no
				// zombie is left. Setting `exited` keeps the destructor from waiting for the pid
				// again.
				waitpid(this->pid, &status, 0);
				this->exited = true;

				return std::nullopt;
			}

			// Keep draining its output so that it never blocks on a full pipe.
			ReadSome(10);
		}
	}

	const FBS::Message::Message* ProcessHost::ReadUntil(
	  const std::function<const FBS::Message::Message*()>& found, uint64_t timeoutMs)
	{
		const uint64_t deadline = NowMs() + timeoutMs;

		while (true)
		{
			// Searching comes before the deadline check, so a stored message is found even with a
			// timeout of 0, and so is one that came with the last read.
			if (const auto* message = found())
			{
				return message;
			}

			const uint64_t now = NowMs();

			if (this->readEnded || now >= deadline)
			{
				return nullptr;
			}

			// `now` is below the deadline here, so the difference can't wrap around.
			ReadSome(static_cast<int>(deadline - now));
		}
	}

	bool ProcessHost::ReadSome(int timeoutMs)
	{
		if (this->readEnded)
		{
			return false;
		}

		pollfd pfd{ this->readFd, POLLIN, 0 };

		// Covers a timeout as well as an interrupted poll(), and the caller's deadline decides
		// whether to go on. A closed pipe makes poll() return 1, so the end is noticed by read()
		// below.
		if (poll(&pfd, 1, timeoutMs) <= 0)
		{
			return false;
		}

		uint8_t buffer[65536];
		const ssize_t len = read(this->readFd, buffer, sizeof(buffer));

		if (len <= 0)
		{
			if (len < 0 && errno == EINTR)
			{
				return false;
			}

			this->readEnded = true;

			return false;
		}

		// A read can end in the middle of a frame or bring several. The unfinished rest waits in
		// `incoming` for the next call.
		this->incoming.insert(this->incoming.end(), buffer, buffer + len);

		// Split into size-prefixed frames (little-endian length).
		while (this->incoming.size() >= 4u)
		{
			// The bytes 10 01 00 00 (hex) give 16 + 256 = 272. Each byte is widened before the
			// shift, since shifting a promoted int by 24 could reach its sign bit.
			const uint32_t frameLen = static_cast<uint32_t>(this->incoming[0]) |
			                          (static_cast<uint32_t>(this->incoming[1]) << 8) |
			                          (static_cast<uint32_t>(this->incoming[2]) << 16) |
			                          (static_cast<uint32_t>(this->incoming[3]) << 24);

			if (this->incoming.size() < 4u + frameLen)
			{
				break;
			}

			// The four length bytes are left out, because GetMessage() expects a buffer without
			// the size prefix.
			this->messages.emplace_back(this->incoming.begin() + 4, this->incoming.begin() + 4 + frameLen);
			this->incoming.erase(this->incoming.begin(), this->incoming.begin() + 4 + frameLen);
		}

		// True means that bytes arrived, not that a message is complete.
		return true;
	}
} // namespace workerTest
