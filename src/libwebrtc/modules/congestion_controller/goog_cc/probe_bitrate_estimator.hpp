#ifndef SV_LIBWEBRTC_MODULES_CONGESTION_CONTROLLER_GOOG_CC_PROBE_BITRATE_ESTIMATOR_HPP
#define SV_LIBWEBRTC_MODULES_CONGESTION_CONTROLLER_GOOG_CC_PROBE_BITRATE_ESTIMATOR_HPP

#include "libwebrtc/api/transport/network_types.hpp"
#include <map>
#include <optional>

namespace webrtc
{
	// Rebuilds, per probe cluster, when and how much was sent and received,
	// and computes the rate the path delivered once enough has arrived.
	class ProbeBitrateEstimator
	{
	public:
		ProbeBitrateEstimator() = default;

	public:
		// Returns the estimated bitrate once the packet's cluster holds enough
		// acknowledged probes.
		std::optional<DataRate> HandleProbeAndEstimateBitrate(const PacketResult& packetFeedback);
		std::optional<DataRate> FetchAndResetLastEstimatedBitrate();
		std::optional<DataRate> last_estimate() const
		{
			return this->last_estimate_;
		}

	private:
		struct AggregatedCluster
		{
			int num_probes{ 0 };
			Timestamp first_send{ Timestamp::PlusInfinity() };
			Timestamp last_send{ Timestamp::MinusInfinity() };
			Timestamp first_receive{ Timestamp::PlusInfinity() };
			Timestamp last_receive{ Timestamp::MinusInfinity() };
			DataSize size_last_send{ DataSize::Zero() };
			DataSize size_first_receive{ DataSize::Zero() };
			DataSize size_total{ DataSize::Zero() };
		};

	private:
		// Erases clusters whose last receive is more than 1 s before `timestamp`.
		void EraseOldClusters(Timestamp timestamp);

	private:
		std::map<int, AggregatedCluster> clusters_;
		std::optional<DataRate> estimated_data_rate_;
		std::optional<DataRate> last_estimate_;
	};
} // namespace webrtc

#endif
