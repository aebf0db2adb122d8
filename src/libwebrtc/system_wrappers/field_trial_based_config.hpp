#ifndef SV_LIBWEBRTC_SYSTEM_WRAPPERS_FIELD_TRIAL_BASED_CONFIG_HPP
#define SV_LIBWEBRTC_SYSTEM_WRAPPERS_FIELD_TRIAL_BASED_CONFIG_HPP

#include "libwebrtc/system_wrappers/webrtc_key_value_config.hpp"

namespace webrtc
{
	// Stateless configuration that reads the process-wide field-trial registry.
	class FieldTrialBasedConfig : public WebRtcKeyValueConfig
	{
	public:
		std::string Lookup(std::string_view key) const override;
	};
} // namespace webrtc

#endif
