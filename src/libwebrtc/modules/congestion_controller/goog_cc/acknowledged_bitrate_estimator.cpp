// Feeds acknowledged packets to a BitrateEstimator, adding what it needs to know about
// application-limited periods. SetAlr and SetAlrEndedTime only store state, which the next
// IncomingPacketFeedbackVector applies, so they must be called before the feedback they concern.
#define SV_CLASS "webrtc::AcknowledgedBitrateEstimator"

#include "libwebrtc/modules/congestion_controller/goog_cc/acknowledged_bitrate_estimator.hpp"

namespace webrtc
{
	AcknowledgedBitrateEstimator::AcknowledgedBitrateEstimator(const WebRtcKeyValueConfig* keyValueConfig)
	  : AcknowledgedBitrateEstimator(keyValueConfig, std::make_unique<BitrateEstimator>(keyValueConfig))
	{
	}

	AcknowledgedBitrateEstimator::AcknowledgedBitrateEstimator(
	  const WebRtcKeyValueConfig* /*keyValueConfig*/, std::unique_ptr<BitrateEstimator> bitrateEstimator)
	  : bitrate_estimator_(std::move(bitrateEstimator))
	{
	}

	void AcknowledgedBitrateEstimator::IncomingPacketFeedbackVector(
	  const std::vector<PacketResult>& packetFeedbackVector)
	{
		for (const auto& packet : packetFeedbackVector)
		{
			// The first packet sent after the end of an application-limited
			// period may show a quick rise of the rate.
			if (this->alr_ended_time_ && packet.sent_packet.send_time > *this->alr_ended_time_)
			{
				this->bitrate_estimator_->ExpectFastRateChange();
				this->alr_ended_time_.reset();
			}

			// Data sent earlier without feedback of its own is credited to this packet: 1200 bytes
			// plus 300 unacknowledged ones count as 1500.
			const DataSize acknowledgedEstimate =
			  packet.sent_packet.size + packet.sent_packet.prior_unacked_data;

			this->bitrate_estimator_->Update(packet.receive_time, acknowledgedEstimate, this->in_alr_);
		}
	}

	std::optional<DataRate> AcknowledgedBitrateEstimator::bitrate() const
	{
		return this->bitrate_estimator_->bitrate();
	}

	std::optional<DataRate> AcknowledgedBitrateEstimator::PeekRate() const
	{
		return this->bitrate_estimator_->PeekRate();
	}

	void AcknowledgedBitrateEstimator::SetAlrEndedTime(Timestamp alrEndedTime)
	{
		this->alr_ended_time_.emplace(alrEndedTime);
	}

	void AcknowledgedBitrateEstimator::SetAlr(bool inAlr)
	{
		this->in_alr_ = inAlr;
	}
} // namespace webrtc
