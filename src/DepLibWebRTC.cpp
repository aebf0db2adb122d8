#define SV_CLASS "DepLibWebRTC"

#include "DepLibWebRTC.hpp"
#include "Logger.hpp"
#include "Settings.hpp"
#include "libwebrtc/system_wrappers/field_trial.hpp"
#include <mutex>

namespace
{
	std::once_flag GlobalInitOnce;
} // namespace

void DepLibWebRTC::ClassInit()
{
	SV_DEBUG_TAG(
	  info, "libwebrtc field trials: \"%s\"", Settings::configuration.libwebrtcFieldTrials.c_str());

	// The registry keeps its own process-lifetime copy of the text, so it does
	// not matter that this thread's configuration (thread-local) goes away
	// when the worker that supplied it ends. An invalid text aborts and leaves
	// the once-flag unset.
	std::call_once(
	  GlobalInitOnce,
	  []
	  {
		  webrtc::field_trial::InitFieldTrialsFromString(
		    Settings::configuration.libwebrtcFieldTrials.c_str());
	  });
}

void DepLibWebRTC::ClassDestroy()
{
}
