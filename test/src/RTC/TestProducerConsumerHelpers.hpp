#ifndef SV_TEST_PRODUCER_CONSUMER_HELPERS_HPP
#define SV_TEST_PRODUCER_CONSUMER_HELPERS_HPP

// Helpers of the producer and consumer checks: a shared context whose
// notifications and request replies go through a real channel to a small
// host (so that what a component emits can be read back), builders of the
// control-schema tables a host sends, and RTP packets built byte by byte.

#include "Channel/ChannelNotifier.hpp"
#include "Channel/ChannelSocket.hpp"
#include "Channel/ChannelTestHost.hpp"
#include "FBS/message_generated.h"
#include "FBS/rtpParameters_generated.h"
#include "FBS/transport_generated.h"
#include "RTC/Consumer.hpp"
#include "RTC/Producer.hpp"
#include "RTC/RTP/Packet.hpp"
#include "RTC/RTP/RtpStreamRecv.hpp"
#include "mocks/MockShared.hpp"
#include <flatbuffers/flatbuffers.h>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace prodconsTest
{
	using Method = FBS::Request::Method;
	using Event  = FBS::Notification::Event;

	// A MockShared whose notifier writes to a callback-mode channel, and that
	// sends requests and notifications through that channel to the handler
	// registered under their id, as the worker does. The loop runs only
	// inside Request() and Notify().
	class TestShared : public mocks::MockShared
	{
	public:
		explicit TestShared(GetTimeMsFn getTimeMs);
		~TestShared() override;

	public:
		::Channel::ChannelNotifier* GetChannelNotifier() override
		{
			return this->notifier.get();
		}

		// Sends a request and returns its response, which stays valid until the
		// next message arrives.
		const FBS::Response::Response* Request(
		  Method method,
		  const std::string& handlerId,
		  FBS::Request::Body bodyType     = FBS::Request::Body::NONE,
		  const channelTest::BodyFn& body = {});
		// Sends a notification and runs the loop until the worker handled it.
		void Notify(
		  Event event,
		  const std::string& handlerId,
		  FBS::Notification::Body bodyType = FBS::Notification::Body::NONE,
		  const channelTest::BodyFn& body  = {});
		// Notifications emitted so far with that event, oldest first; valid
		// until the next message arrives.
		std::vector<const FBS::Notification::Notification*> GetNotifications(Event event) const;
		size_t CountNotifications(Event event) const
		{
			return GetNotifications(event).size();
		}
		void ClearReceived()
		{
			this->host->received.clear();
		}

	private:
		// Routes requests and notifications by handler id, as the worker does.
		class Dispatcher : public ::Channel::ChannelSocket::Listener
		{
		public:
			explicit Dispatcher(TestShared* shared) : shared(shared)
			{
			}

		public:
			void HandleRequest(::Channel::ChannelRequest* request) override;
			void HandleNotification(::Channel::ChannelNotification* notification) override;
			void OnChannelClosed(::Channel::ChannelSocket* /*channel*/) override
			{
			}

		public:
			TestShared* shared;
			size_t handledNotifications{ 0u };
		};

	private:
		std::unique_ptr<channelTest::CallbackHost> host;
		std::unique_ptr<::Channel::ChannelNotifier> notifier;
		Dispatcher dispatcher;
		uint32_t nextRequestId{ 1u };
	};

	/* Control-schema tables as a host sends them. */

	struct CodecSpec
	{
		std::string mimeType;
		uint8_t payloadType{ 0u };
		uint32_t clockRate{ 90000u };
		// The "apt" parameter of an RTX codec.
		std::optional<int32_t> apt{};
		// Type and parameter of each feedback entry.
		std::vector<std::pair<std::string, std::string>> rtcpFeedback{};
		// Other integer parameters ("useinbandfec", "usedtx").
		std::vector<std::pair<std::string, int32_t>> intParameters{};
	};

	struct EncodingSpec
	{
		uint32_t ssrc{ 0u };
		std::string rid{};
		std::optional<uint8_t> codecPayloadType{};
		std::optional<uint32_t> rtxSsrc{};
		std::string scalabilityMode{};
		bool dtx{ false };
		uint32_t maxBitrate{ 0u };
	};

	struct HeaderExtensionSpec
	{
		FBS::RtpParameters::RtpHeaderExtensionUri uri;
		uint8_t id;
	};

	struct RtpParametersSpec
	{
		std::string mid{};
		std::vector<CodecSpec> codecs{};
		std::vector<EncodingSpec> encodings{};
		std::vector<HeaderExtensionSpec> headerExtensions{};
		std::string cname{ "cname" };
	};

	flatbuffers::Offset<FBS::RtpParameters::RtpEncodingParameters> WriteEncoding(
	  flatbuffers::FlatBufferBuilder& builder, const EncodingSpec& encoding);
	flatbuffers::Offset<FBS::RtpParameters::RtpParameters> WriteRtpParameters(
	  flatbuffers::FlatBufferBuilder& builder, const RtpParametersSpec& spec);

	// Finishes the builder with the table as root and reads it back.
	template<typename T>
	const T* FinishAndRead(flatbuffers::FlatBufferBuilder& builder, flatbuffers::Offset<T> offset)
	{
		builder.Finish(offset);

		return flatbuffers::GetRoot<T>(builder.GetBufferPointer());
	}

	/* Consumers. */

	struct ConsumeSpec
	{
		FBS::RtpParameters::MediaKind kind{ FBS::RtpParameters::MediaKind::AUDIO };
		RtpParametersSpec rtpParameters{};
		FBS::RtpParameters::Type type{ FBS::RtpParameters::Type::SIMPLE };
		std::vector<EncodingSpec> consumableRtpEncodings{};
		bool paused{ false };
		// Spatial layer and optional temporal layer.
		std::optional<std::pair<uint8_t, std::optional<uint8_t>>> preferredLayers{};
		bool ignoreDtx{ false };
		bool withRtpParameters{ true };
	};

	extern const std::string ConsumerId;
	extern const std::string ConsumerProducerId;

	// Opus (100), SSRC 5555; consumable mapped SSRC 9991.
	ConsumeSpec AudioConsumeSpec();
	// VP8 (101) with NACK, PLI and FIR and RTX (102); SSRC 6666, RTX 6667;
	// consumable mapped SSRC 9992.
	ConsumeSpec VideoConsumeSpec();
	// VP8 simulcast of three streams (8880 to 8882) with three temporal layers
	// into SSRC 7777.
	ConsumeSpec SimulcastConsumeSpec();
	// VP9 with three spatial and three temporal layers into SSRC 7777.
	ConsumeSpec SvcConsumeSpec();
	// A pipe consumer of two VP8 streams (8880, 8881) into 7001 and 7002.
	ConsumeSpec PipeConsumeSpec();

	flatbuffers::Offset<FBS::Transport::ConsumeRequest> WriteConsumeRequest(
	  flatbuffers::FlatBufferBuilder& builder, const ConsumeSpec& spec);
	std::unique_ptr<RTC::Consumer> CreateConsumer(
	  SharedInterface* shared,
	  RTC::Consumer::Listener* listener,
	  const ConsumeSpec& spec,
	  const std::string& id = ConsumerId);

	// A consume spec with NACK, PLI and FIR, and RTX (SSRC + 1) on its stream.
	ConsumeSpec WithRtx(ConsumeSpec spec);

	// The router's part between a producer and its consumers: stream events
	// go to every consumer, every accepted packet goes to each consumer with
	// one shared packet, as the router does. Feedback from the producer and
	// capture instants are left to subclasses.
	class FanOutRouter : public RTC::Producer::Listener
	{
	public:
		void OnProducerReceiveData(RTC::Producer* /*producer*/, size_t /*len*/) override
		{
		}
		void OnProducerReceiveRtpPacket(RTC::Producer* /*producer*/, RTC::RTP::Packet* packet) override
		{
			delete packet;
		}
		void OnProducerPaused(RTC::Producer* /*producer*/) override
		{
		}
		void OnProducerResumed(RTC::Producer* /*producer*/) override
		{
		}
		void OnProducerNewRtpStream(
		  RTC::Producer* producer, RTC::RTP::RtpStreamRecv* rtpStream, uint32_t mappedSsrc) override;
		void OnProducerRtpStreamScore(
		  RTC::Producer* producer, RTC::RTP::RtpStreamRecv* rtpStream, uint8_t score, uint8_t previousScore) override;
		void OnProducerRtcpSenderReport(
		  RTC::Producer* producer, RTC::RTP::RtpStreamRecv* rtpStream, bool first) override;
		void OnProducerRtpPacketReceived(RTC::Producer* producer, RTC::RTP::Packet* packet) override;
		void OnProducerSendRtcpPacket(RTC::Producer* /*producer*/, RTC::RTCP::Packet* /*packet*/) override
		{
		}
		uint8_t OnProducerNeedWorstRemoteFractionLost(RTC::Producer* producer, uint32_t mappedSsrc) override;
		std::optional<uint64_t> OnProducerNeedLocalCaptureMs(
		  RTC::Producer* /*producer*/,
		  const RTC::RTP::RtpStreamRecv* /*rtpStream*/,
		  uint32_t /*rtpTimestamp*/) override
		{
			return std::nullopt;
		}
		std::optional<int64_t> OnProducerNeedRemoteClockOffsetMs(const RTC::Producer* /*producer*/) override
		{
			return std::nullopt;
		}

	public:
		std::vector<RTC::Consumer*> consumers;
	};

	// A produce request of VP8 (96, with NACK and PLI) and RTX (97) with three
	// temporal layers: one stream (SSRC 3000, RTX 3100, mapped 9992) or three
	// simulcast streams (3000 + i, RTX 3100 + i, mapped 8880 + i).
	const FBS::Transport::ProduceRequest* WriteLayeredVp8ProduceRequest(
	  flatbuffers::FlatBufferBuilder& builder, bool simulcast);

	// What a consumer hands its transport.
	class ConsumerListener : public RTC::Consumer::Listener
	{
	public:
		struct SentPacket
		{
			uint32_t ssrc;
			uint16_t seq;
			uint32_t timestamp;
			bool marker;
			std::vector<uint8_t> payload;
		};

	public:
		void OnConsumerSendRtpPacket(RTC::Consumer* consumer, RTC::RTP::Packet* packet) override;
		void OnConsumerRetransmitRtpPacket(RTC::Consumer* consumer, RTC::RTP::Packet* packet) override;
		void OnConsumerKeyFrameRequested(RTC::Consumer* /*consumer*/, uint32_t mappedSsrc) override
		{
			this->keyFrameRequests.push_back(mappedSsrc);
		}
		void OnConsumerNeedBitrateChange(RTC::Consumer* /*consumer*/) override
		{
			++this->needBitrateChangeCount;
		}
		void OnConsumerNeedZeroBitrate(RTC::Consumer* /*consumer*/) override
		{
			++this->needZeroBitrateCount;
		}
		void OnConsumerProducerClosed(RTC::Consumer* /*consumer*/) override
		{
			++this->producerClosedCount;
		}

	public:
		std::vector<SentPacket> sent;
		std::vector<SentPacket> retransmitted;
		std::vector<uint32_t> keyFrameRequests;
		size_t needBitrateChangeCount{ 0u };
		size_t needZeroBitrateCount{ 0u };
		size_t producerClosedCount{ 0u };
	};

	class RtpStreamRecvListener : public RTC::RTP::RtpStreamRecv::Listener
	{
	public:
		void OnRtpStreamScore(
		  RTC::RTP::RtpStream* /*rtpStream*/, uint8_t /*score*/, uint8_t /*previousScore*/) override
		{
		}
		void OnRtpStreamSendRtcpPacket(
		  RTC::RTP::RtpStreamRecv* /*rtpStream*/, RTC::RTCP::Packet* /*packet*/) override
		{
		}
		uint8_t OnRtpStreamNeedWorstRemoteFractionLost(RTC::RTP::RtpStreamRecv* /*rtpStream*/) override
		{
			return 0u;
		}
	};

	// A producer's receive stream for a consumer to forward from, without
	// the inactivity check (so it counts as usable from the start).
	std::unique_ptr<RTC::RTP::RtpStreamRecv> CreateProducerStream(
	  SharedInterface* shared, RtpStreamRecvListener* listener, uint32_t ssrc, bool video);

	/* RTP packets. */

	struct ExtensionSpec
	{
		uint8_t id;
		std::vector<uint8_t> value;
	};

	struct PacketSpec
	{
		uint32_t ssrc{ 0u };
		uint8_t payloadType{ 0u };
		uint16_t seq{ 0u };
		uint32_t timestamp{ 0u };
		bool marker{ false };
		std::vector<ExtensionSpec> extensions{};
		// One-Byte form unless set (or unless an element needs Two-Bytes).
		bool twoBytesExtensions{ false };
		std::vector<uint8_t> payload{ 0x11, 0x22, 0x33, 0x44 };
	};

	// The wire bytes of a packet.
	std::vector<uint8_t> BuildPacketBytes(const PacketSpec& spec);

	// A packet parsed over its own buffer, with room to grow.
	class TestPacket
	{
	public:
		explicit TestPacket(const PacketSpec& spec, size_t bufferLength = 1500u);
		TestPacket(const std::vector<uint8_t>& bytes, size_t bufferLength);

	public:
		RTC::RTP::Packet* Get() const
		{
			return this->packet.get();
		}
		RTC::RTP::Packet* operator->() const
		{
			return this->packet.get();
		}
		// The header-extension elements as (id, value) pairs, in wire order.
		std::vector<ExtensionSpec> GetExtensions() const;

	private:
		std::vector<uint8_t> buffer;
		std::unique_ptr<RTC::RTP::Packet> packet;
	};

	// VP8 payloads: the payload descriptor says start of partition 0; the
	// first byte of the VP8 header says key frame or not.
	std::vector<uint8_t> Vp8Payload(bool keyFrame);
} // namespace prodconsTest

#endif
