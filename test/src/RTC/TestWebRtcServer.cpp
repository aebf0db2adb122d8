#include "RTC/TestTransportHelpers.hpp"
#include "RTC/TestWebRtcHelpers.hpp"
#include "RTC/WebRtcServer.hpp"
#include "RTC/WebRtcTransport.hpp"
#include "SolvarienError.hpp"
#include "handles/LoopHelpers.hpp"
#include <catch2/catch_test_macros.hpp>
#include <catch2/matchers/catch_matchers.hpp>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>

using namespace webrtcTest;
using prodconsTest::Method;

namespace
{
	constexpr uint32_t Priority(uint32_t localPreference)
	{
		return (1u << 30) + localPreference * 256u + 255u;
	}

	const FBS::WebRtcServer::DumpResponse* ServerDump(prodconsTest::TestShared& shared, const std::string& id)
	{
		const auto* response = shared.Request(Method::WEBRTCSERVER_DUMP, id);

		REQUIRE(response->accepted());
		REQUIRE(response->body_type() == FBS::Response::Body::WebRtcServer_DumpResponse);

		return response->body_as_WebRtcServer_DumpResponse();
	}

	std::set<std::string> Strings(const flatbuffers::Vector<flatbuffers::Offset<flatbuffers::String>>* strings)
	{
		std::set<std::string> result;

		for (const auto* string : *strings)
		{
			result.insert(string->str());
		}

		return result;
	}

	// Username fragment -> transport id, as dumped.
	std::map<std::string, std::string> Fragments(const FBS::WebRtcServer::DumpResponse* dump)
	{
		std::map<std::string, std::string> result;

		for (const auto* entry : *dump->localIceUsernameFragments())
		{
			result[entry->localIceUsernameFragment()->str()] = entry->webRtcTransportId()->str();
		}

		return result;
	}

	// The server's side of TCP `port` as the kernel shows it (/proc/net/tcp
	// and tcp6): connections established on it, and those of them that no
	// accept() has taken yet (the listener's receive queue).
	struct TcpServerSide
	{
		size_t established{ 0 };
		size_t notAccepted{ 0 };
	};

	TcpServerSide ServerSide(uint16_t port)
	{
		TcpServerSide side;

		for (const char* table : { "/proc/net/tcp", "/proc/net/tcp6" })
		{
			std::ifstream in(table);
			std::string line;

			std::getline(in, line); // header

			while (std::getline(in, line))
			{
				std::istringstream fields(line);
				std::string slot;
				std::string local;
				std::string remote;
				std::string state;
				std::string queues;

				fields >> slot >> local >> remote >> state >> queues;

				const auto colon = local.rfind(':');

				if (colon == std::string::npos || std::stoul(local.substr(colon + 1), nullptr, 16) != port)
				{
					continue;
				}

				if (state == "01")
				{
					side.established++;
				}
				else if (state == "0A")
				{
					side.notAccepted += std::stoul(queues.substr(queues.find(':') + 1), nullptr, 16);
				}
			}
		}

		return side;
	}

	// Sends one STUN message from the peer and collects the answers: waits
	// (bounded) for the `expected` ones, then a short while more for any
	// extra one. The answers cross loopback, which a busy machine may delay.
	std::vector<Bytes> Exchange(UdpPeer& peer, uint16_t port, const Bytes& request, size_t expected)
	{
		std::vector<Bytes> answers;
		const auto collect = [&]()
		{
			Bytes data;

			while (peer.Receive(data))
			{
				answers.push_back(data);
			}
		};

		peer.SendTo(port, request);
		loopHelpers::RunUntil(
		  [&]()
		  {
			  collect();

			  return answers.size() >= expected;
		  });
		loopHelpers::RunUntil(
		  [&]()
		  {
			  collect();

			  return false;
		  },
		  50);

		return answers;
	}
} // namespace

TEST_CASE("WebRTC server: listen sockets, candidates, dump and refused construction", "[webrtcserver]")
{
	uint64_t nowMs{ 1000u };
	prodconsTest::TestShared shared([&]() { return nowMs; });

	SECTION("candidates by protocol, preference and announced address")
	{
		flatbuffers::FlatBufferBuilder builder;
		RTC::WebRtcServer server(
		  &shared,
		  "server",
		  ListenInfos(
		    builder,
		    { { .announcedAddress = "a.example.org", .exposeInternalIp = true, .minPort = 24050, .maxPort = 24059 },
		      { .protocol = static_cast<FBS::Transport::Protocol>(7), .minPort = 24050, .maxPort = 24059 },
		      { .protocol = FBS::Transport::Protocol::TCP, .exposeInternalIp = true, .minPort = 24050, .maxPort = 24059 } }));

		auto candidates           = server.GetIceCandidates(true, true, false, true);
		const uint16_t udpPort    = candidates.at(1).GetPort();
		const uint16_t tcpPort    = candidates.at(2).GetPort();

		REQUIRE(candidates.size() == 3);
		CHECK(candidates[0].GetAddress() == "a.example.org");
		CHECK(candidates[0].GetPriority() == Priority(10000));
		CHECK(candidates[1].GetAddress() == "127.0.0.1");
		CHECK(candidates[1].GetPriority() == Priority(10000) - 1000);
		// The unknown protocol opened nothing and took no step.
		CHECK(candidates[2].GetFoundation() == "tcpcandidate");
		CHECK(candidates[2].GetAddress() == "127.0.0.1");
		CHECK(candidates[2].GetPriority() == Priority(9900 + 1000));

		// Disabled entries still take their step.
		candidates = server.GetIceCandidates(false, true, false, false);
		REQUIRE(candidates.size() == 1);
		CHECK(candidates[0].GetPriority() == Priority(9900));
		CHECK(server.GetIceCandidates(false, false, true, true).empty());

		const auto* dump = ServerDump(shared, "server");

		CHECK(dump->id()->str() == "server");
		REQUIRE(dump->udpSockets()->size() == 1);
		CHECK(dump->udpSockets()->Get(0)->ip()->str() == "127.0.0.1");
		CHECK(dump->udpSockets()->Get(0)->port() == udpPort);
		REQUIRE(dump->tcpServers()->size() == 1);
		CHECK(dump->tcpServers()->Get(0)->ip()->str() == "127.0.0.1");
		CHECK(dump->tcpServers()->Get(0)->port() == tcpPort);
		CHECK(dump->webRtcTransportIds()->size() == 0);
		CHECK(dump->localIceUsernameFragments()->size() == 0);

		CHECK(!shared.Request(Method::ROUTER_DUMP, "server")->accepted());
	}

	SECTION("refused: empty list, a taken port (earlier sockets closed), a taken id")
	{
		flatbuffers::FlatBufferBuilder builder;

		REQUIRE_THROWS_WITH(
		  RTC::WebRtcServer(&shared, "server", ListenInfos(builder, {})), "wrong listenInfos (empty array)");

		flatbuffers::FlatBufferBuilder holderBuilder;
		RTC::WebRtcServer holder(&shared, "holder", ListenInfos(holderBuilder, { { .port = 24060 } }));

		flatbuffers::FlatBufferBuilder failing;

		REQUIRE_THROWS_AS(
		  RTC::WebRtcServer(&shared, "server", ListenInfos(failing, { { .port = 24061 }, { .port = 24060 } })),
		  SolvarienError);
		// The id was never registered.
		CHECK(!shared.Request(Method::WEBRTCSERVER_DUMP, "server")->accepted());

		flatbuffers::FlatBufferBuilder taken;

		REQUIRE_THROWS_AS(
		  RTC::WebRtcServer(&shared, "holder", ListenInfos(taken, { { .port = 24061 } })), SolvarienError);

		// Port 24061 was given back both times.
		flatbuffers::FlatBufferBuilder again;
		RTC::WebRtcServer server(&shared, "server", ListenInfos(again, { { .port = 24061 } }));

		CHECK(ServerDump(shared, "server")->udpSockets()->Get(0)->port() == 24061);
	}
}

TEST_CASE("WebRTC server: routing by username fragment and by tuple, transport tables", "[webrtcserver]")
{
	transportTest::RouterFixture fixture;
	auto& shared = fixture.shared;
	flatbuffers::FlatBufferBuilder listenBuilder;
	auto server  = std::make_unique<RTC::WebRtcServer>(
    &shared,
    "server",
    ListenInfos(
      listenBuilder,
      { { .minPort = 24070, .maxPort = 24079 },
        { .protocol = FBS::Transport::Protocol::TCP, .minPort = 24070, .maxPort = 24079 } }));
	const auto candidates = server->GetIceCandidates(true, true, false, false);
	const uint16_t udpPort = candidates.at(0).GetPort();
	const uint16_t tcpPort = candidates.at(1).GetPort();

	flatbuffers::FlatBufferBuilder optionsBuilder;
	const auto* options = ServerOptions(optionsBuilder);
	auto* t1 = new RecordingWebRtcTransport(&shared, "t1", fixture.router, server.get(), candidates, options);

	fixture.router->AddTransport(t1);

	auto* t2 = new RecordingWebRtcTransport(&shared, "t2", fixture.router, server.get(), candidates, options);

	fixture.router->AddTransport(t2);

	const std::string ufrag1 = t1->GetIceServer()->GetUsernameFragment();
	const std::string ufrag2 = t2->GetIceServer()->GetUsernameFragment();

	{
		const auto* dump = ServerDump(shared, "server");

		CHECK(Strings(dump->webRtcTransportIds()) == std::set<std::string>{ "t1", "t2" });
		CHECK(Fragments(dump) == std::map<std::string, std::string>{ { ufrag1, "t1" }, { ufrag2, "t2" } });
	}

	UdpPeer peer;

	// A new tuple reaches the transport of the fragment before the ':'.
	auto answers = Exchange(peer, udpPort, BindingRequest(ufrag2 + ":peer", t2->GetIceServer()->GetPassword()), 1);

	REQUIRE(answers.size() == 1);
	CHECK(IsBindingSuccessResponse(answers[0]));
	CHECK(t2->GetIceServer()->GetState() == RTC::ICE::IceServer::IceState::COMPLETED);
	CHECK(t1->GetIceServer()->GetState() == RTC::ICE::IceServer::IceState::NEW);

	// From a tuple t2 holds, STUN goes to t2 whatever its USERNAME names:
	// t2 refuses the foreign credentials, t1 never sees the request.
	answers = Exchange(peer, udpPort, BindingRequest(ufrag1 + ":peer", t1->GetIceServer()->GetPassword()), 1);
	REQUIRE(answers.size() == 1);
	CHECK(!IsBindingSuccessResponse(answers[0]));
	CHECK(t1->GetIceServer()->GetState() == RTC::ICE::IceServer::IceState::NEW);

	// Unknown fragments, no USERNAME at all and broken STUN reach nobody.
	UdpPeer stranger;

	CHECK(Exchange(stranger, udpPort, BindingRequest("nobody:peer", "x"), 0).empty());
	// A USERNAME without ':' is looked up whole: it reaches t1, which
	// answers (with an error: the name is not "<local>:<remote>").
	CHECK(Exchange(stranger, udpPort, BindingRequest(ufrag1, t1->GetIceServer()->GetPassword()), 1).size() == 1);
	CHECK(t1->GetIceServer()->GetState() == RTC::ICE::IceServer::IceState::NEW);
	{
		Bytes broken = BindingRequest(ufrag1 + ":peer", t1->GetIceServer()->GetPassword());

		broken[3] = 0xFF;
		CHECK(Exchange(stranger, udpPort, broken, 0).empty());
	}

	// Non-STUN data from an address no transport holds is dropped (t1 counts
	// nothing), while data from t2's tuple reaches t2.
	const auto bytesReceived = [&](RTC::WebRtcTransport* transport)
	{
		flatbuffers::FlatBufferBuilder statsBuilder;

		statsBuilder.Finish(transport->FillBufferStats(statsBuilder));

		return flatbuffers::GetRoot<FBS::WebRtcTransport::GetStatsResponse>(statsBuilder.GetBufferPointer())
		  ->base()
		  ->bytesReceived();
	};
	UdpPeer thirdParty;
	const auto t2Before = bytesReceived(t2);

	thirdParty.SendTo(udpPort, RtpPacket(1, 1, 100));
	peer.SendTo(udpPort, RtpPacket(1, 1, 100));
	REQUIRE(loopHelpers::RunUntil([&]() { return bytesReceived(t2) == t2Before + 100; }));
	loopHelpers::RunFor(20);
	CHECK(bytesReceived(t2) == t2Before + 100);

	// TCP: the first framed request reaches t1 by fragment; when the
	// connection closes, t1 loses the tuple and so does the table.
	{
		auto tcpPeer = std::make_unique<TcpPeer>(tcpPort);

		tcpPeer->SendFrame(BindingRequest(ufrag1 + ":peer", t1->GetIceServer()->GetPassword()));

		Bytes answer;

		REQUIRE(loopHelpers::RunUntil([&]() { return !answer.empty() || tcpPeer->ReceiveFrame(answer); }));
		CHECK(IsBindingSuccessResponse(answer));
		CHECK(t1->GetIceServer()->GetState() == RTC::ICE::IceServer::IceState::COMPLETED);

		// An idle connection on the server is closed after two checks. The
		// checks must find it taken by the server, which happens on the loop:
		// wait for that rather than for a while.
		TcpPeer idle(tcpPort);

		REQUIRE(loopHelpers::RunUntil(
		  [&]()
		  {
			  const auto side = ServerSide(tcpPort);

			  // The first peer's connection and this one, both accepted.
			  return side.established >= 2u && side.notAccepted == 0u;
		  }));
		CHECK(shared.FireTimers(RTC::UnusedTcpConnectionCloser::CheckIntervalMs) >= 1);
		CHECK(shared.FireTimers(RTC::UnusedTcpConnectionCloser::CheckIntervalMs) >= 1);
		REQUIRE(loopHelpers::RunUntil([&]() { return idle.ClosedByPeer(); }));
		CHECK(!tcpPeer->ClosedByPeer());

		tcpPeer.reset();
		REQUIRE(loopHelpers::RunUntil(
		  [&]() { return t1->GetIceServer()->GetState() == RTC::ICE::IceServer::IceState::DISCONNECTED; }));
	}

	// An ICE restart keeps the previous fragment in the table until a request
	// authenticates with the new one.
	REQUIRE(shared.Request(Method::TRANSPORT_RESTART_ICE, "t1")->accepted());

	const std::string newUfrag1 = t1->GetIceServer()->GetUsernameFragment();

	CHECK(
	  Fragments(ServerDump(shared, "server")) ==
	  std::map<std::string, std::string>{ { ufrag1, "t1" }, { newUfrag1, "t1" }, { ufrag2, "t2" } });

	// Closing t2 through its router: its id and fragment leave the tables.
	REQUIRE(fixture.CloseTransport("t2")->accepted());
	{
		const auto* dump = ServerDump(shared, "server");

		CHECK(Strings(dump->webRtcTransportIds()) == std::set<std::string>{ "t1" });
		CHECK(Fragments(dump).count(ufrag2) == 0);
	}
	// And its tuple too: the peer's STUN now goes by fragment to t1.
	answers = Exchange(peer, udpPort, BindingRequest(newUfrag1 + ":peer", t1->GetIceServer()->GetPassword()), 1);
	REQUIRE(answers.size() == 1);
	CHECK(IsBindingSuccessResponse(answers[0]));

	// Deleting the server closes its transports through their router first.
	server.reset();
	CHECK(fixture.RouterDump()->transportIds()->size() == 0);
	loopHelpers::RunFor(10);
}

TEST_CASE("WebRTC server: a transport whose registration fails is never announced", "[webrtcserver]")
{
	uint64_t nowMs{ 1000u };
	prodconsTest::TestShared shared([&]() { return nowMs; });
	flatbuffers::FlatBufferBuilder listenBuilder;
	RTC::WebRtcServer server(&shared, "server", ListenInfos(listenBuilder, { { .minPort = 24080, .maxPort = 24089 } }));
	const auto candidates = server.GetIceCandidates(true, true, false, false);
	flatbuffers::FlatBufferBuilder optionsBuilder;
	const auto* options = ServerOptions(optionsBuilder);

	// "server" is taken on the channel (by the server itself).
	REQUIRE_THROWS_AS(RTC::WebRtcTransport(&shared, "server", nullptr, &server, candidates, options), SolvarienError);

	const auto* dump = ServerDump(shared, "server");

	CHECK(dump->webRtcTransportIds()->size() == 0);
	CHECK(dump->localIceUsernameFragments()->size() == 0);

	REQUIRE_THROWS_WITH(
	  RTC::WebRtcTransport(&shared, "t1", nullptr, &server, {}, options), "empty iceCandidates");
	CHECK(ServerDump(shared, "server")->localIceUsernameFragments()->size() == 0);
}
