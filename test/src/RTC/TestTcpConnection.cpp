/*
 * Checks how a TCP connection cuts a byte stream into frames, each a two-byte length followed by
 * its payload, and how it writes them. The first test case puts bytes straight into the receive
 * buffer of a derived connection, so the place of each split is exact. The second runs a real
 * server and client over loopback, where a first frame reveals the server's connection object and
 * the sections then send, overflow or close it. A shared recorder keeps the delivered frames, and
 * a server listener keeps the connections reported as closed.
 */
#include "FBS/transport_generated.h"
#include "RTC/TcpConnection.hpp"
#include "RTC/TcpServer.hpp"
#include "RTC/Transport.hpp"
#include "RTC/TransportTuple.hpp"
#include "Settings.hpp"
#include "handles/LoopHelpers.hpp"
#include "handles/TcpClient.hpp"
#include "testHelpers.hpp"
#include <catch2/catch_test_macros.hpp>
#include <flatbuffers/flatbuffers.h>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

// Servers bound here listen on 127.0.0.1 in the port window 21300..21309: no
// other check binds there, and it lies below the system's ephemeral ports.

using loopHelpers::bytes;
using loopHelpers::Client;
using loopHelpers::patterned;

namespace
{
	// Length in network byte order: 5 gives 00 05 and 65534 gives FF FE. The braces build a string
	// of exactly two characters, where parentheses would mean a count and a fill character. A
	// length above 65535 would lose its upper bits.
	std::string header(size_t len)
	{
		return std::string{ static_cast<char>(len >> 8), static_cast<char>(len & 0xFF) };
	}

	// The length counts the payload only, so "hi" takes four bytes on the wire and an empty
	// payload takes two.
	std::string frame(const std::string& payload)
	{
		return header(payload.size()) + payload;
	}

	// Records every delivered frame; `onPacket` may act on the connection.
	class FrameRecorder : public RTC::TcpConnection::Listener
	{
	public:
		void OnTcpConnectionPacketReceived(
		  RTC::TcpConnection* connection, const uint8_t* data, size_t len, size_t bufferLen) override
		{
			// Frames are handed over in the thread's copy buffer, whole.
			REQUIRE(data == RTC::ReadBuffer);
			REQUIRE(bufferLen == RTC::ReadBufferSize);

			// Copied, since the data sits in a buffer shared by the thread, and stored before the
			// callback runs, because that may close and delete the connection.
			this->frames.emplace_back(reinterpret_cast<const char*>(data), len);

			if (this->onPacket)
			{
				this->onPacket(connection);
			}
		}

	public:
		std::vector<std::string> frames;
		std::function<void(RTC::TcpConnection*)> onPacket;
	};

	// Feeds bytes into the receive buffer as reads of the given sizes would,
	// without a socket, so that the splits are exact.
	class FramingProbe : public RTC::TcpConnection
	{
	public:
		FramingProbe(Listener* listener, size_t bufferSize) : RTC::TcpConnection(listener, bufferSize)
		{
		}

	public:
		void Feed(const std::string& data)
		{
			// Allocated on the first feed and kept for later ones, so bytes of an unfinished frame
			// stay in place between reads.
			if (!this->buffer)
			{
				this->buffer = new uint8_t[this->bufferSize];
			}

			// A read is never offered more room than is left.
			REQUIRE(this->bufferDataLen + data.size() <= this->bufferSize);

			std::memcpy(this->buffer + this->bufferDataLen, data.data(), data.size());
			// Must be up to date before the call below, which takes no arguments and learns of the
			// new bytes only from the buffer's state.
			this->bufferDataLen += data.size();

			UserOnTcpConnectionRead();
		}
		size_t GetBufferDataLen() const
		{
			return this->bufferDataLen;
		}
	};

	class ServerListener : public RTC::TcpServer::Listener
	{
	public:
		void OnRtcTcpConnectionClosed(RTC::TcpServer* /*tcpServer*/, RTC::TcpConnection* connection) override
		{
			// The report comes after the connection has been closed, not before.
			REQUIRE(connection->IsClosed());

			this->closed.push_back(connection);
		}

	public:
		// Identities only: they are deleted right after the call.
		std::vector<RTC::TcpConnection*> closed;
	};

	// Collects the results of sends in the order in which their callbacks run. The callbacks point
	// back to this object, so it must outlive the sends, and the code that makes them hands them
	// over without deleting them.
	struct SendOutcomes
	{
		std::vector<bool> outcomes;

		::TcpConnectionHandle::onSendCallback* Make()
		{
			return new ::TcpConnectionHandle::onSendCallback([this](bool sent) { this->outcomes.push_back(sent); });
		}
	};
} // namespace

TEST_CASE("TcpConnection splits the received stream into frames", "[tcp][framing]")
{
	// The largest frame that fits is 65534 bytes of payload plus the two of the header.
	constexpr size_t BufferSize{ 65536 };

	FrameRecorder recorder;
	FramingProbe probe(&recorder, BufferSize);

	SECTION("the length header split over two reads")
	{
		// With one byte of the header the length is still unknown, so nothing may be decided yet.
		probe.Feed(header(3).substr(0, 1));
		probe.Feed(header(3).substr(1));
		probe.Feed("ab");

		REQUIRE(recorder.frames.empty());

		probe.Feed("c");

		REQUIRE(recorder.frames == std::vector<std::string>{ "abc" });
	}

	SECTION("two frames in one read, a frame over two reads, a zero-length frame skipped")
	{
		// Two frames are delivered and the empty one is passed over. Four bytes remain: a header
		// announcing 5, and "wo".
		probe.Feed(frame("hi") + frame("abc") + frame("") + header(5) + "wo");

		REQUIRE(recorder.frames == std::vector<std::string>{ "hi", "abc" });

		probe.Feed("rld" + frame(""));

		REQUIRE(recorder.frames == std::vector<std::string>{ "hi", "abc", "world" });
	}

	SECTION("a 65534-byte frame fits when it starts the buffer; the emptied buffer starts over")
	{
		const std::string big = patterned(65534);

		probe.Feed(frame(big));

		REQUIRE(recorder.frames.size() == 1);
		REQUIRE(recorder.frames[0] == big);
		// If the consumed frame still took up space, the next feed would have no room at all.
		REQUIRE(probe.GetBufferDataLen() == 0);

		probe.Feed(frame("next"));

		REQUIRE(recorder.frames.back() == "next");
	}

	SECTION("a 65534-byte frame behind consumed ones is moved to the front and completes")
	{
		const std::string big = patterned(65534);
		// 4 + 65536 = 65540 bytes, four more than the buffer holds.
		const std::string stream = frame("hi") + frame(big);

		// The first read fills the buffer: "hi" and most of the big frame.
		probe.Feed(stream.substr(0, BufferSize));

		REQUIRE(recorder.frames == std::vector<std::string>{ "hi" });
		// The four bytes of the consumed "hi" frame are gone and 65532 remain, which leaves
		// exactly enough room for the last four.
		REQUIRE(probe.GetBufferDataLen() == BufferSize - 4);

		probe.Feed(stream.substr(BufferSize));

		REQUIRE(recorder.frames.size() == 2);
		REQUIRE(recorder.frames[1] == big);
	}

	SECTION("frames that use the buffer up exactly leave it empty")
	{
		const std::string first  = patterned(30000);
		// Two headers take four bytes, so the second payload is 65536 - 4 - 30000 = 35532 and both
		// frames together fill the buffer.
		const std::string second = patterned(BufferSize - 4 - first.size());

		probe.Feed(frame(first) + frame(second));

		REQUIRE(recorder.frames.size() == 2);
		REQUIRE(recorder.frames[1] == second);
		REQUIRE(probe.GetBufferDataLen() == 0);
	}
}

TEST_CASE("TcpConnection frames over loopback", "[tcp][framing]")
{
	FrameRecorder recorder;
	ServerListener serverListener;
	RTC::PortManager::PortRangeKey key;
	std::string ip{ "127.0.0.1" };
	// Held by pointer so that a section can destroy the server while the client is still
	// connected.
	auto server = std::make_unique<RTC::TcpServer>(
	  &serverListener, &recorder, ip, 21300, 21309, RTC::Transport::SocketFlags{}, key);
	Client client(server->GetLocalPort());
	RTC::TcpConnection* connection{ nullptr };

	recorder.onPacket = [&connection](RTC::TcpConnection* c) { connection = c; };

	// The first frame tells which connection the server made.
	client.Send(frame("hello"));

	REQUIRE(loopHelpers::RunUntil([&]() { return connection != nullptr; }));
	REQUIRE(server->GetNumConnections() == 1);

	SECTION("frames go out with their length; a TCP tuple sends and describes the connection")
	{
		RTC::TransportTuple tuple(connection);
		SendOutcomes sends;
		// The longest payload that a two-byte length can announce.
		const std::string big = patterned(65535);

		tuple.Send(bytes("pong"), 4, sends.Make());
		// An empty payload is still sent, as a header of 00 00. No callback is given, so it adds
		// no outcome.
		tuple.Send(nullptr, 0);
		connection->Send(bytes(big), big.size(), sends.Make());

		const std::string expected = frame("pong") + header(0) + frame(big);

		REQUIRE(loopHelpers::RunUntil([&]() { return client.ReadUntil(expected.size()); }));
		REQUIRE(client.received == expected);
		REQUIRE(sends.outcomes == std::vector<bool>{ true, true });

		flatbuffers::FlatBufferBuilder builder;

		builder.Finish(tuple.FillBuffer(builder));

		const auto* table = flatbuffers::GetRoot<FBS::Transport::Tuple>(builder.GetBufferPointer());

		REQUIRE(table->local_address()->str() == "127.0.0.1");
		REQUIRE(table->local_port() == server->GetLocalPort());
		REQUIRE(table->remote_ip()->str() == "127.0.0.1");
		REQUIRE(table->remote_port() == client.localPort);
		REQUIRE(table->protocol() == FBS::Transport::Protocol::TCP);
	}

	SECTION("a payload too long for a frame is refused and the stream stays in step")
	{
		SendOutcomes sends;
		const std::string tooLong = patterned(65536);

		// One byte more than the length field can express.
		connection->Send(bytes(tooLong), tooLong.size(), sends.Make());

		// Checked before the loop runs again, so the refusal is reported from within Send.
		REQUIRE(sends.outcomes == std::vector<bool>{ false });

		connection->Send(bytes("ok"), 2, sends.Make());

		REQUIRE(loopHelpers::RunUntil([&]() { return client.ReadUntil(4); }));
		// Nothing of the refused payload, not even a header, comes ahead of the next frame.
		REQUIRE(client.received == frame("ok"));
		REQUIRE(sends.outcomes == std::vector<bool>{ false, true });
	}

	SECTION("a 65535-byte frame never fits the receive buffer and closes the connection")
	{
		// Any peer can send this: nothing at the default (error) level.
		const Settings::Configuration saved{ Settings::configuration };

		Settings::configuration.logLevel = LogLevel::LOG_ERROR;

		helpers::OutputCapture err(STDERR_FILENO);

		// Sends one byte less than announced, so the connection has to close on the strength of
		// the header and a frame that never completes.
		client.Send(header(65535) + patterned(65534));

		const bool closed = loopHelpers::RunUntil([&]() { return !serverListener.closed.empty(); });
		const std::string logged = err.Stop();

		// Restored before the checks, because a failing REQUIRE leaves the section at once and
		// would let the changed log level leak into later tests.
		Settings::configuration = saved;

		REQUIRE(closed);
		REQUIRE(logged.empty());
		// Compares addresses only, since the object behind the pointer is already deleted.
		REQUIRE(serverListener.closed == std::vector<RTC::TcpConnection*>{ connection });
		REQUIRE(recorder.frames == std::vector<std::string>{ "hello" });
		REQUIRE(server->GetNumConnections() == 0);
		REQUIRE(loopHelpers::RunUntil([&]() { return client.ReadUntilEof(); }));
	}

	SECTION("a listener that closes the connection while a frame is delivered")
	{
		// Two frames in one read: the first closes the connection (through its
		// tuple, as the ICE server does), which deletes it at once; the second
		// must never be looked at.
		recorder.onPacket = [](RTC::TcpConnection* c)
		{
			RTC::TransportTuple tuple(c);

			// Runs in the middle of the connection's own read handling, so that code must not
			// touch the connection after the listener returns.
			tuple.CloseTcpConnection();
		};

		client.Send(frame("a") + frame("b"));

		REQUIRE(loopHelpers::RunUntil([&]() { return !serverListener.closed.empty(); }));
		REQUIRE(recorder.frames == std::vector<std::string>{ "hello", "a" });
		REQUIRE(server->GetNumConnections() == 0);
		REQUIRE(loopHelpers::RunUntil([&]() { return client.ReadUntilEof(); }));
	}

	SECTION("a server going away closes its connections without reporting them")
	{
		server.reset();

		REQUIRE(loopHelpers::RunUntil([&]() { return client.ReadUntilEof(); }));
		// The closed list is for connections that end by themselves. Those ended by the server's
		// destruction are not added to it.
		REQUIRE(serverListener.closed.empty());
	}

	// Does nothing if the section already destroyed the server. Otherwise its listening socket
	// would still be open work for the loop when it is drained.
	server.reset();

	REQUIRE(loopHelpers::Drain());
}
