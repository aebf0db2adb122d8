/*
 * Exercises TcpServerHandle and TcpConnectionHandle over real loopback sockets, with a plain
 * client at the other end. A test server subclass creates a test connection for each incoming one,
 * and both record what the base classes report: bytes read, connections accepted, closing reports.
 * The tests drive the loop through loopHelpers until a recorded value reaches the expected state,
 * then compare the records. Servers and connections live on the heap, and a connection is deleted
 * once its closing is finished, so the recorded pointers outlast what they point to. Each test
 * ends by draining the loop, after its server is gone.
 */
#include "DepLibUV.hpp"
#include "LoopHelpers.hpp"
#include "TcpClient.hpp"
#include "SolvarienError.hpp"
#include "handles/TcpConnectionHandle.hpp"
#include "handles/TcpServerHandle.hpp"
#include <arpa/inet.h>
#include <catch2/catch_test_macros.hpp>
#include <catch2/matchers/catch_matchers_exception.hpp>
#include <functional>
#include <memory>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace
{
	// Either moves each read out of the base's buffer or leaves it there to fill up, then hands
	// control to an optional hook, from which a test can act in the middle of a read.
	class TestTcpConnection : public TcpConnectionHandle
	{
	public:
		TestTcpConnection(size_t bufferSize, bool consume) : TcpConnectionHandle(bufferSize), consume(consume)
		{
		}

	public:
		void CallErrorReceiving()
		{
			ErrorReceiving();
		}
		size_t GetBufferDataLen() const
		{
			return this->bufferDataLen;
		}

	protected:
		void UserOnTcpConnectionRead() override
		{
			if (this->consume)
			{
				this->received.append(reinterpret_cast<const char*>(this->buffer), this->bufferDataLen);
				// Resetting the length marks the buffer as empty. Without it the same bytes would
				// be appended to `received` again on the next read.
				this->bufferDataLen = 0;
			}

			// Last: may close and so delete this.
			if (this->onRead)
			{
				this->onRead(this);
			}
		}

	public:
		// When false, the data stays in the buffer, so its length grows from read to read until
		// the buffer is full.
		bool consume;
		std::string received;
		std::function<void(TestTcpConnection*)> onRead;
	};

	// Turns the base's hooks into records the tests can wait on. By holding back the base's
	// closing step it can also keep a closed connection alive for further calls.
	class TestTcpServer : public TcpServerHandle
	{
	public:
		TestTcpServer(uv_tcp_t* uvHandle, size_t connectionBufferSize, bool consume = true)
		  : TcpServerHandle(uvHandle), connectionBufferSize(connectionBufferSize), consume(consume)
		{
		}

	public:
		// With keepClosed set, closed connections are recorded and kept
		// instead of being finished (hook and deletion) at once.
		void OnTcpConnectionClosed(TcpConnectionHandle* connection) override
		{
			// Counted ahead of the branch, so a second report for the same connection shows up
			// whether connections are kept or finished.
			++this->numClosedReports;

			if (this->keepClosed)
			{
				this->kept.push_back(connection);

				return;
			}

			// The base does the rest: it calls UserOnTcpConnectionClosed() and deletes the
			// connection, so the pointer must not be dereferenced after this.
			TcpServerHandle::OnTcpConnectionClosed(connection);
		}
		void FinishKept()
		{
			for (auto* connection : this->kept)
			{
				// The qualified call skips the override above, which would count the report again
				// and push into the vector being iterated.
				TcpServerHandle::OnTcpConnectionClosed(connection);
			}

			this->kept.clear();
		}

	protected:
		void UserOnTcpConnectionAlloc() override
		{
			auto* connection = new TestTcpConnection(this->connectionBufferSize, this->consume);

			// Copied at accept time: a hook set on the server later does not reach connections
			// that already exist.
			connection->onRead = this->onRead;

			const size_t before = GetNumConnections();

			AcceptTcpConnection(connection);

			// Acceptance is judged by the count going up, so that `accepted` gets no pointer to a
			// connection the server did not take.
			if (GetNumConnections() > before)
			{
				this->accepted.push_back(connection);
			}
		}
		void UserOnTcpConnectionClosed(TcpConnectionHandle* connection) override
		{
			REQUIRE(connection->IsClosed());

			// The connection still exists during this hook, but is deleted afterwards. Later code
			// may compare the pointer and nothing more.
			this->closed.push_back(connection);
		}

	public:
		size_t connectionBufferSize;
		bool consume;
		bool keepClosed{ false };
		size_t numClosedReports{ 0 };
		std::function<void(TestTcpConnection*)> onRead;
		// Identities only: entries in `closed` are deleted.
		std::vector<TestTcpConnection*> accepted;
		std::vector<TcpConnectionHandle*> closed;
		std::vector<TcpConnectionHandle*> kept;
	};

	// Returns a handle that is bound but not yet listening; the server constructor it is passed to
	// calls uv_listen() and takes the handle over. Port 0 lets the system choose a free port,
	// which is why the tests ask GetLocalPort() for the number.
	uv_tcp_t* bindLoopbackTcp()
	{
		auto* uvHandle = DepLibUV::AllocHandle<uv_tcp_t>();
		struct sockaddr_in addr{};

		REQUIRE(uv_tcp_init(DepLibUV::loop, uvHandle) == 0);
		REQUIRE(uv_ip4_addr("127.0.0.1", 0, &addr) == 0);
		REQUIRE(uv_tcp_bind(uvHandle, reinterpret_cast<const struct sockaddr*>(&addr), 0) == 0);

		return uvHandle;
	}

	// Records the result of each send callback in call order and detects callbacks that were never
	// deleted. The callbacks point back to the probe, so it must stay in place until they have run
	// or been deleted.
	struct CallbackProbe
	{
		std::vector<bool> outcomes;
		std::shared_ptr<int> token{ std::make_shared<int>(0) };

		TcpConnectionHandle::onSendCallback* Make()
		{
			// Each callback holds its own copy of the token. With two callbacks outstanding the
			// use count is 3, and it returns to 1 only when both have been deleted, called or not.
			return new TcpConnectionHandle::onSendCallback(
			  [this, token = this->token](bool sent) { this->outcomes.push_back(sent); });
		}
		bool AllDeleted() const
		{
			return this->token.use_count() == 1;
		}
	};

	using loopHelpers::bytes;
	using loopHelpers::Client;
	using loopHelpers::patterned;
} // namespace

TEST_CASE("TcpServerHandle accepts a connection that reads and writes and learns of the peer closing", "[handles][tcp]")
{
	auto* server = new TestTcpServer(bindLoopbackTcp(), 65536);

	REQUIRE(server->GetLocalIp() == "127.0.0.1");
	REQUIRE(server->GetLocalFamily() == AF_INET);
	REQUIRE(server->GetLocalPort() != 0);

	Client client(server->GetLocalPort());

	client.Send("hello");

	REQUIRE(loopHelpers::RunUntil(
	  [&]() { return server->accepted.size() == 1 && server->accepted[0]->received == "hello"; }));

	auto* connection = server->accepted[0];

	REQUIRE(server->GetNumConnections() == 1);
	REQUIRE(connection->GetLocalIp() == "127.0.0.1");
	REQUIRE(connection->GetLocalPort() == server->GetLocalPort());
	REQUIRE(connection->GetPeerIp() == "127.0.0.1");
	REQUIRE(connection->GetPeerPort() == client.localPort);

	// A two-part message the socket takes whole: completion before Write()
	// returns.
	CallbackProbe probe;
	// The explicit length is needed because the first byte is NUL: read as a C string, the literal
	// would be empty.
	const std::string prefix{ "\x00\x64", 2 };
	const std::string payload = patterned(100);

	connection->Write(bytes(prefix), prefix.size(), bytes(payload), payload.size(), probe.Make());
	REQUIRE(probe.outcomes == std::vector<bool>{ true });

	// Nothing to write: failure, at once.
	connection->Write(nullptr, 0, nullptr, 0, probe.Make());
	REQUIRE(probe.outcomes == std::vector<bool>{ true, false });
	REQUIRE(probe.AllDeleted());

	// One part alone is fine too, and no callback is fine.
	connection->Write(nullptr, 0, bytes(prefix), prefix.size(), nullptr);

	// 2 bytes of prefix, 100 of payload, then the 2 bytes of the lone part make 104.
	REQUIRE(loopHelpers::RunUntil([&]() { return client.ReadUntil(104); }));
	REQUIRE(client.received == prefix + payload + prefix);

	// More bytes land behind what was consumed.
	client.Send("again");
	REQUIRE(loopHelpers::RunUntil([&]() { return connection->received == "helloagain"; }));

	// Catch2 runs the whole test case anew for each section, so the checks below apply to both
	// ways of losing the peer.
	SECTION("the peer ends the stream")
	{
		client.Close();
	}

	SECTION("the peer resets the connection")
	{
		client.Reset();
	}

	REQUIRE(loopHelpers::RunUntil([&]() { return server->closed.size() == 1; }));
	REQUIRE(server->closed[0] == connection);
	REQUIRE(server->GetNumConnections() == 0);
	// Gives a second closing report time to arrive before the count is checked.
	loopHelpers::RunFor(20);
	REQUIRE(server->numClosedReports == 1);

	delete server;
	REQUIRE(loopHelpers::Drain());
}

TEST_CASE("TcpConnectionHandle queues what the socket does not take in order", "[handles][tcp]")
{
	auto* server = new TestTcpServer(bindLoopbackTcp(), 65536);

	// Accepted sockets inherit the small buffer of the listening socket, and
	// the client's window is small: a large message cannot go out at once.
	server->SetSendBufferSize(4096);
	// Not compared for equality, as the system may grant more than was asked; Linux doubles the
	// value.
	REQUIRE(server->GetSendBufferSize() >= 4096);

	Client client(server->GetLocalPort(), 4096);

	REQUIRE(loopHelpers::RunUntil([&]() { return server->accepted.size() == 1; }));

	auto* connection = server->accepted[0];
	CallbackProbe probe;
	const std::string prefix{ "\x01\x02", 2 };
	const std::string payload = patterned(1024 * 1024);
	const std::string tail    = "tail";

	connection->Write(bytes(prefix), prefix.size(), bytes(payload), payload.size(), probe.Make());
	// Short enough to fit by itself, but it has to wait behind the rest of the large message or it
	// would land in the middle of it.
	connection->Write(bytes(tail), tail.size(), nullptr, 0, probe.Make());

	// Both queued: nothing reported yet.
	REQUIRE(probe.outcomes.empty());

	const size_t total = prefix.size() + payload.size() + tail.size();

	REQUIRE(loopHelpers::RunUntil([&]() { return client.ReadUntil(total) && probe.outcomes.size() == 2; }));
	REQUIRE(client.received.size() == total);
	REQUIRE(client.received == prefix + payload + tail);
	REQUIRE(probe.outcomes == std::vector<bool>{ true, true });
	REQUIRE(probe.AllDeleted());

	SECTION("the peer resets while writes are queued: the callback is called at most once, with failure")
	{
		connection->Write(bytes(prefix), prefix.size(), bytes(payload), payload.size(), probe.Make());
		// Still the two results from before, so this third write is queued and is the one the
		// reset interrupts.
		REQUIRE(probe.outcomes.size() == 2);

		client.Reset();

		REQUIRE(loopHelpers::RunUntil([&]() { return server->closed.size() == 1; }));
		loopHelpers::RunFor(20);

		// Whichever of the read and the queued write learns of the reset
		// first, the connection is reported closed once and its queued
		// callback is called at most once.
		REQUIRE(server->numClosedReports == 1);
		REQUIRE(probe.outcomes.size() <= 3);

		if (probe.outcomes.size() == 3)
		{
			REQUIRE(!probe.outcomes[2]);
		}

		REQUIRE(probe.AllDeleted());
	}

	SECTION("the server closes the connection while writes are queued: they still reach the peer")
	{
		connection->Write(bytes(prefix), prefix.size(), bytes(payload), payload.size(), nullptr);

		// Graceful: the connection is gone before TriggerClose() returns, the
		// queued bytes go out, then the end of the stream.
		connection->TriggerClose();
		REQUIRE(server->closed.size() == 1);
		REQUIRE(server->GetNumConnections() == 0);

		// Drops the first exchange, so that the comparison below covers only the message written
		// just before the close.
		client.received.clear();
		REQUIRE(loopHelpers::RunUntil([&]() { return client.ReadUntilEof(); }));
		REQUIRE(client.received == prefix + payload);
	}

	delete server;
	REQUIRE(loopHelpers::Drain());
}

TEST_CASE("TcpConnectionHandle closed from its own read callback", "[handles][tcp]")
{
	SECTION("TriggerClose() after a reply: graceful, deleted before it returns")
	{
		auto* server = new TestTcpServer(bindLoopbackTcp(), 65536);
		bool closedInCallback{ false };

		server->onRead = [&](TestTcpConnection* connection)
		{
			// This lambda lives in the connection: copy what is needed after the
			// connection is deleted.
			auto* theServer = server;
			auto& flag      = closedInCallback;

			connection->Write(bytes(connection->received), connection->received.size(), nullptr, 0, nullptr);
			connection->TriggerClose();
			// Already true here only if TriggerClose() ran the server's closed hook before
			// returning, without another loop turn.
			flag = theServer->closed.size() == 1;
		};

		Client client(server->GetLocalPort());

		client.Send("ping");

		REQUIRE(loopHelpers::RunUntil([&]() { return client.ReadUntilEof(); }));
		REQUIRE(client.received == "ping");
		REQUIRE(closedInCallback);
		REQUIRE(server->numClosedReports == 1);

		delete server;
	}

	SECTION("ErrorReceiving() on a full buffer")
	{
		// Connections that never consume, with room for 16 bytes.
		auto* server = new TestTcpServer(bindLoopbackTcp(), 16, /*consume*/ false);
		std::vector<size_t> dataLens;

		server->onRead = [&](TestTcpConnection* connection)
		{
			dataLens.push_back(connection->GetBufferDataLen());

			// The first read leaves 10 bytes, so only 6 of the next 10 fit: 10 + 6 = 16, and the
			// buffer is full.
			if (connection->GetBufferDataLen() == 16)
			{
				connection->CallErrorReceiving();
			}
		};

		Client client(server->GetLocalPort());

		client.Send("0123456789");
		// The first read must be seen before more is sent. Otherwise both messages could arrive in
		// one read and the lengths would not be 10 and 16.
		REQUIRE(loopHelpers::RunUntil([&]() { return dataLens.size() == 1; }));
		client.Send("abcdefghij");

		REQUIRE(loopHelpers::RunUntil([&]() { return server->closed.size() == 1; }));
		REQUIRE(dataLens == std::vector<size_t>{ 10, 16 });
		REQUIRE(server->numClosedReports == 1);

		delete server;
	}

	REQUIRE(loopHelpers::Drain());
}

TEST_CASE("TcpConnectionHandle reports its closing once", "[handles][tcp]")
{
	auto* server = new TestTcpServer(bindLoopbackTcp(), 65536);

	// Must be set before the peer closes: it keeps the closed connection from being deleted, so
	// the calls further down still have an object to work on.
	server->keepClosed = true;

	Client client(server->GetLocalPort());

	REQUIRE(loopHelpers::RunUntil([&]() { return server->accepted.size() == 1; }));

	auto* connection = server->accepted[0];

	client.Close();

	REQUIRE(loopHelpers::RunUntil([&]() { return server->numClosedReports == 1; }));
	REQUIRE(connection->IsClosed());

	// Closed by the peer already: neither call reports it again.
	connection->CallErrorReceiving();
	connection->TriggerClose();
	REQUIRE(server->numClosedReports == 1);

	// Writing on it fails at once.
	CallbackProbe probe;

	connection->Write(bytes("x"), 1, nullptr, 0, probe.Make());
	REQUIRE(probe.outcomes == std::vector<bool>{ false });

	// Runs the postponed hook and deletion, so `connection` dangles from here on.
	server->FinishKept();
	REQUIRE(server->closed.size() == 1);

	delete server;
	REQUIRE(loopHelpers::Drain());
}

TEST_CASE("TcpServerHandle deletes its open connections when destroyed", "[handles][tcp]")
{
	auto* server = new TestTcpServer(bindLoopbackTcp(), 65536);
	Client client1(server->GetLocalPort());
	Client client2(server->GetLocalPort());

	REQUIRE(loopHelpers::RunUntil([&]() { return server->GetNumConnections() == 2; }));

	// Relies on connections being accepted in the order the clients connected: index 0 belongs to
	// client1, which is the one expected to receive the bytes.
	server->accepted[0]->Write(bytes("last"), 4, nullptr, 0, nullptr);

	// Copied out because the server's members are gone after the delete. Zero in both means the
	// two connections were still open when destruction began.
	const auto numClosedReports = server->numClosedReports;
	const auto numClosed        = server->closed.size();

	delete server;

	REQUIRE(numClosedReports == 0);
	REQUIRE(numClosed == 0);

	// Each was shut down gracefully.
	REQUIRE(loopHelpers::RunUntil([&]() { return client1.ReadUntilEof() && client2.ReadUntilEof(); }));
	REQUIRE(client1.received == "last");
	REQUIRE(client2.received.empty());
	REQUIRE(loopHelpers::Drain());
}

TEST_CASE("TcpServerHandle refuses bad arguments", "[handles][tcp]")
{
	SECTION("a handle that cannot listen is closed")
	{
		// A connected socket refuses to listen.
		TestTcpServer server(bindLoopbackTcp(), 65536);
		Client client(server.GetLocalPort());
		// The duplicate gives the uv handle a descriptor of its own, so closing the handle does
		// not close the one `client` still uses.
		const int fd   = ::dup(client.fd);
		auto* uvHandle = DepLibUV::AllocHandle<uv_tcp_t>();

		REQUIRE(fd >= 0);
		REQUIRE(uv_tcp_init(DepLibUV::loop, uvHandle) == 0);
		REQUIRE(uv_tcp_open(uvHandle, fd) == 0);

		REQUIRE_THROWS_MATCHES(
		  TestTcpServer(uvHandle, 65536),
		  SolvarienError,
		  Catch::Matchers::Message(std::string("uv_listen() failed: ") + uv_strerror(UV_EINVAL)));

		// Closed by the failed constructor (its memory goes with the close
		// callback on the next loop turn).
		REQUIRE(uv_is_closing(reinterpret_cast<uv_handle_t*>(uvHandle)));
	}

	SECTION("buffer sizes")
	{
		TestTcpServer server(bindLoopbackTcp(), 65536);

		REQUIRE_THROWS_MATCHES(
		  server.SetSendBufferSize(0), SolvarienTypeError, Catch::Matchers::Message("invalid size: 0"));
		// 2147483648 is one more than the largest 32-bit int, so as an int it becomes -2147483648,
		// the number the message shows.
		REQUIRE_THROWS_MATCHES(
		  server.SetRecvBufferSize(2147483648u),
		  SolvarienTypeError,
		  Catch::Matchers::Message("invalid size: -2147483648"));
		REQUIRE(server.GetRecvBufferSize() > 0);
	}

	// Reached after either section, when the section's own server and client have been destroyed
	// and only their pending close callbacks remain.
	REQUIRE(loopHelpers::Drain());
}
