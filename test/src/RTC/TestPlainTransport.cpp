/*
 * Runs plain transports against real UDP sockets, with and without RTCP mux, comedia and SRTP.
 * Peer plays the remote end: it encrypts and decrypts like the worker's counterpart, or passes
 * bytes through when SRTP is off, so one scenario body serves both cases. Video goes from a
 * sending peer through the "in" transport, the router and the "out" transport to a receiving peer,
 * and a PLI travels the other way. Further scenarios check which datagrams may teach a comedia
 * transport its remote address, which options and connect requests are refused, and what state a
 * refusal leaves. SRTP peers need the worker's local key, so their sessions start only after
 * connect.
 */
#include "RTC/Consumer.hpp"
#include "RTC/SCTP/association/associationHarness.hpp"
#include "RTC/SrtpSession.hpp"
#include "RTC/TestTransportKindHelpers.hpp"
#include "SolvarienError.hpp"
#include "Utils.hpp"
#include <catch2/catch_test_macros.hpp>
#include <catch2/generators/catch_generators.hpp>
#include <memory>

// Real sockets: see TestTransportHelpers.hpp for the port window.

using namespace kindTest;
using prodconsTest::Event;
using prodconsTest::Method;

namespace
{
	using Suite = RTC::SrtpSession::CryptoSuite;

	// The keys the two peers give the worker (30 bytes: AES_CM_128 key and salt).
	const std::string PeerKeyA{ "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123" };
	const std::string PeerKeyB{ "abcdefghijklmnopqrstuvwxyz4567" };

	// Builds an RTCP picture loss indication: 0x81 is version 2 with format 1, 0xCE is type 206,
	// and length 2 means (2 + 1) * 4 = 12 bytes. Both SSRCs are written in network byte order, so
	// 6666 (0x1A0A) becomes 00 00 1A 0A.
	Bytes Pli(uint32_t senderSsrc, uint32_t mediaSsrc)
	{
		return { 0x81,
			       0xCE,
			       0x00,
			       0x02,
			       static_cast<uint8_t>(senderSsrc >> 24),
			       static_cast<uint8_t>(senderSsrc >> 16),
			       static_cast<uint8_t>(senderSsrc >> 8),
			       static_cast<uint8_t>(senderSsrc),
			       static_cast<uint8_t>(mediaSsrc >> 24),
			       static_cast<uint8_t>(mediaSsrc >> 16),
			       static_cast<uint8_t>(mediaSsrc >> 8),
			       static_cast<uint8_t>(mediaSsrc) };
	}

	// A receiver report without report blocks: type 201, length 1, so 8 bytes ending in sender
	// SSRC 5. It is the smallest valid RTCP the tests use to teach a transport an address.
	const Bytes EmptyRr{ 0x80, 0xC9, 0x00, 0x01, 0x00, 0x00, 0x00, 0x05 };

	// One end of a media path outside the worker: an RTP socket, an RTCP
	// socket (the same one under RTCP mux) and, with SRTP, its two sessions.
	struct Peer
	{
		// Under RTCP mux no second socket is opened, and the null pointer makes Rtcp() fall back
		// to the RTP socket.
		Peer(bool rtcpMux) : rtcp(rtcpMux ? nullptr : std::make_unique<UdpPeer>())
		{
		}

		UdpPeer& Rtcp()
		{
			return this->rtcp ? *this->rtcp : this->rtp;
		}

		// The two directions use different keys: the peer decrypts with the worker's local key and
		// encrypts with its own, which must be the one given to the worker in connect. Until this
		// has run, Protect and Unprotect leave bytes as they are.
		void StartSrtp(const std::string& ownKey, const std::string& workerKeyBase64)
		{
			size_t length{ 0u };
			const uint8_t* workerKey = Utils::String::Base64Decode(workerKeyBase64, length);

			this->recv = std::make_unique<RTC::SrtpSession>(
			  RTC::SrtpSession::Type::INBOUND, Suite::AES_CM_128_HMAC_SHA1_80, workerKey, length);
			this->send = std::make_unique<RTC::SrtpSession>(
			  RTC::SrtpSession::Type::OUTBOUND,
			  Suite::AES_CM_128_HMAC_SHA1_80,
			  reinterpret_cast<const uint8_t*>(ownKey.data()),
			  ownKey.size());
		}

		Bytes Protect(const Bytes& bytes, bool rtcpPacket) const
		{
			if (!this->send)
			{
				return bytes;
			}

			const uint8_t* data = bytes.data();
			size_t len          = bytes.size();

			// Encryption does not write into the caller's bytes: it redirects data and len to the
			// encrypted packet, which is why the result is copied from them after the call.
			REQUIRE((rtcpPacket ? this->send->EncryptRtcp(&data, &len) : this->send->EncryptRtp(&data, &len)));

			return { data, data + len };
		}

		// False when it does not decrypt.
		bool Unprotect(Bytes& bytes, bool rtcpPacket) const
		{
			if (!this->recv)
			{
				return true;
			}

			// Decryption works in place and shortens len, because the authentication data at the
			// end goes away. The buffer is cut to that length only on success.
			size_t len = bytes.size();

			if (!(rtcpPacket ? this->recv->DecryptSrtcp(bytes.data(), &len)
			                 : this->recv->DecryptSrtp(bytes.data(), &len)))
			{
				return false;
			}

			bytes.resize(len);

			return true;
		}

		UdpPeer rtp;
		std::unique_ptr<UdpPeer> rtcp;
		std::unique_ptr<RTC::SrtpSession> send;
		std::unique_ptr<RTC::SrtpSession> recv;
	};

	// Under RTCP mux both members hold the same port, so callers can send RTCP to the rtcp port in
	// either mode.
	struct Ports
	{
		uint16_t rtp;
		uint16_t rtcp;
	};

	Ports LocalPorts(Worker& worker, const std::string& id)
	{
		const auto* dump = worker.PlainDump(id);
		const uint16_t rtp = LocalPort(dump->tuple());

		// The dump has an RTCP tuple only when the transport opened a second socket.
		return { rtp, dump->rtcp_tuple() ? LocalPort(dump->rtcp_tuple()) : rtp };
	}

	// "in" (comedia as asked) and "out" (connected), AES_CM_128_HMAC_SHA1_80
	// with SRTP.
	void AddInAndOut(Worker& worker, bool rtcpMux, bool comedia, bool srtp)
	{
		PlainSpec spec;

		spec.rtcpMux    = rtcpMux;
		spec.enableSrtp = srtp;

		if (srtp)
		{
			// Suite 2 is AES_CM_128_HMAC_SHA1_80. It has to match the suite in Peer::StartSrtp and
			// SrtpOf, or the peers could not decrypt.
			spec.srtpCryptoSuite = 2u;
		}

		// Copied before comedia is set, so that "out" keeps needing an explicit address in
		// connect.
		PlainSpec inSpec = spec;

		inSpec.comedia = comedia;

		worker.AddPlain("in", inSpec);
		worker.AddPlain("out", spec);
	}

	// With SRTP off, nothing may be sent at all, since a transport without SRTP refuses a connect
	// that carries SRTP parameters.
	std::optional<SrtpSpec> SrtpOf(bool srtp, const std::string& key)
	{
		if (!srtp)
		{
			return std::nullopt;
		}

		return SrtpSpec{ 2u, Utils::String::Base64Encode(key) };
	}
} // namespace

SCENARIO("Plain transport: a router forwards RTP and RTCP between two plain transports over UDP", "[plaintransport]")
{
	// The three generators combine to 2 * 2 * 2 = 8 runs of the whole scenario, each with its own
	// worker and sockets.
	const bool rtcpMux = GENERATE(true, false);
	const bool comedia = GENERATE(false, true);
	const bool srtp    = GENERATE(false, true);

	CAPTURE(rtcpMux, comedia, srtp);

	Worker worker;

	AddInAndOut(worker, rtcpMux, comedia, srtp);

	Peer sender(rtcpMux);
	Peer receiver(rtcpMux);
	const Ports inPorts  = LocalPorts(worker, "in");
	const Ports outPorts = LocalPorts(worker, "out");

	// In comedia mode the address is left out for the transport to learn. The RTCP port is given
	// only when there is neither comedia nor mux, as a port together with mux would be refused.
	const auto* inConnect = worker.PlainConnect(
	  "in",
	  comedia ? std::nullopt : std::optional<std::string>("127.0.0.1"),
	  comedia ? std::nullopt : std::optional<uint16_t>(sender.rtp.port),
	  comedia || rtcpMux ? std::nullopt : std::optional<uint16_t>(sender.Rtcp().port),
	  SrtpOf(srtp, PeerKeyA));

	REQUIRE(inConnect->accepted());
	// In comedia mode the reply has no tuple yet.
	REQUIRE((inConnect->body_as_PlainTransport_ConnectResponse()->tuple() != nullptr) == !comedia);

	const auto* outConnect = worker.PlainConnect(
	  "out",
	  "127.0.0.1",
	  receiver.rtp.port,
	  rtcpMux ? std::nullopt : std::optional<uint16_t>(receiver.Rtcp().port),
	  SrtpOf(srtp, PeerKeyB));

	REQUIRE(outConnect->accepted());

	if (srtp)
	{
		// The worker's key is read from the dump for "in" and from the connect response for "out",
		// so both places have to report the key actually in use.
		const std::string inKey = worker.PlainDump("in")->srtp_parameters()->key_base64()->str();
		const auto* outSrtp = outConnect->body_as_PlainTransport_ConnectResponse()->srtp_parameters();

		REQUIRE(outSrtp);
		REQUIRE(outSrtp->crypto_suite() == FBS::SrtpParameters::SrtpCryptoSuite::AES_CM_128_HMAC_SHA1_80);
		sender.StartSrtp(PeerKeyA, inKey);
		receiver.StartSrtp(PeerKeyB, outSrtp->key_base64()->str());
	}

	worker.ProduceVideo("in", "producer");
	worker.ConsumeVideo("out", "consumer", "producer");

	constexpr uint16_t NumPackets{ 5u };
	std::vector<Bytes> received;
	std::vector<Bytes> rtcpAtSender;

	for (uint16_t seq{ 1u }; seq <= NumPackets; ++seq)
	{
		sender.rtp.SendTo(inPorts.rtp, sender.Protect(VideoRtp(seq), false));
	}

	REQUIRE(RunUntil(
	  [&]()
	  {
		  while (auto bytes = receiver.rtp.Receive())
		  {
			  REQUIRE(receiver.Unprotect(bytes.value(), false));
			  received.push_back(bytes.value());
		  }

		  return received.size() >= NumPackets;
	  }));

	for (size_t i{ 0u }; i < received.size(); ++i)
	{
		// The consumer sends under its own SSRC 6666, not under the SSRC the sender's packets came
		// with.
		REQUIRE(SsrcOf(received[i]) == 6666u);
		REQUIRE(PayloadTypeOf(received[i]) == 101u);
		// Only the steps are fixed, not the first number. The cast brings the sum back to 16 bits,
		// so a run starting at 65534 would expect 1 for the fourth packet (i = 3).
		REQUIRE(SeqOf(received[i]) == static_cast<uint16_t>(SeqOf(received[0]) + i));
	}

	if (comedia)
	{
		const auto tuples = worker.shared->GetNotifications(Event::PLAINTRANSPORT_TUPLE);

		// Five packets came from the same address, yet learning it is announced just once.
		REQUIRE(tuples.size() == 1u);
		REQUIRE(
		  tuples[0]->body_as_PlainTransport_TupleNotification()->tuple()->remote_port() == sender.rtp.port);
	}

	// Without RTCP mux a comedia transport learns where RTCP goes from the
	// first RTCP it receives.
	if (comedia && !rtcpMux)
	{
		sender.Rtcp().SendTo(inPorts.rtcp, sender.Protect(EmptyRr, true));

		REQUIRE(RunUntil([&]() { return worker.shared->CountNotifications(Event::PLAINTRANSPORT_RTCP_TUPLE) == 1u; }));
		// Learning the RTCP address is a separate event and must not announce the RTP tuple again.
		REQUIRE(worker.shared->CountNotifications(Event::PLAINTRANSPORT_TUPLE) == 1u);
	}

	// A PLI from the receiver reaches the producer, whose stream sends its own
	// PLI back to the sender on its RTCP path.
	receiver.Rtcp().SendTo(outPorts.rtcp, receiver.Protect(Pli(1u, 6666u), true));

	REQUIRE(RunUntil(
	  [&]()
	  {
		  while (auto bytes = sender.Rtcp().Receive())
		  {
			  // Other RTCP may arrive on this path as well, so only packets of type 0xCE are kept,
			  // and anything that fails to decrypt is skipped.
			  if (sender.Unprotect(bytes.value(), true) && bytes->size() >= 12u && bytes->at(1) == 0xCE)
			  {
				  rtcpAtSender.push_back(bytes.value());
			  }
		  }

		  return !rtcpAtSender.empty();
	  }));

	// Bytes 8 to 11 of a PLI: the media SSRC, the producer's stream.
	REQUIRE(SsrcOf(rtcpAtSender[0]) == 2222u);

	const auto* inStats = worker.Stats("in");

	REQUIRE(inStats->rtpBytesReceived() > 0u);
	// The size of an unencrypted packet works as a lower bound in both modes, because SRTP only
	// adds bytes. The 12 below is the size of one PLI.
	REQUIRE(inStats->bytesReceived() >= NumPackets * VideoRtp(1u).size());
	REQUIRE(inStats->bytesSent() >= 12u);

	const auto* outStats = worker.Stats("out");

	REQUIRE(outStats->rtpBytesSent() > 0u);
	REQUIRE(outStats->bytesSent() >= NumPackets * received[0].size());
}

namespace
{
	struct HostileRow
	{
		const char* name;
		Bytes bytes;
	};

	// Gives 4 rows without SRTP and 6 with it. The two cleartext rows are added only for SRTP,
	// since without it they would be valid packets that teach the stranger's address.
	std::vector<HostileRow> HostileRows(bool srtp)
	{
		// Common header (ports 5000, tag 0, a wrong checksum) and an INIT chunk
		// header: looks like SCTP to the classifier and is nothing more.
		const Bytes sctpLooking{ 0x13, 0x88, 0x13, 0x88, 0, 0, 0, 0, 0xDE, 0xAD, 0xBE, 0xEF, 0x01, 0, 0, 0x04 };
		Bytes oversized = VideoRtp(100u);

		oversized.resize(3000u, 0xAB);

		std::vector<HostileRow> rows{
			{ "bytes that are no known protocol", { 'h', 'e', 'l', 'l', 'o' } },
			{ "SCTP-looking bytes on a transport without SCTP", sctpLooking },
			{ "RTCP-looking bytes that do not parse", { 0x80, 0xC8, 0x00, 0x01 } },
			{ "an RTP datagram above 2048 bytes", oversized },
		};

		if (srtp)
		{
			rows.push_back({ "RTP in the clear while SRTP is on", VideoRtp(200u) });
			rows.push_back({ "RTCP in the clear while SRTP is on", EmptyRr });
		}

		return rows;
	}

	// 0 while the transport has no remote tuple.
	uint16_t RemotePort(Worker& worker)
	{
		const auto* tuple = worker.PlainDump("in")->tuple();

		// Without a remote IP the tuple has no remote side, and 0 stands for that; no real peer
		// port is 0.
		return tuple->remote_ip() ? tuple->remote_port() : 0u;
	}
} // namespace

SCENARIO("Plain transport: hostile datagrams neither take over nor disturb a comedia transport", "[plaintransport]")
{
	const bool srtp = GENERATE(false, true);

	CAPTURE(srtp);

	Worker worker;

	AddInAndOut(worker, true, true, srtp);
	worker.ProduceVideo("in", "producer");

	Peer legit(true);
	// This peer does not get an SRTP session, so its own datagrams go out in the clear.
	Peer stranger(true);
	Peer receiver(true);
	const uint16_t inPort = LocalPorts(worker, "in").rtp;
	uint64_t expectedReceived{ 0u };

	// Captured by reference below: it stays 0 for the first two rounds and becomes the legitimate
	// port once that is learnt.
	uint16_t expectedRemotePort{ 0u };

	// Waiting until the bytes are counted makes sure the datagram was handled before the tuple is
	// compared. The count is exact, so bytes sent outside this lambda have to be added to
	// expectedReceived before it is called again.
	const auto sendHostile = [&](const char* when)
	{
		for (const auto& row : HostileRows(srtp))
		{
			INFO(when << ": " << row.name);

			stranger.rtp.SendTo(inPort, row.bytes);
			expectedReceived += row.bytes.size();

			// Counted, whatever it is.
			REQUIRE(RunUntil([&]() { return worker.Stats("in")->bytesReceived() == expectedReceived; }));
			REQUIRE(RemotePort(worker) == expectedRemotePort);
		}
	};

	sendHostile("before connect");

	REQUIRE(worker.PlainConnect("in", std::nullopt, std::nullopt, std::nullopt, SrtpOf(srtp, PeerKeyA))->accepted());

	const auto* outConnect = worker.PlainConnect("out", "127.0.0.1", receiver.rtp.port, std::nullopt, SrtpOf(srtp, PeerKeyB));

	REQUIRE(outConnect->accepted());

	if (srtp)
	{
		legit.StartSrtp(PeerKeyA, worker.PlainDump("in")->srtp_parameters()->key_base64()->str());
		receiver.StartSrtp(PeerKeyB, outConnect->body_as_PlainTransport_ConnectResponse()->srtp_parameters()->key_base64()->str());
		// Same key as the legitimate peer would not help: a stranger without
		// it cannot produce packets that decrypt.
	}

	worker.ConsumeVideo("out", "consumer", "producer");

	// The transport is now ready to learn an address, and none of these datagrams may be what it
	// learns from.
	sendHostile("after connect");

	// The legitimate peer's first packet teaches the tuple.
	const Bytes first = legit.Protect(VideoRtp(1u), false);

	legit.rtp.SendTo(inPort, first);

	REQUIRE(RunUntil([&]() { return RemotePort(worker) != 0u; }));
	REQUIRE(RemotePort(worker) == legit.rtp.port);

	expectedRemotePort = legit.rtp.port;

	// From now on a stranger's valid RTP is foreign too.
	HostileRow foreign{ "valid RTP from another port", VideoRtp(2u) };

	if (srtp)
	{
		// Encrypted with the right key, still from the wrong place.
		foreign.bytes = legit.Protect(VideoRtp(2u), false);
	}

	stranger.rtp.SendTo(inPort, foreign.bytes);
	// Both datagrams were sent outside sendHostile, so their sizes are added here, or its first
	// comparison could not come true.
	expectedReceived += first.size() + foreign.bytes.size();
	sendHostile("after the tuple was learnt");

	// The size is not added this time, because the byte counter is not compared again.
	legit.rtp.SendTo(inPort, legit.Protect(VideoRtp(3u), false));

	std::vector<Bytes> received;

	REQUIRE(RunUntil(
	  [&]()
	  {
		  while (auto bytes = receiver.rtp.Receive())
		  {
			  REQUIRE(receiver.Unprotect(bytes.value(), false));
			  received.push_back(bytes.value());
		  }

		  return received.size() >= 2u;
	  }));

	// Two packets are already in. Running on and draining the socket once more lets a third one
	// show up if a foreign packet was forwarded late.
	RunFor(50u);

	while (auto bytes = receiver.rtp.Receive())
	{
		received.push_back(bytes.value());
	}

	// Only the legitimate packets 1 and 3 went through, and the tuple stayed.
	REQUIRE(received.size() == 2u);
	// The consumer keeps the gap of the foreign packet 2 that never got in.
	REQUIRE(static_cast<uint16_t>(SeqOf(received[1]) - SeqOf(received[0])) == 2u);
	REQUIRE(RemotePort(worker) == legit.rtp.port);
	REQUIRE(worker.shared->CountNotifications(Event::PLAINTRANSPORT_TUPLE) == 1u);
}

namespace
{
	std::string DecodedLocalKey(Worker& worker, const std::string& id)
	{
		const auto* srtp = worker.PlainDump(id)->srtp_parameters();

		REQUIRE(srtp);

		size_t length{ 0u };
		const uint8_t* key = Utils::String::Base64Decode(srtp->key_base64()->str(), length);

		// Built with an explicit length, so the size is that of the decoded key and does not
		// depend on a terminating zero.
		return { reinterpret_cast<const char*>(key), length };
	}

	// An empty key passes too, which is why the callers check the length as well.
	bool FromKeyAlphabet(const std::string& key)
	{
		return key.find_first_not_of("0123456789abcdefghijklmnopqrstuvwxyz") == std::string::npos;
	}
} // namespace

SCENARIO("Plain transport: creation options", "[plaintransport]")
{
	Worker worker;

	SECTION("bad options are refused and leave nothing registered")
	{
		struct Row
		{
			const char* error;
			PlainSpec spec;
		};

		PlainSpec tcp;
		PlainSpec tcpRtcp;
		PlainSpec noSuite;
		PlainSpec badSuite;

		tcp.listen.protocol = FBS::Transport::Protocol::TCP;
		// RTCP mux has to be off for this row: with mux the RTCP listen entry is ignored and would
		// not be refused.
		tcpRtcp.rtcpMux     = false;
		tcpRtcp.rtcpListen  = ListenSpec{};
		tcpRtcp.rtcpListen->protocol = FBS::Transport::Protocol::TCP;
		noSuite.enableSrtp  = true;
		badSuite.enableSrtp = true;
		badSuite.srtpCryptoSuite = 9u;

		const std::vector<Row> rows{
			{ "unsupported listen protocol", tcp },
			{ "unsupported RTCP listen protocol", tcpRtcp },
			{ "missing srtpCryptoSuite", noSuite },
			{ "invalid srtpCryptoSuite [value:9]", badSuite },
		};

		for (const auto& row : rows)
		{
			INFO(row.error);

			// FAIL throws an exception of Catch2's own, which the handler for SolvarienTypeError
			// does not swallow, so an unexpected success is still reported.
			try
			{
				worker.AddPlain("bad", row.spec);
				FAIL("created");
			}
			catch (const SolvarienTypeError& error)
			{
				REQUIRE(std::string(error.what()) == row.error);
			}

			// All rows reuse the id "bad", so a handler left behind by one failed creation would
			// be found here.
			REQUIRE(!worker.shared->GetChannelMessageRegistrator()->GetChannelRequestHandler("bad"));
		}
	}

	SECTION("RTCP mux decides the number of sockets; the local key comes from [0-9a-z]")
	{
		PlainSpec twoSockets;
		PlainSpec oneSocket;

		twoSockets.rtcpMux      = false;
		twoSockets.enableSrtp   = true;
		twoSockets.srtpCryptoSuite = 1u;
		oneSocket.rtcpMux       = true;
		// Ignored under RTCP mux (a TCP entry would otherwise be refused).
		oneSocket.rtcpListen    = ListenSpec{};
		oneSocket.rtcpListen->protocol = FBS::Transport::Protocol::TCP;
		// A suite without enableSrtp, to show below that the suite alone does not turn SRTP on.
		oneSocket.srtpCryptoSuite      = 1u;

		worker.AddPlain("two", twoSockets);
		worker.AddPlain("one", oneSocket);

		const auto* two = worker.PlainDump("two");

		REQUIRE(two->rtcp_tuple());
		// Both sockets share the local address, so they have to differ in port.
		REQUIRE(LocalPort(two->rtcp_tuple()) != LocalPort(two->tuple()));
		REQUIRE(two->tuple()->local_address()->str() == "127.0.0.1");
		REQUIRE(!two->tuple()->remote_ip());
		REQUIRE(two->srtp_parameters()->crypto_suite() == FBS::SrtpParameters::SrtpCryptoSuite::AEAD_AES_128_GCM);

		const std::string key = DecodedLocalKey(worker, "two");

		// AEAD_AES_128_GCM takes a 16-byte key and a 12-byte salt, 28 bytes together.
		REQUIRE(key.size() == 28u);
		REQUIRE(FromKeyAlphabet(key));

		const auto* one = worker.PlainDump("one");

		REQUIRE(!one->rtcp_tuple());
		// Without enable_srtp the suite is ignored.
		REQUIRE(!one->srtp_parameters());

		// The statistics leave out an RTCP tuple not known yet.
		const auto* stats = worker.Accepted(Method::TRANSPORT_GET_STATS, "two")->body_as_PlainTransport_GetStatsResponse();

		REQUIRE(stats->tuple());
		// The dump lists the RTCP socket by its local side, but the statistics wait until the
		// remote side is known.
		REQUIRE(!stats->rtcp_tuple());
	}
}

SCENARIO("Plain transport: connect refuses bad input and can then be retried", "[plaintransport]")
{
	Worker worker;
	PlainSpec spec;

	spec.enableSrtp      = true;
	spec.srtpCryptoSuite = 2u;

	worker.AddPlain("plain", spec);

	// Kept so that the refusals below can be checked against it: none of the listed ones may
	// replace the local key.
	const std::string localKey = DecodedLocalKey(worker, "plain");
	const std::string key30    = Utils::String::Base64Encode(PeerKeyA);
	// 30 bytes plus 14 more make 44, the length AEAD_AES_256_GCM needs and one that is wrong for
	// suite 2.
	const std::string key44    = Utils::String::Base64Encode(PeerKeyA + "abcdefghijklmn");

	REQUIRE(localKey.size() == 30u);
	REQUIRE(FromKeyAlphabet(localKey));
	REQUIRE(worker.Refused(Method::PLAINTRANSPORT_CONNECT, "plain") == "missing or wrong request body");

	struct Row
	{
		const char* error;
		std::optional<std::string> ip;
		std::optional<uint16_t> port;
		std::optional<uint16_t> rtcpPort;
		std::optional<SrtpSpec> srtp;
	};

	// Each row breaks one thing and keeps the rest valid, so the reason can only come from that
	// one. The last row relies on the transport having RTCP mux on.
	const std::vector<Row> rows{
		{ "missing srtpParameters (SRTP enabled)", "127.0.0.1", 5004u, std::nullopt, std::nullopt },
		{ "invalid srtpParameters.cryptoSuite [value:9]", "127.0.0.1", 5004u, std::nullopt, SrtpSpec{ 9u, key30 } },
		{ "invalid decoded SRTP key length", "127.0.0.1", 5004u, std::nullopt, SrtpSpec{ 2u, key44 } },
		{ "missing ip", std::nullopt, 5004u, std::nullopt, SrtpSpec{ 2u, key30 } },
		{ "missing port", "127.0.0.1", std::nullopt, std::nullopt, SrtpSpec{ 2u, key30 } },
		{ "cannot set rtcpPort with rtcpMux enabled", "127.0.0.1", 5004u, 5005u, SrtpSpec{ 2u, key30 } },
	};

	// The rows run one after another on the same transport, so each refusal also has to leave it
	// open for the next attempt.
	for (const auto& row : rows)
	{
		INFO(row.error);

		const auto* response = worker.PlainConnect("plain", row.ip, row.port, row.rtcpPort, row.srtp);

		REQUIRE(!response->accepted());
		REQUIRE(response->reason()->str() == row.error);

		// No tuple, same suite and key.
		const auto* dump = worker.PlainDump("plain");

		REQUIRE(!dump->tuple()->remote_ip());
		REQUIRE(dump->srtp_parameters()->crypto_suite() == FBS::SrtpParameters::SrtpCryptoSuite::AES_CM_128_HMAC_SHA1_80);
		REQUIRE(DecodedLocalKey(worker, "plain") == localKey);
	}

	// The remote side imposes its suite: the local key follows, and stays
	// so even though the 30-byte key is refused for AEAD_AES_256_GCM.
	const auto* refused = worker.PlainConnect("plain", "127.0.0.1", 5004u, std::nullopt, SrtpSpec{ 0u, key30 });

	REQUIRE(refused->reason()->str() == "invalid decoded SRTP key length");
	REQUIRE(worker.PlainDump("plain")->srtp_parameters()->crypto_suite() == FBS::SrtpParameters::SrtpCryptoSuite::AEAD_AES_256_GCM);

	const std::string newKey = DecodedLocalKey(worker, "plain");

	// The new suite needs 32 bytes of key and 12 of salt, so the 30-byte local key cannot have
	// been kept.
	REQUIRE(newKey.size() == 44u);
	REQUIRE(FromKeyAlphabet(newKey));

	const auto* accepted = worker.PlainConnect("plain", "127.0.0.1", 5004u, std::nullopt, SrtpSpec{ 0u, key44 });

	REQUIRE(accepted->accepted());

	const auto* connect = accepted->body_as_PlainTransport_ConnectResponse();

	REQUIRE(connect->tuple()->remote_port() == 5004u);
	REQUIRE(!connect->rtcp_tuple());
	// The suite was already switched by the refused attempt. This connect asks for the same one,
	// and the local key has to stay the one read before it, or a peer that had taken that key
	// could not decrypt.
	REQUIRE(connect->srtp_parameters()->key_base64()->str() == Utils::String::Base64Encode(newKey));

	REQUIRE(
	  worker.PlainConnect("plain", "127.0.0.1", 6000u, std::nullopt, SrtpSpec{ 0u, key44 })->reason()->str() ==
	  "connect() already called");
	// The repeated connect named port 6000; the remote set by the accepted one stays.
	REQUIRE(worker.PlainDump("plain")->tuple()->remote_port() == 5004u);
}

SCENARIO("Plain transport: SRTP parameters without SRTP are refused", "[plaintransport]")
{
	Worker worker;

	worker.AddPlain("plain", PlainSpec{});

	const auto* response = worker.PlainConnect(
	  "plain", "127.0.0.1", 5004u, std::nullopt, SrtpSpec{ 2u, Utils::String::Base64Encode(PeerKeyA) });

	REQUIRE(response->reason()->str() == "invalid srtpParameters (SRTP not enabled)");
	// The refusal does not use up the single connect: the same address without SRTP parameters is
	// accepted.
	REQUIRE(worker.PlainConnect("plain", "127.0.0.1", 5004u)->accepted());
}

SCENARIO("Plain transport: comedia learns from SCTP only what its association takes up", "[plaintransport]")
{
	using associationHarness::makeRawPacket;
	using associationHarness::rawDataChunk;
	using associationHarness::rawInitChunk;

	Worker worker;
	PlainSpec spec;

	spec.comedia         = true;
	spec.enableSctp      = true;
	// SRTP does not cover SCTP packets, so they arrive unencrypted although it is on. No connect
	// is made in this scenario; what is learnt comes from SCTP alone.
	spec.enableSrtp      = true;
	spec.srtpCryptoSuite = 2u;

	worker.AddPlain("in", spec);

	Peer legit(true);
	Peer stranger(true);
	const uint16_t inPort = LocalPorts(worker, "in").rtp;
	uint64_t expectedReceived{ 0u };

	// Each with a valid CRC-32C, which anyone can compute.
	const std::vector<HostileRow> forged{
		{ "DATA under a made-up tag", makeRawPacket(0x5EC0DE01u, { rawDataChunk() }) },
		{ "an INIT refused for its zero streams", makeRawPacket(0u, { rawInitChunk(0x0A0B0C0Du, 0u, 10u) }) },
		{ "DATA under tag 0", makeRawPacket(0u, { rawDataChunk() }) },
	};

	// Each packet has to be counted before the checks below, otherwise the missing tuple and the
	// missing answer could just mean that it had not been read yet.
	for (const auto& row : forged)
	{
		INFO(row.name);

		stranger.rtp.SendTo(inPort, row.bytes);
		expectedReceived += row.bytes.size();

		REQUIRE(RunUntil([&]() { return worker.Stats("in")->bytesReceived() == expectedReceived; }));
		REQUIRE(RemotePort(worker) == 0u);
		REQUIRE(worker.shared->CountNotifications(Event::PLAINTRANSPORT_TUPLE) == 0u);
		// Nothing went back to the forger.
		REQUIRE(!stranger.rtp.Receive());
	}

	// The real peer's INIT teaches the tuple and is answered there.
	constexpr uint32_t PeerTag{ 0x0A0B0C0Du };

	legit.rtp.SendTo(inPort, makeRawPacket(0u, { rawInitChunk(PeerTag, 10u, 10u) }));

	// Connected, the association may send its own INIT first; an INIT-ACK
	// (type 2) under the peer's tag follows.
	bool initAck{ false };

	REQUIRE(RunUntil(
	  [&]()
	  {
		  while (auto bytes = legit.rtp.Receive())
		  {
			  // The chunk type is at offset 12, after the common header, and the verification tag
			  // is in bytes 4 to 7. The length is tested first, since at() throws beyond the end.
			  // Once true, initAck stays true whatever else arrives in the same turn.
			  initAck = initAck ||
			            (bytes->size() > 12u && bytes->at(12) == 2u && Utils::Byte::Get4Bytes(bytes->data(), 4) == PeerTag);
		  }

		  return initAck;
	  }));
	REQUIRE(RemotePort(worker) == legit.rtp.port);

	const auto tuples = worker.shared->GetNotifications(Event::PLAINTRANSPORT_TUPLE);

	REQUIRE(tuples.size() == 1u);
	REQUIRE(tuples[0]->body_as_PlainTransport_TupleNotification()->tuple()->remote_port() == legit.rtp.port);
}

SCENARIO("Plain transport: a failed comedia connect that clears the learnt tuple disconnects the transport", "[plaintransport]")
{
	Worker worker;
	PlainSpec comediaSpec;

	comediaSpec.comedia = true;

	auto* in = worker.AddPlain("in", comediaSpec);

	worker.AddPlain("out", PlainSpec{});
	worker.ProduceVideo("out", "producer");
	worker.ConsumeVideo("in", "consumer", "producer");

	// The pointer is kept for the whole scenario and asked again after every step, to see whether
	// the transport told its consumer about the change.
	const auto* consumer = in->GetConsumerByMediaSsrc(6666u);

	REQUIRE(consumer);
	REQUIRE(!consumer->IsTransportConnected());

	Peer peer(true);
	const uint16_t inPort = LocalPorts(worker, "in").rtp;

	// Takes the total number of tuple notifications expected since the start, not the number of
	// new ones. An empty receiver report is enough to teach the address, because this transport
	// has no SRTP.
	const auto learn = [&](size_t notifications)
	{
		peer.rtp.SendTo(inPort, EmptyRr);

		REQUIRE(RunUntil([&]() { return RemotePort(worker) == peer.rtp.port; }));
		REQUIRE(worker.shared->CountNotifications(Event::PLAINTRANSPORT_TUPLE) == notifications);
		REQUIRE(consumer->IsTransportConnected());
	};

	learn(1u);

	// SRTP parameters on a transport without SRTP: refused, and the learnt
	// tuple goes with the failed connect.
	REQUIRE(
	  worker.PlainConnect("in", std::nullopt, std::nullopt, std::nullopt, SrtpOf(true, PeerKeyA))->reason()->str() ==
	  "invalid srtpParameters (SRTP not enabled)");
	REQUIRE(RemotePort(worker) == 0u);
	// The base knows: its consumers are told the transport is gone.
	REQUIRE(!consumer->IsTransportConnected());

	// Traffic teaches a tuple again, which connects it again; so does the
	// connect that can still be made.
	learn(2u);
	// The address was learnt again before this call, so an accepted connect without address has to
	// keep the consumer connected.
	REQUIRE(worker.PlainConnect("in", std::nullopt, std::nullopt)->accepted());
	REQUIRE(consumer->IsTransportConnected());
}
