// The WebRTC transport against a real browser: headless Chromium (a black
// box, driven over DevTools) sends its fake camera and microphone to one
// transport; a router forwards them to consumers on a second transport,
// which sends them to a second peer connection in the same page; another
// check sends the page data channels only, from the host, and closes and
// reopens one of them. Hidden ("[.webrtcbrowser]"): CTest runs each in a
// fresh network namespace where 127.0.0.1 is the only address. Their ports
// are 24150..24199.
#include "DepLibUV.hpp"
#include "RTC/RouterRequestBodies.hpp"
#include "RTC/TestDataChannelHelpers.hpp"
#include "RTC/TestTransportHelpers.hpp"
#include "RTC/TestWebRtcHelpers.hpp"
#include "RTC/WebRtcServer.hpp"
#include "RTC/WebRtcTransport.hpp"
#include "handles/BackoffTimerHandle.hpp"
#include "handles/LoopHelpers.hpp"
#include "handles/TimerHandle.hpp"
#include "peers/ChromiumPeer.hpp"
#include <catch2/catch_test_macros.hpp>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>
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

		// Data channels only, from the worker to the page's "receiver" peer
		// connection: the worker offers, the browser answers as DTLS client.
		void ConnectReceiverData(RTC::WebRtcTransport* receiving)
		{
			REQUIRE(this->browser->Evaluate("sv.createPeer('receiver')").Bool());

			const std::string offer = SessionLines({ "0" }) + ApplicationSection(*receiving, "0", "actpass");
			const auto answer       = ParseSdp(
			  this->browser->Evaluate("sv.acceptOffer('receiver', " + peers::Json::Quote(offer) + ")").String());

			REQUIRE(answer.sections.size() == 1u);
			REQUIRE(answer.sections[0].kind == "application");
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

namespace
{
	constexpr uint32_t DcepPpid{ 50u };
	constexpr uint32_t StringPpid{ 51u };

	// A DATA_CHANNEL_OPEN message (RFC 8832): a reliable, ordered channel of
	// that label and no protocol. The worker forwards it as it forwards any
	// message; the browser opens its channel on the stream it arrives on.
	std::vector<uint8_t> DataChannelOpen(const std::string& label)
	{
		std::vector<uint8_t> open{ 0x03u, 0x00u, 0x00u, 0x00u, 0x00u, 0x00u, 0x00u, 0x00u };

		open.push_back(static_cast<uint8_t>(label.size() >> 8));
		open.push_back(static_cast<uint8_t>(label.size() & 0xFFu));
		open.push_back(0x00u);
		open.push_back(0x00u);
		open.insert(open.end(), label.begin(), label.end());

		return open;
	}

	// The machine's wall clock in ms, the clock of the page's Date.now().
	double WallMs()
	{
		return std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch())
		  .count();
	}

	// A message from the host into a direct data producer.
	void HostSend(
	  prodconsTest::TestShared& shared, const std::string& dataProducerId, uint32_t ppid, const std::vector<uint8_t>& data)
	{
		shared.Notify(
		  prodconsTest::Event::DATAPRODUCER_SEND,
		  dataProducerId,
		  FBS::Notification::Body::DataProducer_SendNotification,
		  [ppid, &data](flatbuffers::FlatBufferBuilder& builder)
		  { return FBS::DataProducer::CreateSendNotificationDirect(builder, ppid, &data).Union(); });
	}

	void HostSend(prodconsTest::TestShared& shared, const std::string& dataProducerId, const std::string& text)
	{
		HostSend(shared, dataProducerId, StringPpid, std::vector<uint8_t>(text.begin(), text.end()));
	}

	// The host's trickle: a small message every 20 ms into a direct data
	// producer, "<sequence number> <wall-clock ms when handed to the worker>".
	// It goes from the browser's pump, which runs every couple of ms while the
	// check waits for the page (a notification runs the loop itself, so it
	// cannot go from a timer of that loop). When asked, it closes a data
	// consumer between two of its sends, with its latest message in flight
	// and none about to go: then only what the association does at the close
	// keeps the wait for that message's SACK short (a message sent while the
	// reset request waits asks the peer for an immediate SACK by itself).
	class Trickle
	{
	public:
		static constexpr std::chrono::milliseconds Period{ 20 };

		struct Close
		{
			std::string dataConsumerId;
			double wallMs;
			// Since the trickle's latest send.
			double afterSendMs;
			std::string error;
		};

	public:
		Trickle(prodconsTest::TestShared& shared, std::string dataProducerId, std::string transportId)
		  : shared(shared), dataProducerId(std::move(dataProducerId)), transportId(std::move(transportId))
		{
		}

	public:
		void Start()
		{
			this->running = true;
			this->next    = std::chrono::steady_clock::now();
		}
		void Stop()
		{
			this->running = false;
		}
		// Closes the data consumer `offset` (less than the period) after one
		// of the trickle's sends, before the next one.
		void CloseAfterSend(const std::string& dataConsumerId, std::chrono::milliseconds offset)
		{
			this->pendingClose = dataConsumerId;
			this->closeOffset  = offset;
		}
		void Tick()
		{
			if (!this->running)
			{
				return;
			}

			const auto now = std::chrono::steady_clock::now();

			if (now >= this->next)
			{
				const double wall = WallMs();
				char text[64];

				std::snprintf(text, sizeof(text), "%zu %.3f", this->sendWallMs.size(), wall);
				HostSend(this->shared, this->dataProducerId, text);
				this->sendWallMs.push_back(wall);
				this->lastSend = now;
				this->next     = now + Period;

				return;
			}

			if (this->pendingClose.empty() || this->sendWallMs.empty() || now < this->lastSend + this->closeOffset)
			{
				return;
			}

			Close close{
				this->pendingClose, WallMs(), std::chrono::duration<double, std::milli>(now - this->lastSend).count(), ""
			};
			const auto& id = close.dataConsumerId;

			this->pendingClose.clear();
			close.error = dataChannelTest::ErrorOf(this->shared.Request(
			  Method::TRANSPORT_CLOSE_DATACONSUMER,
			  this->transportId,
			  FBS::Request::Body::Transport_CloseDataConsumerRequest,
			  [&id](flatbuffers::FlatBufferBuilder& builder)
			  { return FBS::Transport::CreateCloseDataConsumerRequestDirect(builder, id.c_str()).Union(); }));
			this->closes.push_back(std::move(close));
		}

	public:
		std::vector<double> sendWallMs;
		std::vector<Close> closes;

	private:
		prodconsTest::TestShared& shared;
		std::string dataProducerId;
		std::string transportId;
		bool running{ false };
		std::chrono::steady_clock::time_point next;
		std::string pendingClose;
		std::chrono::milliseconds closeOffset{ 0 };
		std::chrono::steady_clock::time_point lastSend;
	};

	// A data consumer on `transportId` of `dataProducerId`, on an ordered,
	// reliable SCTP stream.
	void ConsumeData(
	  prodconsTest::TestShared& shared,
	  const std::string& transportId,
	  const std::string& id,
	  const std::string& dataProducerId,
	  uint16_t streamId)
	{
		dataChannelTest::DataSpec spec;

		spec.stream = dataChannelTest::StreamSpec{ .streamId = streamId };

		RequireAccepted(shared.Request(
		  Method::TRANSPORT_CONSUME_DATA,
		  transportId,
		  FBS::Request::Body::Transport_ConsumeDataRequest,
		  [id, dataProducerId, spec](flatbuffers::FlatBufferBuilder& builder)
		  { return dataChannelTest::WriteConsumeDataRequest(builder, id, dataProducerId, spec).Union(); }));
	}
} // namespace

// Closing a data consumer resets its outgoing SCTP stream, and a WebRTC
// peer closes the channel of a stream reset under it. The reset request
// waits for what is in flight to be acknowledged; waiting for the browser's
// delayed SACK (about 200 ms) there, and holding every other stream's new
// data meanwhile, would stall a channel beside the one closed. Here one
// channel trickles a message every 20 ms while a second one on the same
// association is closed and opened again, again and again, on the same
// stream: the page must see each close and each reopened channel work, and
// the trickle must come whole, in order and never held long.
TEST_CASE(
  "WebRTC transport closes and reopens a data channel to the browser without holding the channel beside it",
  "[.webrtcbrowser]")
{
	// The longest a trickle message may take from the host to the page's
	// handler. A close that waits for the browser's delayed SACK (about
	// 200 ms after the message in flight) holds the trickle's next message,
	// sent 20 ms after that one, for about 180 ms; with nothing held the
	// longest seen was 13 ms beside 8 busy loops and 93 ms beside the whole
	// suite run in parallel (README). Its arrival gaps also take the host's
	// own delays in sending, so they are printed, not bounded.
	constexpr double MaxLatencyMs{ 150.0 };
	constexpr int Cycles{ 10 };
	// Trickle messages the page gets while a reopened channel stays open
	// (about 300 ms of them).
	constexpr int TrickleWhileOpen{ 15 };
	constexpr uint16_t TrickleStream{ 1u };
	constexpr uint16_t CycleStream{ 3u };

	Run run(false);
	RTC::Router router(&run.shared, "router", nullptr);
	flatbuffers::FlatBufferBuilder receivingOptions;
	auto* receiving = new RTC::WebRtcTransport(
	  &run.shared,
	  "receiving",
	  &router,
	  SocketsOptions(receivingOptions, { { .minPort = 24190, .maxPort = 24199 } }, /*dataChannels*/ true));

	router.AddTransport(receiving);

	// The host feeds both channels through data producers of a direct
	// transport.
	RequireAccepted(run.shared.Request(
	  Method::ROUTER_CREATE_DIRECTTRANSPORT,
	  "router",
	  FBS::Request::Body::Router_CreateDirectTransportRequest,
	  [](flatbuffers::FlatBufferBuilder& builder) { return routerTest::DirectRequest(builder, "host"); }));

	for (const auto* id : { "trickle-source", "cycle-source" })
	{
		dataChannelTest::DataSpec spec;

		spec.type   = dataChannelTest::Direct;
		spec.stream = std::nullopt;

		RequireAccepted(run.shared.Request(
		  Method::TRANSPORT_PRODUCE_DATA,
		  "host",
		  FBS::Request::Body::Transport_ProduceDataRequest,
		  [id, spec](flatbuffers::FlatBufferBuilder& builder)
		  { return dataChannelTest::WriteProduceDataRequest(builder, id, spec).Union(); }));
	}

	// The transport starts its association only with a data consumer (or
	// producer) on it.
	ConsumeData(run.shared, "receiving", "trickle", "trickle-source", TrickleStream);
	run.ConnectReceiverData(receiving);

	REQUIRE(loopHelpers::RunUntil(
	  [&]()
	  {
		  return run.shared.Request(Method::TRANSPORT_DUMP, "receiving")
		           ->body_as_WebRtcTransport_DumpResponse()
		           ->base()
		           ->sctpState() == FBS::SctpAssociation::SctpState::CONNECTED;
	  },
	  30000));

	Trickle trickle(run.shared, "trickle-source", "receiving");

	run.browser->SetPump(
	  [&trickle]()
	  {
		  uv_run(DepLibUV::loop, UV_RUN_NOWAIT);
		  trickle.Tick();
	  });

	const auto waitPage = [&run](const std::string& predicate, uint64_t ms)
	{
		const auto result = run.browser->Evaluate(
		  "sv.waitEvents('receiver', e => " + predicate + ", " + std::to_string(ms) + ")", ms + 10000);

		return result["met"].Bool();
	};
	const std::string trickleCount = "e.filter(x => x.label === 'trickle' && x.type === 'message').length";

	HostSend(run.shared, "trickle-source", DcepPpid, DataChannelOpen("trickle"));
	trickle.Start();
	REQUIRE(waitPage(trickleCount + " >= 10", 20000));

	for (int cycle = 1; cycle <= Cycles; ++cycle)
	{
		const std::string label = "cycle-" + std::to_string(cycle);
		const std::string text  = "reopened " + label;

		INFO(label);

		ConsumeData(run.shared, "receiving", label, "cycle-source", CycleStream);
		HostSend(run.shared, "cycle-source", DcepPpid, DataChannelOpen(label));
		HostSend(run.shared, "cycle-source", text);

		// The reopened channel carries its message; it then stays open a
		// while, the trickle going on beside it.
		const auto trickled = static_cast<size_t>(
		  run.browser->Evaluate("(e => " + trickleCount + ")(sv.events('receiver'))").Number());

		REQUIRE(waitPage(
		  "e.some(x => x.label === '" + label + "' && x.type === 'message' && x.data === '" + text + "') && " +
		    trickleCount + " >= " + std::to_string(trickled + TrickleWhileOpen),
		  20000));

		// Between two of the trickle's sends, at a moment that moves across
		// the period from cycle to cycle: its latest message is in flight
		// and the next one not yet sent.
		trickle.CloseAfterSend(label, std::chrono::milliseconds((cycle % 8) * 2 + 1));

		REQUIRE(waitPage("e.some(x => x.label === '" + label + "' && x.type === 'close')", 20000));
		REQUIRE(trickle.closes.size() == static_cast<size_t>(cycle));
		REQUIRE(trickle.closes.back().error == "");
	}

	// Whatever was sent arrives.
	trickle.Stop();

	const size_t sent = trickle.sendWallMs.size();

	REQUIRE(waitPage(trickleCount + " >= " + std::to_string(sent), 20000));

	const auto events = run.browser->Evaluate("sv.events('receiver')", 30000);
	std::vector<double> gaps;
	std::vector<double> latencies;
	std::vector<double> closeTimes;
	double lastAt{ -1.0 };

	for (size_t i = 0; i < events.Size(); ++i)
	{
		const auto& event = events[i];

		if (event["label"].String() != "trickle" || event["type"].String() != "message")
		{
			continue;
		}

		// Each message once and in order.
		const auto& data   = event["data"].String();
		const size_t index = latencies.size();

		INFO(data);
		REQUIRE(index < sent);
		REQUIRE(data.starts_with(std::to_string(index) + " "));

		latencies.push_back(event["wall"].Number() - trickle.sendWallMs[index]);

		if (lastAt >= 0.0)
		{
			gaps.push_back(event["at"].Number() - lastAt);
		}

		lastAt = event["at"].Number();
	}

	REQUIRE(latencies.size() == sent);

	// The trickle's channel stays open throughout, on its stream; each
	// cycle's channel opens once on the reused stream, carries its message,
	// and closes once, after it.
	for (int cycle = 0; cycle <= Cycles; ++cycle)
	{
		const std::string label = cycle == 0 ? "trickle" : "cycle-" + std::to_string(cycle);
		std::vector<std::string> seen;

		for (size_t i = 0; i < events.Size(); ++i)
		{
			const auto& event = events[i];

			if (event["label"].String() != label)
			{
				continue;
			}

			const auto& type = event["type"].String();

			REQUIRE(event["id"].Number() == (cycle == 0 ? TrickleStream : CycleStream));
			seen.push_back(type == "message" && cycle != 0 ? "message: " + event["data"].String() : type);

			if (cycle != 0 && type == "close")
			{
				closeTimes.push_back(event["wall"].Number() - trickle.closes[static_cast<size_t>(cycle - 1)].wallMs);
			}
		}

		INFO(label);

		if (cycle == 0)
		{
			REQUIRE(!seen.empty());
			REQUIRE(seen[0] == "open");
			REQUIRE(std::count(seen.begin(), seen.end(), "open") == 1);
			REQUIRE(std::count(seen.begin(), seen.end(), "close") == 0);
		}
		else
		{
			REQUIRE(seen == std::vector<std::string>{ "open", "message: reopened " + label, "close" });
		}
	}

	const double maxGap     = *std::max_element(gaps.begin(), gaps.end());
	const double maxLatency = *std::max_element(latencies.begin(), latencies.end());

	// The figures, for the bounds above. Per close: when it came after a
	// trickle send, how long until the page saw the channel close, and the
	// longest send-to-receive time of the trickle messages sent in the
	// 250 ms after it.
	std::printf("browser closes: after a send / to onclose / trickle held, ms:");

	for (size_t i = 0; i < closeTimes.size(); ++i)
	{
		const double from = trickle.closes[i].wallMs;
		double held{ 0.0 };

		for (size_t j = 0; j < sent; ++j)
		{
			if (trickle.sendWallMs[j] >= from && trickle.sendWallMs[j] < from + 250.0)
			{
				held = std::max(held, latencies[j]);
			}
		}

		std::printf(" %.0f/%.0f/%.0f", trickle.closes[i].afterSendMs, closeTimes[i], held);
	}

	std::printf(
	  "; trickle %zu messages, max gap %.1f ms, max send-to-receive %.0f ms\n", sent, maxGap, maxLatency);

	// The host and the page read the same wall clock.
	CHECK(*std::min_element(latencies.begin(), latencies.end()) > -5.0);
	CHECK(maxLatency < MaxLatencyMs);
}
