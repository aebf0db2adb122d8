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
	const FBS::PipeTransport::DumpResponse* PipeDump(Worker& worker, const std::string& id)
	{
		const auto* response = worker.Accepted(Method::TRANSPORT_DUMP, id);

		REQUIRE(response->body_type() == FBS::Response::Body::PipeTransport_DumpResponse);

		return response->body_as_PipeTransport_DumpResponse();
	}

	std::optional<SrtpSpec> LocalSrtpOf(Worker& worker, const std::string& id)
	{
		const auto* srtp = PipeDump(worker, id)->srtp_parameters();

		if (!srtp)
		{
			return std::nullopt;
		}

		return SrtpSpec{ static_cast<uint8_t>(srtp->crypto_suite()), srtp->key_base64()->str() };
	}

	void SendRtp(Worker& worker, const Bytes& rtp)
	{
		worker.shared->Notify(
		  Event::PRODUCER_SEND,
		  "producer",
		  FBS::Notification::Body::Producer_SendNotification,
		  [&](flatbuffers::FlatBufferBuilder& builder)
		  { return FBS::Producer::CreateSendNotificationDirect(builder, &rtp).Union(); });
	}
} // namespace

SCENARIO("Pipe transport: media crosses a pipe between two workers, with RTX after a NACK", "[pipetransport]")
{
	const bool srtp = GENERATE(false, true);

	CAPTURE(srtp);

	// Worker A: producer on a direct transport, pipe consumer on the pipe.
	// Worker B: pipe producer on the pipe, consumer on a direct transport.
	// Between the pipes a relay that loses one media packet.
	Worker a("routerA");
	Worker b("routerB");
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
		REQUIRE(srtpA->keyBase64.size() == 60u);
	}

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

			if (fromA && bytes->size() >= 12u && (bytes->at(1) & 0x7Fu) == 101u && SsrcOf(bytes.value()) == 9992u && ++mediaPackets == LostPacket)
			{
				dropped = true;

				continue;
			}

			if (!fromA && bytes->size() >= 8u && bytes->at(1) == 205u && (bytes->at(0) & 0x1Fu) == 1u)
			{
				++nacks;
			}

			if (fromA && bytes->size() >= 12u && (bytes->at(1) & 0x7Fu) == 102u && SsrcOf(bytes.value()) == 9993u)
			{
				++rtxPackets;
			}

			relay.SendTo(fromA ? portB : portA, bytes.value());
		}
	};

	for (uint16_t seq{ 1u }; seq <= NumPackets; ++seq)
	{
		SendRtp(a, VideoRtp(seq));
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

			  seqs.insert(SeqOf(Bytes(data->begin(), data->end())));
		  }

		  return seqs.size() == NumPackets;
	  });

	INFO("media packets " << mediaPackets << ", NACKs " << nacks << ", RTX " << rtxPackets << ", delivered " << seqs.size());
	REQUIRE(delivered);

	REQUIRE(dropped);
	REQUIRE(nacks >= 1u);
	REQUIRE(rtxPackets >= 1u);
	REQUIRE(*seqs.rbegin() - *seqs.begin() == NumPackets - 1u);

	const auto* statsA = a.Stats("pipe");
	const auto* statsB = b.Stats("pipe");

	REQUIRE(statsA->rtxBytesSent() > 0u);
	REQUIRE(statsB->rtxBytesReceived() > 0u);
	REQUIRE(statsA->bytesReceived() > 0u);
	REQUIRE(statsB->bytesSent() > 0u);
}
