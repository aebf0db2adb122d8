#define SV_CLASS "RTC::SimulcastProducerStreamManager"

#include "RTC/SimulcastProducerStreamManager.hpp"
#include "Logger.hpp"
#include "RTC/RTP/Packet.hpp"
#include "RTC/RTP/RtpStreamRecv.hpp"
#include "RTC/SeqManager.hpp"
#include "Utils.hpp"
#include <algorithm>
#include <cinttypes>
#include <utility>

namespace RTC
{
	/* Static. */

	// A stream that has just become usable is not preferred over one that has
	// been usable for longer, so that a flapping stream is not switched to.
	static constexpr uint64_t StreamMinActiveMs{ 2000u };
	// Packets of the new stream this far past the switch are no longer
	// checked for being older than the switch: a quarter of the sequence
	// range, far beyond any reordering or repair, yet well within what
	// wrap-around order tells apart. (The consumer's numbering refuses what
	// precedes the switch for longer still.)
	static constexpr uint16_t SwitchSequenceNumberCheckSpan{ 0x4000u };
	// Media time placed between the last output and a switched stream when the
	// switch would not advance the output timestamps.
	static constexpr uint64_t TsExtraOffsetMs{ 33u };
	// Largest timestamp jump accepted for a switch before asking for another
	// key frame.
	static constexpr uint64_t MaxTsExtraOffsetMs{ 75u };

	namespace
	{
		// A packet that is not sent: nothing of the result but its type applies.
		inline ProducerStreamManager::RtpPacketProcessResult Discarded(
		  ProducerStreamManager::RtpPacketProcessResult::Type type)
		{
			ProducerStreamManager::RtpPacketProcessResult result;

			result.type = type;

			return result;
		}
	} // namespace

	/* Instance methods. */

	SimulcastProducerStreamManager::SimulcastProducerStreamManager(
	  const std::vector<RTC::RtpEncodingParameters>& encodings,
	  const ConsumerTypes::VideoLayers& preferredLayers,
	  std::unique_ptr<RTC::RTP::Codecs::EncodingContext> encodingContext,
	  RTC::Media::Kind kind,
	  bool keyFrameSupported,
	  Listener* listener,
	  SharedInterface* shared)
	  : ProducerStreamManager(
	      encodings, preferredLayers, std::move(encodingContext), kind, keyFrameSupported, listener, shared)
	{
		// The consumer creates the codec's context before choosing this manager.
		SV_ASSERT(this->encodingContext, "no encoding context");

		// Layers are 16-bit indexes.
		if (this->encodings.size() > static_cast<size_t>(std::numeric_limits<int16_t>::max()))
		{
			SV_WARN_TAG(
			  simulcast, "too many consumable encodings (%zu), ignoring the extra ones", this->encodings.size());

			this->encodings.resize(static_cast<size_t>(std::numeric_limits<int16_t>::max()));
		}

		this->producerRtpStreams.resize(this->encodings.size(), nullptr);
		this->captureMappingKnown.resize(this->encodings.size(), false);
		this->mapMappedSsrcSpatialLayer.reserve(this->encodings.size());

		for (size_t idx{ 0u }; idx < this->encodings.size(); ++idx)
		{
			const uint32_t mappedSsrc = this->encodings[idx].ssrc;

			// Two encodings with one SSRC: the packets of that SSRC can belong
			// to one layer only, the first.
			if (!this->mapMappedSsrcSpatialLayer.try_emplace(mappedSsrc, static_cast<int16_t>(idx)).second)
			{
				SV_WARN_TAG(
				  simulcast, "duplicated mapped SSRC in consumable encodings [ssrc:%" PRIu32 "]", mappedSsrc);
			}
		}
	}

	SimulcastProducerStreamManager::~SimulcastProducerStreamManager() = default;

	int16_t SimulcastProducerStreamManager::GetCurrentTemporalLayer() const
	{
		return this->encodingContext->GetCurrentTemporalLayer();
	}

	const RTC::RTP::RtpStreamRecv* SimulcastProducerStreamManager::GetProducerCurrentRtpStream() const
	{
		return GetProducerRtpStream(this->currentSpatialLayer);
	}

	const RTC::RTP::RtpStreamRecv* SimulcastProducerStreamManager::GetProducerTargetRtpStream() const
	{
		return GetProducerRtpStream(this->targetSpatialLayer);
	}

	const RTC::RTP::RtpStreamRecv* SimulcastProducerStreamManager::GetProducerTsReferenceRtpStream() const
	{
		return GetProducerRtpStream(this->tsReferenceSpatialLayer);
	}

	bool SimulcastProducerStreamManager::IsPacketForCurrentStream(const RTC::RTP::Packet* packet) const
	{
		const int16_t spatialLayer = GetSpatialLayerForMappedSsrc(packet->GetSsrc());

		return spatialLayer != -1 && spatialLayer == this->currentSpatialLayer;
	}

	void SimulcastProducerStreamManager::ProducerRtpStream(
	  RTC::RTP::RtpStreamRecv* rtpStream, uint32_t mappedSsrc)
	{
		SetProducerRtpStream(rtpStream, mappedSsrc);
	}

	void SimulcastProducerStreamManager::ProducerNewRtpStream(
	  RTC::RTP::RtpStreamRecv* rtpStream, uint32_t mappedSsrc)
	{
		const int16_t spatialLayer = SetProducerRtpStream(rtpStream, mappedSsrc);

		if (spatialLayer == -1)
		{
			return;
		}

		this->listener->OnProducerStreamManagerScore();

		if (!IsActive())
		{
			return;
		}

		MayChangeLayers(/*force*/ false);

		// The awaited stream has just appeared: ask for the key frame to switch
		// on.
		if (spatialLayer == this->targetSpatialLayer && spatialLayer != this->currentSpatialLayer)
		{
			RequestKeyFrameForTargetSpatialLayer();
		}
	}

	void SimulcastProducerStreamManager::ProducerRtpStreamScore(
	  RTC::RTP::RtpStreamRecv* /*rtpStream*/, uint8_t score, uint8_t previousScore)
	{
		if (!this->listener->IsActive())
		{
			return;
		}

		// No usable stream left.
		if (!IsActive())
		{
			UpdateTargetLayers(-1, -1);

			return;
		}

		// With the bitrate owned by the transport only a stream that dies or
		// revives is worth a new distribution.
		if (this->externallyManagedBitrate && score != 0u && previousScore != 0u)
		{
			return;
		}

		MayChangeLayers(/*force*/ false);
	}

	void SimulcastProducerStreamManager::ProducerRtcpSenderReport(
	  RTC::RTP::RtpStreamRecv* rtpStream, bool first)
	{
		if (first)
		{
			SV_DEBUG_TAG(simulcast, "first SenderReport [ssrc:%" PRIu32 "]", rtpStream->GetSsrc());
		}

		// A layer whose capture instants became known may now be switched to.
		bool captureMappingAppeared{ false };

		for (size_t idx{ 0u }; idx < this->producerRtpStreams.size(); ++idx)
		{
			const bool known = CanTellCaptureInstants(this->producerRtpStreams[idx]);

			if (known && !this->captureMappingKnown[idx])
			{
				captureMappingAppeared = true;
			}

			this->captureMappingKnown[idx] = known;
		}

		if (!first && !captureMappingAppeared)
		{
			return;
		}

		if (!IsActive())
		{
			return;
		}

		MayChangeLayers(/*force*/ false);
	}

	uint32_t SimulcastProducerStreamManager::IncreaseLayer(
	  uint32_t bitrate, bool considerLoss, float lossPercentage, uint64_t nowMs)
	{
		if (this->provisionalTargetLayers == this->preferredLayers)
		{
			return 0u;
		}

		const bool hasProducerRtpStreams = std::any_of(
		  this->producerRtpStreams.begin(),
		  this->producerRtpStreams.end(),
		  [](const RTC::RTP::RtpStreamRecv* rtpStream) { return rtpStream != nullptr; });

		if (!hasProducerRtpStreams)
		{
			return 0u;
		}

		const uint32_t virtualBitrate         = GetVirtualBitrate(bitrate, considerLoss, lossPercentage);
		const int16_t provisionalSpatialLayer = this->provisionalTargetLayers.spatial;
		// A lower layer was already passed over (or is provisional): do not
		// climb above the preferred one.
		bool passed = provisionalSpatialLayer != -1;

		for (size_t idx{ 0u }; idx < this->producerRtpStreams.size(); ++idx)
		{
			const auto spatialLayer = static_cast<int16_t>(idx);

			if (
			  IsBweDowngradeRecent(nowMs) && provisionalSpatialLayer > -1 &&
			  spatialLayer > this->currentSpatialLayer)
			{
				return 0u;
			}

			if (spatialLayer < provisionalSpatialLayer)
			{
				continue;
			}

			if (
			  spatialLayer != provisionalSpatialLayer && spatialLayer > this->preferredLayers.spatial &&
			  passed)
			{
				return 0u;
			}

			if (!CanIncreaseToSpatialLayer(spatialLayer))
			{
				continue;
			}

			const int16_t temporalLayer =
			  spatialLayer == provisionalSpatialLayer ? this->provisionalTargetLayers.temporal + 1 : 0;
			const uint32_t requiredBitrate = GetBitrateToIncreaseTo(spatialLayer, temporalLayer, nowMs);

			if (requiredBitrate != 0u)
			{
				if (virtualBitrate < requiredBitrate)
				{
					return 0u;
				}

				this->provisionalTargetLayers = { spatialLayer, temporalLayer };

				SV_DEBUG_TAG(
				  simulcast,
				  "setting provisional layers to %" PRIi16 ":%" PRIi16 " [virtual bitrate:%" PRIu32
				  ", required bitrate:%" PRIu32 "]",
				  spatialLayer,
				  temporalLayer,
				  virtualBitrate,
				  requiredBitrate);

				return std::min(bitrate, requiredBitrate);
			}

			// Nothing more on this layer.
			if (spatialLayer >= this->preferredLayers.spatial)
			{
				return 0u;
			}

			passed = true;
		}

		return 0u;
	}

	bool SimulcastProducerStreamManager::CanIncreaseToSpatialLayer(int16_t spatialLayer) const
	{
		const RTC::RTP::RtpStreamRecv* rtpStream = GetProducerRtpStream(spatialLayer);

		if (!rtpStream || rtpStream->GetScore() == 0u)
		{
			return false;
		}

		const int16_t provisionalSpatialLayer = this->provisionalTargetLayers.spatial;
		const RTC::RTP::RtpStreamRecv* provisionalRtpStream = GetProducerRtpStream(provisionalSpatialLayer);

		// Do not move from an established stream to one that has just become
		// usable.
		if (
		  provisionalSpatialLayer != -1 && provisionalSpatialLayer != spatialLayer &&
		  rtpStream->GetActiveMs() < StreamMinActiveMs && provisionalRtpStream &&
		  provisionalRtpStream->GetActiveMs() >= StreamMinActiveMs)
		{
			return false;
		}

		return CanSwitchToSpatialLayer(spatialLayer);
	}

	uint32_t SimulcastProducerStreamManager::GetBitrateToIncreaseTo(
	  int16_t spatialLayer, int16_t temporalLayer, uint64_t nowMs) const
	{
		RTC::RTP::RtpStreamRecv* rtpStream = GetProducerRtpStream(spatialLayer);
		const int16_t maxTemporalLayer     = std::min<int16_t>(
		  static_cast<int16_t>(GetRtpStreamTemporalLayers(rtpStream)) - 1, this->preferredLayers.temporal);

		if (temporalLayer < 0 || temporalLayer > maxTemporalLayer)
		{
			return 0u;
		}

		// Each stream is one spatial layer of its own.
		const uint32_t requiredBitrate =
		  rtpStream->GetLayerBitrate(nowMs, 0u, static_cast<uint8_t>(temporalLayer));

		if (requiredBitrate == 0u)
		{
			return 0u;
		}

		const int16_t provisionalSpatialLayer = this->provisionalTargetLayers.spatial;
		RTC::RTP::RtpStreamRecv* provisionalRtpStream = GetProducerRtpStream(provisionalSpatialLayer);

		// Moving to a higher stream releases what the provisional one used.
		if (temporalLayer != 0 || provisionalSpatialLayer <= -1 || !provisionalRtpStream)
		{
			return requiredBitrate;
		}

		// Within the stream's layers even if it was replaced meanwhile.
		const auto provisionalTemporalLayers =
		  static_cast<int16_t>(GetRtpStreamTemporalLayers(provisionalRtpStream));
		const int16_t temporalLayerUsed = std::clamp<int16_t>(
		  this->provisionalTargetLayers.temporal, 0, std::max<int16_t>(provisionalTemporalLayers - 1, 0));
		const uint32_t provisionalBitrate =
		  provisionalRtpStream->GetBitrate(nowMs, 0u, static_cast<uint8_t>(temporalLayerUsed));

		return requiredBitrate > provisionalBitrate ? requiredBitrate - provisionalBitrate : 1u;
	}

	void SimulcastProducerStreamManager::ApplyLayers(uint64_t activeMs)
	{
		// Hold back upgrades for a while after a downgrade forced by bandwidth.
		if (CommitProvisionalTargetLayers() && IsBweDowngrade(activeMs))
		{
			SV_DEBUG_TAG(simulcast, "possible bandwidth downgrade");

			this->lastBweDowngradeAtMs = this->shared->GetTimeMs();
		}
	}

	uint32_t SimulcastProducerStreamManager::GetDesiredBitrate(uint64_t nowMs) const
	{
		uint32_t desiredBitrate{ 0u };

		// Only one stream is sent: the widest one is what may be needed.
		for (auto* rtpStream : this->producerRtpStreams)
		{
			if (rtpStream)
			{
				desiredBitrate = std::max(desiredBitrate, rtpStream->GetBitrate(nowMs));
			}
		}

		return desiredBitrate;
	}

	ProducerStreamManager::RtpPacketProcessResult SimulcastProducerStreamManager::ProcessRtpPacket(
	  RTC::RTP::Packet* packet, bool lastSentMarker, uint32_t clockRate, uint32_t maxOutputTs)
	{
		using Type = RtpPacketProcessResult::Type;

		const PacketRole role = ClassifyRtpPacket(packet);

		if (const Type type = AdmitRtpPacket(packet, role); type != Type::FORWARD)
		{
			return Discarded(type);
		}

		const uint16_t seq = packet->GetSequenceNumber();

		// Right after a switch, packets of the new stream older than the switch
		// packet (reordered) would go out after the key frame they precede.
		if (!role.isSwitchPacket && IsOlderThanSwitchPacket(seq))
		{
			return Discarded(Type::DROP);
		}

		// A sync or a switch is complete only once its packet is forwarded: a
		// packet that ends up not being sent leaves everything as it found it,
		// so the next candidate tries again and the current stream keeps
		// flowing meanwhile. Both are therefore worked out on a copy of the
		// state, committed once the packet has been rewritten.
		RtpPacketProcessResult result;
		SyncState sync = GetSyncState();

		if (role.isSwitchPacket)
		{
			sync.syncRequired       = true;
			sync.spatialLayerToSync = role.spatialLayer;
		}

		const bool isSyncPacket =
		  sync.syncRequired && (sync.spatialLayerToSync == -1 || sync.spatialLayerToSync == role.spatialLayer);

		if (isSyncPacket && !ApplySync(packet, role, lastSentMarker, clockRate, maxOutputTs, sync, result))
		{
			return Discarded(Type::SILENT_DROP);
		}

		bool marker = packet->HasMarker();

		if (!RewriteRtpPacket(packet, role, isSyncPacket, marker, result))
		{
			// A refused switch packet was never part of the output numbering.
			return Discarded(role.isSwitchPacket ? Type::SILENT_DROP : Type::DROP);
		}

		if (isSyncPacket)
		{
			CommitSyncState(sync);
		}

		if (role.isSwitchPacket)
		{
			this->currentSpatialLayer       = this->targetSpatialLayer;
			this->switchSequenceNumber      = seq;
			this->checkSwitchSequenceNumber = true;
		}

		result.tsOffset = this->tsOffset;
		result.marker   = marker;

		return result;
	}

	inline SimulcastProducerStreamManager::PacketRole SimulcastProducerStreamManager::ClassifyRtpPacket(
	  const RTC::RTP::Packet* packet) const
	{
		PacketRole role;

		role.spatialLayer = GetSpatialLayerForMappedSsrc(packet->GetSsrc());

		const bool known = role.spatialLayer != -1;

		role.isCurrentLayer = known && role.spatialLayer == this->currentSpatialLayer;
		role.isSwitchPacket = known && role.spatialLayer == this->targetSpatialLayer &&
		                      this->currentSpatialLayer != this->targetSpatialLayer;

		return role;
	}

	inline ProducerStreamManager::RtpPacketProcessResult::Type SimulcastProducerStreamManager::AdmitRtpPacket(
	  const RTC::RTP::Packet* packet, const PacketRole& role) const
	{
		using Type = RtpPacketProcessResult::Type;

		// Only the producer's mapped SSRCs reach a consumer, and the host's
		// consume request names them; a packet of any other SSRC belongs to no
		// layer and to no output numbering.
		if (role.spatialLayer == -1)
		{
			SV_WARN_TAG(
			  simulcast,
			  "packet of unknown mapped SSRC, dropping it [ssrc:%" PRIu32 ", seq:%" PRIu16 "]",
			  packet->GetSsrc(),
			  packet->GetSequenceNumber());

			return Type::SILENT_DROP;
		}

		// Packets of the current layer are part of the output numbering: when
		// not sent, their sequence number must be given up.
		const Type notForwarded = role.isCurrentLayer ? Type::DROP : Type::SILENT_DROP;

		if (this->targetTemporalLayer == -1)
		{
			return notForwarded;
		}

		if (role.isSwitchPacket)
		{
			// A stream can only be entered at a key frame.
			if (this->keyFrameSupported && !packet->IsKeyFrame())
			{
				return Type::BUFFER;
			}
		}
		else if (!role.isCurrentLayer)
		{
			// The stream may become the target at any moment, possibly while
			// its key frame is arriving out of order: hold its packets so that
			// the part of the key frame that came before its first packet is
			// not lost to the switch.
			return this->keyFrameSupported && IsRtpStreamUsable(GetProducerRtpStream(role.spatialLayer))
			         ? Type::BUFFER
			         : Type::SILENT_DROP;
		}
		// The current stream is to be re-synced: it resumes at a key frame.
		else if (this->syncRequired && this->keyFrameSupported && !packet->IsKeyFrame())
		{
			return Type::BUFFER;
		}

		if (!packet->HasPayload())
		{
			return notForwarded;
		}

		return Type::FORWARD;
	}

	inline bool SimulcastProducerStreamManager::IsOlderThanSwitchPacket(uint16_t seq)
	{
		if (!this->checkSwitchSequenceNumber)
		{
			return false;
		}

		if (RTC::SeqManager<uint16_t>::IsSeqLowerThan(seq, this->switchSequenceNumber))
		{
			return true;
		}

		if (RTC::SeqManager<uint16_t>::IsSeqHigherThan(
		      seq, static_cast<uint16_t>(this->switchSequenceNumber + SwitchSequenceNumberCheckSpan)))
		{
			this->checkSwitchSequenceNumber = false;
		}

		return false;
	}

	inline SimulcastProducerStreamManager::SyncState SimulcastProducerStreamManager::GetSyncState() const
	{
		return { this->syncRequired,  this->spatialLayerToSync, this->tsReferenceSpatialLayer,
			       this->tsOffset,      this->tsExtraOffset,      this->keyFrameForTsOffsetRequested };
	}

	inline void SimulcastProducerStreamManager::CommitSyncState(const SyncState& sync)
	{
		this->syncRequired                 = sync.syncRequired;
		this->spatialLayerToSync           = sync.spatialLayerToSync;
		this->tsReferenceSpatialLayer      = sync.tsReferenceSpatialLayer;
		this->tsOffset                     = sync.tsOffset;
		this->tsExtraOffset                = sync.tsExtraOffset;
		this->keyFrameForTsOffsetRequested = sync.keyFrameForTsOffsetRequested;
	}

	bool SimulcastProducerStreamManager::ApplySync(
	  const RTC::RTP::Packet* packet,
	  const PacketRole& role,
	  bool lastSentMarker,
	  uint32_t clockRate,
	  uint32_t maxOutputTs,
	  SyncState& sync,
	  RtpPacketProcessResult& result)
	{
		const uint16_t seq    = packet->GetSequenceNumber();
		const bool isKeyFrame = packet->IsKeyFrame();

		if (isKeyFrame)
		{
			SV_DEBUG_TAG(
			  rtp,
			  "sync key frame received [ssrc:%" PRIu32 ", seq:%" PRIu16 ", ts:%" PRIu32 "]",
			  packet->GetSsrc(),
			  seq,
			  packet->GetTimestamp());

			result.sendBufferedPackets = true;
		}

		// Difference between the timestamp bases of this stream and the
		// reference one.
		uint32_t tsOffset{ 0u };

		if (
		  role.spatialLayer != sync.tsReferenceSpatialLayer &&
		  !GetTsOffsetToReference(packet, role.spatialLayer, isKeyFrame, clockRate, sync, tsOffset))
		{
			return false;
		}

		// The extra offsets given at earlier switches moved the output ahead of
		// the capture instants: every stream keeps them, or the next switch
		// would find the output behind and need them again on top of its own.
		tsOffset -= sync.tsExtraOffset;

		// A switch must move the output timestamps forward (compared in
		// wrap-around order). A highest output timestamp of 0 means nothing has
		// been sent yet: there is nothing to stay ahead of.
		if (
		  role.isSwitchPacket && maxOutputTs != 0u &&
		  !AddTsExtraOffsetForSwitch(packet->GetTimestamp(), clockRate, maxOutputTs, sync, tsOffset))
		{
			return false;
		}

		result.isSyncPacket              = true;
		result.shouldSyncEncodingContext = true;
		// After a frame that was cut short (no marker sent) leave one number
		// free, so the receiver sees the frame as incomplete.
		result.syncSeqValue = static_cast<uint16_t>(seq - 2u + (lastSentMarker ? 1u : 0u));

		sync.tsOffset = tsOffset;

		this->encodingContext->SyncRequired();

		sync.syncRequired                 = false;
		sync.spatialLayerToSync           = -1;
		sync.keyFrameForTsOffsetRequested = false;

		return true;
	}

	bool SimulcastProducerStreamManager::GetTsOffsetToReference(
	  const RTC::RTP::Packet* packet,
	  int16_t spatialLayer,
	  bool isKeyFrame,
	  uint32_t clockRate,
	  SyncState& sync,
	  uint32_t& tsOffset)
	{
		const auto* tsReferenceRtpStream = GetProducerTsReferenceRtpStream();
		const auto* rtpStream            = GetProducerRtpStream(spatialLayer);

		if (!CanTellCaptureInstants(tsReferenceRtpStream))
		{
			SV_DEBUG_TAG(
			  simulcast,
			  "cannot tell the capture instant of the TS reference stream, using spatial layer %" PRIi16
			  " as RTP timestamp reference",
			  spatialLayer);

			sync.tsReferenceSpatialLayer = spatialLayer;
			tsOffset                     = 0u;

			return true;
		}

		if (!CanTellCaptureInstants(rtpStream))
		{
			SV_DEBUG_TAG(
			  simulcast,
			  "cannot tell yet the capture instant of spatial layer %" PRIi16
			  ", discarding packet [ssrc:%" PRIu32 ", seq:%" PRIu16 "]",
			  spatialLayer,
			  packet->GetSsrc(),
			  packet->GetSequenceNumber());

			if (isKeyFrame)
			{
				RequestKeyFrame();
			}

			return false;
		}

		const auto& referenceMapping = *tsReferenceRtpStream->GetCaptureMapping();
		const auto& mapping          = *rtpStream->GetCaptureMapping();
		const uint32_t tsDiff        = mapping.rtpTimestamp - referenceMapping.rtpTimestamp;
		// Wide enough that no capture instants can overflow it.
		const __int128 msDiff =
		  static_cast<__int128>(mapping.captureMs) - static_cast<__int128>(referenceMapping.captureMs);
		const __int128 tsDiffForMs = msDiff * clockRate / 1000;

		tsOffset = tsDiff - static_cast<uint32_t>(tsDiffForMs);

		return true;
	}

	bool SimulcastProducerStreamManager::AddTsExtraOffsetForSwitch(
	  uint32_t ts, uint32_t clockRate, uint32_t maxOutputTs, SyncState& sync, uint32_t& tsOffset)
	{
		if (Utils::Number::IsHigherThan<uint32_t>(ts - tsOffset, maxOutputTs))
		{
			return true;
		}

		const uint32_t tsExtraOffset = maxOutputTs +
		                               static_cast<uint32_t>(uint64_t{ clockRate } * TsExtraOffsetMs / 1000u) +
		                               tsOffset - ts;
		const auto maxTsExtraOffset =
		  static_cast<uint32_t>(uint64_t{ clockRate } * MaxTsExtraOffsetMs / 1000u);

		if (tsExtraOffset > maxTsExtraOffset)
		{
			if (!this->keyFrameForTsOffsetRequested)
			{
				SV_WARN_TAG(
				  simulcast,
				  "cannot switch stream due to too high RTP timestamp extra offset needed (%" PRIu32
				  "), requesting keyframe",
				  tsExtraOffset);

				// Kept although the packet is not sent: the switch on the key frame
				// asked for goes ahead whatever jump it needs.
				this->keyFrameForTsOffsetRequested = true;

				RequestKeyFrameForTargetSpatialLayer();

				return false;
			}

			// Still the whole jump: output timestamps going back would make
			// receivers drop the key frame and the send stream refuse to store
			// it for retransmission.
			SV_WARN_TAG(
			  simulcast,
			  "giving up on proper stream switching after got a requested keyframe for which still too high RTP timestamp extra offset is needed (%" PRIu32
			  ")",
			  tsExtraOffset);
		}

		if (tsExtraOffset != 0u)
		{
			SV_DEBUG_TAG(
			  simulcast, "RTP timestamp extra offset generated for stream switching: %" PRIu32, tsExtraOffset);

			tsOffset -= tsExtraOffset;

			sync.tsExtraOffset += tsExtraOffset;
		}

		return true;
	}

	inline bool SimulcastProducerStreamManager::RewriteRtpPacket(
	  RTC::RTP::Packet* packet,
	  const PacketRole& role,
	  bool isSyncPacket,
	  bool& marker,
	  RtpPacketProcessResult& result)
	{
		const int16_t previousTargetTemporalLayer  = this->encodingContext->GetTargetTemporalLayer();
		const int16_t previousCurrentTemporalLayer = this->encodingContext->GetCurrentTemporalLayer();

		if (role.isSwitchPacket)
		{
			this->encodingContext->SetTargetTemporalLayer(this->targetTemporalLayer);
			this->encodingContext->SetCurrentTemporalLayer(packet->GetTemporalLayer());
		}

		if (!packet->ProcessPayload(this->encodingContext.get(), marker))
		{
			// A switch packet the codec cannot rewrite would reach the receiver
			// with the producer's own picture ids, which clash with those sent
			// so far: keep the old stream and wait for the next key frame.
			if (role.isSwitchPacket)
			{
				SV_DEBUG_TAG(
				  simulcast,
				  "codec refused the switch packet, keeping spatial layer %" PRIi16
				  " [ssrc:%" PRIu32 ", seq:%" PRIu16 "]",
				  this->currentSpatialLayer,
				  packet->GetSsrc(),
				  packet->GetSequenceNumber());
			}

			// A sync packet that is not sent cannot re-base the output.
			if (isSyncPacket)
			{
				this->encodingContext->SetTargetTemporalLayer(previousTargetTemporalLayer);
				this->encodingContext->SetCurrentTemporalLayer(previousCurrentTemporalLayer);
			}

			return false;
		}

		if (role.isSwitchPacket)
		{
			result.spatialLayerSwitched = true;
		}
		else if (previousCurrentTemporalLayer != this->encodingContext->GetCurrentTemporalLayer())
		{
			result.temporalLayerChanged = true;
		}

		return true;
	}

	void SimulcastProducerStreamManager::RequestKeyFrame()
	{
		const auto* targetRtpStream  = GetProducerRtpStream(this->targetSpatialLayer);
		const auto* currentRtpStream = GetProducerRtpStream(this->currentSpatialLayer);

		if (targetRtpStream)
		{
			RequestKeyFrameForSpatialLayer(this->targetSpatialLayer);
		}

		if (currentRtpStream && currentRtpStream != targetRtpStream)
		{
			RequestKeyFrameForSpatialLayer(this->currentSpatialLayer);
		}
	}

	void SimulcastProducerStreamManager::RequestKeyFrameForTargetSpatialLayer()
	{
		RequestKeyFrameForSpatialLayer(this->targetSpatialLayer);
	}

	void SimulcastProducerStreamManager::RequestKeyFrameForCurrentSpatialLayer()
	{
		RequestKeyFrameForSpatialLayer(this->currentSpatialLayer);
	}

	void SimulcastProducerStreamManager::UpdateTargetLayers(
	  int16_t newTargetSpatialLayer, int16_t newTargetTemporalLayer)
	{
		if (newTargetSpatialLayer == -1)
		{
			// What was held back for the old target is of no use any more.
			if (this->targetSpatialLayer != -1)
			{
				this->listener->OnProducerStreamManagerClearRetransmissionBuffer();
			}

			this->targetSpatialLayer  = -1;
			this->targetTemporalLayer = -1;
			this->currentSpatialLayer = -1;

			this->encodingContext->SetTargetTemporalLayer(-1);
			this->encodingContext->SetCurrentTemporalLayer(-1);

			SV_DEBUG_TAG(simulcast, "target layers changed [spatial:-1, temporal:-1]");

			this->listener->OnProducerStreamManagerLayersChanged();

			return;
		}

		if (
		  newTargetSpatialLayer < 0 ||
		  static_cast<size_t>(newTargetSpatialLayer) >= this->producerRtpStreams.size())
		{
			SV_WARN_TAG(
			  simulcast,
			  "no consumable encoding for spatial layer %" PRIi16 ", ignoring new target layers",
			  newTargetSpatialLayer);

			return;
		}

		// The output follows the timestamp base of the first layer chosen, and
		// of a new one whenever the reference cannot relate its timestamps to
		// capture instants any more.
		if (
		  this->tsReferenceSpatialLayer == -1 ||
		  !CanTellCaptureInstants(GetProducerTsReferenceRtpStream()))
		{
			SV_DEBUG_TAG(
			  simulcast, "using spatial layer %" PRIi16 " as RTP timestamp reference", newTargetSpatialLayer);

			this->tsReferenceSpatialLayer = newTargetSpatialLayer;
		}

		// What is held back stays: packets of the new target that arrived
		// before its key frame's first packet (reordered) are what the switch
		// sends after it, and entries of other streams are only ever taken
		// after a key frame of their own stream.

		this->targetSpatialLayer  = newTargetSpatialLayer;
		this->targetTemporalLayer = newTargetTemporalLayer;

		// Within the current stream the codec moves to the new temporal layer
		// by itself.
		if (this->targetSpatialLayer == this->currentSpatialLayer)
		{
			this->encodingContext->SetTargetTemporalLayer(this->targetTemporalLayer);
		}

		SV_DEBUG_TAG(
		  simulcast,
		  "target layers changed [spatial:%" PRIi16 ", temporal:%" PRIi16 "]",
		  this->targetSpatialLayer,
		  this->targetTemporalLayer);

		// A new stream starts at a key frame.
		if (this->currentSpatialLayer != this->targetSpatialLayer)
		{
			RequestKeyFrameForTargetSpatialLayer();
		}
	}

	bool SimulcastProducerStreamManager::RecalculateTargetLayers(
	  ConsumerTypes::VideoLayers& newTargetLayers) const
	{
		newTargetLayers = ChooseTargetLayers(
		  static_cast<int16_t>(this->producerRtpStreams.size()),
		  this->shared->GetTimeMs(),
		  [this](int16_t spatialLayer, bool haveCandidate)
		  {
			  const RTC::RTP::RtpStreamRecv* rtpStream = GetProducerRtpStream(spatialLayer);

			  if (!rtpStream || rtpStream->GetScore() == 0u)
			  {
				  return false;
			  }

			  // With the bitrate owned by the transport, a stream that has just
			  // become usable does not replace one already found.
			  if (
			    this->externallyManagedBitrate && haveCandidate &&
			    rtpStream->GetActiveMs() < StreamMinActiveMs)
			  {
				  return false;
			  }

			  return CanSwitchToSpatialLayer(spatialLayer);
		  });

		return newTargetLayers != GetTargetLayers();
	}

	void SimulcastProducerStreamManager::OnTransportConnected()
	{
		this->syncRequired                 = true;
		this->spatialLayerToSync           = -1;
		this->keyFrameForTsOffsetRequested = false;

		if (IsActive())
		{
			MayChangeLayers(/*force*/ false);
		}
	}

	void SimulcastProducerStreamManager::OnTransportDisconnected()
	{
		this->lastBweDowngradeAtMs = 0u;

		UpdateTargetLayers(-1, -1);
	}

	void SimulcastProducerStreamManager::OnPaused()
	{
		OnTransportDisconnected();
	}

	void SimulcastProducerStreamManager::OnResumed()
	{
		this->checkSwitchSequenceNumber = false;

		OnTransportConnected();
	}

	bool SimulcastProducerStreamManager::IsActive() const
	{
		if (!this->listener->IsActive())
		{
			return false;
		}

		return std::any_of(
		  this->producerRtpStreams.begin(),
		  this->producerRtpStreams.end(),
		  [](const RTC::RTP::RtpStreamRecv* rtpStream) { return IsRtpStreamUsable(rtpStream); });
	}

	bool SimulcastProducerStreamManager::CanSwitchToSpatialLayer(int16_t spatialLayer) const
	{
		const auto* rtpStream = GetProducerRtpStream(spatialLayer);

		if (!rtpStream)
		{
			return false;
		}

		return this->tsReferenceSpatialLayer == -1 || spatialLayer == this->tsReferenceSpatialLayer ||
		       CanTellCaptureInstants(rtpStream);
	}

	RTC::RTP::RtpStreamRecv* SimulcastProducerStreamManager::GetProducerRtpStream(int16_t spatialLayer) const
	{
		if (spatialLayer < 0 || static_cast<size_t>(spatialLayer) >= this->producerRtpStreams.size())
		{
			return nullptr;
		}

		return this->producerRtpStreams[static_cast<size_t>(spatialLayer)];
	}

	int16_t SimulcastProducerStreamManager::GetSpatialLayerForMappedSsrc(uint32_t mappedSsrc) const
	{
		auto it = this->mapMappedSsrcSpatialLayer.find(mappedSsrc);

		if (it == this->mapMappedSsrcSpatialLayer.end())
		{
			return -1;
		}

		return it->second;
	}

	int16_t SimulcastProducerStreamManager::SetProducerRtpStream(
	  RTC::RTP::RtpStreamRecv* rtpStream, uint32_t mappedSsrc)
	{
		const int16_t spatialLayer = GetSpatialLayerForMappedSsrc(mappedSsrc);

		// The producer announces the streams of its own encodings; one the
		// consume request did not name cannot be forwarded.
		if (spatialLayer == -1)
		{
			SV_WARN_TAG(
			  simulcast, "stream of unknown mapped SSRC, ignoring it [mappedSsrc:%" PRIu32 "]", mappedSsrc);

			return -1;
		}

		this->producerRtpStreams[static_cast<size_t>(spatialLayer)] = rtpStream;
		// The new stream's capture instants are checked afresh at its next
		// Sender Report.
		this->captureMappingKnown[static_cast<size_t>(spatialLayer)] = false;

		return spatialLayer;
	}

	void SimulcastProducerStreamManager::RequestKeyFrameForSpatialLayer(int16_t spatialLayer)
	{
		// A layer with a stream has an encoding.
		if (!GetProducerRtpStream(spatialLayer))
		{
			return;
		}

		RequestKeyFrameForEncoding(static_cast<size_t>(spatialLayer));
	}
} // namespace RTC
