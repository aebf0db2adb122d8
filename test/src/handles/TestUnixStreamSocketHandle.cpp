#include "LoopHelpers.hpp"
#include "SolvarienError.hpp"
#include "handles/UnixStreamSocketHandle.hpp"
#include <catch2/catch_test_macros.hpp>
#include <catch2/matchers/catch_matchers_exception.hpp>
#include <cerrno>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace
{
	using Role = UnixStreamSocketHandle::Role;

	// Keeps every byte it is given, consuming them all unless told not to.
	class TestPipeSocket : public UnixStreamSocketHandle
	{
	public:
		TestPipeSocket(int fd, size_t bufferSize, Role role, bool consume = true)
		  : UnixStreamSocketHandle(fd, bufferSize, role), consume(consume)
		{
		}

	public:
		size_t GetBufferDataLen() const
		{
			return this->bufferDataLen;
		}
		std::string GetBufferData() const
		{
			return { reinterpret_cast<const char*>(this->buffer), this->bufferDataLen };
		}

	protected:
		void UserOnUnixStreamRead() override
		{
			this->dataLenAfterRead.push_back(this->bufferDataLen);

			if (this->consume)
			{
				this->received.append(reinterpret_cast<const char*>(this->buffer), this->bufferDataLen);
				this->bufferDataLen = 0;
			}

			// Last: may delete this.
			if (this->onRead)
			{
				this->onRead(this);
			}
		}
		void UserOnUnixStreamSocketClosed() override
		{
			++(*this->closedCount);

			// Last: may delete this.
			if (this->onClosed)
			{
				this->onClosed(this);
			}
		}

	public:
		bool consume;
		std::string received;
		std::vector<size_t> dataLenAfterRead;
		// Outlives the socket, so that a socket deleted in its hook can still
		// be seen to have called it.
		std::shared_ptr<size_t> closedCount{ std::make_shared<size_t>(0) };
		std::function<void(TestPipeSocket*)> onRead;
		std::function<void(TestPipeSocket*)> onClosed;
	};

	struct SocketPair
	{
		SocketPair()
		{
			REQUIRE(socketpair(AF_UNIX, SOCK_STREAM, 0, this->fds) == 0);
		}

		int fds[2];
	};

	bool isOpenFd(int fd)
	{
		return fcntl(fd, F_GETFD) != -1 || errno != EBADF;
	}

	std::string patterned(size_t len, size_t seed)
	{
		std::string data(len, '\0');

		for (size_t i{ 0 }; i < len; ++i)
		{
			data[i] = static_cast<char>((i * 31 + seed) % 251);
		}

		return data;
	}

	void write(UnixStreamSocketHandle* socket, const std::string& data)
	{
		socket->Write(reinterpret_cast<const uint8_t*>(data.data()), data.size());
	}
} // namespace

TEST_CASE("UnixStreamSocketHandle carries data both ways and queues what the pipe does not take", "[handles][unixstream]")
{
	SocketPair toPeer;
	SocketPair fromPeer;

	auto* producer     = new TestPipeSocket(toPeer.fds[0], 0, Role::PRODUCER);
	auto* peerConsumer = new TestPipeSocket(toPeer.fds[1], 65536, Role::CONSUMER);
	auto* peerProducer = new TestPipeSocket(fromPeer.fds[0], 0, Role::PRODUCER);
	auto* consumer     = new TestPipeSocket(fromPeer.fds[1], 4096, Role::CONSUMER);

	// A small system buffer: the big message below cannot go out at once.
	producer->SetSendBufferSize(4096);
	REQUIRE(producer->GetSendBufferSize() >= 4096);
	REQUIRE(producer->GetSendBufferSize() < 1024 * 1024);

	const std::string big   = patterned(1024 * 1024, 7);
	const std::string small = "tail";

	write(producer, big);
	write(producer, small);
	// Nothing for an empty write.
	producer->Write(reinterpret_cast<const uint8_t*>(big.data()), 0);

	write(peerProducer, "hello");
	write(peerProducer, " world");

	// The owner closes the producer while most of the big message is still
	// queued: the graceful shutdown lets it out first, then the peer sees the
	// end of the stream.
	delete producer;

	REQUIRE(loopHelpers::RunUntil(
	  [&]() { return *peerConsumer->closedCount == 1 && consumer->received.size() == 11; }));

	REQUIRE(peerConsumer->received.size() == big.size() + small.size());
	REQUIRE(peerConsumer->received == big + small);
	REQUIRE(peerConsumer->IsClosed());
	REQUIRE(consumer->received == "hello world");
	REQUIRE(!consumer->IsClosed());

	// A later Close() of a socket closed by its peer does nothing more.
	peerConsumer->Close();
	REQUIRE(*peerConsumer->closedCount == 1);

	// Closing and destroying explicitly calls no hook.
	const auto consumerClosedCount = consumer->closedCount;

	delete peerProducer;
	delete consumer;
	delete peerConsumer;

	REQUIRE(*consumerClosedCount == 0);
	REQUIRE(loopHelpers::Drain());
}

TEST_CASE("UnixStreamSocketHandle appends reads and closes on a full buffer", "[handles][unixstream]")
{
	SocketPair pair;
	auto* peer     = new TestPipeSocket(pair.fds[0], 0, Role::PRODUCER);
	auto* consumer = new TestPipeSocket(pair.fds[1], 16, Role::CONSUMER, /*consume*/ false);

	write(peer, "0123456789");
	REQUIRE(loopHelpers::RunUntil([&]() { return consumer->GetBufferDataLen() == 10; }));

	write(peer, "abcde");
	REQUIRE(loopHelpers::RunUntil([&]() { return consumer->GetBufferDataLen() == 15; }));
	REQUIRE(consumer->GetBufferData() == "0123456789abcde");
	REQUIRE(consumer->dataLenAfterRead == std::vector<size_t>{ 10, 15 });

	// One byte still fits; then the full buffer becomes a read error that
	// closes the socket, and the hook may delete it.
	const auto closedCount = consumer->closedCount;
	std::string lastData;

	consumer->onClosed = [&](TestPipeSocket* socket)
	{
		REQUIRE(socket->IsClosed());
		lastData = socket->GetBufferData();
		delete socket;
	};

	write(peer, "XYZ");
	REQUIRE(loopHelpers::RunUntil([&]() { return *closedCount == 1; }));
	REQUIRE(lastData == "0123456789abcdeX");

	delete peer;
	REQUIRE(loopHelpers::Drain());
	REQUIRE(*closedCount == 1);
}

TEST_CASE("UnixStreamSocketHandle learns of the peer closing", "[handles][unixstream]")
{
	SECTION("end of stream: the hook is called once and may delete the socket")
	{
		SocketPair pair;
		auto* consumer         = new TestPipeSocket(pair.fds[1], 1024, Role::CONSUMER);
		const auto closedCount = consumer->closedCount;

		consumer->onClosed = [](TestPipeSocket* socket) { delete socket; };

		REQUIRE(::write(pair.fds[0], "bye", 3) == 3);
		REQUIRE(::close(pair.fds[0]) == 0);

		REQUIRE(loopHelpers::RunUntil([&]() { return *closedCount == 1; }));
		loopHelpers::RunFor(20);
		REQUIRE(*closedCount == 1);
		REQUIRE(!isOpenFd(pair.fds[1]));
	}

	SECTION("a socket deleted from its read hook is not touched again")
	{
		SocketPair pair;
		auto* consumer         = new TestPipeSocket(pair.fds[1], 1024, Role::CONSUMER);
		const auto closedCount = consumer->closedCount;
		bool deleted{ false };

		// The lambda lives in the socket: nothing of it is used after the delete.
		consumer->onRead = [&](TestPipeSocket* socket)
		{
			deleted = true;
			delete socket;
		};

		// Data and end of stream arrive together: the read of the end must not
		// reach the deleted socket.
		REQUIRE(::write(pair.fds[0], "data", 4) == 4);
		REQUIRE(::close(pair.fds[0]) == 0);

		REQUIRE(loopHelpers::RunUntil([&]() { return deleted; }));
		loopHelpers::RunFor(20);
		REQUIRE(*closedCount == 0);
	}

	SECTION("a queued write failing with a broken pipe closes the producer once")
	{
		SocketPair pair;
		auto* producer         = new TestPipeSocket(pair.fds[0], 0, Role::PRODUCER);
		const auto closedCount = producer->closedCount;

		REQUIRE(::close(pair.fds[1]) == 0);

		producer->onClosed = [](TestPipeSocket* socket)
		{
			REQUIRE(socket->IsClosed());
			delete socket;
		};

		write(producer, patterned(100, 1));

		REQUIRE(loopHelpers::RunUntil([&]() { return *closedCount == 1; }));
		REQUIRE(loopHelpers::Drain());
		REQUIRE(*closedCount == 1);
		REQUIRE(!isOpenFd(pair.fds[0]));
	}

	REQUIRE(loopHelpers::Drain());
}

TEST_CASE("UnixStreamSocketHandle closes its pipe even when the shutdown is refused", "[handles][unixstream]")
{
	int fds[2];

	REQUIRE(pipe(fds) == 0);

	// A producer on the read end of a pipe cannot shut its (missing) write
	// side down; the pipe must be closed all the same.
	auto* producer = new TestPipeSocket(fds[0], 0, Role::PRODUCER);

	delete producer;

	REQUIRE(loopHelpers::Drain());
	REQUIRE(!isOpenFd(fds[0]));
	REQUIRE(::close(fds[1]) == 0);
}

TEST_CASE("UnixStreamSocketHandle refuses bad arguments", "[handles][unixstream]")
{
	SECTION("constructor on a descriptor that is not open")
	{
		REQUIRE_THROWS_MATCHES(
		  TestPipeSocket(-1, 1024, Role::CONSUMER),
		  SolvarienError,
		  Catch::Matchers::Message(std::string("uv_pipe_open() failed: ") + uv_strerror(UV_EBADF)));
		REQUIRE(loopHelpers::Drain());
	}

	SECTION("descriptors that the loop cannot poll: a regular file, /dev/null")
	{
		// Taken, either would abort the process once the loop polls it.
		char path[] = "/tmp/sv-test-unixstream-XXXXXX";
		const int file = mkstemp(path);

		REQUIRE(file >= 0);
		unlink(path);

		const int devNull = open("/dev/null", O_RDWR | O_CLOEXEC);

		REQUIRE(devNull >= 0);

		for (const int fd : { file, devNull })
		{
			for (const Role role : { Role::CONSUMER, Role::PRODUCER })
			{
				REQUIRE_THROWS_MATCHES(
				  TestPipeSocket(fd, 1024, role),
				  SolvarienError,
				  Catch::Matchers::Message("descriptor " + std::to_string(fd) + " is neither a pipe nor a socket"));
				REQUIRE(loopHelpers::Drain());
				// Refused before libuv took it: still the caller's.
				REQUIRE(isOpenFd(fd));
			}
		}

		REQUIRE_THROWS_MATCHES(
		  UnixStreamSocketHandle::CheckDescriptor(-1), SolvarienError, Catch::Matchers::Message("descriptor -1 is not open"));

		SocketPair pair;
		int pipeFds[2];

		REQUIRE(pipe(pipeFds) == 0);

		for (const int fd : { pair.fds[0], pipeFds[0], pipeFds[1] })
		{
			REQUIRE_NOTHROW(UnixStreamSocketHandle::CheckDescriptor(fd));
		}

		for (const int fd : { file, devNull, pair.fds[0], pair.fds[1], pipeFds[0], pipeFds[1] })
		{
			REQUIRE(::close(fd) == 0);
		}
	}

	SECTION("buffer sizes that are not positive as signed 32-bit integers")
	{
		SocketPair pair;
		TestPipeSocket socket(pair.fds[0], 1024, Role::CONSUMER);

		REQUIRE(::close(pair.fds[1]) == 0);

		struct Case
		{
			uint32_t size;
			const char* text;
		};

		for (const auto& c : { Case{ 0u, "invalid size: 0" },
		                       Case{ 4294967295u, "invalid size: -1" },
		                       Case{ 2147483648u, "invalid size: -2147483648" } })
		{
			REQUIRE_THROWS_MATCHES(
			  socket.SetSendBufferSize(c.size), SolvarienTypeError, Catch::Matchers::Message(c.text));
			REQUIRE_THROWS_MATCHES(
			  socket.SetRecvBufferSize(c.size), SolvarienTypeError, Catch::Matchers::Message(c.text));
		}

		REQUIRE_NOTHROW(socket.SetRecvBufferSize(2147483647u));
		REQUIRE(socket.GetRecvBufferSize() > 0);
	}

	REQUIRE(loopHelpers::Drain());
}

TEST_CASE("UnixStreamSocketHandle releases its pipe when several queued writes fail", "[handles][unixstream]")
{
	SocketPair pair;
	auto* producer         = new TestPipeSocket(pair.fds[0], 0, Role::PRODUCER);
	const auto closedCount = producer->closedCount;

	producer->SetSendBufferSize(4096);

	for (size_t i{ 0 }; i < 4; ++i)
	{
		write(producer, patterned(256 * 1024, i));
	}

	REQUIRE(::close(pair.fds[1]) == 0);

	REQUIRE(loopHelpers::RunUntil([&]() { return *closedCount == 1; }));
	REQUIRE(loopHelpers::Drain(2000));
	REQUIRE(!isOpenFd(pair.fds[0]));

	delete producer;
	REQUIRE(loopHelpers::Drain());
}
