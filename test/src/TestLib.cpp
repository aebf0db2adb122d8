#include "FBS/message_generated.h"
#include "WorkerProcessHost.hpp"
#include "peers/Subprocess.hpp"
#include <catch2/catch_test_macros.hpp>
#include <sys/wait.h>
#include <cstdlib>
#include <fcntl.h>
#include <optional>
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
	// given (every other descriptor of the runner is closed in it), and
	// collects its standard error.
	LauncherRun RunLauncher(ChannelFds fds, const char* filePath)
	{
		peers::TempDir dir("sv-launcher");
		peers::SpawnOptions spawn;

		spawn.argv        = { SV_WORKER_LAUNCHER };
		spawn.stderrPath  = dir.Path() + "/stderr";
		spawn.timeBoundMs = 30000;

		int fd{ -1 };

		if (fds != ChannelFds::CLOSED)
		{
			fd = open(fds == ChannelFds::DEV_NULL ? "/dev/null" : filePath, O_RDWR | O_CLOEXEC);

			REQUIRE(fd >= 0);

			spawn.extraFds = { { fd, 3 }, { fd, 4 } };
		}

		auto process = peers::Subprocess::Spawn(spawn);

		if (fd >= 0)
		{
			close(fd);
		}

		LauncherRun run;

		if (process->WaitExit(20000))
		{
			const int status = process->WaitStatus().value();

			run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
		}
		else
		{
			process->Kill();
		}

		run.errors = peers::ReadFile(spawn.stderrPath);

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
