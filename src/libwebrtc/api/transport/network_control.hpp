/*
 * Sets the contract between the sending path and a pluggable congestion controller. A factory
 * builds the controller from a configuration; events then go in by value and the resulting update
 * comes back from the same call, so no callback is needed. A second pair of interfaces repeats the
 * factory pattern for a state estimator, which is fed by reference and polled for its estimate.
 */
#ifndef SV_LIBWEBRTC_API_TRANSPORT_NETWORK_CONTROL_HPP
#define SV_LIBWEBRTC_API_TRANSPORT_NETWORK_CONTROL_HPP

#include "libwebrtc/api/transport/network_types.hpp"
#include "libwebrtc/system_wrappers/webrtc_key_value_config.hpp"
#include <memory>
#include <optional>

namespace webrtc
{
	// A send-side congestion controller: every event of the sending path in,
	// a network-control update out.
	class NetworkControllerInterface
	{
	public:
		virtual ~NetworkControllerInterface() = default;

		// The message's at_time defaults to plus infinity, so a caller must set it or the handler
		// sees an infinite time.
		virtual NetworkControlUpdate OnNetworkAvailability(NetworkAvailability msg)       = 0;
		virtual NetworkControlUpdate OnNetworkRouteChange(NetworkRouteChange msg)         = 0;
		virtual NetworkControlUpdate OnProcessInterval(ProcessInterval msg)               = 0;
		virtual NetworkControlUpdate OnRemoteBitrateReport(RemoteBitrateReport msg)       = 0;
		virtual NetworkControlUpdate OnRoundTripTimeUpdate(RoundTripTimeUpdate msg)       = 0;
		virtual NetworkControlUpdate OnSentPacket(SentPacket msg)                         = 0;
		virtual NetworkControlUpdate OnStreamsConfig(StreamsConfig msg)                   = 0;
		virtual NetworkControlUpdate OnTargetRateConstraints(TargetRateConstraints msg)   = 0;
		virtual NetworkControlUpdate OnTransportLossReport(TransportLossReport msg)       = 0;
		// The list also holds lost packets, marked by a receive_time of plus infinity, so an entry
		// alone doesn't prove arrival.
		virtual NetworkControlUpdate OnTransportPacketsFeedback(TransportPacketsFeedback msg) = 0;
		virtual NetworkControlUpdate OnNetworkStateEstimate(NetworkStateEstimate msg)     = 0;
	};

	class NetworkControllerFactoryInterface
	{
	public:
		virtual ~NetworkControllerFactoryInterface() = default;

		// The config is passed by value, but its key_value_config is a non-owning pointer that may
		// be null.
		virtual std::unique_ptr<NetworkControllerInterface> Create(NetworkControllerConfig config) = 0;
		// Longest time between two process ticks.
		virtual TimeDelta GetProcessInterval() const = 0;
	};

	// Optional plug-in estimating the network state outside the controller
	// (no implementation exists in this worker; the hooks stay).
	class NetworkStateEstimator
	{
	public:
		virtual std::optional<NetworkStateEstimate> GetCurrentEstimate()    = 0;
		virtual void OnTransportPacketsFeedback(const TransportPacketsFeedback& feedback) = 0;
		virtual void OnRouteChange(const NetworkRouteChange& change)         = 0;
		virtual ~NetworkStateEstimator()                                     = default;
	};

	class NetworkStateEstimatorFactory
	{
	public:
		virtual std::unique_ptr<NetworkStateEstimator> Create(const WebRtcKeyValueConfig* keyValueConfig) = 0;
		virtual ~NetworkStateEstimatorFactory() = default;
	};
} // namespace webrtc

#endif
