/*
 * Runs a WebRTC transport end to end, first through channel requests and its candidates alone,
 * then against real UDP and TCP sockets on 127.0.0.1. The network checks go in a fixed order: a
 * STUN Binding request brings ICE up, the peer's DTLS handshake follows, and SRTP sessions are
 * then made from the keys it yields. The test plays the remote side by pumping datagrams between
 * its socket and its own DTLS endpoint while the event loop runs. What the transport does is read
 * from its getters, from the notifications kept by the shared context and from the counters and
 * lists of the recording transport. Time based rules are reached by firing timers by hand, and
 * each case keeps to its own ports so that cases do not collide.
 */
#include "RTC/DtlsTestEndpoint.hpp"
#include "RTC/SrtpSession.hpp"
#include "RTC/TestProducerConsumerHelpers.hpp"
#include "RTC/TestWebRtcHelpers.hpp"
#include "RTC/WebRtcTransport.hpp"
#include "SolvarienError.hpp"
#include "handles/LoopHelpers.hpp"
#include <catch2/catch_test_macros.hpp>
#include <catch2/matchers/catch_matchers.hpp>
#include <catch2/generators/catch_generators.hpp>
#include <cmath>
#include <netinet/in.h>
#include <memory>
#include <optional>
#include <string>

using namespace webrtcTest;
using prodconsTest::Event;
using prodconsTest::Method;
using prodconsTest::TestShared;

namespace
{
	// One step of local preference is worth 256, so Priority(10000) is 1073741824 + 2560000 + 255
	// = 1076302079. Entries are 100 steps apart, which makes 25600 between neighbours.
	constexpr uint32_t Priority(uint32_t localPreference)
	{
		return (1u << 30) + localPreference * 256u + 255u;
	}

	// An empty string means accepted, so callers test with empty(). A refusal that carries no
	// reason still gives a non-empty text and cannot pass for success.
	std::string ErrorOf(const FBS::Response::Response* response)
	{
		if (response->accepted())
		{
			return "";
		}

		return response->reason() ? response->reason()->str() : "(no reason)";
	}

	// Returns the function that writes the request body later, into the builder it is handed. Role
	// and fingerprints are captured by value because this call has returned by then. Nothing is
	// validated here, so out-of-range enum values and empty strings go through as given.
	channelTest::BodyFn ConnectBody(
	  FBS::WebRtcTransport::DtlsRole role,
	  std::vector<std::pair<FBS::WebRtcTransport::FingerprintAlgorithm, std::string>> fingerprints)
	{
		return [role, fingerprints](flatbuffers::FlatBufferBuilder& builder)
		{
			std::vector<flatbuffers::Offset<FBS::WebRtcTransport::Fingerprint>> offsets;

			// FlatBuffers cannot nest one table inside another that is still being built, so every
			// fingerprint is finished first and only its offset is kept for the enclosing table.
			for (const auto& [algorithm, value] : fingerprints)
			{
				offsets.push_back(FBS::WebRtcTransport::CreateFingerprintDirect(builder, algorithm, value.c_str()));
			}

			// An empty list is still written, as a vector of length zero, so the transport sees an
			// empty array and not an absent field.
			auto dtlsParameters = FBS::WebRtcTransport::CreateDtlsParametersDirect(builder, &offsets, role);

			return FBS::WebRtcTransport::CreateConnectRequest(builder, dtlsParameters).Union();
		};
	}

	const FBS::Response::Response* Connect(
	  TestShared& shared,
	  const std::string& id,
	  FBS::WebRtcTransport::DtlsRole role,
	  std::vector<std::pair<FBS::WebRtcTransport::FingerprintAlgorithm, std::string>> fingerprints)
	{
		return shared.Request(
		  Method::WEBRTCTRANSPORT_CONNECT,
		  id,
		  FBS::Request::Body::WebRtcTransport_ConnectRequest,
		  ConnectBody(role, std::move(fingerprints)));
	}

	// The local fingerprints are static and shared by the process, and the test peer's DTLS
	// endpoint lives in the same process. The same value therefore serves as the remote
	// fingerprint on both ends of a handshake.
	std::pair<FBS::WebRtcTransport::FingerprintAlgorithm, std::string> LocalSha256()
	{
		for (const auto& fingerprint : RTC::DtlsTransport::localFingerprints)
		{
			if (fingerprint.algorithm == RTC::DtlsTransport::FingerprintAlgorithm::SHA256)
			{
				return { FBS::WebRtcTransport::FingerprintAlgorithm::SHA256, fingerprint.value };
			}
		}

		FAIL("no local SHA-256 fingerprint");

		// FAIL ends the test by throwing, so this return only satisfies the function's signature.
		return {};
	}
} // namespace

TEST_CASE("WebRTC transport: candidates of its listen entries, refused entries", "[webrtctransport]")
{
	uint64_t nowMs{ 1000u };
	// The clock is captured by reference, so nowMs has to be declared before the shared context
	// that reads it.
	TestShared shared([&]() { return nowMs; });

	SECTION("local preference steps per entry, announced and exposed addresses, unknown protocols")
	{
		flatbuffers::FlatBufferBuilder builder;
		// The options point into the builder's buffer, so the builder has to stay alive and
		// untouched until the constructor has read them.
		const auto* options = SocketsOptions(
		  builder,
		  { { .minPort = 24000, .maxPort = 24009 },
		    { .protocol = static_cast<FBS::Transport::Protocol>(9), .minPort = 24000, .maxPort = 24009 },
		    { .announcedAddress = "media.example.org", .exposeInternalIp = true, .minPort = 24000, .maxPort = 24009 },
		    { .protocol = FBS::Transport::Protocol::TCP, .announcedAddress = "1.2.3.4", .minPort = 24000, .maxPort = 24009 } });

		RTC::WebRtcTransport transport(&shared, "t1", nullptr, options);
		const auto& candidates = transport.GetIceCandidates();

		// Four entries give four candidates by chance of the mix: the first gives one, the unknown
		// protocol none, the third two (announced, then its own address), and the TCP entry only
		// its announced one because exposeInternalIp is off.
		REQUIRE(candidates.size() == 4);

		// The unknown protocol still took its step: 10000, (9900), 9800, 9700.
		CHECK(candidates[0].GetFoundation() == "udpcandidate");
		CHECK(candidates[0].GetAddress() == "127.0.0.1");
		CHECK(candidates[0].GetPriority() == Priority(10000));
		CHECK(candidates[1].GetAddress() == "media.example.org");
		CHECK(candidates[1].GetPriority() == Priority(9800));
		CHECK(candidates[2].GetAddress() == "127.0.0.1");
		// The exposed address ranks 1000 below the announced one and still above the next entry:
		// 1076250879 - 1000 = 1076249879, against 1076225279 for Priority(9700).
		CHECK(candidates[2].GetPriority() == Priority(9800) - 1000);
		// Both addresses name the same socket, hence the same port.
		CHECK(candidates[2].GetPort() == candidates[1].GetPort());
		CHECK(candidates[3].GetFoundation() == "tcpcandidate");
		CHECK(candidates[3].GetProtocol() == RTC::TransportTuple::Protocol::TCP);
		CHECK(candidates[3].GetAddress() == "1.2.3.4");
		CHECK(candidates[3].GetPriority() == Priority(9700));

		for (const auto& candidate : candidates)
		{
			CHECK(candidate.GetPort() >= 24000);
			CHECK(candidate.GetPort() <= 24009);
		}
	}

	SECTION("the local preference wraps in 16 bits")
	{
		CHECK(RTC::WebRtcTransport::HostCandidatePriority(10000 - 100 * 100) == Priority(0));
		// 10000 - 10100 is -100, which becomes 65436 in 16 bits. An entry that far down the list
		// would outrank the first one, since Priority(65436) is above Priority(10000).
		CHECK(
		  RTC::WebRtcTransport::HostCandidatePriority(static_cast<uint16_t>(10000 - 100 * 101)) ==
		  Priority(65436));
	}

	SECTION("entries that open no socket are refused, and leave no handler behind")
	{
		// Two ways to end up without any socket: no entries at all, and a single entry whose
		// protocol is unknown and skipped. Each round uses the id "t1" again, so a handler left
		// registered by a failed constructor would get in the way of the later constructions.
		for (const auto& specs : std::vector<std::vector<ListenSpec>>{
		       {}, { { .protocol = static_cast<FBS::Transport::Protocol>(3) } } })
		{
			flatbuffers::FlatBufferBuilder builder;
			const auto* options = SocketsOptions(builder, specs);

			REQUIRE_THROWS_AS(RTC::WebRtcTransport(&shared, "t1", nullptr, options), SolvarienTypeError);
		}

		flatbuffers::FlatBufferBuilder builder;

		REQUIRE_THROWS_AS(
		  RTC::WebRtcTransport(&shared, "t1", nullptr, SocketsOptions(builder, { { .ip = "not-an-ip" } })),
		  SolvarienTypeError);
		// This constructor opens its own sockets, so options of the kind meant for a WebRTC server
		// are refused as a type error.
		REQUIRE_THROWS_AS(
		  RTC::WebRtcTransport(&shared, "t1", nullptr, ServerOptions(builder)), SolvarienTypeError);

		// The id is free again, and so is the port of a failed entry.
		flatbuffers::FlatBufferBuilder okBuilder;

		// A range of a single port makes the result predictable, so the check below can name the
		// port.
		RTC::WebRtcTransport transport(
		  &shared, "t1", nullptr, SocketsOptions(okBuilder, { { .minPort = 24010, .maxPort = 24010 } }));

		CHECK(transport.GetIceCandidates().at(0).GetPort() == 24010);
	}

	SECTION("a fixed port counts when the range is incomplete, and a bind failure closes earlier sockets")
	{
		flatbuffers::FlatBufferBuilder builder;
		// With minPort at 0 the range is not usable although maxPort is set, so the fixed port
		// 24011 decides. This transport stays alive to the end of the section because the next
		// check needs its port to be taken.
		RTC::WebRtcTransport first(
		  &shared, "t1", nullptr, SocketsOptions(builder, { { .port = 24011, .minPort = 0, .maxPort = 24019 } }));

		CHECK(first.GetIceCandidates().at(0).GetPort() == 24011);

		flatbuffers::FlatBufferBuilder failing;

		// The entries are opened in order: 24012 binds, then 24011 fails because the first
		// transport holds it. The constructor throws with one socket already open and has to close
		// it on the way out.
		REQUIRE_THROWS_AS(
		  RTC::WebRtcTransport(
		    &shared,
		    "t2",
		    nullptr,
		    SocketsOptions(failing, { { .port = 24012 }, { .port = 24011 } })),
		  SolvarienError);

		// Port 24012 was given back.
		flatbuffers::FlatBufferBuilder again;
		RTC::WebRtcTransport second(&shared, "t2", nullptr, SocketsOptions(again, { { .port = 24012 } }));

		CHECK(second.GetIceCandidates().at(0).GetPort() == 24012);
	}

	SECTION("socket buffer sizes reach the UDP socket and the TCP server; a refused size closes the socket")
	{
		for (const auto protocol : { FBS::Transport::Protocol::UDP, FBS::Transport::Protocol::TCP })
		{
			CAPTURE(protocol);

			flatbuffers::FlatBufferBuilder builder;
			// Both entries name the same port on purpose. The second is opened only after the
			// first has been closed, so its failure comes from the buffer size and not from a
			// taken port.
			const auto* listenInfos = ListenInfos(
			  builder,
			  { { .protocol = protocol, .port = 24013, .sendBufferSize = 8192, .recvBufferSize = 16384 },
			    { .protocol = protocol, .port = 24013, .sendBufferSize = 4294967295u } });

			// Opened without any listener. Only the pointer that matches the protocol is set in
			// the result, and the caller owns it.
			auto listenSocket = RTC::WebRtcTransport::OpenListenSocket(listenInfos->Get(0), nullptr, nullptr, nullptr);
			// Linux keeps twice the size it is given.
			if (protocol == FBS::Transport::Protocol::UDP)
			{
				REQUIRE(listenSocket.udpSocket);
				CHECK(listenSocket.udpSocket->GetSendBufferSize() == 2 * 8192);
				CHECK(listenSocket.udpSocket->GetRecvBufferSize() == 2 * 16384);
			}
			else
			{
				REQUIRE(listenSocket.tcpServer);
				CHECK(listenSocket.tcpServer->GetSendBufferSize() == 2 * 8192);
				CHECK(listenSocket.tcpServer->GetRecvBufferSize() == 2 * 16384);
			}

			// Deleting a null pointer does nothing, so both can be deleted whatever the protocol.
			// The port has to be released at once, because the next open uses it again without the
			// loop running in between.
			delete listenSocket.udpSocket;
			delete listenSocket.tcpServer;

			// 4294967295 does not fit a signed 32-bit int and turns into -1, which is the size the
			// message reports.
			REQUIRE_THROWS_WITH(
			  RTC::WebRtcTransport::OpenListenSocket(listenInfos->Get(1), nullptr, nullptr, nullptr),
			  "invalid size: -1");

			// The refused socket was closed: its port binds again.
			listenSocket = RTC::WebRtcTransport::OpenListenSocket(listenInfos->Get(0), nullptr, nullptr, nullptr);

			// The extra parentheses are needed because Catch2 cannot break a bare || expression
			// into its parts.
			CHECK((listenSocket.udpSocket || listenSocket.tcpServer));

			delete listenSocket.udpSocket;
			delete listenSocket.tcpServer;
		}
	}
}

TEST_CASE("WebRTC transport: connect, restartIce, dump and stats requests", "[webrtctransport]")
{
	uint64_t nowMs{ 1000u };
	TestShared shared([&]() { return nowMs; });
	flatbuffers::FlatBufferBuilder builder;
	// Held by pointer so that the connect section can destroy it and build another under the same
	// id.
	auto transport = std::make_unique<RTC::WebRtcTransport>(
	  &shared, "t1", nullptr, SocketsOptions(builder, { { .minPort = 24020, .maxPort = 24029 } }));

	using Role = FBS::WebRtcTransport::DtlsRole;
	using Algorithm = FBS::WebRtcTransport::FingerprintAlgorithm;

	SECTION("a dump before anything happened")
	{
		const auto* response = shared.Request(Method::TRANSPORT_DUMP, "t1");

		REQUIRE(response->body_type() == FBS::Response::Body::WebRtcTransport_DumpResponse);

		const auto* dump = response->body_as_WebRtcTransport_DumpResponse();

		CHECK(dump->base()->id()->str() == "t1");
		CHECK(dump->iceRole() == FBS::WebRtcTransport::IceRole::CONTROLLED);
		CHECK(dump->iceParameters()->usernameFragment()->size() == 32);
		CHECK(dump->iceParameters()->password()->size() == 32);
		CHECK(dump->iceParameters()->iceLite());
		CHECK(dump->iceCandidates()->size() == 1);
		CHECK(dump->iceState() == FBS::WebRtcTransport::IceState::NEW);
		// No candidate pair has been validated yet, so the field is absent from the dump and reads
		// as a null pointer.
		CHECK(dump->iceSelectedTuple() == nullptr);
		CHECK(dump->dtlsParameters()->fingerprints()->size() == RTC::DtlsTransport::localFingerprints.size());
		// The role stays AUTO until a connect request or the start of DTLS settles it.
		CHECK(dump->dtlsParameters()->role() == Role::AUTO);
		CHECK(dump->dtlsState() == FBS::WebRtcTransport::DtlsState::NEW);

		const auto* stats = shared.Request(Method::TRANSPORT_GET_STATS, "t1");

		REQUIRE(stats->body_type() == FBS::Response::Body::WebRtcTransport_GetStatsResponse);
		CHECK(stats->body_as_WebRtcTransport_GetStatsResponse()->iceSelectedTuple() == nullptr);
		CHECK(stats->body_as_WebRtcTransport_GetStatsResponse()->base()->transportId()->str() == "t1");
	}

	SECTION("connect: the local role follows the remote one, refused connects can be retried, a second one fails")
	{
		struct Case
		{
			Role remote;
			Role local;
		};

		// A remote side that leaves the choice open makes this side the client; otherwise the
		// local role is the opposite of the remote one.
		for (const auto& [remote, local] :
		     { Case{ Role::AUTO, Role::CLIENT }, Case{ Role::CLIENT, Role::SERVER }, Case{ Role::SERVER, Role::CLIENT } })
		{
			// The old transport goes first because it holds the id "t1": assigning the new one
			// directly would construct it while the old one is still registered. A fresh transport
			// is needed per round since connect succeeds only once.
			transport.reset();
			builder.Clear();
			transport = std::make_unique<RTC::WebRtcTransport>(
			  &shared, "t1", nullptr, SocketsOptions(builder, { { .minPort = 24020, .maxPort = 24029 } }));

			// Refused before anything changes.
			CHECK(ErrorOf(Connect(shared, "t1", remote, {})) == "empty dtlsParameters.fingerprints array");
			// Each refused request has one thing wrong and the rest valid, so the reason that
			// comes back belongs to that one field.
			CHECK(ErrorOf(Connect(shared, "t1", static_cast<Role>(7), { LocalSha256() })) == "invalid DTLS role");
			CHECK(
			  ErrorOf(Connect(shared, "t1", remote, { { static_cast<Algorithm>(9), "AA" } })) ==
			  "invalid fingerprint algorithm");
			CHECK(ErrorOf(Connect(shared, "t1", remote, { { Algorithm::SHA256, "" } })) == "missing fingerprint value");
			// None of the refusals above may leave a role behind, otherwise the valid connect that
			// follows would count as a second one.
			CHECK(transport->GetDtlsRole() == RTC::DtlsTransport::Role::AUTO);

			// Two fingerprints: only the first is read (the second is junk).
			const auto* response =
			  Connect(shared, "t1", remote, { LocalSha256(), { static_cast<Algorithm>(9), "" } });

			// A refused response has no ConnectResponse body, so the test has to stop here before
			// the next line reads it.
			REQUIRE(ErrorOf(response).empty());
			CHECK(response->body_as_WebRtcTransport_ConnectResponse()->dtlsLocalRole() == local);

			// No selected tuple: DTLS did not start.
			CHECK(transport->GetDtlsTransport()->GetState() == RTC::DtlsTransport::DtlsState::NEW);
			// The second connect is refused although DTLS never started: what counts is that the
			// first one was accepted, not how far the handshake got.
			CHECK(ErrorOf(Connect(shared, "t1", remote, { LocalSha256() })) == "connect() already called");
		}
	}

	SECTION("restartIce answers a new pair, which the dump then shows")
	{
		// Copied into strings before the restart, which replaces the pair inside the ICE server.
		const std::string oldUfrag = transport->GetIceServer()->GetUsernameFragment();
		const std::string oldPwd   = transport->GetIceServer()->GetPassword();
		const auto* response       = shared.Request(Method::TRANSPORT_RESTART_ICE, "t1");

		REQUIRE(response->body_type() == FBS::Response::Body::Transport_RestartIceResponse);

		const auto* restart = response->body_as_Transport_RestartIceResponse();
		const std::string ufrag = restart->usernameFragment()->str();
		const std::string pwd   = restart->password()->str();

		CHECK(ufrag.size() == 32);
		CHECK(pwd.size() == 32);
		CHECK(ufrag != oldUfrag);
		CHECK(pwd != oldPwd);
		CHECK(restart->iceLite());

		const auto* dump = shared.Request(Method::TRANSPORT_DUMP, "t1")->body_as_WebRtcTransport_DumpResponse();

		// The dump has to show the same pair that the restart answered, as the host passes that
		// answer on to the remote side.
		CHECK(dump->iceParameters()->usernameFragment()->str() == ufrag);
		CHECK(dump->iceParameters()->password()->str() == pwd);
	}

	SECTION("other methods go to the transport base")
	{
		// The request carries no body, so a refusal is expected; the check asks only for an error
		// and not for a particular reason.
		CHECK(!ErrorOf(shared.Request(Method::TRANSPORT_CLOSE_PRODUCER, "t1")).empty());
	}
}

namespace
{
	// A controlling peer on a plain UDP socket with its own DTLS endpoint (in
	// role client) and SRTP sessions.
	struct BrowserLikePeer
	{
		BrowserLikePeer() : dtls(dtlsShared)
		{
		}

		// Sends what DTLS queued, and feeds DTLS what arrived; returns the
		// other datagrams.
		std::vector<Bytes> Pump(uint16_t port)
		{
			std::vector<Bytes> others;

			// Sending comes before reading, so a reply that DTLS queues while handling the records
			// below stays in the outbox until the next call. A handshake therefore needs Pump to
			// be called again and again with the loop running in between.
			while (!this->dtls.outbox.empty())
			{
				this->udp.SendTo(port, this->dtls.outbox.front());
				this->dtls.outbox.pop_front();
			}

			Bytes data;

			while (this->udp.Receive(data))
			{
				// DTLS records and everything else share one socket, as they do on a real peer.
				// Whatever is not a DTLS record, such as STUN answers and SRTP, is left to the
				// caller.
				if (RTC::DtlsTransport::IsDtlsRecord(data.data(), data.size()))
				{
					this->dtls.transport->ProcessDtlsData(data.data(), data.size());
				}
				else
				{
					others.push_back(data);
				}
			}

			return others;
		}

		// Needs the send session, which exists only after the handshake. Calls must follow the
		// order in which packets are meant to be numbered, since all of them go through one SRTP
		// session with its own state.
		Bytes Protect(const Bytes& plain, bool rtcp)
		{
			const uint8_t* data = plain.data();
			size_t len          = plain.size();

			// The encrypt call gets the addresses of both variables, so afterwards they describe
			// the protected packet, which is longer than the plain one. The bytes are copied out
			// before the session is used again.
			REQUIRE((rtcp ? this->send->EncryptRtcp(&data, &len) : this->send->EncryptRtp(&data, &len)));

			return { data, data + len };
		}

		UdpPeer udp;
		// Declared before the endpoint because the endpoint is constructed from it, and members
		// are initialised in order of declaration.
		dtlstest::TimerRecordingShared dtlsShared;
		dtlstest::Endpoint dtls;
		// Both sessions stay null until the test creates them from the keys of the finished
		// handshake.
		std::unique_ptr<RTC::SrtpSession> send;
		std::unique_ptr<RTC::SrtpSession> recv;
	};

	// A recording transport with one socket of the protocol in the range,
	// on a shared context whose clock the check moves.
	struct TransportFixture
	{
		TransportFixture(uint16_t minPort, uint16_t maxPort, FBS::Transport::Protocol protocol = FBS::Transport::Protocol::UDP)
		  : shared([this]() { return this->nowMs; })
		{
			this->transport = std::make_unique<RecordingWebRtcTransport>(
			  &this->shared,
			  "t1",
			  nullptr,
			  SocketsOptions(this->builder, { { .protocol = protocol, .minPort = minPort, .maxPort = maxPort } }));
			// The transport may take any free port of the range, so the real one is read back from
			// its candidate.
			this->port  = this->transport->GetIceCandidates().at(0).GetPort();
			this->ufrag = this->transport->GetIceServer()->GetUsernameFragment();
			this->pwd   = this->transport->GetIceServer()->GetPassword();
		}
		// The transport is closed first and the loop then runs for a moment, so that pending close
		// work finishes while the shared context and the builder still exist.
		~TransportFixture()
		{
			this->transport.reset();
			loopHelpers::RunFor(10);
		}

		// The order of these members matters: the shared context reads nowMs through its callback,
		// and the transport uses the shared context, so each is declared after what it depends on
		// and destroyed before it.
		uint64_t nowMs{ 1000u };
		TestShared shared;
		flatbuffers::FlatBufferBuilder builder;
		std::unique_ptr<RecordingWebRtcTransport> transport;
		uint16_t port{ 0u };
		std::string ufrag;
		std::string pwd;
	};
} // namespace

TEST_CASE("WebRTC transport over UDP: ICE, DTLS, SRTP both ways and the receive rules", "[webrtctransport]")
{
	TransportFixture fixture(24030, 24039);
	auto& shared            = fixture.shared;
	auto& transport         = fixture.transport;
	const uint16_t port     = fixture.port;
	const std::string ufrag = fixture.ufrag;
	const std::string pwd   = fixture.pwd;
	BrowserLikePeer peer;

	// Not connected: a send is refused through its callback, exactly once.
	int refused{ 0 };

	// A refusal adds 1 and a success 100, so a total of 1 proves a single call that reported
	// failure; two refusals would give 2. The total is read without running the loop, so the
	// callback has to run inside the call.
	transport->SendRtp(RtpPacket(1, 1, 100), new std::function<void(bool)>([&](bool sent) { refused += sent ? 100 : 1; }));
	CHECK(refused == 1);

	// Media before ICE comes from an unknown tuple.
	peer.udp.SendTo(port, RtpPacket(5, 1, 100));
	// Nothing signals that a packet was dropped, so the loop simply runs long enough for it to
	// have arrived.
	loopHelpers::RunFor(30);
	CHECK(transport->receivedRtp.empty());

	// A Binding request with the wrong password is not answered; the right one is.
	peer.udp.SendTo(port, BindingRequest(ufrag + ":peer", "wrong-password-wrong-password-xx"));
	peer.udp.SendTo(port, BindingRequest(ufrag + ":peer", pwd));

	std::vector<Bytes> answers;

	// Both requests leave from one socket, so the answers are expected in the same order: first
	// the one for the wrong password, then the one for the right password.
	REQUIRE(loopHelpers::RunUntil(
	  [&]()
	  {
		  for (auto& data : peer.Pump(port))
		  {
			  answers.push_back(data);
		  }

		  return answers.size() >= 2;
	  }));
	loopHelpers::RunFor(20);
	peer.Pump(port);

	// An error response to the request with the wrong password, a success
	// response to the other.
	REQUIRE(answers.size() == 2);
	// The two bytes form the STUN message type 0x0111, a Binding error response.
	CHECK(answers[0][0] == 0x01);
	CHECK(answers[0][1] == 0x11);
	CHECK(IsBindingSuccessResponse(answers[1]));
	CHECK(transport->GetIceServer()->GetState() == RTC::ICE::IceServer::IceState::COMPLETED);
	// One change of each kind shows that the request with the wrong password left no trace, and
	// that the nominating request took ICE from NEW to COMPLETED in a single step.
	CHECK(shared.CountNotifications(Event::WEBRTCTRANSPORT_ICE_SELECTED_TUPLE_CHANGE) == 1);
	CHECK(shared.CountNotifications(Event::WEBRTCTRANSPORT_ICE_STATE_CHANGE) == 1);

	// ICE came first: DTLS started in role server.
	CHECK(transport->GetDtlsRole() == RTC::DtlsTransport::Role::SERVER);
	// The handshake side is already waiting although no connect request has come: a selected tuple
	// is enough to start it.
	CHECK(transport->GetDtlsTransport()->GetState() == RTC::DtlsTransport::DtlsState::CONNECTING);

	// The remote side is the client: the role stays, nothing restarts.
	const auto* response =
	  Connect(shared, "t1", FBS::WebRtcTransport::DtlsRole::CLIENT, { LocalSha256() });

	REQUIRE(ErrorOf(response).empty());
	CHECK(response->body_as_WebRtcTransport_ConnectResponse()->dtlsLocalRole() == FBS::WebRtcTransport::DtlsRole::SERVER);
	// Still only the "connecting" event, so the connect request did not restart DTLS.
	CHECK(shared.CountNotifications(Event::WEBRTCTRANSPORT_DTLS_STATE_CHANGE) == 1);

	peer.dtls.transport->SetRemoteFingerprint(
	  { RTC::DtlsTransport::FingerprintAlgorithm::SHA256, LocalSha256().second });
	// Run queues the client's first flight in the outbox; nothing goes out until Pump sends it.
	peer.dtls.transport->Run(RTC::DtlsTransport::Role::CLIENT);

	REQUIRE(loopHelpers::RunUntil(
	  [&]()
	  {
		  // Each round carries what is ready in either direction. Both ends are awaited because
		  // they do not finish at the same moment.
		  peer.Pump(port);

		  return peer.dtls.connected == 1 && transport->IsConnected();
	  }));

	CHECK(transport->connectedCalls == 1);

	const auto dtlsChanges = shared.GetNotifications(Event::WEBRTCTRANSPORT_DTLS_STATE_CHANGE);

	REQUIRE(dtlsChanges.size() == 2);

	const auto* connected = dtlsChanges[1]->body_as_WebRtcTransport_DtlsStateChangeNotification();

	CHECK(connected->dtlsState() == FBS::WebRtcTransport::DtlsState::CONNECTED);
	REQUIRE(connected->remoteCert());
	CHECK(connected->remoteCert()->str().starts_with("-----BEGIN CERTIFICATE-----"));

	// The peer protects with its local key and opens with its remote one, the mirror image of the
	// transport's sessions. Suite and keys are known only now, after the handshake.
	peer.send = std::make_unique<RTC::SrtpSession>(
	  RTC::SrtpSession::Type::OUTBOUND, peer.dtls.suite, peer.dtls.localKey.data(), peer.dtls.localKey.size());
	peer.recv = std::make_unique<RTC::SrtpSession>(
	  RTC::SrtpSession::Type::INBOUND, peer.dtls.suite, peer.dtls.remoteKey.data(), peer.dtls.remoteKey.size());

	SECTION("the receive road by first byte, size and tuple")
	{
		const Bytes protectedRtp = peer.Protect(RtpPacket(1111, 1, 200), false);
		// The overhead depends on the negotiated suite, so it is measured rather than assumed. If
		// it were 10 bytes, a plain packet of 2038 would be exactly 2048 on the wire and accepted,
		// while one of 2039 would be 2049 and dropped.
		const size_t overhead     = protectedRtp.size() - 200;
		UdpPeer stranger;

		// Accepted.
		peer.udp.SendTo(port, protectedRtp);
		peer.udp.SendTo(port, peer.Protect(RtcpReceiverReport(1111), true));
		peer.udp.SendTo(port, peer.Protect(RtpPacket(1111, 2, 2048 - overhead), false));
		// Dropped: over 2048 bytes on the wire; from a tuple ICE never
		// validated; junk first bytes; STUN-like bytes with a wrong cookie;
		// an RTP packet whose payload type makes it look like RTCP (marker
		// and type 72); a 3-byte RTCP header; a replay.
		peer.udp.SendTo(port, peer.Protect(RtpPacket(1111, 3, 2049 - overhead), false));
		// Correctly protected with the right keys, so only the unknown source address can be the
		// reason to drop it. The packets here differ in sequence number, which lets the final list
		// show which one slipped through.
		stranger.SendTo(port, peer.Protect(RtpPacket(1111, 4, 200), false));
		// The top two bits of 0x40 are 01, whereas RTP and RTCP of version 2 start with 10.
		peer.udp.SendTo(port, Bytes(40, 0x40));
		// The magic cookie of STUN is 21 12 A4 42; the last byte here is 43.
		peer.udp.SendTo(port, Bytes{ 0x00, 0x01, 0x00, 0x00, 0x21, 0x12, 0xA4, 0x43, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12 });
		{
			Bytes looksLikeRtcp = RtpPacket(1111, 5, 200);

			// 128 + 72 is 200, the packet type of an RTCP Sender Report. Taken as RTP it would add
			// { 1111, 5 } to the list below, and passed on as RTCP it would add 200; neither may
			// appear.
			looksLikeRtcp[1] = 0x80 | 72;
			peer.udp.SendTo(port, peer.Protect(looksLikeRtcp, false));
		}
		// The first two bytes look like RTCP, but an RTCP header needs four bytes and only three
		// are there.
		peer.udp.SendTo(port, Bytes{ 0x80, 0xC8, 0x00 });
		peer.udp.SendTo(port, protectedRtp);
		// And accepted again afterwards.
		peer.udp.SendTo(port, peer.Protect(RtpPacket(2222, 6, 100), false));

		// The third expected packet is the last one sent, so the packets to be dropped have gone
		// out before it. The extra run afterwards leaves time for a late one to spoil the exact
		// comparison.
		REQUIRE(loopHelpers::RunUntil([&]() { return transport->receivedRtp.size() >= 3; }));
		loopHelpers::RunFor(30);

		CHECK(
		  transport->receivedRtp ==
		  std::vector<std::pair<uint32_t, uint16_t>>{ { 1111, 1 }, { 1111, 2 }, { 2222, 6 } });
		CHECK(transport->receivedRtcpTypes == std::vector<uint8_t>{ 201 });
	}

	SECTION("sending: protected on the selected tuple, callback told")
	{
		int sent{ 0 };

		transport->SendRtp(RtpPacket(3333, 7, 300), new std::function<void(bool)>([&](bool ok) { sent += ok ? 1 : 100; }));

		Bytes received;

		// The callback and the datagram can come in either order, so both are awaited.
		REQUIRE(loopHelpers::RunUntil(
		  [&]()
		  {
			  for (auto& data : peer.Pump(port))
			  {
				  received = data;
			  }

			  return sent != 0 && !received.empty();
		  }));

		CHECK(sent == 1);

		size_t len = received.size();

		// Decryption works in place and lowers len to the plain size, so the buffer is cut to it
		// before the comparison.
		REQUIRE(peer.recv->DecryptSrtp(received.data(), &len));
		received.resize(len);
		CHECK(received == RtpPacket(3333, 7, 300));
	}

	SECTION("DTLS closed by the peer disconnects the transport")
	{
		// Destroying the endpoint's DTLS transport leaves its closing alert in the outbox, which
		// belongs to the endpoint and survives. The Pump that follows sends it.
		peer.dtls.transport.reset();
		peer.Pump(port);

		REQUIRE(loopHelpers::RunUntil([&]() { return !transport->IsConnected(); }));

		CHECK(transport->disconnectedCalls == 1);

		const auto dtlsChanges = shared.GetNotifications(Event::WEBRTCTRANSPORT_DTLS_STATE_CHANGE);

		CHECK(
		  dtlsChanges.back()->body_as_WebRtcTransport_DtlsStateChangeNotification()->dtlsState() ==
		  FBS::WebRtcTransport::DtlsState::CLOSED);

		// Refused once disconnected.
		int result{ -1 };

		// Starting from -1 separates a callback that never ran from one that reported 0 (refused)
		// or 1 (sent).
		transport->SendRtp(RtpPacket(3333, 8, 100), new std::function<void(bool)>([&](bool ok) { result = ok; }));
		CHECK(result == 0);
	}

	SECTION("media from a second validated path makes it the selected one")
	{
		UdpPeer second;

		// Validated (answered) but not nominated: not selected yet.
		second.SendTo(port, BindingRequest(ufrag + ":peer", pwd, /*useCandidate*/ false));
		bool answered{ false };

		REQUIRE(loopHelpers::RunUntil(
		  [&]()
		  {
			  Bytes data;

			  answered = answered || (second.Receive(data) && IsBindingSuccessResponse(data));

			  return answered;
		  }));

		const auto* selected = transport->GetIceServer()->GetSelectedTuple();

		REQUIRE(selected);
		CHECK(reinterpret_cast<const sockaddr_in*>(selected->GetRemoteAddress())->sin_port == htons(peer.udp.port));

		// Counted now so that the check below sees only the change caused by the media packet.
		const size_t changes = shared.CountNotifications(Event::WEBRTCTRANSPORT_ICE_SELECTED_TUPLE_CHANGE);

		// The same SRTP session is used from another socket: the keys belong to the DTLS
		// association and not to a network path.
		second.SendTo(port, peer.Protect(RtpPacket(5555, 1, 100), false));
		REQUIRE(loopHelpers::RunUntil([&]() { return !transport->receivedRtp.empty(); }));

		selected = transport->GetIceServer()->GetSelectedTuple();
		CHECK(reinterpret_cast<const sockaddr_in*>(selected->GetRemoteAddress())->sin_port == htons(second.port));
		CHECK(shared.CountNotifications(Event::WEBRTCTRANSPORT_ICE_SELECTED_TUPLE_CHANGE) == changes + 1);

		// RTCP does not move it back.
		peer.udp.SendTo(port, peer.Protect(RtcpReceiverReport(5555), true));
		REQUIRE(loopHelpers::RunUntil([&]() { return !transport->receivedRtcpTypes.empty(); }));
		// Only RTP moves the selection. The tuple is compared with the one read after the move, so
		// a switch back to the first path would show.
		CHECK(transport->GetIceServer()->GetSelectedTuple()->Compare(selected));

		// And what the transport sends goes there.
		transport->SendRtp(RtpPacket(3333, 9, 100), nullptr);

		Bytes data;

		// Once data is filled the receive is skipped, so a received packet is not lost or
		// overwritten if the condition is evaluated again.
		REQUIRE(loopHelpers::RunUntil([&]() { return !data.empty() || second.Receive(data); }));
	}

	SECTION("consent expiry disconnects the base once; a new check connects it again, DTLS untouched")
	{
		// Firing the timer by hand stands for the peer having sent no new check during the whole
		// consent period.
		CHECK(shared.FireTimers(transport->GetIceServer()->GetConsentTimeoutMs()) >= 1);
		CHECK(transport->GetIceServer()->GetState() == RTC::ICE::IceServer::IceState::DISCONNECTED);
		CHECK(!transport->IsConnected());
		CHECK(transport->disconnectedCalls == 1);
		// Losing ICE takes the base down but keeps the DTLS association, which is what allows the
		// return below without a new handshake.
		CHECK(transport->GetDtlsTransport()->GetState() == RTC::DtlsTransport::DtlsState::CONNECTED);

		// Media from the forgotten tuple is refused now.
		peer.udp.SendTo(port, peer.Protect(RtpPacket(4444, 1, 100), false));
		loopHelpers::RunFor(30);
		CHECK(transport->receivedRtp.empty());

		peer.udp.SendTo(port, BindingRequest(ufrag + ":peer", pwd));
		REQUIRE(loopHelpers::RunUntil([&]() { return transport->IsConnected(); }));
		CHECK(transport->connectedCalls == 2);
		CHECK(transport->disconnectedCalls == 1);
		// Still two events, "connecting" and "connected" from the first handshake: coming back
		// needed ICE only.
		CHECK(shared.CountNotifications(Event::WEBRTCTRANSPORT_DTLS_STATE_CHANGE) == 2);

		// Protected with the peer's original session, so its arrival shows that the keys still
		// match after the reconnect.
		peer.udp.SendTo(port, peer.Protect(RtpPacket(4444, 2, 100), false));
		REQUIRE(loopHelpers::RunUntil([&]() { return !transport->receivedRtp.empty(); }));
	}

}

TEST_CASE("WebRTC transport over TCP: framed ICE, unused connections closed, connections capped", "[webrtctransport][tcp]")
{
	TransportFixture fixture(24100, 24109, FBS::Transport::Protocol::TCP);
	auto& shared            = fixture.shared;
	auto& transport         = fixture.transport;
	const uint16_t port     = fixture.port;
	const std::string ufrag = fixture.ufrag;
	const std::string pwd   = fixture.pwd;

	SECTION("a Binding request in a frame is answered in a frame; a connection that never authenticates is closed")
	{
		TcpPeer good(port);
		TcpPeer idle(port);

		good.SendFrame(BindingRequest(ufrag + ":peer", pwd));

		Bytes answer;

		// The framed answer may arrive in pieces. ReceiveFrame returns false until a whole frame
		// is there, and once answer is filled it is not called again.
		REQUIRE(loopHelpers::RunUntil([&]() { return !answer.empty() || good.ReceiveFrame(answer); }));
		CHECK(IsBindingSuccessResponse(answer));
		CHECK(transport->GetIceServer()->GetSelectedTuple()->GetProtocol() == RTC::TransportTuple::Protocol::TCP);

		// First check: marked; second: closed. The one in use stays.
		CHECK(shared.FireTimers(RTC::UnusedTcpConnectionCloser::CheckIntervalMs) == 1);
		// Gives a connection closed one check too early the time to show up as closed.
		loopHelpers::RunFor(20);
		CHECK(!idle.ClosedByPeer());
		CHECK(shared.FireTimers(RTC::UnusedTcpConnectionCloser::CheckIntervalMs) == 1);
		REQUIRE(loopHelpers::RunUntil([&]() { return idle.ClosedByPeer(); }));
		CHECK(!good.ClosedByPeer());
		CHECK(transport->GetIceServer()->GetState() == RTC::ICE::IceServer::IceState::COMPLETED);
	}

	SECTION("the connection of the selected tuple closing disconnects ICE")
	{
		// Held by pointer so that the connection can be closed in the middle of the section.
		auto good = std::make_unique<TcpPeer>(port);

		good->SendFrame(BindingRequest(ufrag + ":peer", pwd));

		Bytes answer;

		REQUIRE(loopHelpers::RunUntil([&]() { return !answer.empty() || good->ReceiveFrame(answer); }));

		good.reset();

		REQUIRE(loopHelpers::RunUntil(
		  [&]() { return transport->GetIceServer()->GetState() == RTC::ICE::IceServer::IceState::DISCONNECTED; }));
		// The tuple has to go together with its connection, or the transport would keep pointing
		// at a closed one.
		CHECK(transport->GetIceServer()->GetSelectedTuple() == nullptr);
	}

	SECTION("connections beyond the cap are closed at once")
	{
		std::vector<std::unique_ptr<TcpPeer>> peers;

		// One connection more than the cap. They are opened one after another, so the last is the
		// one that finds no room.
		for (size_t i = 0; i < RTC::WebRtcTransport::MaxTcpConnectionsPerServer + 1; ++i)
		{
			peers.push_back(std::make_unique<TcpPeer>(port));
		}

		REQUIRE(loopHelpers::RunUntil([&]() { return peers.back()->ClosedByPeer(); }));

		// The cap turns away the newcomer and must not push out a connection that is already held.
		for (size_t i = 0; i < RTC::WebRtcTransport::MaxTcpConnectionsPerServer; ++i)
		{
			CHECK(!peers[i]->ClosedByPeer());
		}
	}

}

TEST_CASE("WebRTC transport: DTLS finishing while ICE is disconnected does not connect the base", "[webrtctransport]")
{
	TransportFixture fixture(24040, 24049);
	auto& shared            = fixture.shared;
	auto& transport         = fixture.transport;
	const uint16_t port     = fixture.port;
	const std::string ufrag = fixture.ufrag;
	const std::string pwd   = fixture.pwd;
	BrowserLikePeer peer;

	// Usable both for the first check and for the return after consent expired, because losing
	// consent does not change the username fragment or the password. The Pump inside keeps DTLS
	// moving and discards the STUN answers.
	const auto iceCheck = [&]()
	{
		peer.udp.SendTo(port, BindingRequest(ufrag + ":peer", pwd));

		return loopHelpers::RunUntil(
		  [&]()
		  {
			  peer.Pump(port);

			  return transport->GetIceServer()->GetState() == RTC::ICE::IceServer::IceState::COMPLETED;
		  });
	};

	REQUIRE(iceCheck());

	// The handshake completes before "connect": the transport holds it
	// until it has the peer's fingerprint.
	peer.dtls.transport->SetRemoteFingerprint(
	  { RTC::DtlsTransport::FingerprintAlgorithm::SHA256, LocalSha256().second });
	peer.dtls.transport->Run(RTC::DtlsTransport::Role::CLIENT);
	REQUIRE(loopHelpers::RunUntil(
	  [&]()
	  {
		  peer.Pump(port);

		  // Only the peer's end is awaited, because the transport's end cannot report a connection
		  // yet.
		  return peer.dtls.connected == 1;
	  }));
	loopHelpers::RunFor(20);
	CHECK(transport->GetDtlsTransport()->GetState() != RTC::DtlsTransport::DtlsState::CONNECTED);

	// Consent expires, then "connect" completes DTLS.
	CHECK(shared.FireTimers(transport->GetIceServer()->GetConsentTimeoutMs()) >= 1);
	REQUIRE(transport->GetIceServer()->GetState() == RTC::ICE::IceServer::IceState::DISCONNECTED);
	// This request supplies the missing fingerprint, so DTLS completes within it: the state is
	// checked right after, without running the loop.
	REQUIRE(ErrorOf(Connect(shared, "t1", FBS::WebRtcTransport::DtlsRole::CLIENT, { LocalSha256() })).empty());

	CHECK(transport->GetDtlsTransport()->GetState() == RTC::DtlsTransport::DtlsState::CONNECTED);
	CHECK(
	  shared.GetNotifications(Event::WEBRTCTRANSPORT_DTLS_STATE_CHANGE)
	    .back()
	    ->body_as_WebRtcTransport_DtlsStateChangeNotification()
	    ->dtlsState() == FBS::WebRtcTransport::DtlsState::CONNECTED);
	// Being connected takes both ICE and DTLS; with ICE down, DTLS finishing alone must not reach
	// the base.
	CHECK(!transport->IsConnected());
	CHECK(transport->connectedCalls == 0);

	// ICE back: now both are up.
	REQUIRE(iceCheck());
	CHECK(transport->IsConnected());
	CHECK(transport->connectedCalls == 1);
	// Consent expired before the base was ever connected, so there was nothing to disconnect and
	// no call was made.
	CHECK(transport->disconnectedCalls == 0);

}

namespace
{
	using SrtpType = RTC::SrtpSession::Type;

	// The way a check refuses a transport's SRTP session is a member of that
	// transport: the library a host links holds no process-wide switch that
	// would change how every transport of every worker makes its sessions.
	template<typename T>
	concept HasWritableSrtpSessionFactory = requires { T::srtpSessionFactory = nullptr; };

	// Checked while compiling: the build stops as soon as the class gets an assignable static
	// member of this name.
	static_assert(!HasWritableSrtpSessionFactory<RTC::WebRtcTransport>);
} // namespace

TEST_CASE("WebRTC transport: DTLS connected without its SRTP sessions is reported failed", "[webrtctransport]")
{
	// Catch2 runs the whole case once per value, each time with a fresh fixture, so either missing
	// session is shown to be enough for the failure.
	const auto failing = GENERATE(SrtpType::OUTBOUND, SrtpType::INBOUND);

	CAPTURE(failing == SrtpType::OUTBOUND ? "sending" : "receiving");

	TransportFixture fixture(24110, 24119);
	auto& shared            = fixture.shared;
	auto& transport         = fixture.transport;
	const uint16_t port     = fixture.port;
	BrowserLikePeer peer;

	// Has to be set before the handshake ends, since that is when the transport makes its two
	// sessions.
	transport->refusedSrtpSession = failing;
	peer.udp.SendTo(port, BindingRequest(fixture.ufrag + ":peer", fixture.pwd));
	REQUIRE(loopHelpers::RunUntil(
	  [&]()
	  {
		  peer.Pump(port);

		  return transport->GetIceServer()->GetState() == RTC::ICE::IceServer::IceState::COMPLETED;
	  }));
	REQUIRE(ErrorOf(Connect(shared, "t1", FBS::WebRtcTransport::DtlsRole::CLIENT, { LocalSha256() })).empty());

	peer.dtls.transport->SetRemoteFingerprint(
	  { RTC::DtlsTransport::FingerprintAlgorithm::SHA256, LocalSha256().second });
	peer.dtls.transport->Run(RTC::DtlsTransport::Role::CLIENT);

	const auto lastDtlsState = [&]()
	{
		const auto changes = shared.GetNotifications(Event::WEBRTCTRANSPORT_DTLS_STATE_CHANGE);

		// Before the first event the list is empty and has no last element, so NEW is answered
		// instead.
		return changes.empty() ? FBS::WebRtcTransport::DtlsState::NEW
		                       : changes.back()->body_as_WebRtcTransport_DtlsStateChangeNotification()->dtlsState();
	};

	// The handshake itself succeeds on both sides; the host hears "failed"
	// instead of staying on "connecting".
	REQUIRE(loopHelpers::RunUntil(
	  [&]()
	  {
		  peer.Pump(port);

		  // Waiting for the peer's own "connected" as well shows that the handshake was fine and
		  // that only the missing session caused the failure.
		  return peer.dtls.connected == 1 && lastDtlsState() == FBS::WebRtcTransport::DtlsState::FAILED;
	  }));

	const auto changes = shared.GetNotifications(Event::WEBRTCTRANSPORT_DTLS_STATE_CHANGE);

	// Exactly "connecting" and then "failed": the host must not see a "connected" in between.
	REQUIRE(changes.size() == 2);
	CHECK(changes[0]->body_as_WebRtcTransport_DtlsStateChangeNotification()->dtlsState() == FBS::WebRtcTransport::DtlsState::CONNECTING);
	// The remote certificate goes with the "connected" event only, so a failure carries none.
	CHECK(!changes[1]->body_as_WebRtcTransport_DtlsStateChangeNotification()->remoteCert());
	CHECK(!transport->IsConnected());
	CHECK(transport->connectedCalls == 0);

	// The dump and the stats agree with the event, not with the DTLS
	// endpoint's own "connected".
	CHECK(
	  shared.Request(Method::TRANSPORT_DUMP, "t1")->body_as_WebRtcTransport_DumpResponse()->dtlsState() ==
	  FBS::WebRtcTransport::DtlsState::FAILED);
	CHECK(
	  shared.Request(Method::TRANSPORT_GET_STATS, "t1")->body_as_WebRtcTransport_GetStatsResponse()->dtlsState() ==
	  FBS::WebRtcTransport::DtlsState::FAILED);
}
