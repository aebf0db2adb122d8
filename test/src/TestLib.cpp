#include "FBS/message_generated.h"
#include "WorkerProcessHost.hpp"
#include <catch2/catch_test_macros.hpp>
#include <cstdlib>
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
