#ifndef SV_TEST_TRANSPORT_KIND_HELPERS_HPP
#define SV_TEST_TRANSPORT_KIND_HELPERS_HPP

// Helpers of the plain, pipe and direct transport checks: a worker-like
// context (shared context, router) whose requests and notifications go
// through a real channel, the creation options and requests a host sends,
// and a plain UDP peer on 127.0.0.1.

#include "FBS/directTransport_generated.h"
#include "FBS/pipeTransport_generated.h"
#include "FBS/plainTransport_generated.h"
#include "RTC/DirectTransport.hpp"
#include "RTC/PipeTransport.hpp"
#include "RTC/PlainTransport.hpp"
#include "RTC/Router.hpp"
#include "RTC/TestProducerConsumerHelpers.hpp"
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kindTest
{
	using Bytes = std::vector<uint8_t>;

	// The transports of these checks bind 127.0.0.1 in the port window
	// 23000..23099; outside peers with fixed ports use 23100..23199, others
	// take ephemeral ports.
	constexpr uint16_t MinPort{ 23000u };
	constexpr uint16_t MaxPort{ 23099u };

	struct ListenSpec
	{
		std::string ip{ "127.0.0.1" };
		std::optional<FBS::Transport::Protocol> protocol{};
		std::string announcedAddress{};
		uint16_t port{ 0u };
		uint16_t minPort{ MinPort };
		uint16_t maxPort{ MaxPort };
	};

	struct PlainSpec
	{
		ListenSpec listen{};
		std::optional<ListenSpec> rtcpListen{};
		bool rtcpMux{ true };
		bool comedia{ false };
		bool enableSrtp{ false };
		std::optional<uint8_t> srtpCryptoSuite{};
		bool enableSctp{ false };
		bool isDataChannel{ false };
	};

	struct PipeSpec
	{
		ListenSpec listen{};
		bool enableRtx{ false };
		bool enableSrtp{ false };
		bool enableSctp{ false };
	};

	struct SrtpSpec
	{
		uint8_t cryptoSuite{ 2u };
		// Already Base64.
		std::string keyBase64{};
	};

	// One worker: its shared context (with a real channel) and a router
	// that owns the transports made for it.
	class Worker : public RTC::Router::Listener
	{
	public:
		explicit Worker(const std::string& routerId = "router");

		// No WebRTC server in these checks.
		RTC::WebRtcServer* OnRouterNeedWebRtcServer(
		  const RTC::Router* /*router*/, const std::string& /*webRtcServerId*/) override
		{
			return nullptr;
		}

	public:
		RTC::PlainTransport* AddPlain(const std::string& id, const PlainSpec& spec);
		RTC::PipeTransport* AddPipe(const std::string& id, const PipeSpec& spec);
		RTC::DirectTransport* AddDirect(const std::string& id);

		// The response, or a failed CHECK with its reason.
		const FBS::Response::Response* Accepted(
		  prodconsTest::Method method,
		  const std::string& handlerId,
		  FBS::Request::Body bodyType     = FBS::Request::Body::NONE,
		  const channelTest::BodyFn& body = {});
		// The error reason ("" when accepted).
		std::string Refused(
		  prodconsTest::Method method,
		  const std::string& handlerId,
		  FBS::Request::Body bodyType     = FBS::Request::Body::NONE,
		  const channelTest::BodyFn& body = {});

		// Connect requests.
		const FBS::Response::Response* PlainConnect(
		  const std::string& id,
		  std::optional<std::string> ip,
		  std::optional<uint16_t> port,
		  std::optional<uint16_t> rtcpPort = std::nullopt,
		  std::optional<SrtpSpec> srtp      = std::nullopt);
		const FBS::Response::Response* PipeConnect(
		  const std::string& id, const std::string& ip, uint16_t port, std::optional<SrtpSpec> srtp = std::nullopt);

		// "transport.produce" of a producer of one stream `ssrc` mapped to
		// `mappedSsrc`, with the payload types mapped as given.
		void Produce(
		  const std::string& transportId,
		  const std::string& producerId,
		  FBS::RtpParameters::MediaKind kind,
		  const prodconsTest::RtpParametersSpec& rtpParameters,
		  const std::vector<std::pair<uint8_t, uint8_t>>& codecMappings,
		  uint32_t ssrc,
		  uint32_t mappedSsrc);
		// "transport.consume" of a consumer of the stream `mappedSsrc`.
		void Consume(
		  const std::string& transportId,
		  const std::string& consumerId,
		  const std::string& producerId,
		  const prodconsTest::ConsumeSpec& spec,
		  uint32_t mappedSsrc);
		// "transport.produce" of the VP8 producer (96 with RTX 97, SSRC 2222
		// with RTX 2223, mapped to 9992) or, with `pipe`, of the producer that
		// receives what a pipe consumer of it sends (101/102, 9992/9993).
		void ProduceVideo(const std::string& transportId, const std::string& producerId, bool pipe = false);
		// "transport.consume" of a VP8 consumer (SSRC 6666, RTX 6667) or, with
		// `pipe`, of a pipe consumer (SSRC 9992, RTX 9993).
		void ConsumeVideo(
		  const std::string& transportId,
		  const std::string& consumerId,
		  const std::string& producerId,
		  bool pipe = false);

		// RTP from the host to a producer ("producer.send").
		void SendProducerRtp(const std::string& producerId, const Bytes& rtp);
		const FBS::PlainTransport::DumpResponse* PlainDump(const std::string& id);
		const FBS::Transport::Stats* Stats(const std::string& id);

	public:
		std::unique_ptr<prodconsTest::TestShared> shared;
		std::unique_ptr<RTC::Router> router;
	};

	// A UDP socket on 127.0.0.1 outside the loop, driven by the check.
	class UdpPeer
	{
	public:
		UdpPeer();
		~UdpPeer();

		UdpPeer(const UdpPeer&)            = delete;
		UdpPeer& operator=(const UdpPeer&) = delete;

	public:
		void SendTo(uint16_t port, const Bytes& bytes) const;
		// Non-blocking: the next datagram, if any, and its source port.
		std::optional<Bytes> Receive(uint16_t* fromPort = nullptr) const;

	public:
		int fd{ -1 };
		uint16_t port{ 0u };
	};

	// The local port of the worker side of a tuple table.
	uint16_t LocalPort(const FBS::Transport::Tuple* tuple);

	// RTP bytes of the VP8 producer: key frames when asked.
	Bytes VideoRtp(uint16_t seq, bool keyFrame = true, uint32_t ssrc = 2222u, uint8_t payloadType = 96u);
	uint16_t SeqOf(const Bytes& rtp);
	uint32_t SsrcOf(const Bytes& rtp);
	uint8_t PayloadTypeOf(const Bytes& rtp);

	// Runs the loop until `done` holds (bounded).
	bool RunUntil(const std::function<bool()>& done, uint64_t timeoutMs = 5000u);
	void RunFor(uint64_t ms);
} // namespace kindTest

#endif
