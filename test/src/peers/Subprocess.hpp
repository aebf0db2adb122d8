#ifndef SV_TEST_PEERS_SUBPROCESS_HPP
#define SV_TEST_PEERS_SUBPROCESS_HPP

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

// Outside programs (ffmpeg, the browser) run by the media checks as peers.
// Every one of them is started through Subprocess, which guarantees that it
// ends with the check: it runs in its own process group, dies with the
// thread that started it (PR_SET_PDEATHSIG), is bounded in time, and Kill()
// ends the group and every descendant seen, by pid, and reaps the child.
namespace peers
{
	// A process identity that survives pid reuse: the pid and its start time
	// (in clock ticks since boot, field 22 of /proc/<pid>/stat).
	struct ProcessId
	{
		pid_t pid{ 0 };
		uint64_t startTime{ 0 };
	};

	// Whether that very process still runs (a zombie counts as ended).
	bool IsAlive(const ProcessId& id);

	// The identity of a running pid, or nothing when it is gone.
	std::optional<ProcessId> IdentityOf(pid_t pid);

	struct SpawnOptions
	{
		// Program path (looked up in PATH when it has no slash) and arguments;
		// argv[0] is the program.
		std::vector<std::string> argv;
		// Files that receive the child's stdout/stderr (created or truncated);
		// empty means /dev/null. The child's stdin is always /dev/null.
		std::string stdoutPath;
		std::string stderrPath;
		// Descriptors of the parent handed to the child at the given numbers
		// (parent fd, child fd); child numbers must be 3 or more.
		std::vector<std::pair<int, int>> extraFds;
		// Hard bound on the child's life, checked by every call below: a
		// child found running past it is killed.
		uint64_t timeBoundMs{ 60000 };
	};

	// Start peers from a thread that outlives them (the check's own thread):
	// the child is killed when the thread that started it ends.
	class Subprocess
	{
	public:
		// Starts the child. Throws std::runtime_error when it cannot be
		// started (fork failure or a program that cannot be executed: the
		// exec error is reported back through a pipe).
		static std::unique_ptr<Subprocess> Spawn(const SpawnOptions& options);

		~Subprocess();
		Subprocess(const Subprocess&)            = delete;
		Subprocess& operator=(const Subprocess&) = delete;

	public:
		pid_t Pid() const
		{
			return this->pid;
		}
		// True while the child runs (reaps it when it ended; kills it when it
		// outlived its time bound).
		bool Running();
		// Waits up to `timeoutMs` for the child to end by itself, calling
		// `pump` (if given) every couple of milliseconds meanwhile, e.g. to
		// run an event loop. Returns whether it ended.
		bool WaitExit(uint64_t timeoutMs, const std::function<void()>& pump = {});
		// Sends `signal` to the child only (not its group).
		void Signal(int signal);
		// SIGKILLs the process group and every descendant ever seen, waits for
		// them to be gone (bounded) and reaps the child. Idempotent.
		void Kill();
		// Raw wait status once the child ended (see WIFEXITED and friends).
		std::optional<int> WaitStatus() const
		{
			return this->waitStatus;
		}
		// Moves the time bound to `ms` from now, e.g. once a slow start is
		// over, so that what follows gets a bound of its own.
		void SetTimeBoundFromNow(uint64_t ms);
		// Whether the time bound ended the child.
		bool TimedOut() const
		{
			return this->timedOut;
		}
		// Scans /proc for the child's descendants and members of its process
		// group and remembers them, so Kill() also reaches those that leave
		// the group. Returns everything remembered, the child first.
		std::vector<ProcessId> TrackDescendants();

	private:
		Subprocess() = default;
		void Reap(bool block);

	private:
		pid_t pid{ -1 };
		uint64_t deadlineMs{ 0 };
		bool timedOut{ false };
		std::optional<int> waitStatus;
		std::vector<ProcessId> tracked;
	};

	// Milliseconds of a monotonic clock.
	uint64_t NowMs();

	// A fresh directory under $TMPDIR (or /tmp) that is removed with all its
	// content when the object is destroyed.
	class TempDir
	{
	public:
		explicit TempDir(const std::string& prefix);
		~TempDir();
		TempDir(const TempDir&)            = delete;
		TempDir& operator=(const TempDir&) = delete;

	public:
		const std::string& Path() const
		{
			return this->path;
		}

	private:
		std::string path;
	};

	// The whole content of a file, or an empty string.
	std::string ReadFile(const std::string& path);
	void WriteFile(const std::string& path, const std::string& content);
} // namespace peers

#endif
