#ifndef SV_LIBWEBRTC_SYSTEM_WRAPPERS_FIELD_TRIAL_HPP
#define SV_LIBWEBRTC_SYSTEM_WRAPPERS_FIELD_TRIAL_HPP

// Process-wide field-trial registry of the congestion-control code.
//
// The field-trial string is a sequence of "name/group/" pairs with non-empty
// names and groups that contain no slash (a group may carry commas, colons
// and so on, which is how parameter strings travel). It is set once per
// process, before any congestion-control object exists, and only read
// afterwards. Components read their trials when they are constructed.

#include <atomic>
#include <string>
#include <string_view>

namespace webrtc
{
	namespace field_trial
	{
		// The installed text: one of the registry's own process-lifetime
		// copies, or null. Written only by InitFieldTrialsFromString(); read
		// it through GetFieldTrialString().
		extern std::atomic<const char*> trials_init_string;

		// Validates and installs the field-trial string. A null or empty text
		// means no field trials. A malformed text is a failed assertion (the
		// "(ABORT) " line and a std::runtime_error) and leaves the registry as
		// it was. The registry keeps a copy of the text that lives until the
		// process ends, so the caller's string may go away afterwards.
		void InitFieldTrialsFromString(const char* trials_string);

		// Group of the first pair whose name equals `name` exactly, or an
		// empty string when there is no such pair before the first malformed
		// one, or no text is set.
		std::string FindFullName(std::string_view name);

		// The installed text (the registry's own copy), or null when none was
		// ever installed or a null text was installed last.
		const char* GetFieldTrialString();

		// True when the text is empty or made entirely of well-formed pairs,
		// none of whose names is given twice with different groups.
		bool FieldTrialsStringIsValid(std::string_view trials_string);

		// Reading rules of a trial's group shared by the components. IsEnabled:
		// the group begins with "Enabled". IsDisabled: the group begins with
		// "Disabled" (so an absent trial is not disabled).
		bool IsEnabled(std::string_view name);
		bool IsDisabled(std::string_view name);
	} // namespace field_trial
} // namespace webrtc

#endif
