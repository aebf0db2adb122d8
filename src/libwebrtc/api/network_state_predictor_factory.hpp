/*
 * Abstract factory through which a caller obtains a predictor without knowing its concrete type;
 * the unique_ptr result makes that caller the owner.
 */
#ifndef SV_LIBWEBRTC_API_NETWORK_STATE_PREDICTOR_FACTORY_HPP
#define SV_LIBWEBRTC_API_NETWORK_STATE_PREDICTOR_FACTORY_HPP

#include "libwebrtc/api/network_state_predictor.hpp"
#include <memory>

namespace webrtc
{
	class NetworkStatePredictorFactoryInterface
	{
	public:
		virtual std::unique_ptr<NetworkStatePredictor> CreateNetworkStatePredictor() = 0;
		virtual ~NetworkStatePredictorFactoryInterface()                              = default;
	};
} // namespace webrtc

#endif
