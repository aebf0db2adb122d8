#define SV_CLASS "RTC::SvcProducerStreamManager"

#include "RTC/SvcProducerStreamManager.hpp"
#include "Logger.hpp"
#include "RTC/RTP/Packet.hpp"
#include "RTC/RTP/RtpStreamRecv.hpp"
#include <algorithm>
#include <cinttypes>
#include <utility>

namespace RTC
{
	/* Instance methods. */

	SvcProducerStreamManager::SvcProducerStreamManager(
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
	}

	SvcProducerStreamManager::~SvcProducerStreamManager() = default;

	ConsumerTypes::VideoLayers SvcProducerStreamManager::GetTargetLayers() const
	{
		return { this->encodingContext->GetTargetSpatialLayer(),
			       this->encodingContext->GetTargetTemporalLayer() };
	}

	int16_t SvcProducerStreamManager::GetCurrentSpatialLayer() const
	{
		return this->encodingContext->GetCurrentSpatialLayer();
	}

	int16_t SvcProducerStreamManager::GetCurrentTemporalLayer() const
	{
		return this->encodingContext->GetCurrentTemporalLayer();
	}

	const RTC::RTP::RtpStreamRecv* SvcProducerStreamManager::GetProducerCurrentRtpStream() const
	{
		if (this->encodingContext->GetCurrentSpatialLayer() == -1)
		{
			return nullptr;
		}

		return this->producerRtpStream;
	}

	const RTC::RTP::RtpStreamRecv* SvcProducerStreamManager::GetProducerTargetRtpStream() const
	{
		if (this->encodingContext->GetTargetSpatialLayer() == -1)
		{
			return nullptr;
		}

		return this->producerRtpStream;
	}

	void SvcProducerStreamManager::ProducerRtpStream(
	  RTC::RTP::RtpStreamRecv* rtpStream, uint32_t /*mappedSsrc*/)
	{
		this->producerRtpStream = rtpStream;
	}

	void SvcProducerStreamManager::ProducerNewRtpStream(
	  RTC::RTP::RtpStreamRecv* rtpStream, uint32_t /*mappedSsrc*/)
	{
		this->producerRtpStream = rtpStream;

		this->listener->OnProducerStreamManagerScore();

		if (IsActive())
		{
			MayChangeLayers(/*force*/ false);
		}
	}

	void SvcProducerStreamManager::ProducerRtpStreamScore(
	  RTC::RTP::RtpStreamRecv* /*rtpStream*/, uint8_t score, uint8_t previousScore)
	{
		if (!this->listener->IsActive())
		{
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

	void SvcProducerStreamManager::ProducerRtcpSenderReport(
	  RTC::RTP::RtpStreamRecv* /*rtpStream*/, bool /*first*/)
	{
		// One stream: its timestamps need no mapping to other streams.
	}

	uint32_t SvcProducerStreamManager::IncreaseLayer(
	  uint32_t bitrate, bool considerLoss, float lossPercentage, uint64_t nowMs)
	{
		if (!this->producerRtpStream || this->producerRtpStream->GetScore() == 0u)
		{
			return 0u;
		}

		if (this->provisionalTargetLayers == this->preferredLayers)
		{
			return 0u;
		}

		const uint32_t virtualBitrate = GetVirtualBitrate(bitrate, considerLoss, lossPercentage);
		const int16_t spatialLayers =
		  static_cast<int16_t>(GetRtpStreamSpatialLayers(this->producerRtpStream));
		const int16_t temporalLayers =
		  static_cast<int16_t>(GetRtpStreamTemporalLayers(this->producerRtpStream));
		const bool isKSvc = this->encodingContext->IsKSvc();

		for (int16_t spatialLayer{ 0 }; spatialLayer < spatialLayers; ++spatialLayer)
		{
			if (
			  IsBweDowngradeRecent(nowMs) && this->provisionalTargetLayers.spatial > -1 &&
			  spatialLayer > this->encodingContext->GetCurrentSpatialLayer())
			{
				return 0u;
			}

			if (spatialLayer < this->provisionalTargetLayers.spatial)
			{
				continue;
			}

			const int16_t maxTemporalLayer =
			  std::min<int16_t>(temporalLayers - 1, this->preferredLayers.temporal);
			const int16_t temporalLayer = spatialLayer == this->provisionalTargetLayers.spatial
			                                ? this->provisionalTargetLayers.temporal + 1
			                                : 0;

			if (temporalLayer >= 0 && temporalLayer <= maxTemporalLayer)
			{
				uint32_t requiredBitrate = this->producerRtpStream->GetLayerBitrate(
				  nowMs, static_cast<uint8_t>(spatialLayer), static_cast<uint8_t>(temporalLayer));

				// In K-SVC only one spatial layer is forwarded: moving up replaces
				// what the provisional layer used.
				if (
				  isKSvc && requiredBitrate != 0u && temporalLayer == 0 &&
				  this->provisionalTargetLayers.spatial > -1 &&
				  spatialLayer > this->provisionalTargetLayers.spatial)
				{
					const uint32_t provisionalBitrate = this->producerRtpStream->GetSpatialLayerBitrate(
					  nowMs, static_cast<uint8_t>(this->provisionalTargetLayers.spatial));

					requiredBitrate =
					  requiredBitrate > provisionalBitrate ? requiredBitrate - provisionalBitrate : 1u;
				}

				if (requiredBitrate != 0u)
				{
					if (virtualBitrate < requiredBitrate)
					{
						return 0u;
					}

					this->provisionalTargetLayers = { spatialLayer, temporalLayer };

					SV_DEBUG_TAG(
					  svc,
					  "setting provisional layers to %" PRIi16 ":%" PRIi16 " [virtual bitrate:%" PRIu32
					  ", required bitrate:%" PRIu32 "]",
					  spatialLayer,
					  temporalLayer,
					  virtualBitrate,
					  requiredBitrate);

					return std::min(bitrate, requiredBitrate);
				}
			}

			// Nothing more on this layer.
			if (
			  spatialLayer >= this->preferredLayers.spatial && this->provisionalTargetLayers.spatial != -1)
			{
				return 0u;
			}
		}

		return 0u;
	}

	void SvcProducerStreamManager::ApplyLayers(uint64_t activeMs)
	{
		// Hold back upgrades for a while after a downgrade forced by bandwidth.
		if (CommitProvisionalTargetLayers() && IsBweDowngrade(activeMs))
		{
			SV_DEBUG_TAG(svc, "possible bandwidth downgrade");

			this->lastBweDowngradeAtMs = this->shared->GetTimeMs();
		}
	}

	uint32_t SvcProducerStreamManager::GetDesiredBitrate(uint64_t nowMs) const
	{
		if (!this->producerRtpStream || this->producerRtpStream->GetScore() == 0u)
		{
			return 0u;
		}

		if (!this->encodingContext->IsKSvc())
		{
			return this->producerRtpStream->GetBitrate(nowMs);
		}

		// K-SVC forwards a single spatial layer: the widest one is what it may
		// need.
		uint32_t desiredBitrate{ 0u };
		const uint8_t spatialLayers = GetRtpStreamSpatialLayers(this->producerRtpStream);

		for (uint8_t spatialLayer{ 0u }; spatialLayer < spatialLayers; ++spatialLayer)
		{
			desiredBitrate =
			  std::max(desiredBitrate, this->producerRtpStream->GetSpatialLayerBitrate(nowMs, spatialLayer));
		}

		return desiredBitrate;
	}

	ProducerStreamManager::RtpPacketProcessResult SvcProducerStreamManager::ProcessRtpPacket(
	  RTC::RTP::Packet* packet, bool /*lastSentMarker*/, uint32_t /*clockRate*/, uint32_t /*maxOutputTs*/)
	{
		RtpPacketProcessResult result;

		if (
		  this->encodingContext->GetTargetSpatialLayer() == -1 ||
		  this->encodingContext->GetTargetTemporalLayer() == -1)
		{
			result.type = RtpPacketProcessResult::Type::DROP;

			return result;
		}

		// Layers can only be entered at a key frame, whatever the codec says
		// about key-frame support.
		if (this->syncRequired && !packet->IsKeyFrame())
		{
			result.type = RtpPacketProcessResult::Type::BUFFER;

			return result;
		}

		if (!packet->HasPayload())
		{
			result.type = RtpPacketProcessResult::Type::DROP;

			return result;
		}

		const bool isSyncPacket = this->syncRequired;

		if (isSyncPacket)
		{
			SV_DEBUG_TAG(
			  rtp,
			  "sync key frame received [ssrc:%u, seq:%u, ts:%u]",
			  packet->GetSsrc(),
			  packet->GetSequenceNumber(),
			  packet->GetTimestamp());

			result.isSyncPacket              = true;
			result.shouldSyncEncodingContext = true;
			result.sendBufferedPackets       = true;
			result.syncSeqValue              = static_cast<uint16_t>(packet->GetSequenceNumber() - 1u);

			this->encodingContext->SyncRequired();

			this->syncRequired = false;
		}

		const int16_t previousSpatialLayer  = this->encodingContext->GetCurrentSpatialLayer();
		const int16_t previousTemporalLayer = this->encodingContext->GetCurrentTemporalLayer();
		bool marker                         = packet->HasMarker();

		// The sync key frame establishes the temporal layer being forwarded
		// (a stream is entered at its lowest one). Without it the codec would
		// see the current layer unset after every sync and refuse the key
		// frame as a layer up-switch, and with it every later key frame.
		if (isSyncPacket)
		{
			this->encodingContext->SetCurrentTemporalLayer(packet->GetTemporalLayer());
		}

		if (!packet->ProcessPayload(this->encodingContext.get(), marker))
		{
			// A sync packet that is not sent cannot re-base the output: keep
			// waiting for the next key frame.
			if (isSyncPacket)
			{
				this->syncRequired = true;

				this->encodingContext->SetCurrentTemporalLayer(previousTemporalLayer);
			}

			result = {};
			result.type = RtpPacketProcessResult::Type::DROP;

			return result;
		}

		if (
		  previousSpatialLayer != this->encodingContext->GetCurrentSpatialLayer() ||
		  previousTemporalLayer != this->encodingContext->GetCurrentTemporalLayer())
		{
			result.temporalLayerChanged = true;
		}

		result.marker = marker;

		return result;
	}

	void SvcProducerStreamManager::RequestKeyFrame()
	{
		RequestKeyFrameForEncoding(0u);
	}

	void SvcProducerStreamManager::RequestKeyFrameForTargetSpatialLayer()
	{
		RequestKeyFrame();
	}

	void SvcProducerStreamManager::RequestKeyFrameForCurrentSpatialLayer()
	{
		RequestKeyFrame();
	}

	void SvcProducerStreamManager::UpdateTargetLayers(
	  int16_t newTargetSpatialLayer, int16_t newTargetTemporalLayer)
	{
		if (newTargetSpatialLayer == -1)
		{
			this->encodingContext->SetTargetSpatialLayer(-1);
			this->encodingContext->SetTargetTemporalLayer(-1);
			this->encodingContext->SetCurrentSpatialLayer(-1);
			this->encodingContext->SetCurrentTemporalLayer(-1);

			SV_DEBUG_TAG(svc, "target layers changed [spatial:-1, temporal:-1]");

			this->listener->OnProducerStreamManagerLayersChanged();

			return;
		}

		this->encodingContext->SetTargetSpatialLayer(newTargetSpatialLayer);
		this->encodingContext->SetTargetTemporalLayer(newTargetTemporalLayer);

		SV_DEBUG_TAG(
		  svc,
		  "target layers changed [spatial:%" PRIi16 ", temporal:%" PRIi16 "]",
		  newTargetSpatialLayer,
		  newTargetTemporalLayer);

		const int16_t currentSpatialLayer = this->encodingContext->GetCurrentSpatialLayer();

		if (newTargetSpatialLayer == currentSpatialLayer)
		{
			return;
		}

		// Full SVC carries the lower spatial layers inside the upper ones:
		// going down needs no key frame. K-SVC layers are independent between
		// key frames, so any spatial change does.
		if (!this->encodingContext->IsKSvc() && currentSpatialLayer >= newTargetSpatialLayer)
		{
			return;
		}

		RequestKeyFrame();
	}

	bool SvcProducerStreamManager::RecalculateTargetLayers(ConsumerTypes::VideoLayers& newTargetLayers) const
	{
		newTargetLayers = {};

		if (this->producerRtpStream && this->producerRtpStream->GetScore() > 0u)
		{
			const uint64_t nowMs = this->shared->GetTimeMs();

			// A spatial layer is usable while it arrives.
			newTargetLayers = ChooseTargetLayers(
			  static_cast<int16_t>(GetRtpStreamSpatialLayers(this->producerRtpStream)),
			  nowMs,
			  [this, nowMs](int16_t spatialLayer, bool /*haveCandidate*/)
			  {
				  return this->producerRtpStream->GetSpatialLayerBitrate(
				           nowMs, static_cast<uint8_t>(spatialLayer)) != 0u;
			  });
		}

		return newTargetLayers != GetTargetLayers();
	}

	void SvcProducerStreamManager::OnTransportConnected()
	{
		this->syncRequired = true;

		if (IsActive())
		{
			MayChangeLayers(/*force*/ false);
		}
	}

	void SvcProducerStreamManager::OnTransportDisconnected()
	{
		this->lastBweDowngradeAtMs = 0u;

		UpdateTargetLayers(-1, -1);
	}

	void SvcProducerStreamManager::OnPaused()
	{
		OnTransportDisconnected();
	}

	void SvcProducerStreamManager::OnResumed()
	{
		OnTransportConnected();
	}

	bool SvcProducerStreamManager::IsActive() const
	{
		return this->listener->IsActive() && IsRtpStreamUsable(this->producerRtpStream);
	}
} // namespace RTC
