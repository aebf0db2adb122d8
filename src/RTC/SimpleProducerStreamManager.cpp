#define SV_CLASS "RTC::SimpleProducerStreamManager"

#include "RTC/SimpleProducerStreamManager.hpp"
#include "Logger.hpp"
#include "RTC/RTP/Packet.hpp"
#include "RTC/RTP/RtpStreamRecv.hpp"
#include <algorithm>
#include <utility>

namespace RTC
{
	/* Instance methods. */

	SimpleProducerStreamManager::SimpleProducerStreamManager(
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
	}

	SimpleProducerStreamManager::~SimpleProducerStreamManager() = default;

	void SimpleProducerStreamManager::ProducerRtpStream(
	  RTC::RTP::RtpStreamRecv* rtpStream, uint32_t /*mappedSsrc*/)
	{
		this->producerRtpStream = rtpStream;
	}

	void SimpleProducerStreamManager::ProducerNewRtpStream(
	  RTC::RTP::RtpStreamRecv* rtpStream, uint32_t /*mappedSsrc*/)
	{
		this->producerRtpStream = rtpStream;

		this->listener->OnProducerStreamManagerScore();
	}

	void SimpleProducerStreamManager::ProducerRtpStreamScore(
	  RTC::RTP::RtpStreamRecv* /*rtpStream*/, uint8_t /*score*/, uint8_t /*previousScore*/)
	{
		// Nothing to choose.
	}

	void SimpleProducerStreamManager::ProducerRtcpSenderReport(
	  RTC::RTP::RtpStreamRecv* /*rtpStream*/, bool /*first*/)
	{
		// Nothing to choose.
	}

	uint32_t SimpleProducerStreamManager::IncreaseLayer(
	  uint32_t bitrate, bool /*considerLoss*/, float /*lossPercentage*/, uint64_t nowMs)
	{
		SV_ASSERT(this->externallyManagedBitrate, "bitrate is not externally managed");
		SV_ASSERT(this->kind == RTC::Media::Kind::VIDEO, "should be video");

		// The one stream is granted once per distribution pass.
		if (this->layerIncreased)
		{
			return 0u;
		}

		this->layerIncreased = true;

		if (!IsRtpStreamUsable(this->producerRtpStream))
		{
			return 0u;
		}

		return std::min(bitrate, this->producerRtpStream->GetBitrate(nowMs));
	}

	void SimpleProducerStreamManager::ApplyLayers(uint64_t /*activeMs*/)
	{
		SV_ASSERT(this->externallyManagedBitrate, "bitrate is not externally managed");
		SV_ASSERT(this->kind == RTC::Media::Kind::VIDEO, "should be video");

		this->layerIncreased = false;
	}

	uint32_t SimpleProducerStreamManager::GetDesiredBitrate(uint64_t nowMs) const
	{
		SV_ASSERT(this->externallyManagedBitrate, "bitrate is not externally managed");

		if (this->kind != RTC::Media::Kind::VIDEO || !IsActive())
		{
			return 0u;
		}

		return this->producerRtpStream->GetBitrate(nowMs);
	}

	ProducerStreamManager::RtpPacketProcessResult SimpleProducerStreamManager::ProcessRtpPacket(
	  RTC::RTP::Packet* packet, bool /*lastSentMarker*/, uint32_t /*clockRate*/, uint32_t /*maxOutputTs*/)
	{
		RtpPacketProcessResult result;

		// After a connection or a resumption video is held back until a key
		// frame, so the receiver can decode from the first packet it gets.
		if (this->syncRequired && this->keyFrameSupported && !packet->IsKeyFrame())
		{
			result.type = RtpPacketProcessResult::Type::BUFFER;

			return result;
		}

		// Nothing but padding, or padding that claims more than the packet
		// holds: no media to forward.
		if (!packet->HasPayload())
		{
			result.type = RtpPacketProcessResult::Type::DROP;

			return result;
		}

		bool marker = packet->HasMarker();

		// The codec (e.g. Opus without DTX for this consumer) may refuse it.
		// Before the sync below, so that a refused packet leaves the sync
		// pending.
		if (this->encodingContext && !packet->ProcessPayload(this->encodingContext.get(), marker))
		{
			result.type = RtpPacketProcessResult::Type::DROP;

			return result;
		}

		if (this->syncRequired)
		{
			result.isSyncPacket = true;
			result.syncSeqValue = static_cast<uint16_t>(packet->GetSequenceNumber() - 1u);

			this->syncRequired = false;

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
		}

		result.marker = marker;

		return result;
	}

	void SimpleProducerStreamManager::RequestKeyFrame()
	{
		if (this->kind != RTC::Media::Kind::VIDEO)
		{
			return;
		}

		RequestKeyFrameForEncoding(0u);
	}

	void SimpleProducerStreamManager::RequestKeyFrameForTargetSpatialLayer()
	{
		RequestKeyFrame();
	}

	void SimpleProducerStreamManager::RequestKeyFrameForCurrentSpatialLayer()
	{
		RequestKeyFrame();
	}

	void SimpleProducerStreamManager::UpdateTargetLayers(
	  int16_t /*newTargetSpatialLayer*/, int16_t /*newTargetTemporalLayer*/)
	{
		// No layers.
	}

	bool SimpleProducerStreamManager::RecalculateTargetLayers(
	  ConsumerTypes::VideoLayers& /*newTargetLayers*/) const
	{
		// The target never changes.
		return false;
	}

	void SimpleProducerStreamManager::OnTransportConnected()
	{
		this->syncRequired = true;

		if (IsActive())
		{
			RequestKeyFrame();
		}
	}

	void SimpleProducerStreamManager::OnTransportDisconnected()
	{
		// Nothing to reset: the sync on the next connection restarts the output.
	}

	void SimpleProducerStreamManager::OnPaused()
	{
		// Nothing to reset: the sync on resumption restarts the output.
	}

	void SimpleProducerStreamManager::OnResumed()
	{
		OnTransportConnected();
	}

	bool SimpleProducerStreamManager::IsActive() const
	{
		return this->listener->IsActive() && IsRtpStreamUsable(this->producerRtpStream);
	}
} // namespace RTC
