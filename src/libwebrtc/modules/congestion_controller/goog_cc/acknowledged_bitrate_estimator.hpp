/*
 * Declares a thin layer over BitrateEstimator, which does the windowing and smoothing, while this
 * class keeps the application-limited state between feedback batches.
 */
#ifndef SV_LIBWEBRTC_MODULES_CONGESTION_CONTROLLER_GOOG_CC_ACKNOWLEDGED_BITRATE_ESTIMATOR_HPP
#define SV_LIBWEBRTC_MODULES_CONGESTION_CONTROLLER_GOOG_CC_ACKNOWLEDGED_BITRATE_ESTIMATOR_HPP

#include "libwebrtc/api/transport/network_types.hpp"
#include "libwebrtc/modules/congestion_controller/goog_cc/bitrate_estimator.hpp"
#include <memory>
#include <optional>
#include <vector>

namespace webrtc
{
	// Rate at which the remote side acknowledges data, from transport-wide
	// feedback.
	class AcknowledgedBitrateEstimator
	{
	public:
		explicit AcknowledgedBitrateEstimator(const WebRtcKeyValueConfig* keyValueConfig);
		// Takes ownership of the estimator, which must not be null because it is used unchecked.
		AcknowledgedBitrateEstimator(
		  const WebRtcKeyValueConfig* keyValueConfig, std::unique_ptr<BitrateEstimator> bitrateEstimator);

	public:
		// The packets must be in receive-time order.
		void IncomingPacketFeedbackVector(const std::vector<PacketResult>& packetFeedbackVector);
		// Empty until the estimator has completed its first window.
		std::optional<DataRate> bitrate() const;
		// Raw rate of the window still being filled, so it can have a value before bitrate() does.
		std::optional<DataRate> PeekRate() const;
		void SetAlr(bool inAlr);
		void SetAlrEndedTime(Timestamp alrEndedTime);

	private:
		// Set while an ended period still waits for its first later packet.
		std::optional<Timestamp> alr_ended_time_;
		bool in_alr_{ false };
		std::unique_ptr<BitrateEstimator> bitrate_estimator_;
	};
} // namespace webrtc

#endif
