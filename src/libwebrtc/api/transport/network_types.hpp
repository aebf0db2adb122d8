#ifndef SV_LIBWEBRTC_API_TRANSPORT_NETWORK_TYPES_HPP
#define SV_LIBWEBRTC_API_TRANSPORT_NETWORK_TYPES_HPP

// Plain value records passed between the congestion-control client, the
// transport controller, the feedback adapter, the pacer and the network
// controller with its estimators.

#include "libwebrtc/api/units/data_rate.hpp"
#include "libwebrtc/api/units/data_size.hpp"
#include "libwebrtc/api/units/time_delta.hpp"
#include "libwebrtc/api/units/timestamp.hpp"
#include "libwebrtc/modules/rtp_rtcp/rtp_rtcp_defines.hpp"
#include <cstdint>
#include <optional>
#include <vector>

namespace webrtc
{
	// Bitrate limits given once to the transport controller; a maximum below
	// 1 means no maximum.
	struct BitrateConstraints
	{
		int32_t min_bitrate_bps{ 0 };
		int32_t start_bitrate_bps{ 0 };
		int32_t max_bitrate_bps{ -1 };
	};

	struct NetworkAvailability
	{
		Timestamp at_time{ Timestamp::PlusInfinity() };
		bool network_available{ false };
	};

	struct TargetRateConstraints
	{
		Timestamp at_time{ Timestamp::PlusInfinity() };
		std::optional<DataRate> min_data_rate;
		std::optional<DataRate> max_data_rate;
		std::optional<DataRate> starting_rate;
	};

	struct NetworkRouteChange
	{
		Timestamp at_time{ Timestamp::PlusInfinity() };
		TargetRateConstraints constraints;
	};

	struct StreamsConfig
	{
		Timestamp at_time{ Timestamp::PlusInfinity() };
		std::optional<bool> requests_alr_probing;
		std::optional<double> pacing_factor;
		std::optional<DataRate> min_total_allocated_bitrate;
		std::optional<DataRate> max_padding_rate;
		std::optional<DataRate> max_total_allocated_bitrate;
	};

	struct ProcessInterval
	{
		Timestamp at_time{ Timestamp::PlusInfinity() };
		std::optional<DataSize> pacer_queue;
	};

	struct RemoteBitrateReport
	{
		Timestamp receive_time{ Timestamp::PlusInfinity() };
		DataRate bandwidth{ DataRate::PlusInfinity() };
	};

	struct RoundTripTimeUpdate
	{
		Timestamp receive_time{ Timestamp::PlusInfinity() };
		TimeDelta round_trip_time{ TimeDelta::PlusInfinity() };
		bool smoothed{ false };
	};

	struct TransportLossReport
	{
		Timestamp receive_time{ Timestamp::PlusInfinity() };
		Timestamp start_time{ Timestamp::PlusInfinity() };
		Timestamp end_time{ Timestamp::PlusInfinity() };
		uint64_t packets_lost_delta{ 0u };
		uint64_t packets_received_delta{ 0u };
	};

	// The controller's view of one sent packet.
	struct SentPacket
	{
		Timestamp send_time{ Timestamp::PlusInfinity() };
		DataSize size{ DataSize::Zero() };
		DataSize prior_unacked_data{ DataSize::Zero() };
		PacedPacketInfo pacing_info;
		// Unwrapped transport-wide sequence number.
		int64_t sequence_number{ 0 };
		DataSize data_in_flight{ DataSize::Zero() };
	};

	// One packet of a transport-wide feedback report; a receive time of plus
	// infinity means reported lost.
	struct PacketResult
	{
		class ReceiveTimeOrder
		{
		public:
			bool operator()(const PacketResult& lhs, const PacketResult& rhs) const;
		};

		SentPacket sent_packet;
		Timestamp receive_time{ Timestamp::PlusInfinity() };
	};

	struct TransportPacketsFeedback
	{
		std::vector<PacketResult> ReceivedWithSendInfo() const;
		std::vector<PacketResult> LostWithSendInfo() const;
		std::vector<PacketResult> PacketsWithFeedback() const;
		std::vector<PacketResult> SortedByReceiveTime() const;

		Timestamp feedback_time{ Timestamp::PlusInfinity() };
		Timestamp first_unacked_send_time{ Timestamp::PlusInfinity() };
		DataSize data_in_flight{ DataSize::Zero() };
		DataSize prior_in_flight{ DataSize::Zero() };
		std::vector<PacketResult> packet_feedbacks;
		std::vector<Timestamp> sendless_arrival_times;
	};

	struct NetworkEstimate
	{
		Timestamp at_time{ Timestamp::PlusInfinity() };
		DataRate bandwidth{ DataRate::PlusInfinity() };
		TimeDelta round_trip_time{ TimeDelta::PlusInfinity() };
		TimeDelta bwe_period{ TimeDelta::PlusInfinity() };
		float loss_rate_ratio{ 0.0f };
	};

	struct PacerConfig
	{
		DataRate data_rate() const
		{
			return this->data_window / this->time_window;
		}
		DataRate pad_rate() const
		{
			return this->pad_window / this->time_window;
		}

		Timestamp at_time{ Timestamp::PlusInfinity() };
		DataSize data_window{ DataSize::PlusInfinity() };
		TimeDelta time_window{ TimeDelta::PlusInfinity() };
		DataSize pad_window{ DataSize::Zero() };
	};

	struct ProbeClusterConfig
	{
		Timestamp at_time{ Timestamp::PlusInfinity() };
		DataRate target_data_rate{ DataRate::Zero() };
		TimeDelta target_duration{ TimeDelta::Zero() };
		int32_t target_probe_count{ 0 };
		int32_t id{ 0 };
	};

	struct TargetTransferRate
	{
		Timestamp at_time{ Timestamp::PlusInfinity() };
		NetworkEstimate network_estimate;
		DataRate target_rate{ DataRate::Zero() };
	};

	// What every controller call returns.
	struct NetworkControlUpdate
	{
		std::optional<DataSize> congestion_window;
		std::optional<PacerConfig> pacer_config;
		std::vector<ProbeClusterConfig> probe_cluster_configs;
		std::optional<TargetTransferRate> target_rate;
	};

	class WebRtcKeyValueConfig;

	// What a network controller is created with.
	struct NetworkControllerConfig
	{
		TargetRateConstraints constraints;
		StreamsConfig stream_based_config;
		// Non-owning; null means the field-trial registry.
		const WebRtcKeyValueConfig* key_value_config{ nullptr };
	};

	// Network state estimated outside the controller (nothing in this worker
	// produces one; the rate controller reads its two capacity bounds).
	struct NetworkStateEstimate
	{
		double confidence{ 0.0 };
		Timestamp update_time{ Timestamp::MinusInfinity() };
		Timestamp last_receive_time{ Timestamp::MinusInfinity() };
		Timestamp last_send_time{ Timestamp::MinusInfinity() };
		DataRate link_capacity_lower{ DataRate::MinusInfinity() };
		DataRate link_capacity_upper{ DataRate::PlusInfinity() };
	};
} // namespace webrtc

#endif
