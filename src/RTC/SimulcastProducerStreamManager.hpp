#ifndef SV_RTC_SIMULCAST_PRODUCER_STREAM_MANAGER_HPP
#define SV_RTC_SIMULCAST_PRODUCER_STREAM_MANAGER_HPP

#include "RTC/ProducerStreamManager.hpp"
#include "Utils/DenseHashMap.hpp"

namespace RTC
{
	// Manager of a consumer whose producer sends the same video as several
	// independent streams, one per spatial layer, each with its own SSRC,
	// sequence numbers and RTP timestamp base (each may carry temporal
	// layers). The consumer sends one stream: the manager picks the stream and
	// its temporal layers, switches streams only on key frames, keeps the
	// output timestamps monotonic across a switch with an offset worked out
	// from the capture instants of both streams, and takes part in the
	// transport's bitrate distribution. The codec's encoding context filters
	// temporal layers and rewrites picture ids.
	class SimulcastProducerStreamManager : public ProducerStreamManager
	{
	public:
		SimulcastProducerStreamManager(
		  const std::vector<RTC::RtpEncodingParameters>& encodings,
		  const ConsumerTypes::VideoLayers& preferredLayers,
		  std::unique_ptr<RTC::RTP::Codecs::EncodingContext> encodingContext,
		  RTC::Media::Kind kind,
		  bool keyFrameSupported,
		  Listener* listener,
		  SharedInterface* shared);
		~SimulcastProducerStreamManager() override;

	public:
		ConsumerTypes::VideoLayers GetTargetLayers() const override
		{
			return { this->targetSpatialLayer, this->targetTemporalLayer };
		}
		int16_t GetCurrentSpatialLayer() const override
		{
			return this->currentSpatialLayer;
		}
		int16_t GetCurrentTemporalLayer() const override;
		const RTC::RTP::RtpStreamRecv* GetProducerCurrentRtpStream() const override;
		const RTC::RTP::RtpStreamRecv* GetProducerTargetRtpStream() const override;
		bool IsPacketForCurrentStream(const RTC::RTP::Packet* packet) const override;
		void ProducerRtpStream(RTC::RTP::RtpStreamRecv* rtpStream, uint32_t mappedSsrc) override;
		void ProducerNewRtpStream(RTC::RTP::RtpStreamRecv* rtpStream, uint32_t mappedSsrc) override;
		void ProducerRtpStreamScore(
		  RTC::RTP::RtpStreamRecv* rtpStream, uint8_t score, uint8_t previousScore) override;
		void ProducerRtcpSenderReport(RTC::RTP::RtpStreamRecv* rtpStream, bool first) override;
		uint32_t IncreaseLayer(
		  uint32_t bitrate, bool considerLoss, float lossPercentage, uint64_t nowMs) override;
		void ApplyLayers(uint64_t activeMs) override;
		uint32_t GetDesiredBitrate(uint64_t nowMs) const override;
		RtpPacketProcessResult ProcessRtpPacket(
		  RTC::RTP::Packet* packet, bool lastSentMarker, uint32_t clockRate, uint32_t maxOutputTs) override;
		void RequestKeyFrame() override;
		void RequestKeyFrameForTargetSpatialLayer() override;
		void RequestKeyFrameForCurrentSpatialLayer() override;
		void UpdateTargetLayers(int16_t newTargetSpatialLayer, int16_t newTargetTemporalLayer) override;
		bool RecalculateTargetLayers(ConsumerTypes::VideoLayers& newTargetLayers) const override;
		void OnTransportConnected() override;
		void OnTransportDisconnected() override;
		void OnPaused() override;
		void OnResumed() override;
		bool IsActive() const override;

	public:
		// The stream whose RTP timestamp base the output follows, or null.
		const RTC::RTP::RtpStreamRecv* GetProducerTsReferenceRtpStream() const;

	private:
		// What a packet is to the output.
		struct PacketRole
		{
			// Its layer, -1 when its SSRC is none of the consumable encodings.
			int16_t spatialLayer{ -1 };
			// It belongs to the stream being sent.
			bool isCurrentLayer{ false };
			// It belongs to the target stream while another one is sent: it is
			// the candidate to move the output to the target.
			bool isSwitchPacket{ false };
		};

		// The members a sync changes, worked out on a copy while its packet is
		// examined.
		struct SyncState
		{
			bool syncRequired;
			int16_t spatialLayerToSync;
			int16_t tsReferenceSpatialLayer;
			uint32_t tsOffset;
			uint32_t tsExtraOffset;
			bool keyFrameForTsOffsetRequested;
		};

	private:
		PacketRole ClassifyRtpPacket(const RTC::RTP::Packet* packet) const;
		// Whether the packet goes on (FORWARD) or is dropped or held back,
		// decided before anything changes.
		RtpPacketProcessResult::Type AdmitRtpPacket(
		  const RTC::RTP::Packet* packet, const PacketRole& role) const;
		// Whether a packet of the current stream precedes the packet that
		// switched to it; ends the check once packets are far past the switch.
		bool IsOlderThanSwitchPacket(uint16_t seq);
		SyncState GetSyncState() const;
		void CommitSyncState(const SyncState& sync);
		// Re-bases the output on the sync packet (in sync, and in the result);
		// false when the packet is not to be sent.
		bool ApplySync(
		  const RTC::RTP::Packet* packet,
		  const PacketRole& role,
		  bool lastSentMarker,
		  uint32_t clockRate,
		  uint32_t maxOutputTs,
		  SyncState& sync,
		  RtpPacketProcessResult& result);
		// The difference between the timestamp bases of the layer's stream and
		// the reference one, from the capture instants of both; a reference
		// that cannot tell its own gives way to the layer. False when the
		// layer's stream cannot tell its capture instants yet.
		bool GetTsOffsetToReference(
		  const RTC::RTP::Packet* packet,
		  int16_t spatialLayer,
		  bool isKeyFrame,
		  uint32_t clockRate,
		  SyncState& sync,
		  uint32_t& tsOffset);
		// Moves a switch's output timestamps past the highest sent; false when
		// that needs too large a jump and a key frame was asked for instead.
		bool AddTsExtraOffsetForSwitch(
		  uint32_t ts, uint32_t clockRate, uint32_t maxOutputTs, SyncState& sync, uint32_t& tsOffset);
		// Rewrites the payload through the codec's context; false when the
		// codec refuses the packet.
		bool RewriteRtpPacket(
		  RTC::RTP::Packet* packet,
		  const PacketRole& role,
		  bool isSyncPacket,
		  bool& marker,
		  RtpPacketProcessResult& result);
		// The layer's stream may take the provisional layers in a bitrate
		// distribution: usable, not just become usable while the provisional
		// one is established, and one the output may move to.
		bool CanIncreaseToSpatialLayer(int16_t spatialLayer) const;
		// What moving the provisional layers to these costs on top of what they
		// use; 0 when the layer has nothing (more) to offer.
		uint32_t GetBitrateToIncreaseTo(int16_t spatialLayer, int16_t temporalLayer, uint64_t nowMs) const;
		// The layer has a stream and the output may move to it: no timestamp
		// reference yet, it is the reference, or its capture instants are known
		// (so that an offset to the reference can be worked out).
		bool CanSwitchToSpatialLayer(int16_t spatialLayer) const;
		RTC::RTP::RtpStreamRecv* GetProducerRtpStream(int16_t spatialLayer) const;
		// The spatial layer of a mapped SSRC, or -1 when none.
		int16_t GetSpatialLayerForMappedSsrc(uint32_t mappedSsrc) const;
		// Stores a stream announced by the producer; the layer, or -1 when the
		// SSRC is none of the consumable encodings.
		int16_t SetProducerRtpStream(RTC::RTP::RtpStreamRecv* rtpStream, uint32_t mappedSsrc);
		void RequestKeyFrameForSpatialLayer(int16_t spatialLayer);

	private:
		// The stream of every spatial layer, null until announced; not owned.
		std::vector<RTC::RTP::RtpStreamRecv*> producerRtpStreams;
		// Whether the stream of each layer could tell its capture instants at
		// the last Sender Report check.
		std::vector<bool> captureMappingKnown;
		Utils::DenseHashMap<uint32_t, int16_t> mapMappedSsrcSpatialLayer;
		int16_t targetSpatialLayer{ -1 };
		int16_t targetTemporalLayer{ -1 };
		int16_t currentSpatialLayer{ -1 };
		// The layer whose sync is pending (-1: any).
		int16_t spatialLayerToSync{ -1 };
		// The layer whose RTP timestamp base the output follows.
		int16_t tsReferenceSpatialLayer{ -1 };
		// Subtracted from the timestamps of the current stream.
		uint32_t tsOffset{ 0u };
		// Sum of the extra offsets switches added to keep the output timestamps
		// moving forward; part of every stream's offset from then on.
		uint32_t tsExtraOffset{ 0u };
		// A key frame was asked for because a switch needed too large a
		// timestamp jump.
		bool keyFrameForTsOffsetRequested{ false };
		// Sequence number of the packet that performed the last switch, and
		// whether older packets of the new stream are still being dropped.
		uint16_t switchSequenceNumber{ 0u };
		bool checkSwitchSequenceNumber{ false };
	};
} // namespace RTC

#endif
