#define SV_CLASS "DepLibWebRTC"

#include "DepLibWebRTC.hpp"
#include "Logger.hpp"
#include "Settings.hpp"
#include "libwebrtc/system_wrappers/field_trial.hpp"
#include <mutex>
#include <string>

namespace
{
	std::once_flag GlobalInitOnce;
} // namespace

void DepLibWebRTC::ClassInit()
{
	const std::string& asked = Settings::configuration.libwebrtcFieldTrials;

	SV_DEBUG_TAG(info, "libwebrtc field trials: \"%s\"", asked.c_str());

	// The registry keeps its own process-lifetime copy of the text, so it does
	// not matter that this thread's configuration (thread-local) goes away
	// when the worker that supplied it ends. An invalid text aborts and leaves
	// the once-flag unset. Workers starting on several threads at once wait
	// here until the first has installed its text.
	std::call_once(
	  GlobalInitOnce, [&asked] { webrtc::field_trial::InitFieldTrialsFromString(asked.c_str()); });

	// The trials are process-wide: a later worker that asked for others runs
	// with those in force all the same, and its host is told so.
	const char* inForce = webrtc::field_trial::GetFieldTrialString();

	if (!inForce)
	{
		inForce = "";
	}

	if (asked != inForce)
	{
		SV_WARN_TAG(
		  info,
		  "libwebrtc field trials are process-wide: keeping \"%s\" (in force), ignoring \"%s\" "
		  "(asked for by this worker)",
		  inForce,
		  asked.c_str());
	}
}

void DepLibWebRTC::ClassDestroy()
{
}
