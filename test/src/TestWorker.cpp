#include "FBS/message_generated.h"
#include "Logger.hpp"
#include "WorkerThreadHost.hpp"
#include "testHelpers.hpp"
#include "lib.hpp"
#include "libwebrtc/system_wrappers/field_trial.hpp"
#include <catch2/catch_test_macros.hpp>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <future>
#include <optional>
#include <unistd.h>
#include <string>
#include <thread>
#include <vector>

using namespace workerTest;

namespace
{
	using BodyType = FBS::Request::Body;

	channelTest::BodyFn RouterBody(bool create, const char* routerId)
	{
		return [create, routerId](flatbuffers::FlatBufferBuilder& builder)
		{
			return create ? FBS::Worker::CreateCreateRouterRequestDirect(builder, routerId).Union()
			              : FBS::Worker::CreateCloseRouterRequestDirect(builder, routerId).Union();
		};
	}

	const FBS::Response::Response* CreateRouter(ThreadHost& host, const char* routerId)
	{
		return host.Request(
		  Method::WORKER_CREATE_ROUTER, "", BodyType::Worker_CreateRouterRequest, RouterBody(true, routerId));
	}

	const FBS::Response::Response* CloseRouter(ThreadHost& host, const char* routerId)
	{
		return host.Request(
		  Method::WORKER_CLOSE_ROUTER, "", BodyType::Worker_CloseRouterRequest, RouterBody(false, routerId));
	}

	const FBS::Worker::DumpResponse* Dump(ThreadHost& host)
	{
		const auto* response = host.Request(Method::WORKER_DUMP, "");

		REQUIRE(response);
		REQUIRE(response->accepted());

		const auto* dump = response->body_as_Worker_DumpResponse();

		REQUIRE(dump);

		return dump;
	}

	std::vector<std::string> Strings(const flatbuffers::Vector<flatbuffers::Offset<flatbuffers::String>>* vector)
	{
		std::vector<std::string> strings;

		if (vector)
		{
			for (const auto* string : *vector)
			{
				strings.push_back(string->str());
			}
		}

		return strings;
	}

	void RequireRejected(const FBS::Response::Response* response, const char* error, const std::string& reason)
	{
		REQUIRE(response);
		REQUIRE(!response->accepted());
		REQUIRE(response->error()->str() == error);
		REQUIRE(response->reason()->str() == reason);
	}

	using Strs = std::vector<std::string>;
} // namespace

TEST_CASE("Worker driven through the library entry in callback mode", "[worker]")
{
	ThreadHost host({ "solvarien-worker", "--logLevel=none" });

	SECTION("the first message announces the worker with the process id")
	{
		const auto* running = host.WaitNotification(Event::WORKER_RUNNING);

		REQUIRE(running);
		REQUIRE(running->handler_id()->str() == std::to_string(Logger::Pid));
		REQUIRE(host.Received().front()->data_as_Notification() == running);

		const auto* dump = Dump(host);

		REQUIRE(dump->pid() == static_cast<uint32_t>(Logger::Pid));
		REQUIRE(Strings(dump->webRtcServerIds()).empty());
		REQUIRE(Strings(dump->routerIds()).empty());
		REQUIRE(Strings(dump->channelMessageHandlers()->channelRequestHandlers()).empty());

		const auto* usage = host.Request(Method::WORKER_GET_RESOURCE_USAGE, "");

		REQUIRE(usage->accepted());
		REQUIRE(usage->body_as_Worker_ResourceUsageResponse());
		REQUIRE(usage->body_as_Worker_ResourceUsageResponse()->ruMaxrss() > 0u);
	}

	SECTION("routers are created, reached by handler id, refused when malformed and closed")
	{
		REQUIRE(CreateRouter(host, "r1")->accepted());
		RequireRejected(
		  CreateRouter(host, "r1"), "Error", "a Router with same routerId already exists [method:worker.createRouter]");

		struct Row
		{
			Method method;
			BodyType bodyType;
			channelTest::BodyFn body;
			const char* error;
			std::string reason;
		};

		const std::vector<Row> rows{
			{ Method::WORKER_CREATE_ROUTER,
			  BodyType::NONE,
			  {},
			  "TypeError",
			  "missing or wrong request body [method:worker.createRouter]" },
			{ Method::WORKER_CREATE_ROUTER,
			  BodyType::Worker_CloseRouterRequest,
			  RouterBody(false, "r2"),
			  "TypeError",
			  "missing or wrong request body [method:worker.createRouter]" },
			{ Method::WORKER_CREATE_ROUTER,
			  BodyType::Worker_CreateRouterRequest,
			  RouterBody(true, nullptr),
			  "TypeError",
			  "missing routerId [method:worker.createRouter]" },
			{ Method::WORKER_CLOSE_ROUTER,
			  BodyType::Worker_CloseRouterRequest,
			  RouterBody(false, nullptr),
			  "TypeError",
			  "missing routerId [method:worker.closeRouter]" },
			{ Method::WORKER_CLOSE_ROUTER,
			  BodyType::Worker_CloseRouterRequest,
			  RouterBody(false, "nope"),
			  "NotFoundError",
			  "Router not found [method:worker.closeRouter]" },
			{ Method::WORKER_CLOSE_WEBRTCSERVER,
			  BodyType::Worker_CloseWebRtcServerRequest,
			  [](flatbuffers::FlatBufferBuilder& builder)
			  { return FBS::Worker::CreateCloseWebRtcServerRequestDirect(builder, "w").Union(); },
			  "NotFoundError",
			  "WebRtcServer not found [method:worker.closeWebRtcServer]" },
			{ Method::ROUTER_DUMP,
			  BodyType::NONE,
			  {},
			  "NotFoundError",
			  "Channel request handler with ID nope not found [method:router.dump]" },
		};

		for (const auto& row : rows)
		{
			INFO(row.reason);

			RequireRejected(host.Request(row.method, "nope", row.bodyType, row.body), row.error, row.reason);
		}

		// Forwarded to the router by its id.
		const auto* routerDump = host.Request(Method::ROUTER_DUMP, "r1");

		REQUIRE(routerDump->accepted());
		REQUIRE(routerDump->body_as_Router_DumpResponse()->id()->str() == "r1");

		// A notification for nobody gets no answer, and the worker goes on.
		host.Notify(Event::TRANSPORT_SEND_RTCP, "nope");

		REQUIRE(Strings(Dump(host)->routerIds()) == Strs{ "r1" });
		REQUIRE(Strings(Dump(host)->channelMessageHandlers()->channelRequestHandlers()) == Strs{ "r1" });

		REQUIRE(CloseRouter(host, "r1")->accepted());
		REQUIRE(Strings(Dump(host)->routerIds()).empty());
		REQUIRE(Strings(Dump(host)->channelMessageHandlers()->channelRequestHandlers()).empty());

		const auto* settings = host.Request(
		  Method::WORKER_UPDATE_SETTINGS,
		  "",
		  BodyType::Worker_UpdateSettingsRequest,
		  [](flatbuffers::FlatBufferBuilder& builder)
		  { return FBS::Worker::CreateUpdateSettingsRequestDirect(builder, "none").Union(); });

		REQUIRE(settings->accepted());
	}

	SECTION("worker.close closes everything and the entry returns 0")
	{
		REQUIRE(CreateRouter(host, "r1")->accepted());
		REQUIRE(CreateRouter(host, "r2")->accepted());

		host.Notify(Event::WORKER_CLOSE, "");

		REQUIRE(host.Join() == 0);
	}
}

TEST_CASE("Worker library entry refuses a bad command line with 42", "[worker]")
{
	ThreadHost host({ "solvarien-worker", "--logLevel=none", "--noSuchOption=1" });

	REQUIRE(host.Join() == 42);
	// Nothing was announced: no worker was made.
	REQUIRE(host.Received().empty());
}

TEST_CASE("Worker library entry ends a running worker with 134 on a broken invariant", "[worker]")
{
	// Broken inside the worker's loop, as an assertion would be: here in the
	// host's read function, once the worker runs and holds a router.
	std::atomic<bool> breakInvariant{ false };
	std::optional<int> exitCode;
	std::string logged;

	{
		helpers::OutputCapture capture(STDERR_FILENO);
		ThreadHost host(
		  { "solvarien-worker", "--logLevel=none" },
		  [&breakInvariant]()
		  {
			  if (breakInvariant)
			  {
				  SV_ABORT("invariant broken on purpose");
			  }
		  });

		REQUIRE(host.WaitNotification(Event::WORKER_RUNNING));
		REQUIRE(host.Request(Method::WORKER_CREATE_ROUTER, "", BodyType::Worker_CreateRouterRequest, RouterBody(true, "r1"))
		          ->accepted());

		breakInvariant = true;
		host.Notify(Event::WORKER_CLOSE, "");
		exitCode = host.Join();
		logged   = capture.Stop();
	}

	REQUIRE(exitCode == 134);
	REQUIRE(logged.find("(ABORT) ") != std::string::npos);
	REQUIRE(logged.find("invariant broken on purpose") != std::string::npos);
}

TEST_CASE("Worker library entry refuses channel descriptors that are neither pipes nor sockets with 40", "[worker]")
{
	// libuv polls the channel's descriptors with epoll, which refuses regular
	// files and /dev/null: handed to the loop, such a descriptor aborts the
	// whole process, the host included. Here the worker runs on a thread of
	// the check process, as in an embedding host, so this check only goes on
	// if the host survives.
	const auto isOpen = [](int fd) { return fcntl(fd, F_GETFD) != -1 || errno != EBADF; };

	struct Case
	{
		const char* name;
		std::function<int()> open;
		const char* reason;
	};

	const std::vector<Case> cases{
		{ "a regular file",
		  []()
		  {
			  char path[] = "/tmp/sv-test-channel-XXXXXX";
			  const int fd = mkstemp(path);

			  unlink(path);

			  return fd;
		  },
		  "is neither a pipe nor a socket" },
		{ "/dev/null", []() { return open("/dev/null", O_RDWR | O_CLOEXEC); }, "is neither a pipe nor a socket" },
		// A number far above those in use, so that nothing else takes it
		// while the entry runs.
		{ "a closed descriptor",
		  []()
		  {
			  const int fd = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 256);

			  close(fd);

			  return fd;
		  },
		  "is not open" },
	};

	for (const auto& c : cases)
	{
		for (const bool consumerBad : { true, false })
		{
			INFO(c.name << (consumerBad ? " to read from" : " to write to"));

			const int bad = c.open();

			REQUIRE(bad >= 0);

			// The other end is a sound pipe; the check keeps its other side, so
			// that a worker that did start would end when it is closed.
			int pipeFds[2];

			REQUIRE(pipe2(pipeFds, O_CLOEXEC) == 0);

			const int good   = consumerBad ? pipeFds[1] : pipeFds[0];
			const int hostFd = consumerBad ? pipeFds[0] : pipeFds[1];
			std::string args[]{ "solvarien-worker" };
			char* argv[]{ args[0].data(), nullptr };
			std::promise<int> result;
			auto exitCode = result.get_future();
			std::string logged;

			{
				helpers::OutputCapture capture(STDERR_FILENO);
				std::thread thread(
				  [&]()
				  {
					  result.set_value(solvarien_worker_run(
					    1,
					    argv,
					    "test",
					    consumerBad ? bad : good,
					    consumerBad ? good : bad,
					    nullptr,
					    nullptr,
					    nullptr,
					    nullptr));
				  });

				exitCode.wait_for(std::chrono::seconds(10));
				// Ends a worker that started after all.
				close(hostFd);
				thread.join();
				logged = capture.Stop();
			}

			REQUIRE(exitCode.get() == 40);
			REQUIRE(
			  logged.find(
			    "solvarien-worker::solvarien_worker_run() | error creating the Channel: descriptor " +
			    std::to_string(bad) + " " + c.reason + "\n") != std::string::npos);
			// A refused pair is left to the host as it was given.
			REQUIRE(isOpen(good));

			close(good);

			if (isOpen(bad))
			{
				close(bad);
			}
		}
	}
}

TEST_CASE("Worker library entry start-up and end lines at debug level", "[worker]")
{
	std::optional<int> exitCode;
	std::string output;

	{
		helpers::OutputCapture capture(STDOUT_FILENO);

		{
			ThreadHost host({ "solvarien-worker", "--logLevel=debug", "--logTags=info" });

			host.WaitNotification(Event::WORKER_RUNNING);
			host.Notify(Event::WORKER_CLOSE, "");
			exitCode = host.Join();
		}

		output = capture.Stop();
	}

	REQUIRE(exitCode == 0);

	const std::vector<std::string> lines{
		"solvarien-worker::solvarien_worker_run() | starting solvarien-worker process [version:test]",
		"solvarien-worker::solvarien_worker_run() | little-endian CPU detected",
		"solvarien-worker::solvarien_worker_run() | 64 bits architecture detected",
		"solvarien-worker::solvarien_worker_run() | creating Worker instance",
		"solvarien-worker::solvarien_worker_run() | Worker instance terminated",
	};
	size_t position{ 0u };

	for (const auto& line : lines)
	{
		INFO(line);

		const auto found = output.find(line, position);

		REQUIRE(found != std::string::npos);

		position = found + line.size();
	}
}

TEST_CASE("Workers of one process run with the field trials in force; one that asked for others warns", "[worker]")
{
	// What the trials in force say, copied out of the registry: the checks
	// compare texts, as a pointer kept while the text behind it changed would
	// pass a comparison of pointers.
	auto trialsInForce = []()
	{
		const char* trials = webrtc::field_trial::GetFieldTrialString();

		return std::string{ trials ? trials : "" };
	};
	// The runner's start-up installed the process's trials, as the first
	// worker of a process does; a worker of this process cannot replace them.
	const std::string inForce{ trialsInForce() };
	const std::string other{ inForce == "Other-Trial/Enabled/" ? "Other-Trial/Disabled/" : "Other-Trial/Enabled/" };
	const std::string warning{ "libwebrtc field trials are process-wide" };

	// Starts a worker that logs warnings tagged info and asked for `trials`,
	// and gives what it wrote to standard error up to its announcement.
	auto start = [](std::optional<ThreadHost>& host, const std::string& trials)
	{
		helpers::OutputCapture capture(STDERR_FILENO);

		host.emplace(std::vector<std::string>{
		  "solvarien-worker", "--logLevel=warn", "--logTags=info", "--libwebrtcFieldTrials=" + trials });

		const bool running = host->WaitNotification(Event::WORKER_RUNNING) != nullptr;
		auto logged        = capture.Stop();

		REQUIRE(running);

		return logged;
	};

	std::optional<ThreadHost> same;
	std::optional<ThreadHost> different;

	// Asking for the trials in force: nothing to tell.
	const auto sameLogged = start(same, inForce);

	INFO(sameLogged);
	REQUIRE(sameLogged.find(warning) == std::string::npos);

	// A second worker, while the first runs, asks for others.
	const auto differentLogged = start(different, other);

	INFO(differentLogged);
	REQUIRE(
	  differentLogged.find(
	    "DepLibWebRTC::ClassInit() | libwebrtc field trials are process-wide: keeping \"" + inForce +
	    "\" (in force), ignoring \"" + other + "\" (asked for by this worker)\n") != std::string::npos);
	// It runs with the trials in force all the same.
	REQUIRE(trialsInForce() == inForce);

	for (auto* host : { &*same, &*different })
	{
		host->Notify(Event::WORKER_CLOSE, "");
		REQUIRE(host->Join() == 0);
	}
}

TEST_CASE("Worker schema numbers", "[worker]")
{
	using W = FBS::Worker::DumpResponse;
	using U = FBS::Worker::ResourceUsageResponse;

	STATIC_REQUIRE(W::VT_PID == 4);
	STATIC_REQUIRE(W::VT_WEBRTCSERVERIDS == 6);
	STATIC_REQUIRE(W::VT_ROUTERIDS == 8);
	STATIC_REQUIRE(W::VT_CHANNELMESSAGEHANDLERS == 10);
	STATIC_REQUIRE(U::VT_RUUTIME == 4);
	STATIC_REQUIRE(U::VT_RUMAXRSS == 8);
	STATIC_REQUIRE(U::VT_RUNIVCSW == 34);
	STATIC_REQUIRE(FBS::Worker::CreateRouterRequest::VT_ROUTERID == 4);
	STATIC_REQUIRE(FBS::Worker::CloseRouterRequest::VT_ROUTERID == 4);
	STATIC_REQUIRE(FBS::Worker::CreateWebRtcServerRequest::VT_WEBRTCSERVERID == 4);
	STATIC_REQUIRE(FBS::Worker::CloseWebRtcServerRequest::VT_WEBRTCSERVERID == 4);
	STATIC_REQUIRE(static_cast<int>(FBS::Request::Body::Worker_CreateRouterRequest) == 4);
	STATIC_REQUIRE(static_cast<int>(FBS::Request::Body::Worker_CloseRouterRequest) == 5);
	STATIC_REQUIRE(static_cast<int>(FBS::Notification::Event::WORKER_RUNNING) == 4);
}
