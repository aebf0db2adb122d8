// Serves key lookups from the global trial text, caching nothing between calls.
#define SV_CLASS "webrtc::FieldTrialBasedConfig"

#include "libwebrtc/system_wrappers/field_trial_based_config.hpp"
#include "libwebrtc/system_wrappers/field_trial.hpp"

namespace webrtc
{
	std::string FieldTrialBasedConfig::Lookup(std::string_view key) const
	{
		// With "A/Enabled/" installed, key "A" gives "Enabled".
		return field_trial::FindFullName(key);
	}
} // namespace webrtc
