#ifndef SV_TEST_TRANSPORT_HELPERS_HPP
#define SV_TEST_TRANSPORT_HELPERS_HPP

// Helpers of the transport and router checks: a minimal transport kind whose
// network side records what the base hands it, a router with such
// transports driven through its real callback-mode channel, and the
// creation requests a host sends.

#include "FBS/router_generated.h"
#include "RTC/Router.hpp"
#include "RTC/TestDataChannelHelpers.hpp"
#include "RTC/TestProducerConsumerHelpers.hpp"
#include "RTC/Transport.hpp"
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace transportTest
{
	using namespace prodconsTest;
	using ExtUri = FBS::RtpParameters::RtpHeaderExtensionUri;

	// A transport kind without sockets: what the base sends is recorded, and
	// the check says when the path is up and what arrives on it.
	class TestTransport : public RTC::Transport
	{
	public:
		struct SentRtp
		{
			std::string consumerId;
			uint32_t ssrc;
			uint16_t seq;
			std::string mid;
			// The transport-wide sequence number, when stamped.
			std::optional<uint16_t> wideSeq;
			std::vector<uint8_t> bytes;
		};

		struct SentMessage
		{
			std::string dataConsumerId;
			uint16_t streamId;
			uint32_t ppid;
			std::vector<uint8_t> payload;
		};

	public:
		TestTransport(
		  SharedInterface* shared,
		  const std::string& id,
		  RTC::Transport::Listener* listener,
		  const FBS::Transport::Options* options);
		~TestTransport() override;

	public:
		void SetConnected(bool connected);
		// Parses the bytes as the network side would and hands them to the
		// base.
		void ReceiveRtp(const std::vector<uint8_t>& bytes);
		void ReceiveRtcp(const std::vector<uint8_t>& bytes);
		// The same over the caller's buffer, without copying (the RTP packet
		// may grow in it up to bufferLength).
		void ReceiveRtp(uint8_t* data, size_t len, size_t bufferLength);
		void ReceiveRtcp(uint8_t* data, size_t len);
		// Dump and stats, read back from a builder of their own.
		const FBS::Transport::Dump* Dump();
		const FBS::Transport::Stats* Stats();
		void RunRtcp(uint64_t nowMs)
		{
			SendRtcp(nowMs);
		}
		using RTC::Transport::ReceiveSctpData;
		using RTC::Transport::EmitTraceEventBweType;
		using RTC::Transport::EmitTraceEventProbationType;
		using RTC::Transport::SendSctpMessage;

		/* RTC::Transport. */
	public:
		bool IsConnected() const override
		{
			return this->connected;
		}
		void SendRtpPacket(
		  RTC::Consumer* consumer, RTC::RTP::Packet* packet, const std::function<void(bool)>* cb) override;
		void SendRtcpPacket(RTC::RTCP::Packet* packet) override;
		void SendRtcpCompoundPacket(RTC::RTCP::CompoundPacket* packet) override;
		void SendMessage(
		  RTC::DataConsumer* dataConsumer,
		  RTC::SCTP::Message message,
		  RTC::DataConsumer::onQueuedCallback* cb) override;
		bool SendData(const uint8_t* /*data*/, size_t /*len*/) override
		{
			return false;
		}
		void RecvStreamClosed(uint32_t ssrc) override
		{
			this->recvStreamsClosed.push_back(ssrc);
		}
		void SendStreamClosed(uint32_t ssrc) override
		{
			this->sendStreamsClosed.push_back(ssrc);
		}

	public:
		bool connected{ false };
		// When false, what is sent is serialized and counted but not kept
		// (which would allocate).
		bool record{ true };
		size_t sentRtpCount{ 0u };
		// Of the last RTP packet sent.
		uint32_t lastSentSsrc{ 0u };
		uint16_t lastSentSeq{ 0u };
		size_t sentRtcpCount{ 0u };
		size_t sentCompoundCount{ 0u };
		std::vector<SentRtp> sentRtp;
		// Each sent RTCP packet (alone or compound) as its wire bytes.
		std::vector<std::vector<uint8_t>> sentRtcp;
		std::vector<std::vector<uint8_t>> sentCompounds;
		std::vector<SentMessage> sentMessages;
		std::vector<uint32_t> recvStreamsClosed;
		std::vector<uint32_t> sendStreamsClosed;

	private:
		flatbuffers::FlatBufferBuilder dumpBuilder;
	};

	struct TransportSpec
	{
		bool direct{ false };
		std::optional<uint32_t> initialAvailableOutgoingBitrate{};
		bool enableSctp{ false };
		uint32_t maxSendMessageSize{ 0u };
		uint32_t maxReceiveMessageSize{ 0u };
		// SCTP options; absent ones are left out of the request.
		std::optional<uint32_t> maxSendBufferSize{};
		std::optional<uint32_t> perStreamSendQueueLimit{};
		std::optional<uint32_t> maxReceiverWindowSize{};
		std::optional<uint32_t> streamBufferedAmountLowThreshold{};
		bool isDataChannel{ false };
	};

	/* Creation requests. */

	struct ProduceSpec
	{
		FBS::RtpParameters::MediaKind kind{ FBS::RtpParameters::MediaKind::VIDEO };
		RtpParametersSpec rtpParameters{};
		std::vector<std::pair<uint8_t, uint8_t>> codecMappings{};
		// (rid, ssrc, mapped SSRC); an empty rid or a 0 ssrc is left out.
		std::vector<std::tuple<std::string, uint32_t, uint32_t>> encodingMappings{};
		bool paused{ false };
	};

	// VP8 (96 -> 101) with RTX (97 -> 102), NACK and PLI, MID "p" and the
	// MID (1), RID (2), RRID (3) and abs-send-time (4) extensions; SSRC
	// `ssrc` (RTX `ssrc` + 1) mapped to `mappedSsrc`.
	ProduceSpec VideoProduceSpec(uint32_t ssrc = 2222u, uint32_t mappedSsrc = 9992u, const std::string& mid = "p");
	// The same with two encodings "r0" and "r1" without SSRCs, mapped to
	// `mappedSsrc` and `mappedSsrc` + 1.
	ProduceSpec RidProduceSpec(const std::string& mid, uint32_t mappedSsrc = 8880u);

	// VP8 (101) with NACK, PLI and FIR, MID `mid`, SSRC `ssrc`, RTX `ssrc` + 1
	// unless `rtx` is false, the MID (1) and abs-send-time (4) extensions;
	// consumes mapped SSRC `mappedSsrc`.
	ConsumeSpec VideoConsumerSpec(uint32_t ssrc, const std::string& mid, bool rtx = true, uint32_t mappedSsrc = 9992u);

	channelTest::BodyFn ProduceBody(const std::string& producerId, const ProduceSpec& spec);
	channelTest::BodyFn ConsumeBody(
	  const std::string& consumerId, const std::string& producerId, const ConsumeSpec& spec);

	// A VP8 packet of the producer spec above: MID "p" unless told otherwise.
	PacketSpec VideoPacket(uint32_t ssrc, uint16_t seq, std::optional<std::string> mid = "p");

	// The text of a response's error reason, or "" when it was accepted.
	std::string ErrorOf(const FBS::Response::Response* response);

	// A router with test transports, all on one real callback-mode channel.
	class RouterFixture
	{
	public:
		RouterFixture();
		~RouterFixture();

	public:
		TestTransport* AddTransport(const std::string& id, const TransportSpec& spec = {});
		const FBS::Response::Response* Produce(
		  const std::string& transportId, const std::string& producerId, const ProduceSpec& spec);
		const FBS::Response::Response* Consume(
		  const std::string& transportId,
		  const std::string& consumerId,
		  const std::string& producerId,
		  const ConsumeSpec& spec);
		const FBS::Response::Response* CloseProducer(const std::string& transportId, const std::string& producerId);
		const FBS::Response::Response* CloseConsumer(const std::string& transportId, const std::string& consumerId);
		const FBS::Response::Response* CloseTransport(const std::string& transportId);
		const FBS::Router::DumpResponse* RouterDump();
		// Ids of a dump vector of strings.
		static std::vector<std::string> Ids(const flatbuffers::Vector<flatbuffers::Offset<flatbuffers::String>>* ids);

	public:
		uint64_t nowMs{ 1000000u };
		TestShared shared;
		RTC::Router* router{ nullptr };
	};
} // namespace transportTest

#endif
