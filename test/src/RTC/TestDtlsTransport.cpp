#include "RTC/DtlsTestEndpoint.hpp"
#include "RTC/DtlsTransport.hpp"
#include "RTC/SrtpSession.hpp"
#include "Utils.hpp"
#include "testHelpers.hpp"
#include <algorithm>
#include <catch2/catch_test_macros.hpp>
#include <catch2/generators/catch_generators.hpp>
#include <catch2/matchers/catch_matchers_string.hpp>
#include <chrono>
#include <cctype>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

using RTC::DtlsTransport;
using dtlstest::Endpoint;
using dtlstest::TimerRecordingShared;

namespace
{
	DtlsTransport::Fingerprint LocalSha256()
	{
		// Both endpoints of a pair run on this thread and show its certificate.
		return DtlsTransport::localFingerprints.at(2);
	}

	// Two endpoints whose datagrams are handed to each other.
	struct Pair
	{
		TimerRecordingShared shared;
		Endpoint a{ shared };
		Endpoint b{ shared };

		// Delivers queued datagrams until both sides are quiet.
		void Pump()
		{
			for (int round{ 0 }; round < 100; ++round)
			{
				if (a.outbox.empty() && b.outbox.empty())
				{
					return;
				}

				Deliver(a, b);
				Deliver(b, a);
			}

			FAIL("DTLS pair did not settle");
		}

		static void Deliver(Endpoint& from, Endpoint& to)
		{
			while (!from.outbox.empty())
			{
				const auto datagram = from.outbox.front();

				from.outbox.pop_front();

				if (to.transport)
				{
					to.transport->ProcessDtlsData(datagram.data(), datagram.size());
				}
			}
		}

		// Runs b first in the other role, so that its state is ready.
		void Run(DtlsTransport::Role roleOfA)
		{
			const auto roleOfB =
			  roleOfA == DtlsTransport::Role::CLIENT ? DtlsTransport::Role::SERVER : DtlsTransport::Role::CLIENT;

			b.transport->Run(roleOfB);
			a.transport->Run(roleOfA);
			Pump();
		}
	};
} // namespace

TEST_CASE("DTLS pair connects and exports matching SRTP keys", "[dtls]")
{
	const auto roleOfA = GENERATE(DtlsTransport::Role::CLIENT, DtlsTransport::Role::SERVER);

	CAPTURE(static_cast<int>(roleOfA));

	Pair pair;

	REQUIRE(pair.a.transport->SetRemoteFingerprint(LocalSha256()));
	REQUIRE(pair.b.transport->SetRemoteFingerprint(LocalSha256()));

	pair.Run(roleOfA);

	for (Endpoint* endpoint : { &pair.a, &pair.b })
	{
		REQUIRE(endpoint->transport->GetState() == DtlsTransport::DtlsState::CONNECTED);
		REQUIRE(endpoint->connecting == 1);
		REQUIRE(endpoint->connected == 1);
		REQUIRE(endpoint->failed == 0);
		// Both offer the same list in the same order: the first one wins.
		REQUIRE(endpoint->suite == RTC::SrtpSession::CryptoSuite::AEAD_AES_256_GCM);
		REQUIRE(endpoint->localKey.size() == 44u);
		REQUIRE_THAT(endpoint->remoteCert, Catch::Matchers::StartsWith("-----BEGIN CERTIFICATE-----"));
		// No retransmission pending once connected.
		REQUIRE_FALSE(endpoint->timer->IsActive());
	}

	REQUIRE(pair.a.transport->GetLocalRole() == roleOfA);

	// What one side sends with is what the other receives with.
	REQUIRE(pair.a.localKey == pair.b.remoteKey);
	REQUIRE(pair.a.remoteKey == pair.b.localKey);
	REQUIRE(pair.a.localKey != pair.a.remoteKey);

	// The keys drive working SRTP sessions crosswise.
	RTC::SrtpSession outbound(
	  RTC::SrtpSession::Type::OUTBOUND, pair.a.suite, pair.a.localKey.data(), pair.a.localKey.size());
	RTC::SrtpSession inbound(
	  RTC::SrtpSession::Type::INBOUND, pair.b.suite, pair.b.remoteKey.data(), pair.b.remoteKey.size());
	std::vector<uint8_t> rtp(100u, 0x5Au);

	rtp[0] = 0x80;
	rtp[1] = 0x60;

	const uint8_t* data = rtp.data();
	size_t len          = rtp.size();

	REQUIRE(outbound.EncryptRtp(&data, &len));

	std::vector<uint8_t> packet(data, data + len);

	REQUIRE(inbound.DecryptSrtp(packet.data(), &len));
	REQUIRE(std::vector<uint8_t>(packet.begin(), packet.begin() + static_cast<long>(len)) == rtp);

	// Application data both ways.
	REQUIRE(pair.a.Send("from a"));
	REQUIRE(pair.b.Send("from b"));
	pair.Pump();

	REQUIRE(pair.b.received == std::vector<std::string>{ "from a" });
	REQUIRE(pair.a.received == std::vector<std::string>{ "from b" });
}

TEST_CASE("DTLS endpoint connects when the fingerprint comes after the handshake", "[dtls]")
{
	Pair pair;

	REQUIRE(pair.b.transport->SetRemoteFingerprint(LocalSha256()));

	pair.Run(DtlsTransport::Role::SERVER);

	REQUIRE(pair.b.transport->GetState() == DtlsTransport::DtlsState::CONNECTED);
	// Handshake done, peer not yet authenticated.
	REQUIRE(pair.a.transport->GetState() == DtlsTransport::DtlsState::CONNECTING);
	REQUIRE(pair.a.connected == 0);

	// Data of a peer not yet authenticated never reaches the application.
	REQUIRE(pair.b.Send("too early"));
	pair.Pump();

	REQUIRE(pair.a.received.empty());

	REQUIRE(pair.a.transport->SetRemoteFingerprint(LocalSha256()));
	REQUIRE(pair.a.transport->GetState() == DtlsTransport::DtlsState::CONNECTED);
	REQUIRE(pair.a.connected == 1);
	REQUIRE(pair.a.localKey == pair.b.remoteKey);

	// Announcing it again once connected changes nothing.
	REQUIRE(pair.a.transport->SetRemoteFingerprint(LocalSha256()));
	REQUIRE(pair.a.connected == 1);

	REQUIRE(pair.b.Send("in time"));
	pair.Pump();

	REQUIRE(pair.a.received == std::vector<std::string>{ "in time" });
}

TEST_CASE("DTLS endpoint fails on a fingerprint that does not match", "[dtls]")
{
	auto lowercase = LocalSha256();

	for (auto& c : lowercase.value)
	{
		c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
	}

	auto changed = LocalSha256();

	changed.value[0] = changed.value[0] == 'A' ? 'B' : 'A';

	auto otherAlgorithm      = LocalSha256();
	otherAlgorithm.algorithm = DtlsTransport::FingerprintAlgorithm::SHA1;

	const auto wrong = GENERATE_COPY(lowercase, changed, otherAlgorithm);
	const bool beforeHandshake = GENERATE(true, false);

	CAPTURE(wrong.value, beforeHandshake);

	Pair pair;

	REQUIRE(pair.b.transport->SetRemoteFingerprint(LocalSha256()));

	if (beforeHandshake)
	{
		REQUIRE(pair.a.transport->SetRemoteFingerprint(wrong));
	}

	pair.Run(DtlsTransport::Role::CLIENT);

	if (!beforeHandshake)
	{
		REQUIRE(pair.a.transport->GetState() == DtlsTransport::DtlsState::CONNECTING);
		REQUIRE_FALSE(pair.a.transport->SetRemoteFingerprint(wrong));
		pair.Pump();
	}

	REQUIRE(pair.a.transport->GetState() == DtlsTransport::DtlsState::FAILED);
	REQUIRE(pair.a.failed == 1);
	REQUIRE(pair.a.connected == 0);
	REQUIRE_FALSE(pair.a.transport->GetLocalRole().has_value());
	// The failed side's close-notify closes the other one.
	REQUIRE(pair.b.transport->GetState() == DtlsTransport::DtlsState::CLOSED);
	REQUIRE_FALSE(pair.a.Send("nothing"));
}

TEST_CASE("DTLS endpoint closes or fails when the peer goes away", "[dtls]")
{
	SECTION("peer closes while connected")
	{
		Pair pair;

		REQUIRE(pair.a.transport->SetRemoteFingerprint(LocalSha256()));
		REQUIRE(pair.b.transport->SetRemoteFingerprint(LocalSha256()));
		pair.Run(DtlsTransport::Role::CLIENT);

		REQUIRE(pair.a.transport->GetState() == DtlsTransport::DtlsState::CONNECTED);

		// The destructor sends a close-notify.
		pair.b.transport.reset();
		pair.Pump();

		REQUIRE(pair.a.transport->GetState() == DtlsTransport::DtlsState::CLOSED);
		REQUIRE(pair.a.closed == 1);
		REQUIRE(pair.a.failed == 0);

		// A closed endpoint ignores data and may be run again.
		const uint8_t junk[20]{ 22 };

		pair.a.transport->ProcessDtlsData(junk, sizeof(junk));

		pair.a.transport->Run(DtlsTransport::Role::CLIENT);

		REQUIRE(pair.a.transport->GetState() == DtlsTransport::DtlsState::CONNECTING);
		REQUIRE(pair.a.sentDatagrams > 0u);
	}

	SECTION("peer closes while this side waits for the fingerprint")
	{
		Pair pair;

		REQUIRE(pair.b.transport->SetRemoteFingerprint(LocalSha256()));
		pair.Run(DtlsTransport::Role::SERVER);

		REQUIRE(pair.a.transport->GetState() == DtlsTransport::DtlsState::CONNECTING);

		pair.b.transport.reset();
		pair.Pump();

		REQUIRE(pair.a.transport->GetState() == DtlsTransport::DtlsState::FAILED);
		REQUIRE(pair.a.failed == 1);
		REQUIRE(pair.a.closed == 0);
	}
}

TEST_CASE("DTLS endpoint delivers every application record of one datagram", "[dtls]")
{
	Pair pair;

	REQUIRE(pair.a.transport->SetRemoteFingerprint(LocalSha256()));
	REQUIRE(pair.b.transport->SetRemoteFingerprint(LocalSha256()));
	pair.Run(DtlsTransport::Role::CLIENT);

	REQUIRE(pair.b.Send("first"));
	REQUIRE(pair.b.Send("second"));
	REQUIRE(pair.b.Send("third"));
	REQUIRE(pair.b.outbox.size() == 3u);

	std::vector<uint8_t> datagram;

	for (const auto& record : pair.b.outbox)
	{
		datagram.insert(datagram.end(), record.begin(), record.end());
	}

	pair.b.outbox.clear();
	pair.a.transport->ProcessDtlsData(datagram.data(), datagram.size());

	REQUIRE(pair.a.received == std::vector<std::string>{ "first", "second", "third" });
}

TEST_CASE("DTLS endpoint refuses sends it cannot make", "[dtls]")
{
	Pair pair;

	REQUIRE_FALSE(pair.a.Send("not running"));

	REQUIRE(pair.a.transport->SetRemoteFingerprint(LocalSha256()));
	REQUIRE(pair.b.transport->SetRemoteFingerprint(LocalSha256()));
	pair.Run(DtlsTransport::Role::CLIENT);

	REQUIRE_FALSE(pair.a.transport->SendApplicationData(nullptr, 0u));

	// Larger than a DTLS record can carry: OpenSSL refuses the write, which
	// must not be reported as sent.
	const std::string huge(20000u, 'x');

	REQUIRE_FALSE(pair.a.Send(huge));
	pair.Pump();

	// The refused write leaves the connection usable.
	REQUIRE(pair.a.transport->GetState() == DtlsTransport::DtlsState::CONNECTED);
	REQUIRE(pair.a.Send("small"));
	pair.Pump();

	REQUIRE(pair.b.received == std::vector<std::string>{ "small" });
}

TEST_CASE("DTLS endpoint roles: same role again, then the other role", "[dtls]")
{
	TimerRecordingShared shared;
	Endpoint endpoint(shared);

	REQUIRE(endpoint.transport->GetState() == DtlsTransport::DtlsState::NEW);

	endpoint.transport->Run(DtlsTransport::Role::CLIENT);

	REQUIRE(endpoint.connecting == 1);
	REQUIRE(endpoint.sentDatagrams == 1u);

	// Same role: nothing happens.
	endpoint.transport->Run(DtlsTransport::Role::CLIENT);

	REQUIRE(endpoint.connecting == 1);
	REQUIRE(endpoint.sentDatagrams == 1u);

	// Other role: reset, then a server waits for a ClientHello.
	endpoint.outbox.clear();
	endpoint.transport->Run(DtlsTransport::Role::SERVER);

	REQUIRE(endpoint.connecting == 2);
	REQUIRE(endpoint.transport->GetLocalRole() == DtlsTransport::Role::SERVER);
	REQUIRE(endpoint.transport->GetState() == DtlsTransport::DtlsState::CONNECTING);
	REQUIRE(endpoint.outbox.empty());
	REQUIRE_FALSE(endpoint.timer->IsActive());

	// And the restarted endpoint completes a handshake with a fresh client.
	Endpoint client(shared);

	REQUIRE(endpoint.transport->SetRemoteFingerprint(LocalSha256()));
	REQUIRE(client.transport->SetRemoteFingerprint(LocalSha256()));
	client.transport->Run(DtlsTransport::Role::CLIENT);

	for (int round{ 0 }; round < 20 && (!client.outbox.empty() || !endpoint.outbox.empty()); ++round)
	{
		Pair::Deliver(client, endpoint);
		Pair::Deliver(endpoint, client);
	}

	REQUIRE(endpoint.transport->GetState() == DtlsTransport::DtlsState::CONNECTED);
	REQUIRE(client.transport->GetState() == DtlsTransport::DtlsState::CONNECTED);

	REQUIRE_THAT(
	  helpers::AbortText([&] { endpoint.transport->Run(DtlsTransport::Role::AUTO); }),
	  Catch::Matchers::ContainsSubstring("local DTLS role must be 'client' or 'server'"));
}

TEST_CASE("DTLS client retransmits on its timer", "[dtls]")
{
	// OpenSSL's DTLS timer runs on the real clock: the mock timer shows what
	// the endpoint armed, the check waits until OpenSSL's deadline is near
	// (it counts less than 15 ms left as expired) and fires it.
	TimerRecordingShared shared;
	Endpoint client(shared);

	auto armedAt = std::chrono::steady_clock::now();

	client.transport->Run(DtlsTransport::Role::CLIENT);

	REQUIRE(client.sentDatagrams == 1u);
	REQUIRE(client.timer->IsActive());
	REQUIRE(client.timer->GetRepeat() == 0u);

	uint64_t expected{ 100u };

	for (int retransmission{ 1 }; retransmission <= 2; ++retransmission)
	{
		const uint64_t timeout = client.timer->GetTimeout();

		CAPTURE(retransmission, timeout);

		// What is left of OpenSSL's deadline when the endpoint read it: up
		// to 20 ms less, or as much less as this thread was held meanwhile.
		const auto heldMs = static_cast<uint64_t>(
		  std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - armedAt).count());

		REQUIRE(timeout <= expected);
		REQUIRE(timeout + std::max<uint64_t>(20u, heldMs + 1u) >= expected);

		// Too early: nothing is sent. Only while OpenSSL's deadline is
		// still clearly ahead on the real clock: a busy machine may have
		// held this thread long enough since the arming for it to be near.
		const auto sinceArming = std::chrono::steady_clock::now() - armedAt;

		if (sinceArming < std::chrono::milliseconds(timeout - 30u))
		{
			client.timer->Fire();

			REQUIRE(client.sentDatagrams == static_cast<size_t>(retransmission));
		}

		std::this_thread::sleep_for(std::chrono::milliseconds(timeout - 8u));
		client.timer->Start(timeout, 0u);
		armedAt = std::chrono::steady_clock::now();
		client.timer->Fire();

		REQUIRE(client.sentDatagrams == static_cast<size_t>(retransmission + 1));
		REQUIRE(client.timer->IsActive());

		expected *= 2u;
	}

	// The whole schedule: doubling from 100 ms up to one step of 6400 ms,
	// then every 4000 ms.
	std::vector<unsigned int> schedule;
	unsigned int previous{ 0u };

	for (int i{ 0 }; i < 10; ++i)
	{
		previous = DtlsTransport::GetRetransmissionTimeoutUs(previous);
		schedule.push_back(previous / 1000u);
	}

	REQUIRE(
	  schedule == std::vector<unsigned int>{ 100u, 200u, 400u, 800u, 1600u, 3200u, 6400u, 4000u, 4000u, 4000u });

	// A server sends nothing and arms nothing before a ClientHello.
	Endpoint server(shared);

	server.transport->Run(DtlsTransport::Role::SERVER);

	REQUIRE(server.sentDatagrams == 0u);
	REQUIRE_FALSE(server.timer->IsActive());
}

TEST_CASE("DTLS record classification and control-schema conversions", "[dtls]")
{
	struct Row
	{
		std::vector<uint8_t> data;
		bool isDtls;
	};

	const std::vector<Row> rows{
		{ std::vector<uint8_t>(13u, 20u), true },  { std::vector<uint8_t>(13u, 63u), true },
		{ std::vector<uint8_t>(13u, 19u), false }, { std::vector<uint8_t>(13u, 64u), false },
		{ std::vector<uint8_t>(12u, 22u), false }, { std::vector<uint8_t>(100u, 23u), true },
	};

	for (const auto& row : rows)
	{
		REQUIRE(DtlsTransport::IsDtlsRecord(row.data.data(), row.data.size()) == row.isDtls);
	}

	REQUIRE(DtlsTransport::RoleFromFbs(FBS::WebRtcTransport::DtlsRole::AUTO) == DtlsTransport::Role::AUTO);
	REQUIRE(DtlsTransport::RoleFromFbs(FBS::WebRtcTransport::DtlsRole::SERVER) == DtlsTransport::Role::SERVER);
	REQUIRE(DtlsTransport::RoleToFbs(DtlsTransport::Role::CLIENT) == FBS::WebRtcTransport::DtlsRole::CLIENT);
	REQUIRE(DtlsTransport::StateToFbs(DtlsTransport::DtlsState::NEW) == FBS::WebRtcTransport::DtlsState::NEW);
	REQUIRE(DtlsTransport::StateToFbs(DtlsTransport::DtlsState::CLOSED) == FBS::WebRtcTransport::DtlsState::CLOSED);
	REQUIRE(static_cast<int>(DtlsTransport::StateToFbs(DtlsTransport::DtlsState::CLOSED)) == 4);

	for (const auto& [name, algorithm] : DtlsTransport::String2FingerprintAlgorithm)
	{
		const auto fbs = DtlsTransport::AlgorithmToFbs(algorithm);

		REQUIRE(DtlsTransport::AlgorithmFromFbs(fbs) == algorithm);
		REQUIRE(DtlsTransport::FingerprintAlgorithm2String.at(algorithm) == name);
	}

	REQUIRE(
	  DtlsTransport::AlgorithmToFbs(DtlsTransport::FingerprintAlgorithm::SHA1) ==
	  FBS::WebRtcTransport::FingerprintAlgorithm::SHA1);
	REQUIRE(
	  DtlsTransport::AlgorithmFromFbs(FBS::WebRtcTransport::FingerprintAlgorithm::SHA512) ==
	  DtlsTransport::FingerprintAlgorithm::SHA512);
}

TEST_CASE("DTLS endpoint going away mid-handshake leaves no error behind for others", "[dtls]")
{
	Pair pair;

	REQUIRE(pair.a.transport->SetRemoteFingerprint(LocalSha256()));
	REQUIRE(pair.b.transport->SetRemoteFingerprint(LocalSha256()));
	pair.Run(DtlsTransport::Role::CLIENT);

	REQUIRE(pair.a.transport->GetState() == DtlsTransport::DtlsState::CONNECTED);

	// OpenSSL refuses to shut down a connection still in its handshake and
	// queues an error on the thread: a connected endpoint must not take it
	// for its own on its next read.
	{
		TimerRecordingShared shared;
		Endpoint lonely(shared);

		lonely.transport->Run(DtlsTransport::Role::CLIENT);
	}

	REQUIRE(pair.a.Send("after"));
	pair.Pump();

	REQUIRE(pair.b.received == std::vector<std::string>{ "after" });
	REQUIRE(pair.b.transport->GetState() == DtlsTransport::DtlsState::CONNECTED);
	REQUIRE(pair.b.closed == 0);
}

TEST_CASE("DTLS endpoint dump", "[dtls]")
{
	TimerRecordingShared shared;
	Endpoint endpoint(shared);

	const auto dump = [&](int indentation)
	{
		helpers::OutputCapture capture(STDOUT_FILENO);

		endpoint.transport->Dump(indentation);

		return capture.Stop();
	};

	REQUIRE(
	  dump(0) ==
	  "<DtlsTransport>\n  state: new\n  role: none \n  handshake done: no\n</DtlsTransport>\n");

	endpoint.transport->Run(DtlsTransport::Role::CLIENT);

	REQUIRE(
	  dump(1) ==
	  "  <DtlsTransport>\n    state: connecting\n    role: client\n    handshake done: no\n  </DtlsTransport>\n");
}
