#ifndef SV_RTC_CONSUMER_HPP
#define SV_RTC_CONSUMER_HPP

#include "Channel/ChannelRequest.hpp"
#include "Channel/ChannelSocket.hpp"
#include "FBS/consumer_generated.h"
#include "FBS/transport_generated.h"
#include "RTC/Media.hpp"
#include "RTC/ProducerStreamManager.hpp"
#include "RTC/ProducerStreamManagerTargetLayerBuffer.hpp"
#include "RTC/RTCP/CompoundPacket.hpp"
#include "RTC/RTCP/Feedback.hpp"
#include "RTC/RTCP/FeedbackRtpNack.hpp"
#include "RTC/RTCP/ReceiverReport.hpp"
#include "RTC/RTCP/XrReceiverReferenceTime.hpp"
#include "RTC/RTP/Packet.hpp"
#include "RTC/RTP/RtpStreamRecv.hpp"
#include "RTC/RTP/RtpStreamSend.hpp"
#include "RTC/RTP/SharedPacket.hpp"
#include "RTC/RtpDictionaries.hpp"
#include "RTC/SeqManager.hpp"
#include "SharedInterface.hpp"
#include "Utils/DenseHashMap.hpp"
#include <bitset>
#include <cstdint>
#include <string>
#include <vector>

namespace RTC
{
	// The sending side of one media track toward one endpoint: it takes the
	// packets of one producer, lets its producer stream manager decide what
	// to forward, rewrites them into its own SSRCs, gap-free sequence numbers
	// and timestamps, and hands them to its transport. It answers the
	// receiver's RTCP, takes part in the transport's bitrate distribution and
	// answers its control requests.
	class Consumer : public Channel::ChannelSocket::RequestHandler,
	                 public RTC::RTP::RtpStreamSend::Listener,
	                 public RTC::ProducerStreamManager::Listener
	{
	public:
		class Listener
		{
		public:
			virtual ~Listener() = default;

		public:
			// The packet is sent (or dropped) during the call; the consumer puts
			// back the fields it changed right after it.
			virtual void OnConsumerSendRtpPacket(RTC::Consumer* consumer, RTC::RTP::Packet* packet) = 0;
			virtual void OnConsumerRetransmitRtpPacket(RTC::Consumer* consumer, RTC::RTP::Packet* packet) = 0;
			virtual void OnConsumerKeyFrameRequested(RTC::Consumer* consumer, uint32_t mappedSsrc) = 0;
			virtual void OnConsumerNeedBitrateChange(RTC::Consumer* consumer)                     = 0;
			virtual void OnConsumerNeedZeroBitrate(RTC::Consumer* consumer)                       = 0;
			// The listener deletes the consumer; nothing of it may be used after.
			virtual void OnConsumerProducerClosed(RTC::Consumer* consumer) = 0;
		};

	public:
		struct TraceEventTypes
		{
			bool rtp{ false };
			bool keyframe{ false };
			bool nack{ false };
			bool pli{ false };
			bool fir{ false };
		};

		// Packets held back until the key frame that completes a sync, keyed by
		// producer stream and sequence number.
		using TargetLayerRetransmissionBuffer = RTC::ProducerStreamManager::TargetLayerBuffer;

	public:
		// Range of the first output sequence number of each send stream.
		static constexpr uint16_t MinInitialSeq{ 1000u };
		static constexpr uint16_t MaxInitialSeq{ 32767u };

	public:
		// Throws SolvarienTypeError when the request is invalid; nothing is
		// registered then.
		Consumer(
		  SharedInterface* shared,
		  const std::string& id,
		  const std::string& producerId,
		  RTC::Consumer::Listener* listener,
		  const FBS::Transport::ConsumeRequest* data);
		~Consumer() override;

		Consumer(const Consumer&)            = delete;
		Consumer& operator=(const Consumer&) = delete;

	public:
		flatbuffers::Offset<FBS::Consumer::DumpResponse> FillBuffer(flatbuffers::FlatBufferBuilder& builder) const;
		flatbuffers::Offset<FBS::Consumer::GetStatsResponse> FillBufferStats(
		  flatbuffers::FlatBufferBuilder& builder);
		flatbuffers::Offset<FBS::Consumer::ConsumerScore> FillBufferScore(
		  flatbuffers::FlatBufferBuilder& builder) const;

		/* Read access for the transport and the router. */

		const std::string& GetId() const
		{
			return this->id;
		}
		const std::string& GetProducerId() const
		{
			return this->producerId;
		}
		RTC::Media::Kind GetKind() const
		{
			return this->kind;
		}
		RTC::RtpParameters::Type GetType() const
		{
			return this->type;
		}
		const RTC::RtpParameters& GetRtpParameters() const
		{
			return this->rtpParameters;
		}
		const std::vector<RTC::RtpEncodingParameters>& GetConsumableRtpEncodings() const
		{
			return this->consumableRtpEncodings;
		}
		const std::vector<uint32_t>& GetMediaSsrcs() const
		{
			return this->mediaSsrcs;
		}
		const std::vector<uint32_t>& GetRtxSsrcs() const
		{
			return this->rtxSsrcs;
		}
		const RTC::RTP::HeaderExtensionIds& GetRtpHeaderExtensionIds() const
		{
			return this->rtpHeaderExtensionIds;
		}
		const std::bitset<128u>& GetSupportedCodecPayloadTypes() const
		{
			return this->supportedCodecPayloadTypes;
		}
		uint8_t GetPriority() const
		{
			return this->priority;
		}
		const std::vector<RTC::RTP::RtpStreamSend*>& GetRtpStreams() const
		{
			return this->rtpStreams;
		}
		const RTC::ProducerStreamManager* GetProducerStreamManager() const
		{
			return this->producerStreamManager;
		}
		const TraceEventTypes& GetTraceEventTypes() const
		{
			return this->traceEventTypes;
		}
		bool IsPaused() const
		{
			return this->paused;
		}
		bool IsProducerPaused() const
		{
			return this->producerPaused;
		}
		bool IsProducerClosed() const
		{
			return this->producerClosed;
		}
		bool IsTransportConnected() const
		{
			return this->transportConnected;
		}
		bool IsExternallyManagedBitrate() const
		{
			return this->externallyManagedBitrate;
		}
		// The transport distributes its bitrate over its consumers from now on
		// (for the consumer and its manager together).
		void SetExternallyManagedBitrate();

		/* Transport and producer events. */

		void TransportConnected();
		void TransportDisconnected();
		void ProducerPaused();
		void ProducerResumed();
		void ProducerClosed();
		void ProducerRtpStream(RTC::RTP::RtpStreamRecv* rtpStream, uint32_t mappedSsrc);
		void ProducerNewRtpStream(RTC::RTP::RtpStreamRecv* rtpStream, uint32_t mappedSsrc);
		void ProducerRtpStreamScore(RTC::RTP::RtpStreamRecv* rtpStream, uint8_t score, uint8_t previousScore);
		void ProducerRtcpSenderReport(RTC::RTP::RtpStreamRecv* rtpStream, bool first);
		// The list is the producer's and must outlive this consumer.
		void ProducerRtpStreamScores(const std::vector<uint8_t>* producerRtpStreamScores);

		/* RTP. */

		// The packet is the producer's and shared with every other consumer:
		// it is left exactly as it came. The shared packet is filled when the
		// packet has to be kept.
		void SendRtpPacket(RTC::RTP::Packet* packet, RTC::RTP::SharedPacket& sharedPacket);
		// Ask the processor to load, ahead of SendRtpPacket(), what it reads:
		// a sender of many streams finds each consumer's state long out of the
		// cache. PrefetchObject() touches nothing; PrefetchSendState() reads
		// this object's pointers, so it is meant for a consumer whose object
		// was prefetched earlier, and PrefetchStreamState() reads its send
		// stream, for a consumer whose send state was. None changes anything.
		void PrefetchObject() const;
		void PrefetchSendState() const;
		void PrefetchStreamState() const;

		/* RTCP and bitrate. */

		bool GetRtcp(RTC::RTCP::CompoundPacket* packet, uint64_t nowMs);
		void ReceiveNack(RTC::RTCP::FeedbackRtpNackPacket* nackPacket);
		void ReceiveKeyFrameRequest(RTC::RTCP::FeedbackPs::MessageType messageType, uint32_t ssrc);
		void ReceiveRtcpReceiverReport(RTC::RTCP::ReceiverReport* report);
		void ReceiveRtcpXrReceiverReferenceTime(RTC::RTCP::ReceiverReferenceTime* report);
		uint32_t GetTransmissionRate(uint64_t nowMs);
		float GetRtt() const;
		uint8_t GetWorstRemoteFractionLost(uint32_t mappedSsrc) const;
		uint8_t GetBitratePriority() const;
		uint32_t IncreaseLayer(uint32_t bitrate, bool considerLoss);
		void ApplyLayers();
		uint32_t GetDesiredBitrate() const;

		/* Methods inherited from Channel::ChannelSocket::RequestHandler. */
	public:
		void HandleRequest(Channel::ChannelRequest* request) override;

		/* Methods inherited from RTC::ProducerStreamManager::Listener. */
	public:
		bool IsActive() const override
		{
			return this->transportConnected && !this->paused && !this->producerPaused &&
			       !this->producerClosed;
		}

	private:
		// Where a packet goes: the send stream and its sequence-number manager
		// and target-layer buffer.
		struct SendTarget
		{
			RTC::RTP::RtpStreamSend* rtpStream{ nullptr };
			RTC::SeqManager<uint16_t>* seqManager{ nullptr };
			TargetLayerRetransmissionBuffer* targetLayerRetransmissionBuffer{ nullptr };
		};
		// The header fields of the producer's packet before the rewrite.
		struct OriginalHeader;

	private:
		void CreateRtpStreams();
		void RunPauseSteps();
		// Steps of SendRtpPacket().
		bool GetSendTarget(const RTC::RTP::Packet* packet, SendTarget& target);
		bool ShouldForward(
		  const RTC::ProducerStreamManager::RtpPacketProcessResult& result,
		  RTC::RTP::Packet* packet,
		  RTC::RTP::SharedPacket& sharedPacket,
		  const SendTarget& target);
		void ApplyStreamChanges(
		  const RTC::ProducerStreamManager::RtpPacketProcessResult& result,
		  const RTC::RTP::Packet* packet,
		  const SendTarget& target);
		void RewriteHeader(
		  RTC::RTP::Packet* packet, const SendTarget& target, uint16_t seq, uint32_t timestamp, bool marker) const;
		void DropGivenUpPacket(RTC::RTP::Packet* packet, const OriginalHeader& orig, bool sendBufferedPackets);
		void DropDiscardedPacket(RTC::RTP::Packet* packet, const OriginalHeader& orig, bool sendBufferedPackets);
		void HandOverPacket(
		  RTC::RTP::Packet* packet,
		  const SendTarget& target,
		  uint16_t seq,
		  RTC::RTP::RtpStreamSend::ReceivePacketResult receiveResult);
		void SendBufferedPackets(TargetLayerRetransmissionBuffer& buffer, uint32_t origSsrc, uint16_t origSeq);
		void ClearTargetLayerRetransmissionBuffers();
		void StorePacketInTargetLayerRetransmissionBuffer(
		  TargetLayerRetransmissionBuffer& buffer,
		  RTC::RTP::Packet* packet,
		  RTC::RTP::SharedPacket& sharedPacket);
		void EmitScore() const;
		void EmitLayersChange() const;
		void EmitTraceEventRtpAndKeyFrameTypes(const RTC::RTP::Packet* packet, bool isRtx) const;
		void EmitTraceEventPliType(uint32_t ssrc) const;
		void EmitTraceEventFirType(uint32_t ssrc) const;
		void EmitTraceEventNackType() const;

		/* Set-up and request steps. */
	private:
		// Construction, in the order the constructor runs them; each check
		// throws SolvarienTypeError.
		void SetRtpParameters(const FBS::Transport::ConsumeRequest* data);
		void SetConsumableRtpEncodings(const FBS::Transport::ConsumeRequest* data);
		void SetRtpHeaderExtensionIds();
		void SetSupportedCodecPayloadTypes();
		void SetSsrcLists();
		// Needs the type; the layered types also check their codec and layers.
		void CreateProducerStreamManager(const FBS::Transport::ConsumeRequest* data);
		// What a failed construction and the destructor both release.
		void DeleteRtpStreamsAndProducerStreamManager();
		// One send stream of CreateRtpStreams(), with its map entries.
		void AddRtpStream(size_t idx, const RTC::RTP::RtpStream::Params& params);
		// Only for a consumer that is not a pipe.
		void FindSingleStreamEntries();
		// Requests; each check throws before anything changes.
		RTC::ConsumerTypes::VideoLayers SetPreferredLayersFromRequest(const Channel::ChannelRequest* request);
		void HandleSetPriorityRequest(Channel::ChannelRequest* request);
		void HandleRequestKeyFrameRequest(Channel::ChannelRequest* request);
		void HandleEnableTraceEventRequest(Channel::ChannelRequest* request);

		/* Pure virtual methods inherited from RTC::RTP::RtpStreamSend::Listener. */
	public:
		void OnRtpStreamScore(RTC::RTP::RtpStream* rtpStream, uint8_t score, uint8_t previousScore) override;
		void OnRtpStreamRetransmitRtpPacket(RTC::RTP::RtpStreamSend* rtpStream, RTC::RTP::Packet* packet) override;

		/* Pure virtual methods inherited from RTC::ProducerStreamManager::Listener. */
	public:
		void OnProducerStreamManagerKeyFrameRequested(uint32_t mappedSsrc) override;
		void OnProducerStreamManagerNeedBitrateChange() override;
		void OnProducerStreamManagerLayersChanged() override;
		void OnProducerStreamManagerClearRetransmissionBuffer() override;
		void OnProducerStreamManagerScore() override;

	private:
		// Passed by argument.
		std::string id;
		std::string producerId;
		SharedInterface* shared{ nullptr };
		RTC::Consumer::Listener* listener{ nullptr };
		// Others.
		RTC::Media::Kind kind{ RTC::Media::Kind::AUDIO };
		RTC::RtpParameters rtpParameters;
		RTC::RtpParameters::Type type{ RTC::RtpParameters::Type::SIMPLE };
		std::vector<RTC::RtpEncodingParameters> consumableRtpEncodings;
		RTC::RTP::HeaderExtensionIds rtpHeaderExtensionIds;
		const std::vector<uint8_t>* producerRtpStreamScores{ nullptr };
		std::bitset<128u> supportedCodecPayloadTypes;
		uint64_t lastRtcpSentTime{ 0u };
		uint16_t maxRtcpInterval{ 0u };
		bool externallyManagedBitrate{ false };
		uint8_t priority{ 1u };
		struct TraceEventTypes traceEventTypes;
		bool isPipe{ false };
		std::vector<RTC::RTP::RtpStreamSend*> rtpStreams;
		Utils::DenseHashMap<uint32_t, uint32_t> mapMappedSsrcSsrc;
		Utils::DenseHashMap<uint32_t, RTC::RTP::RtpStreamSend*> mapSsrcRtpStream;
		Utils::DenseHashMap<RTC::RTP::RtpStreamSend*, RTC::SeqManager<uint16_t>> mapRtpStreamSeqManager;
		Utils::DenseHashMap<RTC::RTP::RtpStreamSend*, TargetLayerRetransmissionBuffer>
		  mapRtpStreamTargetLayerRetransmissionBuffer;
		// The only stream of a consumer that is not a pipe and its entries in
		// the two maps above (null for a pipe consumer). The stream is kept
		// here too: reading it from rtpStreams, a separate allocation, costs a
		// cache miss per packet when many consumers are served in turn.
		RTC::RTP::RtpStreamSend* singleStreamRtpStream{ nullptr };
		RTC::SeqManager<uint16_t>* singleStreamSeqManager{ nullptr };
		TargetLayerRetransmissionBuffer* singleStreamTargetLayerRetransmissionBuffer{ nullptr };
		// Bumped whenever the target-layer buffers are emptied, so that a walk
		// over buffered packets knows when to stop.
		uint64_t targetLayerRetransmissionBufferClearCount{ 0u };
		std::vector<uint32_t> mediaSsrcs;
		std::vector<uint32_t> rtxSsrcs;
		bool transportConnected{ false };
		bool paused{ false };
		bool producerPaused{ false };
		bool producerClosed{ false };
		bool lastSentMarker{ false };
		RTC::ProducerStreamManager* producerStreamManager{ nullptr };
	};
} // namespace RTC

#endif
