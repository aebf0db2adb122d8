#ifndef SV_RTC_PIPE_PRODUCER_STREAM_MANAGER_HPP
#define SV_RTC_PIPE_PRODUCER_STREAM_MANAGER_HPP

#include "RTC/ProducerStreamManager.hpp"
#include "Utils/DenseHashMap.hpp"

namespace RTC
{
	// Manager of a pipe consumer, which carries every stream of its producer to
	// another router unchanged: no layer is chosen, no payload is rewritten, no
	// bitrate is managed. Each stream (by mapped SSRC) only resynchronises its
	// output on its own after a connection or a resumption, video streams on
	// their next key frame.
	class PipeProducerStreamManager : public ProducerStreamManager
	{
	public:
		PipeProducerStreamManager(
		  const std::vector<RTC::RtpEncodingParameters>& encodings,
		  const ConsumerTypes::VideoLayers& preferredLayers,
		  std::unique_ptr<RTC::RTP::Codecs::EncodingContext> encodingContext,
		  RTC::Media::Kind kind,
		  bool keyFrameSupported,
		  Listener* listener,
		  SharedInterface* shared);
		~PipeProducerStreamManager() override;

	public:
		ConsumerTypes::VideoLayers GetTargetLayers() const override
		{
			return {};
		}
		int16_t GetCurrentSpatialLayer() const override
		{
			return -1;
		}
		int16_t GetCurrentTemporalLayer() const override
		{
			return -1;
		}
		const RTC::RTP::RtpStreamRecv* GetProducerCurrentRtpStream() const override
		{
			return nullptr;
		}
		const RTC::RTP::RtpStreamRecv* GetProducerTargetRtpStream() const override
		{
			return nullptr;
		}
		bool IsPacketForCurrentStream(const RTC::RTP::Packet* /*packet*/) const override
		{
			return true;
		}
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

	private:
		// Mapped SSRC of every consumable encoding → its stream must
		// resynchronise on its next packet.
		Utils::DenseHashMap<uint32_t, bool> mapMappedSsrcSyncRequired;
	};
} // namespace RTC

#endif
