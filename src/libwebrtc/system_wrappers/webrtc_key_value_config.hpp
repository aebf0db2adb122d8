#ifndef SV_LIBWEBRTC_SYSTEM_WRAPPERS_WEBRTC_KEY_VALUE_CONFIG_HPP
#define SV_LIBWEBRTC_SYSTEM_WRAPPERS_WEBRTC_KEY_VALUE_CONFIG_HPP

#include <string>
#include <string_view>

namespace webrtc
{
	// Key-value configuration through which congestion-control components
	// read their trials.
	class WebRtcKeyValueConfig
	{
	public:
		virtual ~WebRtcKeyValueConfig() = default;

		// Value of the key, or an empty string when it is absent.
		virtual std::string Lookup(std::string_view key) const = 0;

		// The reading rules of a trial's group: on when it begins with
		// "Enabled"; off when it begins with "Disabled" (so that an absent
		// trial is not disabled).
		bool IsEnabled(std::string_view key) const
		{
			return Lookup(key).starts_with("Enabled");
		}
		bool IsDisabled(std::string_view key) const
		{
			return Lookup(key).starts_with("Disabled");
		}
	};
} // namespace webrtc

#endif
