/*
 * Drives RTC::ICE::IceServer with STUN messages and checks the exact order of its listener calls,
 * its state, its selected tuple and its timers. MakeWire() turns a Request into bytes and parses
 * them back, Fixture hands the result to the server on one of ten made-up paths, and
 * RecordingListener writes each callback down as a text. Tests usually clear the events with
 * TakeEvents() and then compare just what the next step caused. Timers belong to a mock and expire
 * when a test fires them. The last test sends the same kind of request through real loopback
 * sockets.
 */
#include "RTC/ICE/IceServer.hpp"
#include "RTC/ICE/StunPacket.hpp"
#include "RTC/PortManager.hpp"
#include "RTC/Transport.hpp"
#include "RTC/TransportTuple.hpp"
#include "RTC/UdpSocket.hpp"
#include "Settings.hpp"
#include "Utils.hpp"
#include "handles/LoopHelpers.hpp"
#include "mocks/MockShared.hpp"
#include "testHelpers.hpp"
#include <catch2/catch_test_macros.hpp>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

using IceServer            = RTC::ICE::IceServer;
using IceState             = RTC::ICE::IceServer::IceState;
using StunPacket           = RTC::ICE::StunPacket;
using AttributeType        = RTC::ICE::StunPacket::AttributeType;
using AuthenticationResult = RTC::ICE::StunPacket::AuthenticationResult;

namespace
{
	// The server's own credentials. A peer puts this fragment first in USERNAME and keys its
	// MESSAGE-INTEGRITY with this password.
	const std::string LocalUsernameFragment{ "localufrag" };
	const std::string LocalPassword{ "localpassword-0123456789" };
	const std::string RemoteUsernameFragment{ "rmte" };

	// A request as it would arrive: built, protected and parsed back from
	// its bytes.
	struct Request
	{
		// By default "localufrag:rmte": the receiver's fragment comes before the sender's. The
		// tests fill this struct with designated initialisers, which must follow the order of the
		// fields.
		std::string username{ LocalUsernameFragment + ":" + RemoteUsernameFragment };
		// Empty: no MESSAGE-INTEGRITY.
		std::string password{ LocalPassword };
		bool priority{ true };
		bool useCandidate{ false };
		// Optional, because a nomination of 0 is a case of its own and differs from sending none.
		std::optional<uint32_t> nomination{};
		// Optional for the same reason: a tie-breaker of 0 can be sent on purpose.
		std::optional<uint64_t> iceControlled{};
		bool fingerprint{ true };
		// A plain number, so that a test can send a method the enum does not name; 1 is Binding.
		uint16_t method{ 1 };
		StunPacket::Class klass{ StunPacket::Class::REQUEST };
	};

	struct Wire
	{
		// The packet is parsed from these bytes, so the two travel together. Moving the vector
		// keeps its storage in place, and the packet, declared later, is destroyed first.
		std::vector<uint8_t> bytes;
		std::unique_ptr<StunPacket> packet;
	};

	// Builds the message in a local buffer, adds just the attributes asked for, protects it, and
	// copies the bytes out before the buffer goes. The parsed packet is therefore made from
	// received-style bytes and not from the builder.
	Wire MakeWire(const Request& request)
	{
		uint8_t buffer[512];
		std::unique_ptr<StunPacket> built(StunPacket::Factory(
		  buffer, sizeof(buffer), request.klass, static_cast<StunPacket::Method>(request.method)));

		if (!request.username.empty())
		{
			built->AddUsername(request.username);
		}

		if (request.priority)
		{
			built->AddPriority(0x6e0001ff);
		}

		if (request.useCandidate)
		{
			built->AddUseCandidate();
		}

		if (request.nomination)
		{
			built->AddNomination(*request.nomination);
		}

		if (request.iceControlled)
		{
			built->AddIceControlled(*request.iceControlled);
		}

		if (request.fingerprint)
		{
			// An empty password still adds FINGERPRINT here but no MESSAGE-INTEGRITY. With neither
			// branch taken, the message carries neither of them.
			built->Protect(request.password);
		}
		else if (!request.password.empty())
		{
			// MESSAGE-INTEGRITY alone: protect, then drop FINGERPRINT.
			built->Protect(request.password);
			// FINGERPRINT is the last attribute and takes 8 bytes: 4 of header and 4 of CRC. The
			// STUN length field, at offset 2, leaves out the 20-byte header. For a message of 100
			// bytes it becomes 100 - 8 - 20 = 72, matching the 92 bytes copied below.
			Utils::Byte::Set2Bytes(buffer, 2, static_cast<uint16_t>(built->GetLength() - 8 - 20));
		}

		const size_t length = built->GetLength() - (!request.fingerprint && !request.password.empty() ? 8 : 0);

		Wire wire;

		wire.bytes.assign(buffer, buffer + length);
		wire.packet.reset(StunPacket::Parse(wire.bytes.data(), wire.bytes.size()));

		REQUIRE(wire.packet);
		// Makes sure the wire form is what the case asked for; otherwise a "dropped" case could
		// pass for the wrong reason.
		REQUIRE(wire.packet->HasAttribute(AttributeType::FINGERPRINT) == request.fingerprint);

		return wire;
	}

	// Turns server callbacks into texts, so that one comparison checks which calls came, in what
	// order and for which path. Name has to be set before the first tuple event, since calling an
	// empty std::function throws. The two hooks let a test call back into the server from inside a
	// notification.
	class RecordingListener : public IceServer::Listener
	{
	public:
		void OnIceServerSendStunPacket(
		  const IceServer* /*iceServer*/, const StunPacket* packet, RTC::TransportTuple* tuple) override
		{
			this->events.push_back("send " + Name(tuple));
			// The message is deleted when the call returns: keep its bytes.
			this->sent.assign(packet->GetBuffer(), packet->GetBuffer() + packet->GetLength());
			++this->sentCount;
		}
		void OnIceServerLocalUsernameFragmentAdded(
		  const IceServer* /*iceServer*/, const std::string& usernameFragment) override
		{
			this->events.push_back("ufrag added " + usernameFragment);
		}
		void OnIceServerLocalUsernameFragmentRemoved(
		  const IceServer* /*iceServer*/, const std::string& usernameFragment) override
		{
			this->events.push_back("ufrag removed " + usernameFragment);
		}
		void OnIceServerTupleAdded(const IceServer* /*iceServer*/, RTC::TransportTuple* tuple) override
		{
			this->events.push_back("tuple added " + Name(tuple));
		}
		void OnIceServerTupleRemoved(const IceServer* /*iceServer*/, RTC::TransportTuple* tuple) override
		{
			this->events.push_back("tuple removed " + Name(tuple));

			// Runs after the event is recorded, so whatever the hook causes appears later in the
			// list.
			if (this->onTupleRemoved)
			{
				this->onTupleRemoved(tuple);
			}
		}
		void OnIceServerSelectedTuple(const IceServer* iceServer, RTC::TransportTuple* tuple) override
		{
			// Told after the server points at it.
			REQUIRE(iceServer->GetSelectedTuple() == tuple);

			this->events.push_back("selected " + Name(tuple));
		}
		void OnIceServerConnected(const IceServer* /*iceServer*/) override
		{
			this->events.push_back("connected");

			if (this->onConnected)
			{
				this->onConnected();
			}
		}
		void OnIceServerCompleted(const IceServer* /*iceServer*/) override
		{
			this->events.push_back("completed");
		}
		void OnIceServerDisconnected(const IceServer* /*iceServer*/) override
		{
			this->events.push_back("disconnected");
		}

		std::vector<std::string> TakeEvents()
		{
			// Hands the list over and leaves an empty one, so each check sees only what happened
			// since the last.
			return std::exchange(this->events, {});
		}

	public:
		// Gives a tuple the index of the path it stands for.
		std::function<std::string(const RTC::TransportTuple*)> Name;
		std::function<void(RTC::TransportTuple*)> onTupleRemoved;
		std::function<void()> onConnected;
		std::vector<std::string> events;
		// Bytes of the latest message only; each send overwrites them.
		std::vector<uint8_t> sent;
		size_t sentCount{ 0u };
	};

	// Counts the timers the server asks for.
	class Shared : public mocks::MockShared
	{
	public:
		// The function given to the mock returns 0 at every call; the tests make timers expire
		// through FireTimers().
		Shared() : mocks::MockShared([]() { return uint64_t{ 0 }; })
		{
		}

		TimerHandleInterface* CreateTimer(TimerHandleInterface::Listener* listener) override
		{
			++this->createdTimers;

			return mocks::MockShared::CreateTimer(listener);
		}

		// Counts creations, not running timers: together with CountActiveTimers() it shows whether
		// a timer was re-armed or made anew.
		size_t createdTimers{ 0u };
	};

	// Paths 0 to 9: distinct remote ports on one UDP socket. The socket is
	// never used, only compared by address, so a stand-in object serves.
	struct Fixture
	{
		explicit Fixture(uint8_t consentTimeoutSec = 30)
		{
			// Keeps the elements from being relocated while the vector fills.
			this->tuples.reserve(std::size(this->addresses));

			for (size_t i = 0; i < std::size(this->addresses); ++i)
			{
				auto& addr      = this->addresses[i];
				addr.sin_family = AF_INET;
				addr.sin_port   = htons(static_cast<uint16_t>(40000 + i));
				addr.sin_addr.s_addr = htonl(0x7F000001);

				// The tuple refers to the entry in `addresses` and does not copy it, so that array
				// must live as long as the tuples. The first test relies on this by changing an
				// entry.
				this->tuples.emplace_back(
				  reinterpret_cast<RTC::UdpSocket*>(this->socketStandIn),
				  reinterpret_cast<const struct sockaddr*>(&addr));
			}

			// Tuples are matched by value, because the server reports its own copies, whose
			// addresses differ from those in `tuples`. The lambda holds `this`, so a Fixture must
			// stay where it was built.
			this->listener.Name = [this](const RTC::TransportTuple* tuple)
			{
				for (size_t i = 0; i < this->tuples.size(); ++i)
				{
					if (tuple->Compare(&this->tuples[i]))
					{
						return std::to_string(i);
					}
				}

				return std::string("?");
			};

			this->server = std::make_unique<IceServer>(
			  &this->listener, &this->shared, LocalUsernameFragment, LocalPassword, consentTimeoutSec);
		}

		// The request handed to the server with path i, as a transport does.
		void Receive(size_t i, const Request& request)
		{
			// The message lives only for this call; nothing the server keeps may point into it.
			auto wire = MakeWire(request);

			this->server->ProcessStunPacket(wire.packet.get(), &this->tuples[i]);
		}

		bool IsSelected(size_t i) const
		{
			// Compares by value for the same reason as Name, and gives false when nothing is
			// selected.
			return this->server->GetSelectedTuple() && this->server->GetSelectedTuple()->Compare(&this->tuples[i]);
		}

		std::unique_ptr<StunPacket> LastSent()
		{
			// Parsed from the listener's buffer, which the next send overwrites: use the result
			// before then.
			return std::unique_ptr<StunPacket>(StunPacket::Parse(this->listener.sent.data(), this->listener.sent.size()));
		}

		alignas(std::max_align_t) unsigned char socketStandIn[64]{};
		struct sockaddr_in addresses[10]{};
		std::vector<RTC::TransportTuple> tuples;
		RecordingListener listener;
		Shared shared;
		// Declared last, so destroyed first: its destructor still reports removed fragments and
		// tuples to the listener, which looks them up in `tuples`.
		std::unique_ptr<IceServer> server;
	};

	using Events = std::vector<std::string>;
} // namespace

TEST_CASE("ICE server: the first accepted request", "[ice][iceserver]")
{
	Fixture f;

	// The constructor itself announces the first fragment, which is why other tests discard the
	// events right after building a Fixture.
	REQUIRE(f.listener.TakeEvents() == Events{ "ufrag added localufrag" });
	REQUIRE(f.server->GetState() == IceState::NEW);

	// Built by hand and not through Receive(), so that its transaction id is still there to
	// compare with the answer.
	auto wire = MakeWire(Request{});

	f.server->ProcessStunPacket(wire.packet.get(), &f.tuples[3]);

	// The answer goes out before the path is stored, and the path is selected before the state
	// change is told, so a listener hearing "connected" already finds a selected tuple.
	REQUIRE(f.listener.TakeEvents() == Events{ "send 3", "tuple added 3", "selected 3", "connected" });
	REQUIRE(f.server->GetState() == IceState::CONNECTED);
	REQUIRE(f.IsSelected(3));
	// The fixture's default of 30 seconds gives one running timer of 30000 ms.
	REQUIRE(f.shared.CountActiveTimers(30000) == 1);

	// The answer: a protected success response to this transaction that
	// tells the requester its own address.
	auto response = f.LastSent();

	REQUIRE(response);
	REQUIRE(response->GetClass() == StunPacket::Class::SUCCESS_RESPONSE);
	// A STUN transaction id is 12 bytes long.
	REQUIRE(std::memcmp(response->GetTransactionId(), wire.packet->GetTransactionId(), 12) == 0);
	REQUIRE(response->HasAttribute(AttributeType::FINGERPRINT));
	REQUIRE(response->CheckAuthentication(LocalPassword) == AuthenticationResult::OK);

	struct sockaddr_storage mapped;

	REQUIRE(response->GetXorMappedAddress(&mapped));

	const auto* mapped4 = reinterpret_cast<const struct sockaddr_in*>(&mapped);

	REQUIRE(mapped4->sin_family == AF_INET);
	// 40000 + 3: the port of the path the request came on.
	REQUIRE(mapped4->sin_port == htons(40003));
	REQUIRE(mapped4->sin_addr.s_addr == htonl(0x7F000001));

	// The server keeps its own copy of the path: the selected tuple is not
	// the one handed in, and it no longer depends on the receive-time address.
	auto* selected = f.server->GetSelectedTuple();

	REQUIRE(selected != &f.tuples[3]);
	REQUIRE(selected->GetRemoteAddress() != reinterpret_cast<const struct sockaddr*>(&f.addresses[3]));

	// f.tuples[3] now describes port 1, while the server's copy still holds 40003. The handed-in
	// tuple therefore stops matching until the port is put back below.
	f.addresses[3].sin_port = htons(1);

	REQUIRE(reinterpret_cast<const struct sockaddr_in*>(selected->GetRemoteAddress())->sin_port == htons(40003));
	REQUIRE(!f.server->IsValidTuple(&f.tuples[3]));

	f.addresses[3].sin_port = htons(40003);

	REQUIRE(f.server->IsValidTuple(&f.tuples[3]));
	REQUIRE(!f.server->IsValidTuple(&f.tuples[4]));

	// Destroying the server withdraws the fragment and every tuple.
	f.server.reset();

	// Fragments are withdrawn before tuples, and no "disconnected" is sent on destruction.
	REQUIRE(f.listener.TakeEvents() == Events{ "ufrag removed localufrag", "tuple removed 3" });
	REQUIRE(f.shared.CountActiveTimers(30000) == 0);
}

TEST_CASE("ICE server: bad requests are answered with errors or dropped", "[ice][iceserver]")
{
	struct Case
	{
		const char* name;
		Request request;
		// 0: dropped unanswered.
		uint16_t code;
		const char* reason;
	};

	// Some cases carry two faults to pin down the order of the checks. With both FINGERPRINT and
	// PRIORITY missing the request is dropped in silence, although a missing PRIORITY alone is
	// answered with 400: FINGERPRINT is looked at first.
	const std::vector<Case> cases{
		{ "no FINGERPRINT", Request{ .fingerprint = false }, 0, "" },
		{ "no FINGERPRINT nor PRIORITY", Request{ .priority = false, .fingerprint = false }, 0, "" },
		{ "no FINGERPRINT nor MESSAGE-INTEGRITY", Request{ .password = "", .fingerprint = false }, 0, "" },
		{ "unknown method", Request{ .method = 0x00A }, 400, "unknown method" },
		{ "no PRIORITY",
		  Request{ .priority = false },
		  400,
		  "missing PRIORITY attribute in STUN Binding request" },
		{ "wrong password",
		  Request{ .password = "not-the-password" },
		  401,
		  "wrong authentication in STUN Binding request" },
		{ "other username fragment",
		  Request{ .username = "otherufrag:rmte" },
		  401,
		  "wrong authentication in STUN Binding request" },
		{ "no MESSAGE-INTEGRITY",
		  Request{ .password = "" },
		  400,
		  "cannot check authentication in STUN Binding request" },
		{ "no USERNAME", Request{ .username = "" }, 400, "cannot check authentication in STUN Binding request" },
		{ "peer claims the controlled role",
		  Request{ .iceControlled = 0x932ff9b151263b36ull },
		  487,
		  "invalid ICE-CONTROLLED attribute in STUN Binding request" },
		{ "indication", Request{ .klass = StunPacket::Class::INDICATION }, 0, "" },
		{ "success response", Request{ .klass = StunPacket::Class::SUCCESS_RESPONSE }, 0, "" },
	};

	for (const auto& c : cases)
	{
		INFO(c.name);

		Fixture f;

		f.listener.TakeEvents();
		f.Receive(2, c.request);

		// Answered or dropped, a refused request leaves no trace: no state change, no stored path,
		// no timer.
		REQUIRE(f.server->GetState() == IceState::NEW);
		REQUIRE(!f.server->IsValidTuple(&f.tuples[2]));
		REQUIRE(f.shared.createdTimers == 0);

		if (c.code == 0)
		{
			REQUIRE(f.listener.TakeEvents().empty());

			continue;
		}

		// The error is the only event; in particular no tuple is added.
		REQUIRE(f.listener.TakeEvents() == Events{ "send 2" });

		auto response = f.LastSent();
		// A view owns no characters, so the response is held in a local while the text is
		// compared.
		std::string_view reason;

		REQUIRE(response);
		REQUIRE(response->GetClass() == StunPacket::Class::ERROR_RESPONSE);
		REQUIRE(response->GetErrorCode(reason) == c.code);
		REQUIRE(reason == c.reason);
		// FINGERPRINT only: an unauthenticated peer cannot check a MAC.
		REQUIRE(response->HasAttribute(AttributeType::FINGERPRINT));
		REQUIRE(!response->HasAttribute(AttributeType::MESSAGE_INTEGRITY));
	}

	SECTION("a zero ICE-CONTROLLED tie-breaker is let through")
	{
		Fixture f;

		// A non-zero value gave 487 in the table above; 0 connects as if the attribute were
		// absent.
		f.Receive(2, Request{ .iceControlled = 0 });

		REQUIRE(f.server->GetState() == IceState::CONNECTED);
	}
}

TEST_CASE("ICE server: tuple states and nomination", "[ice][iceserver]")
{
	struct Step
	{
		// Index of the path on which this step's request arrives.
		size_t tuple;
		bool useCandidate;
		std::optional<uint32_t> nomination;
		IceState state;
		// Index of the selected path, -1 for none.
		int selected;
		// Highest nomination the server should remember after the step; 0 until one has advanced
		// it.
		uint32_t remoteNomination;
		Events events;
	};

	struct Case
	{
		// The steps run in order on one server, so each expects the state left by those before it.
		const char* name;
		std::vector<Step> steps;
	};

	const auto N = std::nullopt;
	const auto NEW = IceState::NEW;
	const auto CONNECTED = IceState::CONNECTED;
	const auto COMPLETED = IceState::COMPLETED;

	// A nomination advances only when it is greater than the remembered one, which starts at 0. In
	// the second case, 5 on path 0 exceeds 0, completes and is remembered; 5 on path 1 does not
	// exceed 5, so that path is merely stored; 6 does, so path 1 is selected and 6 remembered.
	// This is also why nomination 0 leaves a new server in NEW.
	const std::vector<Case> cases{
		{ "new: USE-CANDIDATE completes at once",
		  { { 0, true, N, COMPLETED, 0, 0, { "send 0", "tuple added 0", "selected 0", "completed" } } } },
		{ "new: a nomination completes and is remembered; an equal one elsewhere only stores, a higher one selects",
		  { { 0, false, 5, COMPLETED, 0, 5, { "send 0", "tuple added 0", "selected 0", "completed" } },
		    { 1, false, 5, COMPLETED, 0, 5, { "send 1", "tuple added 1" } },
		    { 1, false, 6, COMPLETED, 1, 6, { "send 1", "selected 1" } } } },
		{ "new: nomination 0 does not advance, the tuple is only stored",
		  { { 0, false, 0u, NEW, -1, 0, { "send 0", "tuple added 0" } },
		    { 0, false, N, CONNECTED, 0, 0, { "send 0", "selected 0", "connected" } } } },
		{ "connected: a plain request from another path is stored",
		  { { 0, false, N, CONNECTED, 0, 0, { "send 0", "tuple added 0", "selected 0", "connected" } },
		    { 1, false, N, CONNECTED, 0, 0, { "send 1", "tuple added 1" } },
		    { 1, false, N, CONNECTED, 0, 0, { "send 1" } } } },
		{ "connected: USE-CANDIDATE from another path completes on it",
		  { { 0, false, N, CONNECTED, 0, 0, { "send 0", "tuple added 0", "selected 0", "connected" } },
		    { 1, true, N, COMPLETED, 1, 0, { "send 1", "tuple added 1", "selected 1", "completed" } } } },
		{ "connected: a stale nomination stores only, even with USE-CANDIDATE",
		  { { 0, false, N, CONNECTED, 0, 0, { "send 0", "tuple added 0", "selected 0", "connected" } },
		    { 1, true, 0u, CONNECTED, 0, 0, { "send 1", "tuple added 1" } } } },
		{ "connected: an advancing nomination completes",
		  { { 0, false, N, CONNECTED, 0, 0, { "send 0", "tuple added 0", "selected 0", "connected" } },
		    { 0, false, 3u, COMPLETED, 0, 3, { "send 0", "completed" } } } },
		{ "completed: plain and stale requests only store; USE-CANDIDATE selects even with a stale nomination",
		  { { 0, false, 4u, COMPLETED, 0, 4, { "send 0", "tuple added 0", "selected 0", "completed" } },
		    { 1, false, N, COMPLETED, 0, 4, { "send 1", "tuple added 1" } },
		    { 1, false, 2u, COMPLETED, 0, 4, { "send 1" } },
		    { 1, true, 2u, COMPLETED, 1, 4, { "send 1", "selected 1" } },
		    { 0, true, N, COMPLETED, 0, 4, { "send 0", "selected 0" } },
		    { 2, false, 9u, COMPLETED, 2, 9, { "send 2", "tuple added 2", "selected 2" } } } },
	};

	for (const auto& c : cases)
	{
		INFO(c.name);

		// A fresh server per case, so no nomination or path carries over.
		Fixture f;

		f.listener.TakeEvents();

		for (size_t i = 0; i < c.steps.size(); ++i)
		{
			const auto& step = c.steps[i];

			INFO("step " << i);

			// When both attributes are sent, the state decides. While connected, a stale
			// nomination outweighs USE-CANDIDATE: path 1 with nomination 0 is stored only. Once
			// completed, USE-CANDIDATE selects regardless: path 1 with nomination 2 after 4 is
			// selected, and the remembered value stays 4.
			f.Receive(step.tuple, Request{ .useCandidate = step.useCandidate, .nomination = step.nomination });

			REQUIRE(f.listener.TakeEvents() == step.events);
			REQUIRE(f.server->GetState() == step.state);
			REQUIRE(f.server->GetRemoteNomination() == step.remoteNomination);

			if (step.selected < 0)
			{
				REQUIRE(f.server->GetSelectedTuple() == nullptr);
			}
			else
			{
				REQUIRE(f.IsSelected(static_cast<size_t>(step.selected)));
			}

			// Each accepted request stores its path, even when it changes neither state nor
			// selection.
			REQUIRE(f.server->IsValidTuple(&f.tuples[step.tuple]));
		}
	}
}

TEST_CASE("ICE server: at most 8 tuples, the selected one is never dropped", "[ice][iceserver]")
{
	Fixture f;

	// The first request connects and selects path 0; the other seven are only stored, which fills
	// the server.
	for (size_t i = 0; i < 8; ++i)
	{
		f.Receive(i, Request{});
	}

	f.listener.TakeEvents();

	// Path 0 (the oldest) is selected, so path 1 goes.
	f.Receive(8, Request{});

	// The new path is announced before the old one is removed, and the new one is not selected.
	REQUIRE(f.listener.TakeEvents() == Events{ "send 8", "tuple added 8", "tuple removed 1" });
	REQUIRE(f.server->IsValidTuple(&f.tuples[0]));
	REQUIRE(!f.server->IsValidTuple(&f.tuples[1]));
	REQUIRE(f.IsSelected(0));

	// Then the oldest non-selected one again.
	f.Receive(9, Request{});

	// Path 1 is already gone and path 0 is protected by being selected, so path 2 is now the
	// oldest candidate.
	REQUIRE(f.listener.TakeEvents() == Events{ "send 9", "tuple added 9", "tuple removed 2" });

	size_t valid{ 0 };

	for (size_t i = 0; i < 10; ++i)
	{
		valid += f.server->IsValidTuple(&f.tuples[i]) ? 1 : 0;
	}

	// Ten paths came in and two were dropped: 8 remain.
	REQUIRE(valid == IceServer::MaxTuples);

	// The selected tuple is one of the stored elements and survived every
	// insertion and removal in place.
	auto* selected = f.server->GetSelectedTuple();

	// A repeated request from the selected path must reuse its stored element, so the very same
	// pointer has to come back.
	f.Receive(0, Request{});

	REQUIRE(f.server->GetSelectedTuple() == selected);
}

TEST_CASE("ICE server: removing tuples", "[ice][iceserver]")
{
	Fixture f;

	// Path 0 connects the server and is selected; 1 and 2 are stored after it, which makes 2 the
	// newest.
	f.Receive(0, Request{});
	f.Receive(1, Request{});
	f.Receive(2, Request{});
	f.listener.TakeEvents();

	// A listener that closes the connection of a removed tuple reports back
	// from inside the notification; that must change nothing.
	f.listener.onTupleRemoved = [&f](RTC::TransportTuple* tuple) { f.server->RemoveTuple(tuple); };

	SECTION("the selected one: the newest remaining takes over, then the last one disconnects")
	{
		f.server->RemoveTuple(&f.tuples[0]);

		// Path 2 is chosen over path 1 because it was stored later. The hook's second
		// RemoveTuple() for the same tuple adds no event.
		REQUIRE(f.listener.TakeEvents() == Events{ "tuple removed 0", "selected 2" });
		REQUIRE(f.server->GetState() == IceState::CONNECTED);
		// Losing the selected path does not stop the consent timer while another can take over.
		REQUIRE(f.shared.CountActiveTimers(30000) == 1);

		f.server->RemoveTuple(&f.tuples[1]);

		// Removing a path that is not selected brings no new selection.
		REQUIRE(f.listener.TakeEvents() == Events{ "tuple removed 1" });
		REQUIRE(f.IsSelected(2));

		f.server->RemoveTuple(&f.tuples[2]);

		// With no path left, the removal is told first and the disconnection after it.
		REQUIRE(f.listener.TakeEvents() == Events{ "tuple removed 2", "disconnected" });
		REQUIRE(f.server->GetState() == IceState::DISCONNECTED);
		REQUIRE(f.server->GetSelectedTuple() == nullptr);
		REQUIRE(f.shared.CountActiveTimers(30000) == 0);

		// An unknown tuple: nothing.
		f.server->RemoveTuple(&f.tuples[2]);

		REQUIRE(f.listener.TakeEvents().empty());

		// The next authenticated request reconnects.
		f.Receive(5, Request{});

		REQUIRE(f.listener.TakeEvents() == Events{ "send 5", "tuple added 5", "selected 5", "connected" });
		REQUIRE(f.shared.CountActiveTimers(30000) == 1);
		// The timer made for the first connection is started again, not replaced.
		REQUIRE(f.shared.createdTimers == 1);
	}

	SECTION("MayForceSelectedTuple re-elects a stored tuple only")
	{
		// Path 1 is stored but not selected, so this is the one call here that has an effect.
		f.server->MayForceSelectedTuple(&f.tuples[1]);

		REQUIRE(f.listener.TakeEvents() == Events{ "selected 1" });

		// Already selected, so nothing is reported; the next line names a path the server never
		// stored and is ignored too.
		f.server->MayForceSelectedTuple(&f.tuples[1]);
		f.server->MayForceSelectedTuple(&f.tuples[7]);

		REQUIRE(f.listener.TakeEvents().empty());
		REQUIRE(f.IsSelected(1));
	}
}

TEST_CASE("ICE server: the selected path closing while the server connects", "[ice][iceserver]")
{
	Fixture f;

	// Path 0 is stored without connecting (stale nomination); path 1 then
	// connects, and the listener drops path 1 (say its TCP connection
	// closed) before the consent timer was ever armed.
	f.Receive(0, Request{ .nomination = 0u });
	f.listener.onConnected = [&f]()
	{
		f.listener.onConnected = nullptr;
		f.server->RemoveTuple(&f.tuples[1]);
	};
	f.listener.TakeEvents();

	f.Receive(1, Request{});

	// The removal takes place inside the "connected" notification, and path 0, stored earlier,
	// takes over. "connected" is still told just once.
	REQUIRE(
	  f.listener.TakeEvents() ==
	  Events{ "send 1", "tuple added 1", "selected 1", "connected", "tuple removed 1", "selected 0" });
	REQUIRE(f.server->GetState() == IceState::CONNECTED);
	REQUIRE(f.IsSelected(0));
	// Exactly one timer runs afterwards, although the selection changed before the outer request
	// was finished.
	REQUIRE(f.shared.CountActiveTimers(30000) == 1);
}

TEST_CASE("ICE server: MayForceSelectedTuple before connection changes nothing", "[ice][iceserver]")
{
	Fixture f;

	// Nomination 0 does not advance, so path 0 is stored while the server stays in NEW.
	f.Receive(0, Request{ .nomination = 0u });
	f.listener.TakeEvents();

	// The path is stored, but in state NEW nothing may be selected by force.
	f.server->MayForceSelectedTuple(&f.tuples[0]);

	REQUIRE(f.listener.TakeEvents().empty());
	REQUIRE(f.server->GetState() == IceState::NEW);
	REQUIRE(f.server->GetSelectedTuple() == nullptr);
}

TEST_CASE("ICE server: RestartIce keeps the old credentials until the new ones are used", "[ice][iceserver]")
{
	Fixture f;

	// Completes with a remembered nomination of 7, so that the reset to 0 after the restart can be
	// seen.
	f.Receive(0, Request{ .nomination = 7u });
	f.listener.TakeEvents();

	const std::string newUfrag{ "newufrag" };
	const std::string newPassword{ "new-password-9876543210" };

	// From here both pairs are accepted, until a request with the new one arrives.
	f.server->RestartIce(newUfrag, newPassword);

	REQUIRE(f.listener.TakeEvents() == Events{ "ufrag added newufrag" });
	// State and paths stay; the nomination count starts again.
	REQUIRE(f.server->GetState() == IceState::COMPLETED);
	REQUIRE(f.IsSelected(0));
	REQUIRE(f.server->GetRemoteNomination() == 0);
	// The getter already gives the new fragment, even though the old one still works.
	REQUIRE(f.server->GetUsernameFragment() == newUfrag);

	// The peer still uses the old pair: accepted, answered with the old
	// password.
	f.Receive(0, Request{});

	// No "ufrag removed": using the old pair does not end the changeover.
	REQUIRE(f.listener.TakeEvents() == Events{ "send 0" });
	REQUIRE(f.LastSent()->CheckAuthentication(LocalPassword) == AuthenticationResult::OK);

	// Now the new pair: the old fragment goes, answers use the new password.
	f.Receive(0, Request{ .username = newUfrag + ":rmte", .password = newPassword });

	// The old fragment is withdrawn before the answer is sent, and the path stays selected.
	REQUIRE(f.listener.TakeEvents() == Events{ "ufrag removed localufrag", "send 0" });
	REQUIRE(f.LastSent()->CheckAuthentication(newPassword) == AuthenticationResult::OK);

	// The old pair is refused from then on.
	f.Receive(0, Request{});

	REQUIRE(f.listener.TakeEvents() == Events{ "send 0" });

	std::string_view reason;

	// Only the code matters here. The packet is a temporary, so the reason text must not be read
	// after this line.
	REQUIRE(f.LastSent()->GetErrorCode(reason) == 401);

	SECTION("two restarts in a row withdraw the intermediate fragment")
	{
		// "newufrag" is the pair in use and becomes the old one when "third" is added. The second
		// restart has room for one old pair only, so it withdraws "newufrag" first and keeps
		// "third" beside "fourth".
		f.server->RestartIce("third", "third-password-000000");
		f.server->RestartIce("fourth", "fourth-password-00000");

		REQUIRE(
		  f.listener.TakeEvents() == Events{ "ufrag added third", "ufrag removed newufrag", "ufrag added fourth" });

		f.server.reset();

		// Both live fragments are withdrawn, the current one before the old one, and then the
		// path.
		REQUIRE(f.listener.TakeEvents() == Events{ "ufrag removed fourth", "ufrag removed third", "tuple removed 0" });
	}
}

TEST_CASE("ICE server: consent timeout", "[ice][iceserver]")
{
	SECTION("the timeout is off at 0 and clamped to 10..60 s otherwise")
	{
		struct Case
		{
			uint8_t seconds;
			// The largest value, 60000, still fits in 16 bits.
			uint16_t expectedMs;
		};

		// 0 stays 0 and switches consent off. Anything else is brought into range first: 5 becomes
		// 10 s, or 10000 ms, and 90 becomes 60 s, or 60000 ms. The values 10, 60 and 61 test the
		// edges.
		for (const auto& c : { Case{ 0, 0 },
		                       Case{ 1, 10000 },
		                       Case{ 5, 10000 },
		                       Case{ 10, 10000 },
		                       Case{ 30, 30000 },
		                       Case{ 60, 60000 },
		                       Case{ 61, 60000 },
		                       Case{ 90, 60000 },
		                       Case{ 255, 60000 } })
		{
			// Widened because a uint8_t would be printed as a character.
			INFO(unsigned{ c.seconds });

			Fixture f(c.seconds);

			REQUIRE(f.server->GetConsentTimeoutMs() == c.expectedMs);

			// USE-CANDIDATE goes straight to COMPLETED, so this also shows that the timer is armed
			// without passing through CONNECTED.
			f.Receive(0, Request{ .useCandidate = true });

			if (c.expectedMs == 0)
			{
				// With consent off, a timer is not even created.
				REQUIRE(f.shared.createdTimers == 0);
			}
			else
			{
				REQUIRE(f.shared.createdTimers == 1);
				REQUIRE(f.shared.CountActiveTimers(c.expectedMs) == 1);
			}
		}
	}

	SECTION("expiry drops every path; the next request reconnects")
	{
		Fixture f;

		// The nomination of 3 completes and gives expiry a value to reset.
		f.Receive(0, Request{ .nomination = 3u });
		f.Receive(1, Request{});
		f.listener.TakeEvents();

		// A listener that closes connections on removal reports back.
		f.listener.onTupleRemoved = [&f](RTC::TransportTuple* tuple) { f.server->RemoveTuple(tuple); };

		REQUIRE(f.shared.FireTimers(30000) == 1);
		// Paths go newest first, and no "selected 1" or "selected 0" appears between the removals:
		// unlike RemoveTuple(), expiry elects no successor. The hook's calls back into the server
		// add no events.
		REQUIRE(f.listener.TakeEvents() == Events{ "tuple removed 1", "tuple removed 0", "disconnected" });
		REQUIRE(f.server->GetState() == IceState::DISCONNECTED);
		REQUIRE(f.server->GetRemoteNomination() == 0);
		REQUIRE(f.server->GetSelectedTuple() == nullptr);
		REQUIRE(!f.server->IsValidTuple(&f.tuples[0]));
		REQUIRE(f.shared.CountActiveTimers(30000) == 0);

		// Disconnected: a stale nomination (0) only stores; a request
		// without one reconnects and re-arms the same timer.
		f.Receive(1, Request{ .nomination = 0u });

		REQUIRE(f.listener.TakeEvents() == Events{ "send 1", "tuple added 1" });
		REQUIRE(f.server->GetState() == IceState::DISCONNECTED);
		REQUIRE(f.shared.CountActiveTimers(30000) == 0);

		f.Receive(1, Request{});

		// Path 1 was stored by the request before, so it is selected without another "tuple
		// added".
		REQUIRE(f.listener.TakeEvents() == Events{ "send 1", "selected 1", "connected" });
		REQUIRE(f.shared.CountActiveTimers(30000) == 1);
		REQUIRE(f.shared.createdTimers == 1);
	}
}

TEST_CASE("ICE server: state texts and control values", "[ice][iceserver]")
{
	REQUIRE(IceServer::IceStateToString(IceState::NEW) == "new");
	REQUIRE(IceServer::IceStateToString(IceState::CONNECTED) == "connected");
	REQUIRE(IceServer::IceStateToString(IceState::COMPLETED) == "completed");
	REQUIRE(IceServer::IceStateToString(IceState::DISCONNECTED) == "disconnected");
	REQUIRE(IceServer::IceStateToFbs(IceState::NEW) == FBS::WebRtcTransport::IceState::NEW);
	REQUIRE(IceServer::IceStateToFbs(IceState::CONNECTED) == FBS::WebRtcTransport::IceState::CONNECTED);
	REQUIRE(IceServer::IceStateToFbs(IceState::COMPLETED) == FBS::WebRtcTransport::IceState::COMPLETED);
	REQUIRE(IceServer::IceStateToFbs(IceState::DISCONNECTED) == FBS::WebRtcTransport::IceState::DISCONNECTED);
}

TEST_CASE("ICE server: no password reaches a log line or a dump", "[ice][iceserver]")
{
	// The settings are shared by the whole process, so they are saved by value and put back for
	// the tests that follow.
	const auto savedLevel = Settings::configuration.logLevel;
	const auto savedTags  = Settings::configuration.logTags;

	Settings::configuration.logLevel = LogLevel::LOG_DEBUG;
	Settings::configuration.logTags.ice = true;

	std::string out;
	std::string err;

	{
		// The captures surround the whole life of the Fixture, so lines logged while the server is
		// built and destroyed are searched too.
		helpers::OutputCapture captureOut(STDOUT_FILENO);
		helpers::OutputCapture captureErr(STDERR_FILENO);

		{
			// 5 seconds is below the minimum: the clamp is logged, and the timer fired below runs
			// for 10000 ms.
			Fixture f(5);

			// Walks through the places where a password is handled: an accepted request, a refused
			// one, a restart, the old pair used after it, the switch to the new pair, expiry and
			// the dump.
			f.Receive(0, Request{});
			f.Receive(0, Request{ .password = "wrong-password" });
			f.server->RestartIce("newufrag", "new-password-secret");
			f.Receive(0, Request{});
			f.Receive(0, Request{ .username = "newufrag:rmte", .password = "new-password-secret" });
			f.shared.FireTimers(10000);
			f.server->Dump();
		}

		err = captureErr.Stop();
		out = captureOut.Stop();
	}

	Settings::configuration.logLevel = savedLevel;
	Settings::configuration.logTags  = savedTags;

	// The flow did log: credentials switching, a refusal, the clamp, expiry.
	REQUIRE(out.find("new ICE credentials applied") != std::string::npos);
	REQUIRE(out.find("<IceServer>") != std::string::npos);
	REQUIRE(err.find("=> 401") != std::string::npos);
	REQUIRE(err.find("consentTimeoutSec cannot be lower than 10 seconds") != std::string::npos);

	// Not finding a password would mean little if nothing had been captured, hence the checks
	// above for lines that must be there. The refused password is looked for as well as the
	// accepted ones.
	for (const std::string& secret : { LocalPassword, std::string("new-password-secret"), std::string("wrong-password") })
	{
		INFO(secret);

		REQUIRE(out.find(secret) == std::string::npos);
		REQUIRE(err.find(secret) == std::string::npos);
	}
}

namespace
{
	// A transport in miniature: STUN from its socket goes to the ICE server,
	// whose answers leave through the tuple they are for.
	class LoopbackTransport : public RTC::UdpSocket::Listener, public RecordingListener
	{
	public:
		void OnUdpSocketPacketReceived(
		  RTC::UdpSocket* socket,
		  const uint8_t* data,
		  size_t len,
		  size_t /*bufferLen*/,
		  const struct sockaddr* remoteAddr) override
		{
			// Datagrams that are not STUN are ignored.
			if (!StunPacket::IsStun(data, len))
			{
				return;
			}

			std::unique_ptr<StunPacket> packet(StunPacket::Parse(data, len));

			// Parse() gives no packet for bytes it cannot accept.
			if (packet)
			{
				// Lives only for this call and refers to the sender's address as received; the
				// server stores its own copy of a path it accepts.
				RTC::TransportTuple tuple(socket, remoteAddr);

				this->server->ProcessStunPacket(packet.get(), &tuple);
			}
		}
		void OnIceServerSendStunPacket(
		  const IceServer* iceServer, const StunPacket* packet, RTC::TransportTuple* tuple) override
		{
			// Records the event as the base class does, then really sends the answer while the
			// packet still exists.
			RecordingListener::OnIceServerSendStunPacket(iceServer, packet, tuple);

			tuple->Send(packet->GetBuffer(), packet->GetLength());
		}

	public:
		// Not owned, and null until the test sets it, which must happen before the loop delivers a
		// packet.
		IceServer* server{ nullptr };
	};

	// The endpoint's side: keeps what arrives.
	class Endpoint : public RTC::UdpSocket::Listener
	{
	public:
		void OnUdpSocketPacketReceived(
		  RTC::UdpSocket* /*socket*/,
		  const uint8_t* data,
		  size_t len,
		  size_t /*bufferLen*/,
		  const struct sockaddr* /*remoteAddr*/) override
		{
			// Copied, so the test can read the datagram after the callback has returned.
			this->received.emplace_back(data, data + len);
		}

	public:
		std::vector<std::vector<uint8_t>> received;
	};
} // namespace

// Sockets bound here use 127.0.0.1 in the port window 21390..21399: no other
// check binds there.
TEST_CASE("ICE server: a Binding request over loopback UDP is answered on its path", "[ice][iceserver][udp]")
{
	// Both listeners are declared before the sockets that use them, so they outlive them.
	LoopbackTransport transport;
	Endpoint endpoint;
	Shared shared;
	std::string ip{ "127.0.0.1" };
	RTC::PortManager::PortRangeKey serverKey;
	RTC::PortManager::PortRangeKey endpointKey;
	// Both sockets draw from the same window, so each ends up on a port of its own.
	auto serverSocket =
	  std::make_unique<RTC::UdpSocket>(&transport, ip, 21390, 21399, RTC::Transport::SocketFlags{}, serverKey);
	auto endpointSocket =
	  std::make_unique<RTC::UdpSocket>(&endpoint, ip, 21390, 21399, RTC::Transport::SocketFlags{}, endpointKey);
	auto server =
	  std::make_unique<IceServer>(&transport, &shared, LocalUsernameFragment, LocalPassword, uint8_t{ 30 });

	transport.server = server.get();
	// The recording base calls Name on each tuple event, so it cannot stay empty; with a single
	// path a fixed text is enough.
	transport.Name   = [](const RTC::TransportTuple* /*tuple*/) { return std::string("path"); };

	// USE-CANDIDATE takes the server straight to COMPLETED, the state checked below.
	auto wire = MakeWire(Request{ .useCandidate = true });
	// Seen from the endpoint: its socket is the local side and the server's address the remote
	// one.
	RTC::TransportTuple toServer(endpointSocket.get(), serverSocket->GetLocalAddress());

	toServer.Send(wire.bytes.data(), wire.bytes.size());

	// Runs the loop until the answer is in; the request reaches the server in the same loop.
	REQUIRE(loopHelpers::RunUntil([&]() { return !endpoint.received.empty(); }));
	REQUIRE(server->GetState() == IceState::COMPLETED);

	auto& bytes = endpoint.received.front();
	std::unique_ptr<StunPacket> response(StunPacket::Parse(bytes.data(), bytes.size()));

	REQUIRE(response);
	REQUIRE(response->GetClass() == StunPacket::Class::SUCCESS_RESPONSE);
	REQUIRE(response->CheckAuthentication(LocalPassword) == AuthenticationResult::OK);

	// The endpoint learns its own address as the server saw it.
	struct sockaddr_storage mapped;

	REQUIRE(response->GetXorMappedAddress(&mapped));

	const auto* mapped4 = reinterpret_cast<const struct sockaddr_in*>(&mapped);

	// The mapped port is in network order, GetLocalPort() in host order.
	REQUIRE(ntohs(mapped4->sin_port) == endpointSocket->GetLocalPort());

	// The dump shows the stored and selected path, never the credentials.
	std::string out;

	{
		// Captures standard output for the dump alone and stops before the checks, whose own
		// output is not swallowed.
		helpers::OutputCapture capture(STDOUT_FILENO);

		server->Dump();

		out = capture.Stop();
	}

	REQUIRE(out.find("state: completed") != std::string::npos);
	REQUIRE(out.find("selected tuple:") != std::string::npos);
	// From the server's side the endpoint is the remote end of the stored path.
	REQUIRE(out.find("remotePort: " + std::to_string(endpointSocket->GetLocalPort())) != std::string::npos);
	REQUIRE(out.find(LocalPassword) == std::string::npos);
	REQUIRE(out.find(LocalUsernameFragment) == std::string::npos);

	// The server goes before the sockets because its stored path refers to the server's socket.
	// The transport's pointer to it is stale from here on, so both sockets are closed before the
	// loop runs again.
	server.reset();
	endpointSocket.reset();
	serverSocket.reset();

	REQUIRE(loopHelpers::Drain());
	// Both sockets must have handed their ports back, leaving no range behind for later tests.
	REQUIRE(RTC::PortManager::mapPortRanges.empty());
}
