#ifndef SV_RTC_SVC_PRODUCER_STREAM_MANAGER_HPP
#define SV_RTC_SVC_PRODUCER_STREAM_MANAGER_HPP

#include "RTC/ProducerStreamManager.hpp"

namespace RTC
{
	// Manager of a consumer whose producer sends one stream carrying several
	// spatial and/or temporal layers (VP8 or H264 with temporal layers, VP9,
	// AV1). One stream, one mapped SSRC: no switching and no timestamp offset.
	// The target and current layers live in the codec's encoding context, which
	// keeps or drops each packet by its layers. The context also tells full SVC
	// (upper spatial layers depend on lower ones) from K-SVC (independent
	// except at key frames), which decides when a key frame is needed.
	class SvcProducerStreamManager : public ProducerStreamManager
	{
	public:
		SvcProducerStreamManager(
		  const std::vector<RTC::RtpEncodingParameters>& encodings,
		  const ConsumerTypes::VideoLayers& preferredLayers,
		  std::unique_ptr<RTC::RTP::Codecs::EncodingContext> encodingContext,
		  RTC::Media::Kind kind,
		  bool keyFrameSupported,
		  Listener* listener,
		  SharedInterface* shared);
		~SvcProducerStreamManager() override;

	public:
		ConsumerTypes::VideoLayers GetTargetLayers() const override;
		int16_t GetCurrentSpatialLayer() const override;
		int16_t GetCurrentTemporalLayer() const override;
		const RTC::RTP::RtpStreamRecv* GetProducerCurrentRtpStream() const override;
		const RTC::RTP::RtpStreamRecv* GetProducerTargetRtpStream() const override;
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
		// The producer's only stream; not owned.
		RTC::RTP::RtpStreamRecv* producerRtpStream{ nullptr };
	};
} // namespace RTC

#endif
