// Checks the process-wide registry that holds one text of "name/group/" pairs and answers lookups
// by name. The scenarios cover which texts are valid, how names and groups are matched, who owns
// the text, and what is left after a refused one. Each scenario that installs a text first creates
// a RegistryGuard, whose destructor puts back the earlier text and settings even when a check
// fails. Installing replaces the whole text, so a section sees only the trials it installed last.
#define SV_CLASS "TestFieldTrial"

#include "Settings.hpp"
#include "libwebrtc/system_wrappers/field_trial.hpp"
#include "libwebrtc/system_wrappers/field_trial_based_config.hpp"
#include "testHelpers.hpp"
#include <catch2/catch_test_macros.hpp>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <unistd.h>

namespace
{
	// The registry is process-wide: every check puts back the text that the
	// runner installed (still valid: the registry never frees a text).
	struct RegistryGuard
	{
		// Keeps the pointer, not a copy, and it may be null if no text was installed.
		const char* saved{ webrtc::field_trial::GetFieldTrialString() };
		// A full copy, because some checks change the log settings or the trial text in the
		// configuration.
		Settings::Configuration savedConfiguration{ Settings::configuration };

		// The settings go back first, so that reinstalling the text runs under the runner's log
		// settings and not those a check has set.
		~RegistryGuard()
		{
			Settings::configuration = this->savedConfiguration;
			webrtc::field_trial::InitFieldTrialsFromString(this->saved);
		}
	};
} // namespace

SCENARIO("Field-trial string validation", "[libwebrtc][fieldtrial]")
{
	struct Case
	{
		const char* text;
		bool valid;
	};

	// clang-format off
	const Case cases[] =
	{
		{ "",                                       true },
		{ "A/1/B/2/",                               true },
		{ "A/1/A/1/",                               true },
		{ "WebRTC-Bwe-AlrLimitedBackoff/Enabled/",  true },
		{ "T/Enabled,min_incr:20kbps,x:-1.5/",      true },
		{ "A/1/A/2/",                               false },
		{ "A/1",                                    false },
		{ "A/1/B",                                  false },
		{ "A/1/B/",                                 false },
		{ "/1/",                                    false },
		{ "A//",                                    false },
		{ "A",                                      false },
		{ "/",                                      false },
		{ "//",                                     false },
	};
	// clang-format on

	for (const auto& c : cases)
	{
		INFO(c.text);
		// Each name and each group must be non-empty and closed by a slash, so "A/1" fails for
		// want of the last one. A name may appear twice only with the same group: "A/1/A/1/"
		// passes and "A/1/A/2/" does not. The empty text is valid and defines nothing.
		REQUIRE(webrtc::field_trial::FieldTrialsStringIsValid(c.text) == c.valid);
	}
}

SCENARIO("Field-trial registry lookups", "[libwebrtc][fieldtrial]")
{
	RegistryGuard guard;

	SECTION("names are matched exactly and the whole group is returned")
	{
		// The repeated "A/1/" is allowed because both groups agree. Commas and colons have no
		// meaning to the registry, so B's group comes back whole for the field-trial parser to
		// split.
		webrtc::field_trial::InitFieldTrialsFromString("A/1/B/Enabled,min_incr:20kbps/A/1/");

		REQUIRE(webrtc::field_trial::FindFullName("A") == "1");
		REQUIRE(webrtc::field_trial::FindFullName("B") == "Enabled,min_incr:20kbps");
		REQUIRE(webrtc::field_trial::FindFullName("a").empty());
		REQUIRE(webrtc::field_trial::FindFullName("A/").empty());
		REQUIRE(webrtc::field_trial::FindFullName("").empty());
		REQUIRE(webrtc::field_trial::FindFullName("C").empty());
	}

	SECTION("the default text sets only its one trial")
	{
		webrtc::field_trial::InitFieldTrialsFromString("WebRTC-Bwe-AlrLimitedBackoff/Enabled/");

		REQUIRE(webrtc::field_trial::FindFullName("WebRTC-Bwe-AlrLimitedBackoff") == "Enabled");
		// An absent trial reads as an empty group, which a valid text cannot contain, so empty
		// reliably means "not set".
		REQUIRE(webrtc::field_trial::FindFullName("WebRTC-Bwe-LossBasedControl").empty());
		REQUIRE(webrtc::field_trial::IsEnabled("WebRTC-Bwe-AlrLimitedBackoff"));
		REQUIRE_FALSE(webrtc::field_trial::IsDisabled("WebRTC-Bwe-AlrLimitedBackoff"));
	}

	SECTION("a null or empty text defines no trial")
	{
		webrtc::field_trial::InitFieldTrialsFromString(nullptr);

		// Null stays null instead of becoming an empty text, so a caller of GetFieldTrialString()
		// must be ready for it.
		REQUIRE(webrtc::field_trial::GetFieldTrialString() == nullptr);
		REQUIRE(webrtc::field_trial::FindFullName("A").empty());

		webrtc::field_trial::InitFieldTrialsFromString("");

		REQUIRE(webrtc::field_trial::GetFieldTrialString() != nullptr);
		REQUIRE(std::string(webrtc::field_trial::GetFieldTrialString()).empty());
		REQUIRE(webrtc::field_trial::FindFullName("A").empty());
	}

	SECTION("Enabled and Disabled tests look at the start of the group")
	{
		// "Enabled-5,x:1" counts as enabled because only its beginning is compared, and the
		// comparison is case-sensitive, so "enabled" does not count.
		webrtc::field_trial::InitFieldTrialsFromString("E/Enabled-5,x:1/D/Disabled/N/enabled/");

		REQUIRE(webrtc::field_trial::IsEnabled("E"));
		REQUIRE_FALSE(webrtc::field_trial::IsEnabled("N"));
		REQUIRE_FALSE(webrtc::field_trial::IsEnabled("Absent"));
		REQUIRE(webrtc::field_trial::IsDisabled("D"));
		REQUIRE_FALSE(webrtc::field_trial::IsDisabled("E"));
		// An absent trial is neither enabled nor disabled, so one test is not the negation of the
		// other.
		REQUIRE_FALSE(webrtc::field_trial::IsDisabled("Absent"));
	}

	SECTION("the key-value configuration reads the registry")
	{
		webrtc::field_trial::InitFieldTrialsFromString("K/v:1/");

		// Held through the interface type, so the lookups below go through the virtual call.
		const std::unique_ptr<webrtc::WebRtcKeyValueConfig> config =
		  std::make_unique<webrtc::FieldTrialBasedConfig>();

		REQUIRE(config->Lookup("K") == "v:1");
		REQUIRE(config->Lookup("k").empty());
	}
}

SCENARIO("Field-trial registry keeps its own copy of the text", "[libwebrtc][fieldtrial]")
{
	RegistryGuard guard;

	SECTION("the caller's string may change or go away")
	{
		// The string lives on the heap so that reset() ends its storage while the registry is
		// still in use.
		auto text = std::make_unique<std::string>("X/1/Y/2/");

		webrtc::field_trial::InitFieldTrialsFromString(text->c_str());

		REQUIRE(webrtc::field_trial::GetFieldTrialString() != text->c_str());

		(*text)[2] = '9';
		text.reset();

		// A registry that had kept the caller's pointer would read freed memory here, or "9" had
		// the string only been changed.
		REQUIRE(webrtc::field_trial::FindFullName("X") == "1");
		REQUIRE(std::string(webrtc::field_trial::GetFieldTrialString()) == "X/1/Y/2/");
	}

	SECTION("a text installed from a worker thread's configuration outlives that thread")
	{
		std::thread thread(
		  []()
		  {
			  Settings::configuration.libwebrtcFieldTrials = "Thread-Trial/Enabled/";
			  webrtc::field_trial::InitFieldTrialsFromString(
			    Settings::configuration.libwebrtcFieldTrials.c_str());
		  });

		// The lookup must wait for the join, which guarantees that the installation has happened
		// and that the thread's own data is gone.
		thread.join();

		// The thread's configuration is destroyed; the registry must not
		// point into it (the sanitizer would report the read).
		REQUIRE(webrtc::field_trial::FindFullName("Thread-Trial") == "Enabled");
	}

	SECTION("a pointer handed out stays valid when another text is installed")
	{
		webrtc::field_trial::InitFieldTrialsFromString("First/1/");

		const char* first = webrtc::field_trial::GetFieldTrialString();

		webrtc::field_trial::InitFieldTrialsFromString("Second/2/");

		// The older text must remain readable through its pointer even though lookups now use only
		// the new one.
		REQUIRE(std::string(first) == "First/1/");
		REQUIRE(webrtc::field_trial::FindFullName("First").empty());
		REQUIRE(webrtc::field_trial::FindFullName("Second") == "2");
	}
}

SCENARIO("Field-trial registry refuses a malformed text", "[libwebrtc][fieldtrial]")
{
	RegistryGuard guard;

	// A known good text comes first, so that the end of the scenario can show it survived the
	// refusal.
	webrtc::field_trial::InitFieldTrialsFromString("Kept/1/");

	// Declared outside the block so that the checks run after both captures have been stopped.
	std::string what;
	std::string err;
	std::string out;

	Settings::configuration.logLevel    = LogLevel::LOG_DEBUG;
	Settings::configuration.logTags.bwe = true;

	{
		helpers::OutputCapture captureOut(STDOUT_FILENO);
		helpers::OutputCapture captureErr(STDERR_FILENO);

		try
		{
			webrtc::field_trial::InitFieldTrialsFromString("A/1/A/2/");
		}
		catch (const std::runtime_error& error)
		{
			what = error.what();
		}

		// Stopped after the catch, so the captured text includes what was written before the
		// exception left the call.
		err = captureErr.Stop();
		out = captureOut.Stop();
	}

	REQUIRE(
	  what ==
	  "(ABORT) webrtc::FieldTrial::InitFieldTrialsFromString() | failed assertion "
	  "`FieldTrialsStringIsValid(trials_string)`: invalid field trials string: 'A/1/A/2/'\n");
	REQUIRE(err == what);
	// The line is logged before the text is validated, so it appears even for a refused text and
	// does not prove that the text was installed.
	REQUIRE(out == "webrtc::FieldTrial::InitFieldTrialsFromString() | Setting field trial string: A/1/A/2/\n");
	REQUIRE(webrtc::field_trial::FindFullName("Kept") == "1");
	REQUIRE(webrtc::field_trial::FindFullName("A").empty());
}
