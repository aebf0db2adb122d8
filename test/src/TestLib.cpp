#include "FBS/message_generated.h"
#include "WorkerProcessHost.hpp"
#include <catch2/catch_test_macros.hpp>
#include <sys/wait.h>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <optional>
#include <poll.h>
#include <string>
#include <unistd.h>
#include <vector>

using namespace workerTest;

namespace
{
	using Method   = FBS::Request::Method;
	using Event    = FBS::Notification::Event;
	using BodyType = FBS::Request::Body;

	const FBS::Response::Response* CreateRouter(ProcessHost& host, const char* routerId)
	{
		return host.Request(
		  Method::WORKER_CREATE_ROUTER,
		  "",
		  BodyType::Worker_CreateRouterRequest,
		  [routerId](flatbuffers::FlatBufferBuilder& builder)
		  { return FBS::Worker::CreateCreateRouterRequestDirect(builder, routerId).Union(); });
	}

	// How the launcher finds its descriptors 3 and 4.
	enum class ChannelFds
	{
		CLOSED,
		DEV_NULL,
		REGULAR_FILE
	};

	struct LauncherRun
	{
		// Exit status, 128 + the signal for a killed one, or nothing when it
		// did not end in time (it is killed then).
		std::optional<int> status;
		std::string errors;
	};

	// Runs the launcher without arguments, its descriptors 3 and 4 set up as
	// given, and collects its standard error.
	LauncherRun RunLauncher(ChannelFds fds, const char* filePath)
	{
		int errPipe[2];

		REQUIRE(pipe2(errPipe, O_CLOEXEC) == 0);

		std::string program{ SV_WORKER_LAUNCHER };
		char* argv[]{ program.data(), nullptr };
		const pid_t pid = fork();

		REQUIRE(pid >= 0);

		if (pid == 0)
		{
			// Only system calls between fork and exec. Standard error first:
			// the pipe's own descriptors may be 3 or 4.
			if (dup2(errPipe[1], STDERR_FILENO) < 0)
			{
				_exit(127);
			}

			close(3);
			close(4);

			if (fds != ChannelFds::CLOSED)
			{
				const int fd = open(fds == ChannelFds::DEV_NULL ? "/dev/null" : filePath, O_RDWR);

				if (fd < 0 || (fd != 3 && dup2(fd, 3) < 0) || (fd != 4 && dup2(fd, 4) < 0))
				{
					_exit(127);
				}

				if (fd > 4)
				{
					close(fd);
				}
			}

			execv(argv[0], argv);
			_exit(127);
		}

		close(errPipe[1]);

		LauncherRun run;
		const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
		char chunk[1024];

		// Standard error ends when the launcher does.
		while (std::chrono::steady_clock::now() < deadline)
		{
			pollfd pfd{ errPipe[0], POLLIN, 0 };

			if (poll(&pfd, 1, 100) <= 0)
			{
				continue;
			}

			const ssize_t n = read(errPipe[0], chunk, sizeof(chunk));

			if (n <= 0)
			{
				break;
			}

			run.errors.append(chunk, static_cast<size_t>(n));
		}

		close(errPipe[0]);

		int status{ 0 };

		while (waitpid(pid, &status, WNOHANG) == 0)
		{
			if (std::chrono::steady_clock::now() >= deadline)
			{
				kill(pid, SIGKILL);
				waitpid(pid, &status, 0);

				return run;
			}

			usleep(10000);
		}

		run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);

		return run;
	}
} // namespace

TEST_CASE("Worker process in fd mode: one session from announcement to close", "[worker][lib]")
{
	ProcessHost host({ "--logLevel=none" });

	const auto* running = host.WaitNotification(Event::WORKER_RUNNING);

	REQUIRE(running);
	REQUIRE(running->handler_id()->str() == std::to_string(host.GetPid()));

	const auto* dump = host.Request(Method::WORKER_DUMP, "");

	REQUIRE(dump);
	REQUIRE(dump->accepted());
	REQUIRE(dump->body_as_Worker_DumpResponse()->pid() == static_cast<uint32_t>(host.GetPid()));

	REQUIRE(CreateRouter(host, "r1")->accepted());

	const auto* routerDump = host.Request(Method::ROUTER_DUMP, "r1");

	REQUIRE(routerDump->accepted());
	REQUIRE(routerDump->body_as_Router_DumpResponse()->id()->str() == "r1");

	SECTION("malformed frames, unknown methods and handler ids: the worker answers what it can and goes on")
	{
		// A whole frame whose message is no FlatBuffers message.
		host.SendBytes({ 4u, 0u, 0u, 0u, 0xDEu, 0xADu, 0xBEu, 0xEFu });

		const auto* unknownMethod = host.Request(static_cast<Method>(200), "r1");

		REQUIRE(unknownMethod);
		REQUIRE(!unknownMethod->accepted());
		REQUIRE(unknownMethod->error()->str() == "Error");

		const auto* unknownHandler = host.Request(Method::TRANSPORT_DUMP, "nope");

		REQUIRE(unknownHandler);
		REQUIRE(unknownHandler->error()->str() == "NotFoundError");
		REQUIRE(
		  unknownHandler->reason()->str() == "Channel request handler with ID nope not found [method:transport.dump]");

		const auto* usage = host.Request(Method::WORKER_GET_RESOURCE_USAGE, "");

		REQUIRE(usage);
		REQUIRE(usage->accepted());

		host.Notify(Event::WORKER_CLOSE, "");

		REQUIRE(host.Wait() == 0);
	}

	SECTION("a broken channel (the host's end closed) closes the worker, which exits 0")
	{
		host.CloseWriteEnd();

		REQUIRE(host.Wait() == 0);
	}
}

TEST_CASE("Worker process in fd mode refuses a bad command line with 42", "[worker][lib]")
{
	ProcessHost host({ "--logLevel=none", "--rtcMinPort=notaport" });

	REQUIRE(host.Wait() == 42);
	// Nothing was announced.
	REQUIRE(host.ReadAll(1000u).empty());
}

TEST_CASE("Worker process in fd mode ends with 40 when its DTLS certificate cannot be used", "[worker][lib]")
{
	// A readable file passes the command line; it is no PEM certificate,
	// which only the start-up finds.
	char path[] = "/tmp/sv-test-cert-XXXXXX";
	const int fd = mkstemp(path);

	REQUIRE(fd >= 0);
	close(fd);

	ProcessHost host({ "--logLevel=none",
	                   std::string("--dtlsCertificateFile=") + path,
	                   std::string("--dtlsPrivateKeyFile=") + path });
	const auto status = host.Wait();

	unlink(path);

	REQUIRE(status == 40);
	// Nothing was announced.
	REQUIRE(host.ReadAll(1000u).empty());
}

TEST_CASE("Worker process refuses channel descriptors that are closed or neither pipes nor sockets with 40", "[worker][lib]")
{
	// With 3 and 4 closed, the event loop's own descriptors (its epoll
	// descriptor, libuv's signal pipe) would take those numbers: the
	// descriptors must be judged before the loop exists.
	char path[] = "/tmp/sv-test-channel-XXXXXX";
	const int fd = mkstemp(path);

	REQUIRE(fd >= 0);
	close(fd);

	struct Case
	{
		ChannelFds fds;
		const char* line;
	};

	for (const auto& c :
	     { Case{ ChannelFds::CLOSED, "error creating the Channel: descriptor 3 is not open\n" },
	       Case{ ChannelFds::DEV_NULL, "error creating the Channel: descriptor 3 is neither a pipe nor a socket\n" },
	       Case{ ChannelFds::REGULAR_FILE,
	             "error creating the Channel: descriptor 3 is neither a pipe nor a socket\n" } })
	{
		INFO(c.line);

		const auto run = RunLauncher(c.fds, path);

		INFO(run.errors);
		REQUIRE(run.status.value_or(-1) == 40);
		REQUIRE(run.errors.find(std::string("solvarien-worker::solvarien_worker_run() | ") + c.line) != std::string::npos);
	}

	unlink(path);
}
