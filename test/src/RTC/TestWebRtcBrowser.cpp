// The WebRTC transport against a real browser: headless Chromium (a black
// box, driven over DevTools) sends its fake camera and microphone to one
// transport; a router forwards them to consumers on a second transport,
// which sends them to a second peer connection in the same page. Hidden
// ("[.webrtcbrowser]"): CTest runs it in a fresh network namespace where
// 127.0.0.1 is the only address. Its ports are 24150..24199.
#include "DepLibUV.hpp"
#include "RTC/TestDataChannelHelpers.hpp"
#include "RTC/TestTransportHelpers.hpp"
#include "RTC/TestWebRtcHelpers.hpp"
#include "RTC/WebRtcServer.hpp"
#include "RTC/WebRtcTransport.hpp"
#include "handles/BackoffTimerHandle.hpp"
#include "handles/TimerHandle.hpp"
#include "peers/ChromiumPeer.hpp"
#include <catch2/catch_test_macros.hpp>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <uv.h>

using namespace webrtcTest;
using prodconsTest::Method;
using ExtUri = FBS::RtpParameters::RtpHeaderExtensionUri;

namespace
{
	// The check's shared context with the worker's real clock and timers
	// (consent, DTLS retransmission, RTCP and key-frame timers run).
	class LiveShared : public prodconsTest::TestShared
	{
	public:
		LiveShared() : prodconsTest::TestShared([]() { return DepLibUV::GetTimeMs(); })
		{
		}

	public:
		TimerHandleInterface* CreateTimer(TimerHandleInterface::Listener* listener) override
		{
			return new TimerHandle(listener);
		}
		BackoffTimerHandleInterface* CreateBackoffTimer(
		  const BackoffTimerHandleInterface::BackoffTimerHandleOptions& options) override
		{
			return new BackoffTimerHandle(options);
		}
		uint64_t GetTimeUs() const override
		{
			return DepLibUV::GetTimeUs();
		}
		uint64_t GetTimeNs() const override
		{
			return DepLibUV::GetTimeNs();
		}
		int64_t GetTimeUsInt64() const override
		{
			return DepLibUV::GetTimeUsInt64();
		}
	};

	// What the check reads of one m-section of the browser's SDP.
	struct Section
	{
		std::string kind;
		std::string mid;
		std::map<std::string, uint8_t> payloadTypes; // codec name (lower case) -> PT
		std::vector<uint32_t> ssrcs;
		std::map<std::string, uint8_t> extensions; // URI -> id
		std::vector<std::string> rids;
	};

	struct Description
	{
		std::vector<Section> sections;
		std::string fingerprint; // sha-256
		std::string setup;
	};

	std::string Lower(std::string text)
	{
		for (auto& c : text)
		{
			c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
		}

		return text;
	}

	Description ParseSdp(const std::string& sdp)
	{
		Description description;
		std::istringstream stream(sdp);
		std::string line;

		while (std::getline(stream, line))
		{
			if (!line.empty() && line.back() == '\r')
			{
				line.pop_back();
			}

			if (line.starts_with("m="))
			{
				description.sections.push_back({});
				description.sections.back().kind = line.substr(2, line.find(' ') - 2);

				continue;
			}

			if (line.starts_with("a=fingerprint:sha-256 "))
			{
				description.fingerprint = line.substr(22);
			}
			else if (line.starts_with("a=setup:"))
			{
				description.setup = line.substr(8);
			}

			if (description.sections.empty())
			{
				continue;
			}

			auto& section = description.sections.back();

			if (line.starts_with("a=mid:"))
			{
				section.mid = line.substr(6);
			}
			else if (line.starts_with("a=rtpmap:"))
			{
				const auto space = line.find(' ');
				const auto pt    = static_cast<uint8_t>(std::stoi(line.substr(9, space - 9)));
				const auto name  = Lower(line.substr(space + 1, line.find('/') - space - 1));

				if (!section.payloadTypes.contains(name))
				{
					section.payloadTypes[name] = pt;
				}
			}
			else if (line.starts_with("a=ssrc:"))
			{
				const auto ssrc = static_cast<uint32_t>(std::stoul(line.substr(7, line.find(' ') - 7)));

				if (std::find(section.ssrcs.begin(), section.ssrcs.end(), ssrc) == section.ssrcs.end())
				{
					section.ssrcs.push_back(ssrc);
				}
			}
			else if (line.starts_with("a=extmap:"))
			{
				const auto space = line.find(' ');
				const auto id    = static_cast<uint8_t>(std::stoi(line.substr(9, space - 9)));

				section.extensions[line.substr(space + 1)] = id;
			}
			else if (line.starts_with("a=rid:"))
			{
				section.rids.push_back(line.substr(6, line.find(' ') - 6));
			}
		}

		return description;
	}

	constexpr const char* MidUri{ "urn:ietf:params:rtp-hdrext:sdes:mid" };
	constexpr const char* RidUri{ "urn:ietf:params:rtp-hdrext:sdes:rtp-stream-id" };

	std::string Fingerprint()
	{
		for (const auto& fingerprint : RTC::DtlsTransport::localFingerprints)
		{
			if (fingerprint.algorithm == RTC::DtlsTransport::FingerprintAlgorithm::SHA256)
			{
				return fingerprint.value;
			}
		}

		return "";
	}

	// The session and transport lines of the worker's side, shared by every
	// m-section (BUNDLE).
	std::string TransportLines(const RTC::WebRtcTransport& transport, const std::string& setup)
	{
		std::ostringstream out;

		out << "c=IN IP4 127.0.0.1\r\n"
		    << "a=ice-ufrag:" << transport.GetIceServer()->GetUsernameFragment() << "\r\n"
		    << "a=ice-pwd:" << transport.GetIceServer()->GetPassword() << "\r\n"
		    << "a=fingerprint:sha-256 " << Fingerprint() << "\r\n"
		    << "a=setup:" << setup << "\r\n"
		    << "a=rtcp-mux\r\na=rtcp-rsize\r\n";

		for (const auto& candidate : transport.GetIceCandidates())
		{
			const bool tcp = candidate.GetProtocol() == RTC::TransportTuple::Protocol::TCP;

			out << "a=candidate:" << candidate.GetFoundation() << " 1 " << (tcp ? "tcp " : "udp ")
			    << candidate.GetPriority() << " " << candidate.GetAddress() << " " << candidate.GetPort()
			    << " typ host" << (tcp ? " tcptype passive" : "") << "\r\n";
		}

		out << "a=end-of-candidates\r\n";

		return out.str();
	}

	std::string SessionLines(const std::vector<std::string>& mids)
	{
		std::string out = "v=0\r\no=- 1 2 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\na=ice-lite\r\na=group:BUNDLE";

		for (const auto& mid : mids)
		{
			out += " " + mid;
		}

		return out + "\r\na=msid-semantic: WMS *\r\n";
	}

	// The data-channel m-section of the worker's side.
	std::string ApplicationSection(const RTC::WebRtcTransport& transport, const std::string& mid, const std::string& setup)
	{
		return "m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\n" + TransportLines(transport, setup) +
		       "a=mid:" + mid + "\r\na=sctp-port:5000\r\na=max-message-size:262144\r\n";
	}

	constexpr const char* VideoFeedback{ "a=rtcp-fb:%d nack\r\na=rtcp-fb:%d nack pli\r\na=rtcp-fb:%d ccm fir\r\n" };

	std::string Feedback(int pt)
	{
		char text[256];

		std::snprintf(text, sizeof(text), VideoFeedback, pt, pt, pt);

		return text;
	}

	// The answer to the sending peer: the worker receives everything.
	std::string AnswerToSender(const Description& offer, const RTC::WebRtcTransport& transport, bool simulcast)
	{
		std::vector<std::string> mids;

		for (const auto& section : offer.sections)
		{
			mids.push_back(section.mid);
		}

		std::string out = SessionLines(mids);

		for (const auto& section : offer.sections)
		{
			if (section.kind == "application")
			{
				out += ApplicationSection(transport, section.mid, "passive");

				continue;
			}

			const bool video = section.kind == "video";
			const int pt     = video ? section.payloadTypes.at("vp8") : section.payloadTypes.at("opus");

			out += "m=" + section.kind + " 9 UDP/TLS/RTP/SAVPF " + std::to_string(pt) + "\r\n";
			out += TransportLines(transport, "passive");
			out += "a=mid:" + section.mid + "\r\na=recvonly\r\n";
			out += "a=extmap:" + std::to_string(section.extensions.at(MidUri)) + " " + MidUri + "\r\n";

			if (video)
			{
				out += "a=rtpmap:" + std::to_string(pt) + " VP8/90000\r\n" + Feedback(pt);

				if (simulcast)
				{
					out += "a=extmap:" + std::to_string(section.extensions.at(RidUri)) + " " + RidUri + "\r\n";
					// Without congestion feedback the browser would send only the
					// lowest layer: start high enough for all three.
					out += "a=fmtp:" + std::to_string(pt) +
					       " x-google-start-bitrate=1500;x-google-min-bitrate=1000\r\n";

					for (const auto& rid : section.rids)
					{
						out += "a=rid:" + rid + " recv\r\n";
					}

					out += "a=simulcast:recv q;h;f\r\n";
				}
			}
			else
			{
				out += "a=rtpmap:" + std::to_string(pt) + " opus/48000/2\r\na=fmtp:" + std::to_string(pt) +
				       " minptime=10;useinbandfec=1\r\n";
			}
		}

		return out;
	}

	// The offer to the receiving peer: the worker sends video (SSRC 7001,
	// VP8 101) and audio (SSRC 7002, Opus 100).
	// With `data`, also a data channel (m-section "2").
	std::string OfferToReceiver(const RTC::WebRtcTransport& transport, bool data)
	{
		std::string out = data ? SessionLines({ "0", "1", "2" }) : SessionLines({ "0", "1" });

		out += "m=video 9 UDP/TLS/RTP/SAVPF 101\r\n" + TransportLines(transport, "actpass");
		out += "a=mid:0\r\na=sendonly\r\na=msid:worker video\r\na=rtpmap:101 VP8/90000\r\n" + Feedback(101);
		out += "a=ssrc:7001 cname:worker\r\na=ssrc:7001 msid:worker video\r\n";
		out += "m=audio 9 UDP/TLS/RTP/SAVPF 100\r\n" + TransportLines(transport, "actpass");
		out += "a=mid:1\r\na=sendonly\r\na=msid:worker audio\r\na=rtpmap:100 opus/48000/2\r\n";
		out += "a=fmtp:100 minptime=10;useinbandfec=1\r\n";
		out += "a=ssrc:7002 cname:worker\r\na=ssrc:7002 msid:worker audio\r\n";

		if (data)
		{
			out += ApplicationSection(transport, "2", "actpass");
		}

		return out;
	}

	channelTest::BodyFn ConnectBody(FBS::WebRtcTransport::DtlsRole role, const std::string& fingerprint)
	{
		return [role, fingerprint](flatbuffers::FlatBufferBuilder& builder)
		{
			std::vector<flatbuffers::Offset<FBS::WebRtcTransport::Fingerprint>> fingerprints{
				FBS::WebRtcTransport::CreateFingerprintDirect(
				  builder, FBS::WebRtcTransport::FingerprintAlgorithm::SHA256, fingerprint.c_str())
			};

			return FBS::WebRtcTransport::CreateConnectRequest(
			         builder, FBS::WebRtcTransport::CreateDtlsParametersDirect(builder, &fingerprints, role))
			  .Union();
		};
	}

	void RequireAccepted(const FBS::Response::Response* response)
	{
		INFO((response->reason() ? response->reason()->str() : std::string()));
		REQUIRE(response->accepted());
	}

	// The browser sending to "sender" and receiving on "receiver", the worker
	// between them. `makeTransport` builds the two transports.
	struct Run
	{
		explicit Run(bool simulcast, bool data = false) : simulcast(simulcast), data(data)
		{
			this->browser = peers::ChromiumPeer::Launch();
			this->browser->SetPump([]() { uv_run(DepLibUV::loop, UV_RUN_NOWAIT); });
		}

		~Run()
		{
			this->browser->Close();
		}

		void Connect(RTC::WebRtcTransport* sending, RTC::WebRtcTransport* receiving)
		{
			const std::string createSender = std::string("sv.createPeer('sender', { sendVideo: true, sendAudio: true") +
			                                 (this->simulcast ? ", simulcast: true" : "") +
			                                 (this->data ? ", dataChannel: 'chat'" : "") + " })";

			REQUIRE(this->browser->Evaluate(createSender).Bool());
			REQUIRE(this->browser->Evaluate("sv.createPeer('receiver')").Bool());

			const auto offer = ParseSdp(this->browser->Evaluate("sv.createOffer('sender')").String());

			REQUIRE(offer.sections.size() == (this->data ? 3u : 2u));
			REQUIRE(offer.sections[0].kind == "video");
			REQUIRE(offer.sections[1].kind == "audio");

			const auto& video = offer.sections[0];
			const auto& audio = offer.sections[1];

			// The page's data channel: the browser (DTLS client) opens it on
			// stream 0; the worker (DTLS server) sends it on on stream 1, its
			// open message included, so the receiving peer sees the channel.
			// Both exist before the sender's DTLS can connect: an open message
			// arriving earlier would find no data producer (or no data
			// consumer) and the channel would never reach the receiver.
			if (this->data)
			{
				dataChannelTest::DataSpec producerSpec;
				dataChannelTest::DataSpec consumerSpec;

				producerSpec.stream = dataChannelTest::StreamSpec{ .streamId = 0u };
				consumerSpec.stream = dataChannelTest::StreamSpec{ .streamId = 1u };

				RequireAccepted(this->shared.Request(
				  Method::TRANSPORT_PRODUCE_DATA,
				  sending->id,
				  FBS::Request::Body::Transport_ProduceDataRequest,
				  [producerSpec](flatbuffers::FlatBufferBuilder& builder)
				  { return dataChannelTest::WriteProduceDataRequest(builder, "chat-producer", producerSpec).Union(); }));
				RequireAccepted(this->shared.Request(
				  Method::TRANSPORT_CONSUME_DATA,
				  receiving->id,
				  FBS::Request::Body::Transport_ConsumeDataRequest,
				  [consumerSpec](flatbuffers::FlatBufferBuilder& builder) {
					  return dataChannelTest::WriteConsumeDataRequest(builder, "chat-consumer", "chat-producer", consumerSpec)
					    .Union();
				  }));
			}

			REQUIRE(this->browser
			          ->Evaluate(
			            "sv.setAnswer('sender', " +
			            peers::Json::Quote(AnswerToSender(offer, *sending, this->simulcast)) + ")")
			          .Bool());

			// The browser is the DTLS client (we answered passive).
			RequireAccepted(this->shared.Request(
			  Method::WEBRTCTRANSPORT_CONNECT,
			  sending->id,
			  FBS::Request::Body::WebRtcTransport_ConnectRequest,
			  ConnectBody(FBS::WebRtcTransport::DtlsRole::CLIENT, offer.fingerprint)));

			// Producers, as the host would describe the browser's streams.
			transportTest::ProduceSpec videoSpec;

			videoSpec.kind          = FBS::RtpParameters::MediaKind::VIDEO;
			videoSpec.rtpParameters = {
				video.mid,
				{ { "video/VP8", video.payloadTypes.at("vp8"), 90000, std::nullopt, { { "nack", "" }, { "nack", "pli" }, { "ccm", "fir" } } } },
				{},
				{ { ExtUri::Mid, video.extensions.at(MidUri) } }
			};
			videoSpec.codecMappings = { { video.payloadTypes.at("vp8"), 101 } };

			if (this->simulcast)
			{
				videoSpec.rtpParameters.headerExtensions.push_back({ ExtUri::RtpStreamId, video.extensions.at(RidUri) });

				uint32_t mapped{ 9101u };

				for (const auto& rid : video.rids)
				{
					transportTest::EncodingSpec encoding;

					encoding.rid             = rid;
					encoding.scalabilityMode = "L1T3";
					videoSpec.rtpParameters.encodings.push_back(encoding);
					videoSpec.encodingMappings.emplace_back(rid, 0u, mapped++);
				}
			}
			else
			{
				REQUIRE(!video.ssrcs.empty());
				videoSpec.rtpParameters.encodings = { { video.ssrcs[0] } };
				videoSpec.encodingMappings        = { { "", video.ssrcs[0], 9101u } };
			}

			transportTest::ProduceSpec audioSpec;

			audioSpec.kind          = FBS::RtpParameters::MediaKind::AUDIO;
			audioSpec.rtpParameters = { audio.mid,
				                        { { "audio/opus", audio.payloadTypes.at("opus"), 48000 } },
				                        { { audio.ssrcs.at(0) } },
				                        { { ExtUri::Mid, audio.extensions.at(MidUri) } } };
			audioSpec.codecMappings                    = { { audio.payloadTypes.at("opus"), 100 } };
			audioSpec.encodingMappings                 = { { "", audio.ssrcs.at(0), 9201u } };

			RequireAccepted(this->shared.Request(
			  Method::TRANSPORT_PRODUCE, sending->id, FBS::Request::Body::Transport_ProduceRequest,
			  transportTest::ProduceBody("video-producer", videoSpec)));
			RequireAccepted(this->shared.Request(
			  Method::TRANSPORT_PRODUCE, sending->id, FBS::Request::Body::Transport_ProduceRequest,
			  transportTest::ProduceBody("audio-producer", audioSpec)));

			// Consumers on the other transport.
			transportTest::ConsumeSpec videoConsume;

			videoConsume.kind          = FBS::RtpParameters::MediaKind::VIDEO;
			videoConsume.rtpParameters = {
				"0", { { "video/VP8", 101, 90000, std::nullopt, { { "nack", "" }, { "nack", "pli" }, { "ccm", "fir" } } } }, { { 7001u } }, {}
			};

			if (this->simulcast)
			{
				videoConsume.type = FBS::RtpParameters::Type::SIMULCAST;
				videoConsume.consumableRtpEncodings = { { 9101u, "", std::nullopt, std::nullopt, "L1T3" },
					                                    { 9102u, "", std::nullopt, std::nullopt, "L1T3" },
					                                    { 9103u, "", std::nullopt, std::nullopt, "L1T3" } };
				videoConsume.rtpParameters.encodings[0].scalabilityMode = "S3T3";
			}
			else
			{
				videoConsume.consumableRtpEncodings = { { 9101u } };
			}

			transportTest::ConsumeSpec audioConsume;

			audioConsume.kind                   = FBS::RtpParameters::MediaKind::AUDIO;
			audioConsume.rtpParameters          = { "1", { { "audio/opus", 100, 48000 } }, { { 7002u } }, {} };
			audioConsume.consumableRtpEncodings = { { 9201u } };

			RequireAccepted(this->shared.Request(
			  Method::TRANSPORT_CONSUME, receiving->id, FBS::Request::Body::Transport_ConsumeRequest,
			  transportTest::ConsumeBody("video-consumer", "video-producer", videoConsume)));
			RequireAccepted(this->shared.Request(
			  Method::TRANSPORT_CONSUME, receiving->id, FBS::Request::Body::Transport_ConsumeRequest,
			  transportTest::ConsumeBody("audio-consumer", "audio-producer", audioConsume)));


			const auto answer = ParseSdp(
			  this->browser
			    ->Evaluate(
			      "sv.acceptOffer('receiver', " + peers::Json::Quote(OfferToReceiver(*receiving, this->data)) + ")")
			    .String());

			REQUIRE(answer.setup == "active");

			RequireAccepted(this->shared.Request(
			  Method::WEBRTCTRANSPORT_CONNECT,
			  receiving->id,
			  FBS::Request::Body::WebRtcTransport_ConnectRequest,
			  ConnectBody(FBS::WebRtcTransport::DtlsRole::CLIENT, answer.fingerprint)));
		}

		peers::Json WaitReceiver(const std::string& predicate, uint64_t ms)
		{
			return this->browser->Evaluate(
			  "sv.waitStats('receiver', s => " + predicate + ", " + std::to_string(ms) + ")", ms + 10000);
		}

		// The peer connection's stats once they show all that
		// CheckConnectedPair asserts on (bounded); if they never do, the last
		// snapshot goes to it and fails there. The browser keeps checking
		// the pair while media flows, and the pair reads "in-progress" from
		// each check until the worker's answer comes, which a busy machine
		// delays: a snapshot taken at any moment may catch one in flight.
		// The browser marks the pair nominated only when the worker answers a
		// check that carries the nomination, which follows the first
		// succeeded checks, so a pair can read succeeded before it reads
		// nominated. The transport's DTLS state and SRTP cipher come from the
		// stats report, which the browser gathers apart from (and may serve
		// older than) the connection state the page reads after it.
		peers::Json WaitSucceededPair(const std::string& name)
		{
			const auto result = this->browser->Evaluate(
			  "sv.waitStats('" + name +
			    "', s => s.connectionState === 'connected' && s.dtlsState === 'connected' && "
			    "!!s.srtpCipher && s.pair && s.pair.state === 'succeeded' && s.pair.nominated, 30000)",
			  40000);

			return result["stats"];
		}

		bool simulcast;
		bool data;
		LiveShared shared;
		std::unique_ptr<peers::ChromiumPeer> browser;
	};

	void CheckConnectedPair(const peers::Json& stats)
	{
		INFO(stats.Dump());
		REQUIRE(stats["connectionState"].String() == "connected");
		REQUIRE(stats["pair"]["state"].String() == "succeeded");
		REQUIRE(stats["pair"]["nominated"].Bool());
		REQUIRE(stats["pair"]["remote"]["address"].String() == "127.0.0.1");
		REQUIRE(stats["dtlsState"].String() == "connected");
		REQUIRE_FALSE(stats["srtpCipher"].String().empty());
	}
} // namespace

TEST_CASE("WebRTC transports forward a browser's camera, microphone and data channel back to it", "[.webrtcbrowser]")
{
	Run run(false, /*data*/ true);
	RTC::Router router(&run.shared, "router", nullptr);
	flatbuffers::FlatBufferBuilder sendingOptions;
	flatbuffers::FlatBufferBuilder receivingOptions;
	auto* sending = new RTC::WebRtcTransport(
	  &run.shared,
	  "sending",
	  &router,
	  SocketsOptions(sendingOptions, { { .minPort = 24150, .maxPort = 24169 } }, /*dataChannels*/ true));

	router.AddTransport(sending);

	auto* receiving = new RTC::WebRtcTransport(
	  &run.shared,
	  "receiving",
	  &router,
	  SocketsOptions(receivingOptions, { { .minPort = 24150, .maxPort = 24169 } }, /*dataChannels*/ true));

	router.AddTransport(receiving);

	run.Connect(sending, receiving);

	// A text message on the page's data channel comes back intact on the
	// receiving peer connection, on a channel of the same label.
	const std::string text = "hello through the worker: 0123456789";

	REQUIRE(run.browser->Evaluate("sv.sendData('sender', 'chat', " + peers::Json::Quote(text) + ", 20000)", 30000).Bool());

	const auto messages = run.browser->Evaluate(
	  "(async () => { const end = Date.now() + 15000; while (Date.now() < end) { const r = sv.received('receiver'); "
	  "if (r.length) return r; await new Promise(f => setTimeout(f, 50)); } return []; })()",
	  30000);

	INFO(messages.Dump());
	REQUIRE(messages.Size() == 1u);
	REQUIRE(messages[0]["label"].String() == "chat");
	REQUIRE(messages[0]["data"].String() == text);

	// The sender may start below the camera's size (its encoder scales down
	// while its bandwidth estimate is low, for longer on a busy machine):
	// wait for the full 640x480 to come through, not for the first frames.
	const auto received = run.WaitReceiver(
	  "s.inboundVideo.some(v => v.framesDecoded >= 20 && v.frameHeight === 480) && "
	  "s.inboundAudio.some(a => a.totalSamplesReceived >= 48000)",
	  20000);

	INFO(received.Dump());
	REQUIRE(received["met"].Bool());
	REQUIRE(received["stats"]["inboundVideo"][0]["frameHeight"].Number() == 480);
	CheckConnectedPair(run.WaitSucceededPair("receiver"));
	CheckConnectedPair(run.WaitSucceededPair("sender"));
	CHECK(sending->IsConnected());
	CHECK(receiving->IsConnected());
}

TEST_CASE("WebRTC transports on a WebRTC server (UDP in, TCP out) forward browser simulcast by preferred layer", "[.webrtcbrowser]")
{
	Run run(true);
	RTC::Router router(&run.shared, "router", nullptr);
	flatbuffers::FlatBufferBuilder listenInfos;
	// Declared after the router, so deleted first: its transports go
	// through the router before its sockets close.
	auto server = std::make_unique<RTC::WebRtcServer>(
	  &run.shared,
	  "server",
	  ListenInfos(
	    listenInfos,
	    { { .minPort = 24170, .maxPort = 24189 },
	      { .protocol = FBS::Transport::Protocol::TCP, .minPort = 24170, .maxPort = 24189 } }));
	flatbuffers::FlatBufferBuilder options;
	// The sender may use UDP or TCP; the receiver is offered TCP only.
	auto* sending = new RTC::WebRtcTransport(
	  &run.shared,
	  "sending",
	  &router,
	  server.get(),
	  server->GetIceCandidates(true, true, true, false),
	  ServerOptions(options));

	router.AddTransport(sending);

	auto* receiving = new RTC::WebRtcTransport(
	  &run.shared,
	  "receiving",
	  &router,
	  server.get(),
	  server->GetIceCandidates(false, true, false, false),
	  ServerOptions(options));

	router.AddTransport(receiving);

	run.Connect(sending, receiving);

	// The browser sends its layers ("q" a quarter and "h" half of 640x480;
	// it keeps "f" off at this size and bitrate). Their sizes are the
	// browser's choice, so they are read from its statistics (the page keeps
	// them from changing under CPU load). A browser on a busy machine may
	// take a while to start its encoders: the bounds are generous, and each
	// wait ends as soon as what it waits for is there.
	std::map<std::string, double> heights;

	{
		const auto sender = run.browser->Evaluate(
		  "sv.waitStats('sender', s => ['q', 'h'].every(rid => s.outboundVideo.some("
		  "v => v.rid === rid && v.packetsSent > 0 && v.frameHeight > 0)), 30000)",
		  40000);

		INFO(sender.Dump());
		REQUIRE(sender["met"].Bool());
		CheckConnectedPair(run.WaitSucceededPair("sender"));

		for (size_t i = 0; i < sender["stats"]["outboundVideo"].Size(); ++i)
		{
			const auto& layer = sender["stats"]["outboundVideo"][i];

			heights[layer["rid"].String()] = layer["frameHeight"].Number();
		}

		REQUIRE(heights["q"] > 0);
		REQUIRE(heights["q"] < heights["h"]);
	}

	const auto waitHeight = [&](double height)
	{
		const auto received = run.WaitReceiver(
		  "s.inboundVideo.some(v => v.framesDecoded >= 10 && v.frameHeight === " +
		    std::to_string(static_cast<int>(height)) + ") && s.inboundAudio.some(a => a.totalSamplesReceived >= 48000)",
		  30000);

		INFO(received.Dump());
		REQUIRE(received["met"].Bool());

		return received;
	};

	// Without a preference the best layer that flows; the receiver is on TCP.
	{
		const auto received = waitHeight(heights["h"]);

		REQUIRE(received["stats"]["pair"]["remote"]["protocol"].String() == "tcp");
		CheckConnectedPair(run.WaitSucceededPair("receiver"));
	}

	const auto prefer = [&](uint8_t spatialLayer)
	{
		RequireAccepted(run.shared.Request(
		  Method::CONSUMER_SET_PREFERRED_LAYERS,
		  "video-consumer",
		  FBS::Request::Body::Consumer_SetPreferredLayersRequest,
		  [spatialLayer](flatbuffers::FlatBufferBuilder& builder)
		  {
			  return FBS::Consumer::CreateSetPreferredLayersRequest(
			           builder, FBS::Consumer::CreateConsumerLayers(builder, spatialLayer))
			    .Union();
		  }));
	};

	// The lowest layer, then up again.
	prefer(0);
	waitHeight(heights["q"]);
	prefer(2);
	waitHeight(heights["h"]);

	{
		flatbuffers::FlatBufferBuilder dumpBuilder;

		dumpBuilder.Finish(server->FillBuffer(dumpBuilder));

		const auto* dump = flatbuffers::GetRoot<FBS::WebRtcServer::DumpResponse>(dumpBuilder.GetBufferPointer());

		CHECK(dump->webRtcTransportIds()->size() == 2);
	}

	// Deleting the server closes both transports through the router.
	server.reset();
	CHECK(
	  run.shared.Request(Method::ROUTER_DUMP, "router")->body_as_Router_DumpResponse()->transportIds()->size() ==
	  0);
}
