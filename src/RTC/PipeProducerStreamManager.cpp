// Forwards all the streams of a producer side by side, without choosing a layer, and only decides
// per packet whether to pass, buffer or drop it. The state it adds is one "sync required" flag per
// mapped SSRC. Connecting or resuming raises the flags and, when active, asks for key frames;
// ProcessRtpPacket() lowers each flag at the first packet fit to start that stream, and
// disconnecting or pausing lowers them all. The layer, score and bitrate hooks do nothing or
// return a neutral value.
#define SV_CLASS "RTC::PipeProducerStreamManager"

#include "RTC/PipeProducerStreamManager.hpp"
#include "Logger.hpp"
#include "RTC/RTP/Packet.hpp"
#include <utility>

namespace RTC
{
	/* Instance methods. */

	PipeProducerStreamManager::PipeProducerStreamManager(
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
		// The keys inserted here are the complete set of accepted SSRCs: later code changes the
		// flags but adds no key. The flags start false, so nothing waits for a sync until
		// OnTransportConnected() raises them.
		this->mapMappedSsrcSyncRequired.reserve(this->encodings.size());

		for (const auto& encoding : this->encodings)
		{
			this->mapMappedSsrcSyncRequired.try_emplace(encoding.ssrc, false);
		}
	}

	PipeProducerStreamManager::~PipeProducerStreamManager() = default;

	void PipeProducerStreamManager::ProducerRtpStream(
	  RTC::RTP::RtpStreamRecv* /*rtpStream*/, uint32_t /*mappedSsrc*/)
	{
		// Every stream is forwarded whatever its state.
	}

	void PipeProducerStreamManager::ProducerNewRtpStream(
	  RTC::RTP::RtpStreamRecv* /*rtpStream*/, uint32_t /*mappedSsrc*/)
	{
		// Every stream is forwarded whatever its state.
	}

	void PipeProducerStreamManager::ProducerRtpStreamScore(
	  RTC::RTP::RtpStreamRecv* /*rtpStream*/, uint8_t /*score*/, uint8_t /*previousScore*/)
	{
	}

	void PipeProducerStreamManager::ProducerRtcpSenderReport(
	  RTC::RTP::RtpStreamRecv* /*rtpStream*/, bool /*first*/)
	{
	}

	uint32_t PipeProducerStreamManager::IncreaseLayer(
	  uint32_t /*bitrate*/, bool /*considerLoss*/, float /*lossPercentage*/, uint64_t /*nowMs*/)
	{
		// A pipe takes no part in bandwidth distribution.
		return 0u;
	}

	void PipeProducerStreamManager::ApplyLayers(uint64_t /*activeMs*/)
	{
	}

	// Zero matches IncreaseLayer(), which likewise claims no bitrate.
	uint32_t PipeProducerStreamManager::GetDesiredBitrate(uint64_t /*nowMs*/) const
	{
		return 0u;
	}

	ProducerStreamManager::RtpPacketProcessResult PipeProducerStreamManager::ProcessRtpPacket(
	  RTC::RTP::Packet* packet, bool /*lastSentMarker*/, uint32_t /*clockRate*/, uint32_t /*maxOutputTs*/)
	{
		RtpPacketProcessResult result;

		auto it = this->mapMappedSsrcSyncRequired.find(packet->GetSsrc());

		// The host's consume request decides the consumable SSRCs; a packet of
		// another one has no stream to go to. It is not part of any output
		// numbering, so it is dropped without touching one.
		if (it == this->mapMappedSsrcSyncRequired.end())
		{
			SV_WARN_TAG(
			  rtp,
			  "packet of unknown mapped SSRC, dropping it [ssrc:%u, seq:%u]",
			  packet->GetSsrc(),
			  packet->GetSequenceNumber());

			result.type = RtpPacketProcessResult::Type::SILENT_DROP;

			return result;
		}

		// A reference into the map, so that clearing it further down changes the stored flag. Each
		// SSRC syncs on its own, and one stream waiting for its key frame does not hold back the
		// others.
		bool& syncRequired = it->second;

		// This check comes before the payload check, so while a key frame is awaited even an empty
		// packet is buffered rather than dropped. Without key frame support there is no wait, and
		// the first packet with payload becomes the sync packet.
		if (syncRequired && this->keyFrameSupported && !packet->IsKeyFrame())
		{
			result.type = RtpPacketProcessResult::Type::BUFFER;

			return result;
		}

		// Returning here leaves a raised flag as it is, so an empty packet cannot use up the sync.
		if (!packet->HasPayload())
		{
			result.type = RtpPacketProcessResult::Type::DROP;

			return result;
		}

		if (syncRequired)
		{
			if (packet->IsKeyFrame())
			{
				SV_DEBUG_TAG(
				  rtp,
				  "sync key frame received [ssrc:%u, seq:%u, ts:%u]",
				  packet->GetSsrc(),
				  packet->GetSequenceNumber(),
				  packet->GetTimestamp());

				result.sendBufferedPackets = true;
			}

			result.isSyncPacket = true;
			// The sequence number just before this packet, modulo 65536: packet 100 gives 99 and
			// packet 0 gives 65535. The cast is needed because the subtraction is done in a wider
			// type.
			result.syncSeqValue = static_cast<uint16_t>(packet->GetSequenceNumber() - 1u);

			syncRequired = false;
		}

		result.marker = packet->HasMarker();

		return result;
	}

	void PipeProducerStreamManager::RequestKeyFrame()
	{
		if (this->kind != RTC::Media::Kind::VIDEO)
		{
			return;
		}

		// The streams are independent, so a key frame on one does not help another, and each SSRC
		// gets its own request. Both spatial layer variants below end up here, as no single layer
		// is current or target.
		for (const auto& encoding : this->encodings)
		{
			this->listener->OnProducerStreamManagerKeyFrameRequested(encoding.ssrc);
		}
	}

	void PipeProducerStreamManager::RequestKeyFrameForTargetSpatialLayer()
	{
		RequestKeyFrame();
	}

	void PipeProducerStreamManager::RequestKeyFrameForCurrentSpatialLayer()
	{
		RequestKeyFrame();
	}

	void PipeProducerStreamManager::UpdateTargetLayers(
	  int16_t /*newTargetSpatialLayer*/, int16_t /*newTargetTemporalLayer*/)
	{
	}

	bool PipeProducerStreamManager::RecalculateTargetLayers(
	  ConsumerTypes::VideoLayers& /*newTargetLayers*/) const
	{
		// False with the argument left untouched: there are no target layers to change.
		return false;
	}

	void PipeProducerStreamManager::OnTransportConnected()
	{
		// The flags are raised before key frames are requested, so a key frame arriving in
		// response finds its stream waiting. They are raised even when inactive; only the request
		// is skipped then.
		for (auto& kv : this->mapMappedSsrcSyncRequired)
		{
			kv.second = true;
		}

		if (IsActive())
		{
			RequestKeyFrame();
		}
	}

	void PipeProducerStreamManager::OnTransportDisconnected()
	{
		// Ends any pending wait, so packets processed after this are no longer buffered for a key
		// frame until the flags are raised again.
		for (auto& kv : this->mapMappedSsrcSyncRequired)
		{
			kv.second = false;
		}
	}

	void PipeProducerStreamManager::OnPaused()
	{
		OnTransportDisconnected();
	}

	void PipeProducerStreamManager::OnResumed()
	{
		// Resuming needs the same fresh start as connecting, since the packets that passed during
		// the pause leave a gap a decoder cannot bridge without a key frame.
		OnTransportConnected();
	}

	bool PipeProducerStreamManager::IsActive() const
	{
		// The listener alone decides; stream states and scores are not considered.
		return this->listener->IsActive();
	}
} // namespace RTC
