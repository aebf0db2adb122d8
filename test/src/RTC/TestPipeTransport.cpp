/*
 * Sends real UDP datagrams through pipe transports. The first scenario links two workers through a
 * relay socket that loses one packet, and follows the NACK back and the RTX packet forward until
 * all media has arrived. The others cover refused connect requests and datagrams that must not
 * reach a consumer. Sockets and timers make progress only while the test polls, so results are
 * awaited with RunUntil, and a datagram must be seen in the byte counter before its absence
 * elsewhere proves anything.
 */
#include "RTC/TestTransportKindHelpers.hpp"
#include "RTC/NackGenerator.hpp"
#include "Utils.hpp"
#include <catch2/catch_test_macros.hpp>
#include <catch2/generators/catch_generators.hpp>
#include <set>

// Real sockets: see TestTransportHelpers.hpp for the port window.

using namespace kindTest;
using prodconsTest::Event;
using prodconsTest::Method;

namespace
{
	// The union type is checked first because FlatBuffers returns null from body_as when the type
	// differs. The pointer looks into the response's own buffer, so it is good only as long as
	// that response is kept.
	const FBS::PipeTransport::DumpResponse* PipeDump(Worker& worker, const std::string& id)
	{
		const auto* response = worker.Accepted(Method::TRANSPORT_DUMP, id);

		REQUIRE(response->body_type() == FBS::Response::Body::PipeTransport_DumpResponse);

		return response->body_as_PipeTransport_DumpResponse();
	}

	// The result fits straight into the other side's PipeConnect: nullopt when SRTP is off,
	// otherwise the suite and key this side encrypts with.
	std::optional<SrtpSpec> LocalSrtpOf(Worker& worker, const std::string& id)
	{
		const auto* srtp = PipeDump(worker, id)->srtp_parameters();

		if (!srtp)
		{
			return std::nullopt;
		}

		return SrtpSpec{ static_cast<uint8_t>(srtp->crypto_suite()), srtp->key_base64()->str() };
	}

} // namespace

SCENARIO("Pipe transport: media crosses a pipe between two workers, with RTX after a NACK", "[pipetransport]")
{
	// Catch2 runs the whole scenario once for each value, with new workers and sockets.
	const bool srtp = GENERATE(false, true);

	CAPTURE(srtp);

	// Worker A: producer on a direct transport, pipe consumer on the pipe.
	// Worker B: pipe producer on the pipe, consumer on a direct transport.
	// Between the pipes a relay that loses one media packet.
	Worker a("routerA");
	Worker b("routerB");
	// Both pipes connect to this one socket, so the relay tells the directions apart by the source
	// port of a datagram.
	UdpPeer relay;
	PipeSpec pipeSpec;

	pipeSpec.enableRtx  = true;
	pipeSpec.enableSrtp = srtp;

	a.AddDirect("direct");
	a.AddPipe("pipe", pipeSpec);
	b.AddPipe("pipe", pipeSpec);
	b.AddDirect("direct");

	const uint16_t portA = LocalPort(PipeDump(a, "pipe")->tuple());
	const uint16_t portB = LocalPort(PipeDump(b, "pipe")->tuple());

	REQUIRE(PipeDump(a, "pipe")->rtx());

	const auto srtpA = LocalSrtpOf(a, "pipe");
	const auto srtpB = LocalSrtpOf(b, "pipe");

	REQUIRE(srtpA.has_value() == srtp);

	if (srtp)
	{
		REQUIRE(srtpA->cryptoSuite == 0u);
		// Base64 turns 3 bytes into 4 characters with padding: the 44 bytes of key and salt make
		// 15 groups, which is 60 characters.
		REQUIRE(srtpA->keyBase64.size() == 60u);
	}

	// The keys cross over: A is given B's local key here, and B gets A's below, since each side
	// decrypts with what the other encrypts with.
	const auto* connectA = a.PipeConnect("pipe", "127.0.0.1", relay.port, srtpB);

	REQUIRE(connectA->accepted());
	REQUIRE(connectA->body_as_PipeTransport_ConnectResponse()->tuple()->remote_port() == relay.port);
	REQUIRE(b.PipeConnect("pipe", "127.0.0.1", relay.port, srtpA)->accepted());

	a.ProduceVideo("direct", "producer");
	a.ConsumeVideo("pipe", "pipeConsumer", "producer", /*pipe*/ true);
	b.ProduceVideo("pipe", "producer", /*pipe*/ true);
	b.ConsumeVideo("direct", "consumer", "producer");

	constexpr uint16_t NumPackets{ 6u };
	// The third media packet the pipe consumer sends is lost once.
	constexpr size_t LostPacket{ 3u };
	size_t mediaPackets{ 0u };
	bool dropped{ false };
	size_t nacks{ 0u };
	size_t rtxPackets{ 0u };

	// Forwards between the two pipes, losing one media packet.
	const auto relayTurn = [&]()
	{
		uint16_t from{ 0u };

		while (auto bytes = relay.Receive(&from))
		{
			const bool fromA = from == portA;

			// The RTP header stays readable under SRTP, so payload type (without the marker bit)
			// and SSRC can be matched in both runs. The increment comes last in the condition, so
			// only media packets are counted, and just the third one is lost.
			if (fromA && bytes->size() >= 12u && (bytes->at(1) & 0x7Fu) == 101u && SsrcOf(bytes.value()) == 9992u && ++mediaPackets == LostPacket)
			{
				dropped = true;

				continue;
			}

			// RTCP type 205 with format 1 is a generic NACK. SRTCP leaves the first 8 bytes in the
			// clear, so this works with encryption too.
			if (!fromA && bytes->size() >= 8u && bytes->at(1) == 205u && (bytes->at(0) & 0x1Fu) == 1u)
			{
				++nacks;
			}

			// Retransmissions have their own payload type and SSRC, so they neither raise
			// mediaPackets nor get lost in the relay.
			if (fromA && bytes->size() >= 12u && (bytes->at(1) & 0x7Fu) == 102u && SsrcOf(bytes.value()) == 9993u)
			{
				++rtxPackets;
			}

			relay.SendTo(fromA ? portB : portA, bytes.value());
		}
	};

	for (uint16_t seq{ 1u }; seq <= NumPackets; ++seq)
	{
		a.SendProducerRtp("producer", VideoRtp(seq));
	}

	std::set<uint16_t> seqs;

	const bool delivered = RunUntil(
	  [&]()
	  {
		  relayTurn();
		  // The checks' timers fire when told: the NACK timer of B's stream.
		  b.shared->FireTimers(RTC::NackGenerator::TimerIntervalMs);

		  for (const auto* notification : b.shared->GetNotifications(Event::CONSUMER_RTP))
		  {
			  const auto* data = notification->body_as_Consumer_RtpNotification()->data();

			  // The notifications already read turn up again on later polls; the set keeps each
			  // sequence number once.
			  seqs.insert(SeqOf(Bytes(data->begin(), data->end())));
		  }

		  return seqs.size() == NumPackets;
	  });

	INFO("media packets " << mediaPackets << ", NACKs " << nacks << ", RTX " << rtxPackets << ", delivered " << seqs.size());
	REQUIRE(delivered);

	REQUIRE(dropped);
	REQUIRE(nacks >= 1u);
	REQUIRE(rtxPackets >= 1u);
	// Six different numbers spanning exactly 5 leave no gap, so the lost packet came back under
	// its own sequence number.
	REQUIRE(*seqs.rbegin() - *seqs.begin() == NumPackets - 1u);

	const auto* statsA = a.Stats("pipe");
	const auto* statsB = b.Stats("pipe");

	REQUIRE(statsA->rtxBytesSent() > 0u);
	REQUIRE(statsB->rtxBytesReceived() > 0u);
	// What A receives on the pipe and B sends there is RTCP, since media runs only from A to B.
	REQUIRE(statsA->bytesReceived() > 0u);
	REQUIRE(statsB->bytesSent() > 0u);
}

SCENARIO("Pipe transport: connect refuses bad input and can then be retried", "[pipetransport]")
{
	Worker worker;
	PipeSpec spec;

	spec.enableSrtp = true;
	worker.AddPipe("pipe", spec);

	// Suite 0 needs 44 bytes; the second key is one byte short.
	const std::string key44 = Utils::String::Base64Encode(std::string(44u, 'k'));
	const std::string key43 = Utils::String::Base64Encode(std::string(43u, 'k'));

	REQUIRE(worker.Refused(Method::PIPETRANSPORT_CONNECT, "pipe") == "missing or wrong request body");

	struct Row
	{
		const char* error;
		std::optional<SrtpSpec> srtp;
	};

	// The rows with a wrong suite carry a key of valid length, so the suite alone causes the
	// refusal.
	const std::vector<Row> rows{
		{ "missing srtpParameters (SRTP enabled)", std::nullopt },
		{ "invalid/unsupported srtpParameters.cryptoSuite", SrtpSpec{ 1u, key44 } },
		{ "invalid/unsupported srtpParameters.cryptoSuite", SrtpSpec{ 200u, key44 } },
		{ "invalid decoded SRTP key length", SrtpSpec{ 0u, key43 } },
	};

	for (const auto& row : rows)
	{
		INFO(row.error);

		const auto* response = worker.PipeConnect("pipe", "127.0.0.1", 5004u, row.srtp);

		REQUIRE(!response->accepted());
		REQUIRE(response->reason()->str() == row.error);
		// A refused connect must leave no remote address behind. All rows use the same transport,
		// so they also show that it can be tried again.
		REQUIRE(!PipeDump(worker, "pipe")->tuple()->remote_ip());
	}

	REQUIRE(worker.PipeConnect("pipe", "127.0.0.1", 5004u, SrtpSpec{ 0u, key44 })->accepted());
	REQUIRE(
	  worker.PipeConnect("pipe", "127.0.0.1", 6000u, SrtpSpec{ 0u, key44 })->reason()->str() ==
	  "connect() already called");
	// The second connect named port 6000; the first remote has to stay.
	REQUIRE(PipeDump(worker, "pipe")->tuple()->remote_port() == 5004u);
	REQUIRE(worker.Refused(Method::TRANSPORT_CONNECT, "pipe") == "unknown method 'transport.connect'");
}

SCENARIO("Pipe transport: datagrams before connect, from elsewhere or too large reach nothing", "[pipetransport]")
{
	Worker worker;

	worker.AddPipe("pipe", PipeSpec{});
	worker.AddDirect("direct");
	worker.ProduceVideo("pipe", "producer");
	worker.ConsumeVideo("direct", "consumer", "producer");

	UdpPeer remote;
	UdpPeer stranger;
	const uint16_t port = LocalPort(PipeDump(worker, "pipe")->tuple());
	uint64_t expectedReceived{ 0u };
	Bytes oversized = VideoRtp(50u);

	// The RTP header stays valid and the size is one byte over the limit of 2048, so only the
	// length can stop it.
	oversized.resize(2049u, 0xAB);

	// Waiting for the counter shows that the worker has handled the datagram, so a later check for
	// zero notifications is not merely early. The comparison is exact: a datagram sent to the pipe
	// by another route would break it.
	const auto send = [&](const UdpPeer& from, const Bytes& bytes)
	{
		from.SendTo(port, bytes);
		expectedReceived += bytes.size();

		// Counted, whatever it is.
		REQUIRE(RunUntil([&]() { return worker.Stats("pipe")->bytesReceived() == expectedReceived; }));
	};

	// Before connect even the future remote is ignored.
	send(remote, VideoRtp(1u));

	REQUIRE(worker.PipeConnect("pipe", "127.0.0.1", remote.port)->accepted());

	send(stranger, VideoRtp(2u));
	send(stranger, { 0x80, 0xC9, 0x00, 0x01, 0x00, 0x00, 0x00, 0x05 });
	send(stranger, { 0x13, 0x88, 0x13, 0x88, 0, 0, 0, 0, 0xDE, 0xAD, 0xBE, 0xEF, 0x01, 0, 0, 0x04 });
	send(remote, oversized);
	send(remote, { 'x' });

	REQUIRE(worker.shared->CountNotifications(Event::CONSUMER_RTP) == 0u);

	// RTP from the stranger, RTP before connect and the oversized datagram count as received bytes
	// but not as RTP bytes.
	REQUIRE(worker.Stats("pipe")->rtpBytesReceived() == 0u);

	// The remote end's media still flows.
	send(remote, VideoRtp(3u));

	REQUIRE(RunUntil([&]() { return worker.shared->CountNotifications(Event::CONSUMER_RTP) == 1u; }));

	// A large datagram under the limit is taken in (the producer itself
	// keeps room for what it adds when sending, so 2048 would stop there).
	const uint64_t rtpBytes = worker.Stats("pipe")->rtpBytesReceived();
	Bytes largest           = VideoRtp(4u);

	largest.resize(1400u, 0u);
	send(remote, largest);

	// No polling is needed here, because send has already waited until this datagram was counted.
	REQUIRE(worker.Stats("pipe")->rtpBytesReceived() > rtpBytes);
	REQUIRE(PipeDump(worker, "pipe")->tuple()->remote_port() == remote.port);
}
