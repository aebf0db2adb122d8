/*
 * Runs the plain, pipe and direct transports against real time and real loopback UDP sockets.
 * Transports are built from serialized options and added to the router directly, while connecting,
 * producing, consuming and reading statistics go through channel requests. Video helpers use one
 * fixed numbering, so a producer on one transport can feed a consumer on another, and a pipe's two
 * ends agree. A peer socket sends and receives datagrams without blocking, so a check has to run
 * the loop between sending and reading, and can then pick fields out of the raw RTP bytes.
 */
#include "RTC/TestTransportKindHelpers.hpp"
#include "handles/LoopHelpers.hpp"
#include <arpa/inet.h>
#include <catch2/catch_test_macros.hpp>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <uv.h>

namespace kindTest
{
	using namespace prodconsTest;

	namespace
	{
		flatbuffers::Offset<FBS::Transport::ListenInfo> WriteListenInfo(
		  flatbuffers::FlatBufferBuilder& builder, const ListenSpec& spec)
		{
			// Strings and nested tables are made before the ListenInfoBuilder below starts,
			// because FlatBuffers doesn't allow building one object inside another.
			const auto ip        = builder.CreateString(spec.ip);
			// A null offset isn't stored, so an empty announced address means the field is absent.
			const auto announced = spec.announcedAddress.empty() ? 0 : builder.CreateString(spec.announcedAddress);
			const auto range     = FBS::Transport::CreatePortRange(builder, spec.minPort, spec.maxPort);
			const auto flags     = FBS::Transport::CreateSocketFlags(builder, false, false);

			FBS::Transport::ListenInfoBuilder info(builder);

			// Without a protocol the field isn't written, and a reader gets the schema's default.
			if (spec.protocol.has_value())
			{
				info.add_protocol(spec.protocol.value());
			}

			info.add_ip(ip);
			info.add_announced_address(announced);
			info.add_port(spec.port);
			info.add_port_range(range);
			info.add_flags(flags);

			return info.Finish();
		}

		// Shared by the three transport kinds. Both message size limits are fixed at 262144 bytes
		// (256 KiB), whether or not SCTP is enabled.
		flatbuffers::Offset<FBS::Transport::Options> WriteBaseOptions(
		  flatbuffers::FlatBufferBuilder& builder, bool direct, bool sctp, bool isDataChannel = false)
		{
			FBS::Transport::OptionsBuilder options(builder);

			options.add_direct(direct);
			options.add_enableSctp(sctp);
			options.add_isDataChannel(isDataChannel);
			options.add_maxSendMessageSize(262144u);
			options.add_maxReceiveMessageSize(262144u);

			return options.Finish();
		}

		// Returns a null offset when there are no SRTP parameters. The caller can add it as it is,
		// and the field is then absent from the request.
		flatbuffers::Offset<FBS::SrtpParameters::SrtpParameters> WriteSrtp(
		  flatbuffers::FlatBufferBuilder& builder, const std::optional<SrtpSpec>& srtp)
		{
			if (!srtp.has_value())
			{
				return 0;
			}

			return FBS::SrtpParameters::CreateSrtpParametersDirect(
			  builder, static_cast<FBS::SrtpParameters::SrtpCryptoSuite>(srtp->cryptoSuite), srtp->keyBase64.c_str());
		}

		// Gives the numbers before or after mapping. Without `pipe` they are 96 with RTX 97 and
		// SSRC 2222 with RTX 2223; with it, 101 with RTX 102 and 9992 with RTX 9993. The pipe set
		// is what ProduceVideo() maps to, so it must change along with that method.
		RtpParametersSpec VideoParameters(bool pipe)
		{
			const uint8_t pt       = pipe ? 101u : 96u;
			const uint32_t ssrc    = pipe ? 9992u : 2222u;
			const uint32_t rtxSsrc = ssrc + 1u;

			return { "",
				       { { "video/VP8", pt, 90000, std::nullopt, { { "nack", "" }, { "nack", "pli" } } },
				         { "video/rtx", static_cast<uint8_t>(pt + 1u), 90000, pt } },
				       { { ssrc, "", std::nullopt, rtxSsrc } } };
		}
	} // namespace

	/* Worker. */

	Worker::Worker(const std::string& routerId)
	  : shared(std::make_unique<TestShared>([]() { return uv_hrtime() / 1000000u; })),
	    router(std::make_unique<RTC::Router>(this->shared.get(), routerId, this))
	{
	}

	// Builds the transport in place of a creation request, so a refusal by the constructor isn't
	// turned into a response here.
	RTC::PlainTransport* Worker::AddPlain(const std::string& id, const PlainSpec& spec)
	{
		flatbuffers::FlatBufferBuilder builder;
		const auto base       = WriteBaseOptions(builder, false, spec.enableSctp, spec.isDataChannel);
		const auto listen     = WriteListenInfo(builder, spec.listen);
		// Without an RTCP listen spec the offset is null and the field stays absent. It has to be
		// written here, before the options builder starts.
		const auto rtcpListen = spec.rtcpListen.has_value() ? WriteListenInfo(builder, spec.rtcpListen.value()) : 0;

		FBS::PlainTransport::PlainTransportOptionsBuilder options(builder);

		options.add_base(base);
		options.add_listen_info(listen);
		options.add_rtcp_listen_info(rtcpListen);
		options.add_rtcp_mux(spec.rtcpMux);
		options.add_comedia(spec.comedia);
		options.add_enable_srtp(spec.enableSrtp);

		if (spec.srtpCryptoSuite.has_value())
		{
			options.add_srtp_crypto_suite(
			  static_cast<FBS::SrtpParameters::SrtpCryptoSuite>(spec.srtpCryptoSuite.value()));
		}

		// `read` points into the local builder, so these options are gone once this method
		// returns.
		const auto* read = FinishAndRead(builder, options.Finish());
		auto* transport  = new RTC::PlainTransport(this->shared.get(), id, this->router.get(), read);

		this->router->AddTransport(transport);

		return transport;
	}

	// Differs from AddPlain() in that every field is always set, so the one-call Create function
	// is enough and no optional part has to be skipped.
	RTC::PipeTransport* Worker::AddPipe(const std::string& id, const PipeSpec& spec)
	{
		flatbuffers::FlatBufferBuilder builder;
		const auto base   = WriteBaseOptions(builder, false, spec.enableSctp);
		const auto listen = WriteListenInfo(builder, spec.listen);
		const auto* read  = FinishAndRead(
      builder, FBS::PipeTransport::CreatePipeTransportOptions(builder, base, listen, spec.enableRtx, spec.enableSrtp));
		auto* transport = new RTC::PipeTransport(this->shared.get(), id, this->router.get(), read);

		this->router->AddTransport(transport);

		return transport;
	}

	RTC::DirectTransport* Worker::AddDirect(const std::string& id)
	{
		flatbuffers::FlatBufferBuilder builder;
		// The only caller that passes true for `direct`. There is no listen info, as this kind
		// gets no address to listen on.
		const auto base = WriteBaseOptions(builder, true, false);
		const auto* read =
		  FinishAndRead(builder, FBS::DirectTransport::CreateDirectTransportOptions(builder, base));
		auto* transport = new RTC::DirectTransport(this->shared.get(), id, this->router.get(), read);

		this->router->AddTransport(transport);

		return transport;
	}

	// Uses CHECK, not REQUIRE, so a refusal marks the test as failed but doesn't stop it, and the
	// refused response is still returned. Callers that read the body must bear that in mind.
	const FBS::Response::Response* Worker::Accepted(
	  Method method, const std::string& handlerId, FBS::Request::Body bodyType, const channelTest::BodyFn& body)
	{
		const auto* response = this->shared->Request(method, handlerId, bodyType, body);

		// Has to stand before the CHECK in the same scope, since Catch2 prints it only with
		// assertions that follow. It shows the reason for a refusal.
		INFO((response->reason() ? response->reason()->str() : std::string()));
		CHECK(response->accepted());

		return response;
	}

	// Turns the outcome into text that can be compared: "" means the request was accepted, so a
	// check expecting an error text fails in that case. A refusal without a reason gives "(no
	// reason)" and can't be mistaken for success.
	std::string Worker::Refused(
	  Method method, const std::string& handlerId, FBS::Request::Body bodyType, const channelTest::BodyFn& body)
	{
		const auto* response = this->shared->Request(method, handlerId, bodyType, body);

		if (response->accepted())
		{
			return "";
		}

		return response->reason() ? response->reason()->str() : "(no reason)";
	}

	const FBS::Response::Response* Worker::PlainConnect(
	  const std::string& id,
	  std::optional<std::string> ip,
	  std::optional<uint16_t> port,
	  std::optional<uint16_t> rtcpPort,
	  std::optional<SrtpSpec> srtp)
	{
		// The response is returned unchecked, so this serves both connections that should work and
		// those that should be refused.
		return this->shared->Request(
		  Method::PLAINTRANSPORT_CONNECT,
		  id,
		  FBS::Request::Body::PlainTransport_ConnectRequest,
		  [=](flatbuffers::FlatBufferBuilder& builder)
		  {
			  // String and SRTP table come before the request builder, which can't be open while
			  // they are written. Either may be a null offset and is then left out.
			  const auto ipOffset = ip.has_value() ? builder.CreateString(ip.value()) : 0;
			  const auto srtpOffset = WriteSrtp(builder, srtp);

			  FBS::PlainTransport::ConnectRequestBuilder request(builder);

			  request.add_ip(ipOffset);

			  // A port that wasn't given is not written, so the request shows it as missing and
			  // not as a port the caller chose.
			  if (port.has_value())
			  {
				  request.add_port(port.value());
			  }

			  if (rtcpPort.has_value())
			  {
				  request.add_rtcp_port(rtcpPort.value());
			  }

			  request.add_srtp_parameters(srtpOffset);

			  return request.Finish().Union();
		  });
	}

	// Address and port are plain arguments here, so they are always part of the request; only SRTP
	// can be left out.
	const FBS::Response::Response* Worker::PipeConnect(
	  const std::string& id, const std::string& ip, uint16_t port, std::optional<SrtpSpec> srtp)
	{
		return this->shared->Request(
		  Method::PIPETRANSPORT_CONNECT,
		  id,
		  FBS::Request::Body::PipeTransport_ConnectRequest,
		  [=](flatbuffers::FlatBufferBuilder& builder)
		  {
			  const auto ipOffset   = builder.CreateString(ip);
			  const auto srtpOffset = WriteSrtp(builder, srtp);

			  return FBS::PipeTransport::CreateConnectRequest(builder, ipOffset, port, srtpOffset).Union();
		  });
	}

	void Worker::Produce(
	  const std::string& transportId,
	  const std::string& producerId,
	  FBS::RtpParameters::MediaKind kind,
	  const RtpParametersSpec& rtpParameters,
	  const std::vector<std::pair<uint8_t, uint8_t>>& codecMappings,
	  uint32_t ssrc,
	  uint32_t mappedSsrc)
	{
		// The body captures by reference, so it has to run before this method returns. It does, as
		// the response can only come after the request was built.
		Accepted(
		  Method::TRANSPORT_PRODUCE,
		  transportId,
		  FBS::Request::Body::Transport_ProduceRequest,
		  [&](flatbuffers::FlatBufferBuilder& builder)
		  {
			  const auto parameters = WriteRtpParameters(builder, rtpParameters);
			  std::vector<flatbuffers::Offset<FBS::RtpParameters::CodecMapping>> codecs;

			  for (const auto& [payloadType, mappedPayloadType] : codecMappings)
			  {
				  codecs.push_back(FBS::RtpParameters::CreateCodecMapping(builder, payloadType, mappedPayloadType));
			  }

			  // Sends exactly one encoding, matched by SSRC and without a rid. The SSRC is always
			  // written, even if it is 0.
			  std::vector<flatbuffers::Offset<FBS::RtpParameters::EncodingMapping>> encodings{
				  FBS::RtpParameters::CreateEncodingMappingDirect(builder, nullptr, ssrc, nullptr, mappedSsrc)
			  };
			  const auto mapping = FBS::RtpParameters::CreateRtpMappingDirect(builder, &codecs, &encodings);

			  return FBS::Transport::CreateProduceRequestDirect(builder, producerId.c_str(), kind, parameters, mapping)
			    .Union();
		  });
	}

	void Worker::Consume(
	  const std::string& transportId,
	  const std::string& consumerId,
	  const std::string& producerId,
	  const ConsumeSpec& spec,
	  uint32_t mappedSsrc)
	{
		Accepted(
		  Method::TRANSPORT_CONSUME,
		  transportId,
		  FBS::Request::Body::Transport_ConsumeRequest,
		  [&](flatbuffers::FlatBufferBuilder& builder)
		  {
			  const auto rtpParameters = WriteRtpParameters(builder, spec.rtpParameters);
			  // The consumable encoding comes from `mappedSsrc` alone; encodings listed in the
			  // spec itself are not sent. The value must be an SSRC the producer maps to.
			  std::vector<flatbuffers::Offset<FBS::RtpParameters::RtpEncodingParameters>> consumable{
				  WriteEncoding(builder, { mappedSsrc })
			  };

			  return FBS::Transport::CreateConsumeRequestDirect(
			           builder,
			           consumerId.c_str(),
			           producerId.c_str(),
			           spec.kind,
			           rtpParameters,
			           spec.type,
			           &consumable)
			    .Union();
		  });
	}

	void Worker::ProduceVideo(const std::string& transportId, const std::string& producerId, bool pipe)
	{
		const uint8_t pt = pipe ? 101u : 96u;

		// Both cases end at the same mapped numbers. A plain producer maps 96 to 101, 97 to 102
		// and SSRC 2222 to 9992; a pipe producer already receives 101, 102 and 9992 and maps each
		// to itself.
		Produce(
		  transportId,
		  producerId,
		  FBS::RtpParameters::MediaKind::VIDEO,
		  VideoParameters(pipe),
		  { { pt, 101u }, { static_cast<uint8_t>(pt + 1u), 102u } },
		  pipe ? 9992u : 2222u,
		  9992u);
	}

	void Worker::ConsumeVideo(
	  const std::string& transportId, const std::string& consumerId, const std::string& producerId, bool pipe)
	{
		auto spec = VideoConsumeSpec();

		// The pipe consumer takes the same parameters that ProduceVideo() uses for a pipe
		// producer, so what leaves one router fits the producer on the next without renumbering.
		if (pipe)
		{
			spec.rtpParameters = VideoParameters(true);
			spec.type          = FBS::RtpParameters::Type::PIPE;
		}

		Consume(transportId, consumerId, producerId, spec, 9992u);
	}

	// Addressed to the producer's id, not the transport's. A notification has no response, so a
	// check must look for the effect elsewhere.
	void Worker::SendProducerRtp(const std::string& producerId, const Bytes& rtp)
	{
		this->shared->Notify(
		  Event::PRODUCER_SEND,
		  producerId,
		  FBS::Notification::Body::Producer_SendNotification,
		  [&](flatbuffers::FlatBufferBuilder& builder)
		  { return FBS::Producer::CreateSendNotificationDirect(builder, &rtp).Union(); });
	}

	// For plain transports only: the body_as accessor returns null when the response is of another
	// kind.
	const FBS::PlainTransport::DumpResponse* Worker::PlainDump(const std::string& id)
	{
		return Accepted(Method::TRANSPORT_DUMP, id)->body_as_PlainTransport_DumpResponse();
	}

	const FBS::Transport::Stats* Worker::Stats(const std::string& id)
	{
		const auto* response = Accepted(Method::TRANSPORT_GET_STATS, id);

		// Each kind wraps the common statistics in a response type of its own, so the type has to
		// be known before base() can be reached. A new transport kind needs a case here.
		switch (response->body_type())
		{
			case FBS::Response::Body::PlainTransport_GetStatsResponse:
				return response->body_as_PlainTransport_GetStatsResponse()->base();
			case FBS::Response::Body::PipeTransport_GetStatsResponse:
				return response->body_as_PipeTransport_GetStatsResponse()->base();
			case FBS::Response::Body::DirectTransport_GetStatsResponse:
				return response->body_as_DirectTransport_GetStatsResponse()->base();
			default:
				FAIL("not a transport's statistics");
		}

		// Not reached at run time, since FAIL throws, but it gives the function a return on every
		// path.
		return nullptr;
	}

	/* UdpPeer. */

	UdpPeer::UdpPeer()
	{
		// Non-blocking, so that Receive() returns at once when nothing is waiting and doesn't
		// stall the loop that the transports run on.
		this->fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
		REQUIRE(this->fd >= 0);

		struct sockaddr_in addr{};

		addr.sin_family = AF_INET;
		REQUIRE(inet_pton(AF_INET, "127.0.0.1", &addr.sin_addr) == 1);
		// The port is still 0 here, so the system picks a free one and peers in the same test
		// don't collide. getsockname() then tells which, in network byte order.
		REQUIRE(::bind(this->fd, reinterpret_cast<struct sockaddr*>(&addr), sizeof(addr)) == 0);

		socklen_t len = sizeof(addr);

		REQUIRE(::getsockname(this->fd, reinterpret_cast<struct sockaddr*>(&addr), &len) == 0);
		this->port = ntohs(addr.sin_port);
	}

	UdpPeer::~UdpPeer()
	{
		::close(this->fd);
	}

	void UdpPeer::SendTo(uint16_t toPort, const Bytes& bytes) const
	{
		struct sockaddr_in addr{};

		addr.sin_family = AF_INET;
		addr.sin_port   = htons(toPort);
		inet_pton(AF_INET, "127.0.0.1", &addr.sin_addr);

		// A datagram goes out whole or not at all, so any other result, including a full send
		// buffer on this non-blocking socket, ends the test.
		REQUIRE(
		  ::sendto(this->fd, bytes.data(), bytes.size(), 0, reinterpret_cast<struct sockaddr*>(&addr), sizeof(addr)) ==
		  static_cast<ssize_t>(bytes.size()));
	}

	std::optional<Bytes> UdpPeer::Receive(uint16_t* fromPort) const
	{
		// Larger than any UDP payload over IPv4 (at most 65507 bytes), so a datagram is never cut
		// short.
		Bytes buffer(65536u);
		struct sockaddr_in addr{};
		socklen_t len = sizeof(addr);
		const ssize_t n =
		  ::recvfrom(this->fd, buffer.data(), buffer.size(), 0, reinterpret_cast<struct sockaddr*>(&addr), &len);

		// Covers an empty queue as well as real socket errors. A datagram of zero length is not an
		// error and comes back as empty Bytes, so test has_value() and not the size.
		if (n < 0)
		{
			return std::nullopt;
		}

		buffer.resize(static_cast<size_t>(n));

		if (fromPort)
		{
			*fromPort = ntohs(addr.sin_port);
		}

		return buffer;
	}

	uint16_t LocalPort(const FBS::Transport::Tuple* tuple)
	{
		REQUIRE(tuple);

		return tuple->local_port();
	}

	Bytes VideoRtp(uint16_t seq, bool keyFrame, uint32_t ssrc, uint8_t payloadType)
	{
		PacketSpec spec;

		spec.ssrc        = ssrc;
		spec.payloadType = payloadType;
		spec.seq         = seq;
		// At VP8's clock of 90000, 3000 ticks per packet make 30 frames a second: seq 2 gives
		// 6000. The marker is set on each packet because each one is a whole frame.
		spec.timestamp   = 3000u * seq;
		spec.marker      = true;
		spec.payload     = Vp8Payload(keyFrame);

		return BuildPacketBytes(spec);
	}

	uint16_t SeqOf(const Bytes& rtp)
	{
		// Big-endian, as on the wire: bytes 0x12 and 0x34 give 0x1234. at() throws if the packet
		// is too short.
		return static_cast<uint16_t>((rtp.at(2) << 8) | rtp.at(3));
	}

	uint32_t SsrcOf(const Bytes& rtp)
	{
		// Each byte is widened before the shift; as a plain int, a first byte of 0x80 or more
		// would be shifted into the sign bit.
		return (uint32_t{ rtp.at(8) } << 24) | (uint32_t{ rtp.at(9) } << 16) | (uint32_t{ rtp.at(10) } << 8) |
		       uint32_t{ rtp.at(11) };
	}

	uint8_t PayloadTypeOf(const Bytes& rtp)
	{
		// Drops the marker bit, which shares this byte. VideoRtp() sets it, so type 96 is on the
		// wire as 0xE0 and comes back as 0x60, which is 96.
		return rtp.at(1) & 0x7Fu;
	}

	// Only passes the helper's result on and asserts nothing, so the caller has to check it.
	bool RunUntil(const std::function<bool()>& done, uint64_t timeoutMs)
	{
		return loopHelpers::RunUntil(done, timeoutMs);
	}

	void RunFor(uint64_t ms)
	{
		loopHelpers::RunFor(ms);
	}
} // namespace kindTest
