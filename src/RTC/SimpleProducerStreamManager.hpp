#ifndef SV_RTC_SIMPLE_PRODUCER_STREAM_MANAGER_HPP
#define SV_RTC_SIMPLE_PRODUCER_STREAM_MANAGER_HPP

#include "RTC/ProducerStreamManager.hpp"

namespace RTC
{
	// Manager of a consumer of one unlayered stream (audio, or video with one
	// spatial and one temporal layer): nothing to choose, only keeping the
	// output in sync after a connection or a resumption (video waits for a key
	// frame) and dropping what carries no media.
	class SimpleProducerStreamManager : public ProducerStreamManager
	{
	public:
		SimpleProducerStreamManager(
		  const std::vector<RTC::RtpEncodingParameters>& encodings,
		  const ConsumerTypes::VideoLayers& preferredLayers,
		  std::unique_ptr<RTC::RTP::Codecs::EncodingContext> encodingContext,
		  RTC::Media::Kind kind,
		  bool keyFrameSupported,
		  Listener* listener,
		  SharedInterface* shared);
		~SimpleProducerStreamManager() override;

	public:
		ConsumerTypes::VideoLayers GetTargetLayers() const override
		{
			return {};
		}
		int16_t GetCurrentSpatialLayer() const override
		{
			return 0;
		}
		int16_t GetCurrentTemporalLayer() const override
		{
			return 0;
		}
		const RTC::RTP::RtpStreamRecv* GetProducerCurrentRtpStream() const override
		{
			return this->producerRtpStream;
		}
		const RTC::RTP::RtpStreamRecv* GetProducerTargetRtpStream() const override
		{
			return this->producerRtpStream;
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
		// The producer's stream of the one encoding; not owned.
		RTC::RTP::RtpStreamRecv* producerRtpStream{ nullptr };
		// IncreaseLayer() already granted bitrate in this distribution pass.
		bool layerIncreased{ false };
	};
} // namespace RTC

#endif
