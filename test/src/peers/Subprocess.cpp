#include "peers/Subprocess.hpp"
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <linux/close_range.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace peers
{
	namespace
	{
		struct ProcStat
		{
			char state{ '?' };
			pid_t ppid{ 0 };
			pid_t pgrp{ 0 };
			uint64_t startTime{ 0 };
		};

		// Reads /proc/<pid>/stat. The command name (field 2) may hold blanks
		// and parentheses, so the fields are counted from its last ')'.
		std::optional<ProcStat> ReadProcStat(pid_t pid)
		{
			const std::string text = ReadFile("/proc/" + std::to_string(pid) + "/stat");
			const auto close       = text.rfind(')');

			if (close == std::string::npos)
			{
				return std::nullopt;
			}

			std::istringstream fields(text.substr(close + 1));
			ProcStat stat;
			std::string skip;

			// Fields 3 (state), 4 (ppid), 5 (pgrp), then 6..21, then 22.
			fields >> stat.state >> stat.ppid >> stat.pgrp;

			for (int i = 6; i <= 21; ++i)
			{
				fields >> skip;
			}

			fields >> stat.startTime;

			if (!fields)
			{
				return std::nullopt;
			}

			return stat;
		}

		std::string FindProgram(const std::string& name)
		{
			if (name.find('/') != std::string::npos)
			{
				return name;
			}

			const char* path = std::getenv("PATH");
			std::istringstream dirs(path ? path : "/usr/local/bin:/usr/bin:/bin");
			std::string dir;

			while (std::getline(dirs, dir, ':'))
			{
				const std::string candidate = (dir.empty() ? "." : dir) + "/" + name;

				if (access(candidate.c_str(), X_OK) == 0)
				{
					return candidate;
				}
			}

			return name;
		}

		int OpenOutput(const std::string& path)
		{
			return open(
			  path.empty() ? "/dev/null" : path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
		}
	} // namespace

	uint64_t NowMs()
	{
		return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
		                               std::chrono::steady_clock::now().time_since_epoch())
		                               .count());
	}

	std::optional<ProcessId> IdentityOf(pid_t pid)
	{
		const auto stat = ReadProcStat(pid);

		if (!stat || stat->state == 'Z' || stat->state == 'X')
		{
			return std::nullopt;
		}

		return ProcessId{ pid, stat->startTime };
	}

	bool IsAlive(const ProcessId& id)
	{
		const auto now = IdentityOf(id.pid);

		return now && now->startTime == id.startTime;
	}

	std::unique_ptr<Subprocess> Subprocess::Spawn(const SpawnOptions& options)
	{
		if (options.argv.empty())
		{
			throw std::runtime_error("Subprocess::Spawn(): empty argv");
		}

		for (const auto& [from, to] : options.extraFds)
		{
			if (to < 3)
			{
				throw std::runtime_error("Subprocess::Spawn(): extra descriptors start at 3");
			}
		}

		// Everything the child needs is prepared here: after fork() it only
		// makes system calls.
		const std::string program = FindProgram(options.argv[0]);
		std::vector<char*> argv;

		for (const auto& arg : options.argv)
		{
			argv.push_back(const_cast<char*>(arg.c_str()));
		}
		argv.push_back(nullptr);

		const int devNull = open("/dev/null", O_RDONLY | O_CLOEXEC);
		const int out     = OpenOutput(options.stdoutPath);
		const int err     = OpenOutput(options.stderrPath);
		int report[2];

		if (devNull < 0 || out < 0 || err < 0 || pipe2(report, O_CLOEXEC) != 0)
		{
			for (const int fd : { devNull, out, err })
			{
				if (fd >= 0)
				{
					close(fd);
				}
			}

			throw std::runtime_error(std::string("Subprocess::Spawn(): ") + std::strerror(errno));
		}

		// Extra descriptors are first moved above every target number, so that
		// placing one never overwrites another still to be placed.
		int highest = 10;

		for (const auto& [from, to] : options.extraFds)
		{
			highest = std::max(highest, to + 1);
		}

		std::vector<std::pair<int, int>> moved;

		for (const auto& [from, to] : options.extraFds)
		{
			const int copy = fcntl(from, F_DUPFD_CLOEXEC, highest);

			if (copy < 0)
			{
				const int code = errno;

				for (const auto& [done, unused] : moved)
				{
					close(done);
				}

				for (const int fd : { devNull, out, err, report[0], report[1] })
				{
					close(fd);
				}

				throw std::runtime_error(std::string("Subprocess::Spawn(): ") + std::strerror(code));
			}

			moved.emplace_back(copy, to);
		}

		const pid_t parent = getpid();
		const pid_t child  = fork();

		if (child == 0)
		{
			// Own group, so that Kill() reaches the grandchildren too; dies with
			// the thread that started it, should the runner end abruptly.
			setpgid(0, 0);
			prctl(PR_SET_PDEATHSIG, SIGKILL);

			if (getppid() != parent)
			{
				_exit(127);
			}

			// Ignored signals (the runner ignores SIGPIPE) and the blocked mask
			// would be inherited through exec; the peer gets the defaults, so
			// that e.g. SIGINT reaches ffmpeg.
			for (int sig = 1; sig < NSIG; ++sig)
			{
				signal(sig, SIG_DFL);
			}

			sigset_t none;

			sigemptyset(&none);
			sigprocmask(SIG_SETMASK, &none, nullptr);

			dup2(devNull, 0);
			dup2(out, 1);
			dup2(err, 2);

			for (const auto& [from, to] : moved)
			{
				dup2(from, to);
			}

			int keep = 3;

			for (const auto& [from, to] : moved)
			{
				keep = std::max(keep, to + 1);
			}

			// Everything else the runner has open stays out of the peer: closed
			// at exec (the report pipe must stay open until then).
			close_range(static_cast<unsigned int>(keep), ~0U, CLOSE_RANGE_CLOEXEC);

			execve(program.c_str(), argv.data(), environ);

			const int code = errno;

			(void)!write(report[1], &code, sizeof(code));
			_exit(127);
		}

		const int forkErrno = errno;

		close(report[1]);
		close(devNull);
		close(out);
		close(err);

		for (const auto& [from, to] : moved)
		{
			close(from);
		}

		if (child < 0)
		{
			close(report[0]);

			throw std::runtime_error(std::string("Subprocess::Spawn(): fork: ") + std::strerror(forkErrno));
		}

		// The report pipe closes at exec (nothing read) or carries errno.
		int code{ 0 };
		ssize_t got;

		do
		{
			got = read(report[0], &code, sizeof(code));
		} while (got < 0 && errno == EINTR);

		close(report[0]);

		std::unique_ptr<Subprocess> process(new Subprocess());

		process->pid        = child;
		process->deadlineMs = NowMs() + options.timeBoundMs;

		if (got == sizeof(code))
		{
			process->Reap(true);

			throw std::runtime_error(
			  "Subprocess::Spawn(): cannot execute " + program + ": " + std::strerror(code));
		}

		// The child's identity, taken while it certainly cannot have been
		// reaped yet (only this object reaps it).
		if (auto id = IdentityOf(child))
		{
			process->tracked.push_back(*id);
		}

		return process;
	}

	Subprocess::~Subprocess()
	{
		Kill();
	}

	void Subprocess::Reap(bool block)
	{
		if (this->waitStatus)
		{
			return;
		}

		int status{ 0 };
		pid_t got;

		do
		{
			got = waitpid(this->pid, &status, block ? 0 : WNOHANG);
		} while (got < 0 && errno == EINTR);

		if (got == this->pid)
		{
			this->waitStatus = status;
		}
		else if (got < 0)
		{
			// Not our child any more (cannot happen unless someone else reaped
			// it): treat it as ended.
			this->waitStatus = -1;
		}
	}

	bool Subprocess::Running()
	{
		Reap(false);

		if (this->waitStatus)
		{
			return false;
		}

		if (NowMs() >= this->deadlineMs)
		{
			this->timedOut = true;
			Kill();

			return false;
		}

		return true;
	}

	void Subprocess::SetTimeBoundFromNow(uint64_t ms)
	{
		this->deadlineMs = NowMs() + ms;
	}

	bool Subprocess::WaitExit(uint64_t timeoutMs, const std::function<void()>& pump)
	{
		const uint64_t end = NowMs() + timeoutMs;

		while (Running())
		{
			if (NowMs() >= end)
			{
				return false;
			}

			if (pump)
			{
				pump();
			}

			std::this_thread::sleep_for(std::chrono::milliseconds(2));
		}

		return true;
	}

	void Subprocess::Signal(int signal)
	{
		if (!this->waitStatus)
		{
			kill(this->pid, signal);
		}
	}

	std::vector<ProcessId> Subprocess::TrackDescendants()
	{
		std::map<pid_t, ProcStat> all;
		DIR* dir = opendir("/proc");

		if (dir)
		{
			while (const struct dirent* entry = readdir(dir))
			{
				char* end{ nullptr };
				const long value = std::strtol(entry->d_name, &end, 10);

				if (*end != '\0' || value <= 0)
				{
					continue;
				}

				if (auto stat = ReadProcStat(static_cast<pid_t>(value)))
				{
					all[static_cast<pid_t>(value)] = *stat;
				}
			}

			closedir(dir);
		}

		auto known = [this](pid_t pid, uint64_t startTime)
		{
			for (const auto& id : this->tracked)
			{
				if (id.pid == pid && id.startTime == startTime)
				{
					return true;
				}
			}

			return false;
		};

		// Descendants through the parent links (repeat until nothing new: a
		// child may be listed before its parent), plus the group's members.
		bool grew = true;

		while (grew)
		{
			grew = false;

			for (const auto& [pid, stat] : all)
			{
				if (stat.state == 'Z' || stat.state == 'X' || known(pid, stat.startTime))
				{
					continue;
				}

				bool ours = stat.pgrp == this->pid;

				for (const auto& id : this->tracked)
				{
					ours = ours || stat.ppid == id.pid;
				}

				if (ours)
				{
					this->tracked.push_back({ pid, stat.startTime });
					grew = true;
				}
			}
		}

		return this->tracked;
	}

	void Subprocess::Kill()
	{
		if (this->pid <= 0)
		{
			return;
		}

		if (!this->waitStatus)
		{
			TrackDescendants();
		}

		// The group first (all of it at once, so none can spawn more), then
		// every remembered descendant by its own pid, should it have left the
		// group. A remembered pid is only signalled while it is the same
		// process.
		kill(-this->pid, SIGKILL);

		for (const auto& id : this->tracked)
		{
			if (IsAlive(id))
			{
				kill(id.pid, SIGKILL);
			}
		}

		Reap(true);

		// Orphaned descendants are reaped by whoever adopted them; wait until
		// they are at least dead.
		const uint64_t end = NowMs() + 5000;

		for (const auto& id : this->tracked)
		{
			while (IsAlive(id) && NowMs() < end)
			{
				std::this_thread::sleep_for(std::chrono::milliseconds(2));
			}
		}
	}

	TempDir::TempDir(const std::string& prefix)
	{
		const char* base     = std::getenv("TMPDIR");
		std::string pattern  = std::string(base && *base ? base : "/tmp") + "/" + prefix + "-XXXXXX";
		std::vector<char> buf(pattern.begin(), pattern.end());

		buf.push_back('\0');

		if (!mkdtemp(buf.data()))
		{
			throw std::runtime_error(std::string("TempDir: mkdtemp: ") + std::strerror(errno));
		}

		this->path = buf.data();
	}

	TempDir::~TempDir()
	{
		std::error_code ignored;

		std::filesystem::remove_all(this->path, ignored);
	}

	std::string ReadFile(const std::string& path)
	{
		std::ifstream in(path, std::ios::binary);
		std::ostringstream content;

		content << in.rdbuf();

		return content.str();
	}

	void WriteFile(const std::string& path, const std::string& content)
	{
		std::ofstream out(path, std::ios::binary | std::ios::trunc);

		out << content;

		if (!out.flush())
		{
			throw std::runtime_error("cannot write " + path);
		}
	}
} // namespace peers
