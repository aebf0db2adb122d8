#include "DepLibUV.hpp"
#include "LoopHelpers.hpp"
#include "SolvarienError.hpp"
#include "handles/UdpSocketHandle.hpp"
#include <catch2/catch_test_macros.hpp>
#include <catch2/matchers/catch_matchers_exception.hpp>
#include <functional>
#include <memory>
#include <netinet/in.h>
#include <string>
#include <vector>

namespace
{
	class TestUdpSocket : public UdpSocketHandle
	{
	public:
		struct Datagram
		{
			std::string data;
			size_t bufferLen;
			uint16_t fromPort;
		};

	public:
		explicit TestUdpSocket(uv_udp_t* uvHandle) : UdpSocketHandle(uvHandle)
		{
		}

	protected:
		void UserOnUdpDatagramReceived(
		  const uint8_t* data, size_t len, size_t bufferLen, const struct sockaddr* addr) override
		{
			const auto* addr4 = reinterpret_cast<const struct sockaddr_in*>(addr);

			this->received->push_back(
			  { std::string(reinterpret_cast<const char*>(data), len), bufferLen, ntohs(addr4->sin_port) });

			// Last: may delete this.
			if (this->onReceived)
			{
				this->onReceived(this, data, len, addr);
			}
		}

	public:
		// Outlives the socket, for sockets deleted inside their own hook.
		std::shared_ptr<std::vector<Datagram>> received{ std::make_shared<std::vector<Datagram>>() };
		std::function<void(TestUdpSocket*, const uint8_t*, size_t, const struct sockaddr*)> onReceived;
	};

	uv_udp_t* bindLoopbackUdp()
	{
		auto* uvHandle = DepLibUV::AllocHandle<uv_udp_t>();
		struct sockaddr_in addr{};

		REQUIRE(uv_udp_init(DepLibUV::loop, uvHandle) == 0);
		REQUIRE(uv_ip4_addr("127.0.0.1", 0, &addr) == 0);
		REQUIRE(uv_udp_bind(uvHandle, reinterpret_cast<const struct sockaddr*>(&addr), 0) == 0);

		return uvHandle;
	}

	// A send callback that records its invocations and, through the shared
	// pointer it holds, whether it still exists.
	struct CallbackProbe
	{
		std::vector<bool> outcomes;
		std::shared_ptr<int> token{ std::make_shared<int>(0) };

		UdpSocketHandle::onSendCallback* Make()
		{
			return new UdpSocketHandle::onSendCallback(
			  [this, token = this->token](bool sent) { this->outcomes.push_back(sent); });
		}
		bool AllDeleted() const
		{
			return this->token.use_count() == 1;
		}
	};

	void send(UdpSocketHandle* socket, const std::string& data, const struct sockaddr* addr, UdpSocketHandle::onSendCallback* cb)
	{
		socket->Send(reinterpret_cast<const uint8_t*>(data.data()), data.size(), addr, cb);
	}
} // namespace

TEST_CASE("UdpSocketHandle exchanges datagrams on 127.0.0.1", "[handles][udp]")
{
	auto* a = new TestUdpSocket(bindLoopbackUdp());
	auto* b = new TestUdpSocket(bindLoopbackUdp());

	REQUIRE(a->GetLocalIp() == "127.0.0.1");
	REQUIRE(a->GetLocalFamily() == AF_INET);
	REQUIRE(a->GetLocalPort() != 0);
	REQUIRE(b->GetLocalPort() != a->GetLocalPort());

	// b answers every datagram to its sender, in place, from its hook.
	b->onReceived = [](TestUdpSocket* socket, const uint8_t* data, size_t len, const struct sockaddr* addr)
	{
		socket->Send(data, len, addr, nullptr);
	};

	CallbackProbe probe;
	const std::string payload(100, 'x');

	send(a, payload, b->GetLocalAddress(), probe.Make());

	REQUIRE(loopHelpers::RunUntil([&]() { return a->received->size() == 1; }));

	REQUIRE(b->received->size() == 1);
	REQUIRE((*b->received)[0].data == payload);
	REQUIRE((*b->received)[0].bufferLen == 65536);
	REQUIRE((*b->received)[0].fromPort == a->GetLocalPort());
	REQUIRE((*a->received)[0].data == payload);
	REQUIRE((*a->received)[0].fromPort == b->GetLocalPort());

	// The completion callback was called exactly once, with success, and
	// deleted.
	REQUIRE(probe.outcomes == std::vector<bool>{ true });
	REQUIRE(probe.AllDeleted());

	// A socket deleted inside its own hook is not touched again.
	const auto bReceived = b->received;

	b->onReceived = [](TestUdpSocket* socket, const uint8_t*, size_t, const struct sockaddr*)
	{
		delete socket;
	};

	send(a, "one", b->GetLocalAddress(), nullptr);
	send(a, "two", b->GetLocalAddress(), nullptr);

	REQUIRE(loopHelpers::RunUntil([&]() { return bReceived->size() >= 2; }));
	loopHelpers::RunFor(20);
	REQUIRE(bReceived->size() == 2);
	REQUIRE((*bReceived)[1].data == "one");

	delete a;
	REQUIRE(loopHelpers::Drain());
}

TEST_CASE("UdpSocketHandle reports every send outcome once", "[handles][udp]")
{
	auto* socket = new TestUdpSocket(bindLoopbackUdp());
	CallbackProbe probe;

	SECTION("an empty datagram fails before Send returns")
	{
		socket->Send(reinterpret_cast<const uint8_t*>("x"), 0, socket->GetLocalAddress(), probe.Make());
		REQUIRE(probe.outcomes == std::vector<bool>{ false });
		REQUIRE(probe.AllDeleted());

		// And without a callback nothing happens.
		socket->Send(reinterpret_cast<const uint8_t*>("x"), 0, socket->GetLocalAddress(), nullptr);
	}

	SECTION("a datagram that cannot go at once is queued and reported later")
	{
		// An IPv6 destination on an IPv4 socket: refused by the immediate
		// attempt, so the datagram is copied and queued, and the queued send
		// fails too.
		struct sockaddr_in6 addr6{};

		REQUIRE(uv_ip6_addr("::1", 9, &addr6) == 0);

		send(socket, "queued", reinterpret_cast<const struct sockaddr*>(&addr6), probe.Make());

		REQUIRE(probe.outcomes.empty());
		REQUIRE(loopHelpers::RunUntil([&]() { return !probe.outcomes.empty(); }));
		loopHelpers::RunFor(10);
		REQUIRE(probe.outcomes == std::vector<bool>{ false });
		REQUIRE(probe.AllDeleted());
	}

	SECTION("a datagram still queued when the socket closes: callback deleted, not called")
	{
		struct sockaddr_in6 addr6{};

		REQUIRE(uv_ip6_addr("::1", 9, &addr6) == 0);

		send(socket, "queued", reinterpret_cast<const struct sockaddr*>(&addr6), probe.Make());
		delete socket;
		socket = nullptr;

		REQUIRE(loopHelpers::Drain());
		REQUIRE(probe.outcomes.empty());
		REQUIRE(probe.AllDeleted());
	}

	SECTION("buffer sizes")
	{
		REQUIRE_THROWS_MATCHES(
		  socket->SetRecvBufferSize(0), SolvarienTypeError, Catch::Matchers::Message("invalid size: 0"));
		REQUIRE_THROWS_MATCHES(
		  socket->SetSendBufferSize(4294967295u),
		  SolvarienTypeError,
		  Catch::Matchers::Message("invalid size: -1"));

		socket->SetRecvBufferSize(65536);
		// Linux doubles the value it is given.
		REQUIRE(socket->GetRecvBufferSize() >= 65536);
		REQUIRE(socket->GetSendBufferSize() > 0);
	}

	delete socket;
	REQUIRE(loopHelpers::Drain());
}

TEST_CASE("UdpSocketHandle closes a handle it cannot use", "[handles][udp]")
{
	// Already receiving (through someone else's callbacks): the constructor
	// fails and closes the handle (the loop teardown would report it
	// otherwise, and LeakSanitizer a leak).
	auto* uvHandle = bindLoopbackUdp();

	REQUIRE(
	  uv_udp_recv_start(
	    uvHandle,
	    [](uv_handle_t*, size_t, uv_buf_t* buf) { *buf = uv_buf_init(nullptr, 0); },
	    [](uv_udp_t*, ssize_t, const uv_buf_t*, const struct sockaddr*, unsigned) {}) == 0);

	REQUIRE_THROWS_MATCHES(
	  TestUdpSocket(uvHandle),
	  SolvarienError,
	  Catch::Matchers::Message(std::string("uv_udp_recv_start() failed: ") + uv_strerror(UV_EALREADY)));

	REQUIRE(loopHelpers::Drain());
	REQUIRE(!uv_loop_alive(DepLibUV::loop));
}
