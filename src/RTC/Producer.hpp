#ifndef SV_RTC_PRODUCER_HPP
#define SV_RTC_PRODUCER_HPP

#include "Channel/ChannelNotification.hpp"
#include "Channel/ChannelRequest.hpp"
#include "Channel/ChannelSocket.hpp"
#include "FBS/producer_generated.h"
#include "FBS/transport_generated.h"
#include "RTC/KeyFrameRequestManager.hpp"
#include "RTC/Media.hpp"
#include "RTC/RTCP/CompoundPacket.hpp"
#include "RTC/RTCP/Packet.hpp"
#include "RTC/RTCP/SenderReport.hpp"
#include "RTC/RTCP/XrDelaySinceLastRr.hpp"
#include "RTC/RTP/Packet.hpp"
#include "RTC/RTP/RtpStreamRecv.hpp"
#include "RTC/RtpDictionaries.hpp"
#include "SharedInterface.hpp"
#include "Utils/DenseHashMap.hpp"
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace RTC
{
	// Per-thread buffer into which a "producer.send" payload is copied and
	// parsed. The packet parsed from it is valid until the next
	// "producer.send" on the thread.
	extern thread_local uint8_t ProducerSendBuffer[65536];

	// The receiving side of one media track that an endpoint sends into a
	// transport: one receive stream per encoding, and every accepted packet
	// rewritten into the producer's own mapping (payload type, SSRC and a
	// header-extension block with fixed ids), so that the router and the
	// consumers see the same identifiers whatever the endpoint negotiated.
	class Producer : public RTC::RTP::RtpStreamRecv::Listener,
	                 public RTC::KeyFrameRequestManager::Listener,
	                 public Channel::ChannelSocket::RequestHandler,
	                 public Channel::ChannelSocket::NotificationHandler
	{
	public:
		class Listener
		{
		public:
			virtual ~Listener() = default;

		public:
			virtual void OnProducerReceiveData(RTC::Producer* producer, size_t len) = 0;
			virtual void OnProducerReceiveRtpPacket(RTC::Producer* producer, RTC::RTP::Packet* packet) = 0;
			virtual void OnProducerPaused(RTC::Producer* producer)                                = 0;
			virtual void OnProducerResumed(RTC::Producer* producer)                               = 0;
			virtual void OnProducerNewRtpStream(
			  RTC::Producer* producer, RTC::RTP::RtpStreamRecv* rtpStream, uint32_t mappedSsrc) = 0;
			virtual void OnProducerRtpStreamScore(
			  RTC::Producer* producer,
			  RTC::RTP::RtpStreamRecv* rtpStream,
			  uint8_t score,
			  uint8_t previousScore) = 0;
			virtual void OnProducerRtcpSenderReport(
			  RTC::Producer* producer, RTC::RTP::RtpStreamRecv* rtpStream, bool first) = 0;
			virtual void OnProducerRtpPacketReceived(RTC::Producer* producer, RTC::RTP::Packet* packet) = 0;
			virtual void OnProducerSendRtcpPacket(RTC::Producer* producer, RTC::RTCP::Packet* packet) = 0;
			virtual uint8_t OnProducerNeedWorstRemoteFractionLost(
			  RTC::Producer* producer, uint32_t mappedSsrc) = 0;
			virtual std::optional<uint64_t> OnProducerNeedLocalCaptureMs(
			  RTC::Producer* producer, const RTC::RTP::RtpStreamRecv* rtpStream, uint32_t rtpTimestamp) = 0;
			virtual std::optional<int64_t> OnProducerNeedRemoteClockOffsetMs(
			  const RTC::Producer* producer) = 0;
		};

	public:
		struct RtpEncodingMapping
		{
			std::string rid;
			uint32_t ssrc{ 0u };
			uint32_t mappedSsrc{ 0u };
		};

		struct RtpMapping
		{
			// Endpoint payload type to mapped payload type; iteration follows the
			// order in which the payload types were first added.
			Utils::DenseHashMap<uint8_t, uint8_t> codecs;
			// One per encoding, in request order.
			std::vector<RtpEncodingMapping> encodings;
		};

		struct VideoOrientation
		{
			bool camera{ false };
			bool flip{ false };
			uint16_t rotation{ 0u };
		};

		struct TraceEventTypes
		{
			bool rtp{ false };
			bool keyframe{ false };
			bool nack{ false };
			bool pli{ false };
			bool fir{ false };
			bool sr{ false };
		};

		enum class ReceiveRtpPacketResult : uint8_t
		{
			DISCARDED      = 0,
			MEDIA          = 1,
			RETRANSMISSION = 2
		};

	public:
		// Largest "producer.send" payload, and largest mangled packet plus the
		// room its sending side may still add to it (SendOverhead).
		static constexpr size_t MaxRtpPacketLength{ 2048u };
		static constexpr size_t SendOverhead{ 18u };

	public:
		// Throws SolvarienTypeError when the request is invalid; nothing is
		// registered then.
		Producer(
		  SharedInterface* shared,
		  const std::string& id,
		  RTC::Producer::Listener* listener,
		  const FBS::Transport::ProduceRequest* data);
		~Producer() override;

		Producer(const Producer&)            = delete;
		Producer& operator=(const Producer&) = delete;

	public:
		flatbuffers::Offset<FBS::Producer::DumpResponse> FillBuffer(
		  flatbuffers::FlatBufferBuilder& builder) const;
		flatbuffers::Offset<FBS::Producer::GetStatsResponse> FillBufferStats(
		  flatbuffers::FlatBufferBuilder& builder);
		const std::string& GetId() const
		{
			return this->id;
		}
		RTC::Media::Kind GetKind() const
		{
			return this->kind;
		}
		const RTC::RtpParameters& GetRtpParameters() const
		{
			return this->rtpParameters;
		}
		RTC::RtpParameters::Type GetType() const
		{
			return this->type;
		}
		const struct RtpMapping& GetRtpMapping() const
		{
			return this->rtpMapping;
		}
		const RTC::RTP::HeaderExtensionIds& GetRtpHeaderExtensionIds() const
		{
			return this->rtpHeaderExtensionIds;
		}
		bool IsPaused() const
		{
			return this->paused;
		}
		const Utils::DenseHashMap<RTC::RTP::RtpStreamRecv*, uint32_t>& GetRtpStreams() const
		{
			return this->mapRtpStreamMappedSsrc;
		}
		const std::vector<uint8_t>* GetRtpStreamScores() const
		{
			return std::addressof(this->rtpStreamScores);
		}
		const TraceEventTypes& GetTraceEventTypes() const
		{
			return this->traceEventTypes;
		}
		ReceiveRtpPacketResult ReceiveRtpPacket(RTC::RTP::Packet* packet);
		void ReceiveRtcpSenderReport(RTC::RTCP::SenderReport* report);
		void ReceiveRtcpXrDelaySinceLastRr(RTC::RTCP::DelaySinceLastRr::SsrcInfo* ssrcInfo);
		bool GetRtcp(RTC::RTCP::CompoundPacket* packet, uint64_t nowMs);
		void RequestKeyFrame(uint32_t mappedSsrc);

		/* Methods inherited from Channel::ChannelSocket::RequestHandler. */
	public:
		void HandleRequest(Channel::ChannelRequest* request) override;

		/* Methods inherited from Channel::ChannelSocket::NotificationHandler. */
	public:
		void HandleNotification(Channel::ChannelNotification* notification) override;

	private:
		// Steps of the construction; each throws SolvarienTypeError on an
		// invalid request.
		void SetKind(FBS::RtpParameters::MediaKind kind);
		void SetRtpParameters(const FBS::RtpParameters::RtpParameters* data);
		void CheckCodecSupported() const;
		void SetRtpMapping(const FBS::RtpParameters::RtpMapping* rtpMapping);
		void SetRtpHeaderExtensionIds();
		void SetTraceEventTypes(const Channel::ChannelRequest* request);

	private:
		// The header extensions of a packet being rewritten (defined with the
		// receive path).
		class MangledExtensions;

	private:
		// Why a packet of a new SSRC gets no stream.
		enum class NewSsrcRefusal : uint8_t
		{
			NONE,
			RTX_BEFORE_STREAM_BY_SSRC,
			RTX_NEW_SSRC_BY_SSRC,
			RID_ALREADY_HANDLED,
			RTX_BEFORE_STREAM_BY_RID,
			RTX_NEW_SSRC_BY_RID,
			UNKNOWN_RID,
			RTX_BEFORE_STREAM_SINGLE,
			RTX_NEW_SSRC_SINGLE,
			SINGLE_STREAM_TAKEN
		};

	private:
		RTC::RTP::RtpStreamRecv* GetRtpStream(const RTC::RTP::Packet* packet, bool& isRtxWithoutStream);
		// Each lookup of a new SSRC returns whether it applies to the packet;
		// then the stream, or the refusal, is its answer.
		bool LookUpRtpStreamBySsrc(
		  const RTC::RTP::Packet* packet, RTC::RTP::RtpStreamRecv*& rtpStream, NewSsrcRefusal& refusal);
		bool LookUpRtpStreamByRid(
		  const RTC::RTP::Packet* packet, RTC::RTP::RtpStreamRecv*& rtpStream, NewSsrcRefusal& refusal);
		bool LookUpSingleRtpStream(
		  const RTC::RTP::Packet* packet, RTC::RTP::RtpStreamRecv*& rtpStream, NewSsrcRefusal& refusal);
		RTC::RTP::RtpStreamRecv* FindRtpStreamByRid(const std::string& rid) const;
		RTC::RTP::RtpStreamRecv* AttachRtx(
		  RTC::RTP::RtpStreamRecv* rtpStream,
		  const RTC::RTP::Packet* packet,
		  NewSsrcRefusal& refusal,
		  NewSsrcRefusal refusalWithoutStream,
		  NewSsrcRefusal refusalWithRtx);
		RTC::RTP::RtpStreamRecv* CreateRtpStream(const RTC::RTP::Packet* packet, size_t encodingIdx);
		void AddRtpStream(RTC::RTP::RtpStreamRecv* rtpStream, size_t encodingIdx);
		void SetRtpStreamRtx(RTC::RTP::RtpStreamRecv* rtpStream, uint8_t payloadType, uint32_t ssrc);
		void NotifyNewRtpStream(RTC::RTP::RtpStreamRecv* rtpStream);
		void AnnounceNewRtpStream(RTC::RTP::RtpStreamRecv* rtpStream, RTC::RTP::Packet* packet);
		void LearnCaptureInstant(RTC::RTP::Packet* packet, RTC::RTP::RtpStreamRecv* rtpStream);
		void UpdateVideoOrientation(const RTC::RTP::Packet* packet);
		bool MangleRtpPacket(RTC::RTP::Packet* packet, const RTC::RTP::RtpStreamRecv* rtpStream) const;
		void AppendAbsCaptureTime(MangledExtensions& extensions, const RTC::RTP::Packet* packet) const;
		void AppendVideoExtensions(MangledExtensions& extensions) const;
		void AppendPacketId(MangledExtensions& extensions) const;
		void EmitScore() const;
		void EmitTraceEventRtpAndKeyFrameTypes(const RTC::RTP::Packet* packet, bool isRtx) const;
		void EmitTraceEventSrType(const RTC::RTCP::SenderReport* report) const;
		void EmitTraceEventPliType(uint32_t ssrc) const;
		void EmitTraceEventFirType(uint32_t ssrc) const;
		void EmitTraceEventNackType() const;

		/* Pure virtual methods inherited from RTC::RTP::RtpStreamRecv::Listener. */
	public:
		void OnRtpStreamScore(RTC::RTP::RtpStream* rtpStream, uint8_t score, uint8_t previousScore) override;
		void OnRtpStreamSendRtcpPacket(RTC::RTP::RtpStreamRecv* rtpStream, RTC::RTCP::Packet* packet) override;
		uint8_t OnRtpStreamNeedWorstRemoteFractionLost(RTC::RTP::RtpStreamRecv* rtpStream) override;

		/* Pure virtual methods inherited from RTC::KeyFrameRequestManager::Listener. */
	public:
		void OnKeyFrameNeeded(RTC::KeyFrameRequestManager* keyFrameRequestManager, uint32_t ssrc) override;

	private:
		// Passed by argument.
		std::string id;
		SharedInterface* shared{ nullptr };
		RTC::Producer::Listener* listener{ nullptr };
		// Owned streams by media SSRC, in creation order.
		Utils::DenseHashMap<uint32_t, RTC::RTP::RtpStreamRecv*> mapSsrcRtpStream;
		// Null for audio.
		RTC::KeyFrameRequestManager* keyFrameRequestManager{ nullptr };
		// Others.
		RTC::Media::Kind kind{ RTC::Media::Kind::AUDIO };
		RTC::RtpParameters rtpParameters;
		RTC::RtpParameters::Type type{ RTC::RtpParameters::Type::SIMPLE };
		struct RtpMapping rtpMapping;
		std::vector<RTC::RTP::RtpStreamRecv*> rtpStreamByEncodingIdx;
		std::vector<uint8_t> rtpStreamScores;
		Utils::DenseHashMap<uint32_t, RTC::RTP::RtpStreamRecv*> mapRtxSsrcRtpStream;
		Utils::DenseHashMap<RTC::RTP::RtpStreamRecv*, uint32_t> mapRtpStreamMappedSsrc;
		Utils::DenseHashMap<uint32_t, uint32_t> mapMappedSsrcSsrc;
		RTC::RTP::HeaderExtensionIds rtpHeaderExtensionIds;
		bool paused{ false };
		bool enablePacketIdHeaderExtension{ false };
		// Set only while a new stream is being announced.
		RTC::RTP::Packet* currentRtpPacket{ nullptr };
		uint64_t lastRtcpSentTime{ 0u };
		uint16_t maxRtcpInterval{ 0u };
		bool videoOrientationDetected{ false };
		struct VideoOrientation videoOrientation;
		struct TraceEventTypes traceEventTypes;
	};
} // namespace RTC

#endif
