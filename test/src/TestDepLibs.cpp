#define SV_CLASS "TestDepLibs"

#include "DepLibSRTP.hpp"
#include "DepLibUV.hpp"
#include "DepLibWebRTC.hpp"
#include "DepOpenSSL.hpp"
#include "Settings.hpp"
#include "libwebrtc/system_wrappers/field_trial.hpp"
#include "testHelpers.hpp"
#include <catch2/catch_test_macros.hpp>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <sys/time.h>
#include <thread>
#include <unistd.h>

namespace
{
	struct ConfigurationGuard
	{
		Settings::Configuration saved{ Settings::configuration };

		~ConfigurationGuard()
		{
			Settings::configuration = this->saved;
		}
	};

	// Whether libsrtp is started: creating a session needs its crypto kernel.
	bool libsrtpUsable()
	{
		srtp_policy_t policy;
		uint8_t key[46]{};

		std::memset(&policy, 0, sizeof(policy));
		srtp_crypto_policy_set_aes_cm_128_hmac_sha1_80(&policy.rtp);
		srtp_crypto_policy_set_aes_cm_128_hmac_sha1_80(&policy.rtcp);
		policy.ssrc.type  = ssrc_any_inbound;
		policy.key        = key;
		policy.window_size = 1024;

		srtp_t session{ nullptr };

		if (srtp_create(&session, &policy) != srtp_err_status_ok)
		{
			return false;
		}

		srtp_dealloc(session);

		return true;
	}
} // namespace

SCENARIO("DepLibUV loop, clock and NTP offset", "[deplibs][libuv]")
{
	SECTION("a thread's loop: NTP offset, running without handles, teardown of a live timer")
	{
		bool loopCreated{ false };
		int64_t ntpMs{ 0 };
		int64_t wallNtpMs{ 0 };
		int64_t readsTookMs{ 0 };
		bool loopFreed{ false };
		std::string err;

		{
			helpers::OutputCapture captureErr(STDERR_FILENO);

			// A thread of its own, so the runner's loop is left alone. Its
			// level is the default, error, so the teardown line is written.
			std::thread thread(
			  [&]()
			  {
				  // The offset is taken from two clocks read one after the other,
				  // here and inside ClassInit(): the thread may be preempted
				  // between any two reads, which moves them apart by as long.
				  const uint64_t readsStartNs = uv_hrtime();

				  DepLibUV::ClassInit();

				  loopCreated = DepLibUV::loop != nullptr;
				  ntpMs       = static_cast<int64_t>(DepLibUV::GetTimeMs()) + DepLibUV::ntpOffsetMs;

				  timeval tv;

				  ::gettimeofday(&tv, nullptr);
				  wallNtpMs   = static_cast<int64_t>(tv.tv_sec) * 1000 + tv.tv_usec / 1000 + 2208988800000;
				  readsTookMs = static_cast<int64_t>((uv_hrtime() - readsStartNs) / 1000000u);

				  // No handle: returns at once.
				  DepLibUV::RunLoop();

				  auto* timer = DepLibUV::AllocHandle<uv_timer_t>();

				  uv_timer_init(DepLibUV::loop, timer);
				  uv_timer_start(timer, [](uv_timer_t*) {}, 100000, 0);

				  DepLibUV::ClassDestroy();

				  loopFreed = DepLibUV::loop == nullptr;
			  });

			thread.join();

			err = captureErr.Stop();
		}

		REQUIRE(loopCreated);
		// Two ms of rounding (each clock is truncated to whole ms, twice).
		INFO("the reads took " << readsTookMs << " ms");
		REQUIRE(std::llabs(ntpMs - wallNtpMs) <= 2 + readsTookMs);
		REQUIRE(loopFreed);
		REQUIRE(
		  err ==
		  "DepLibUV::onWalk() | alive UV handle found (this shouldn't happen) [type:timer, active:1, closing:0, has_ref:1]\n");
	}

	SECTION("running a thread without a loop is a failed assertion")
	{
		std::string what;
		std::string err;

		{
			helpers::OutputCapture captureErr(STDERR_FILENO);

			std::thread thread(
			  [&]()
			  {
				  try
				  {
					  DepLibUV::RunLoop();
				  }
				  catch (const std::runtime_error& error)
				  {
					  what = error.what();
				  }
			  });

			thread.join();

			err = captureErr.Stop();
		}

		REQUIRE(what == "(ABORT) DepLibUV::RunLoop() | failed assertion `DepLibUV::loop != nullptr`: loop unset\n");
		REQUIRE(err == what);
	}

	SECTION("the clock is read afresh at every call, not from the loop's cache")
	{
		const uint64_t ns = DepLibUV::GetTimeNs();
		const uint64_t ms = DepLibUV::GetTimeMs();

		std::this_thread::sleep_for(std::chrono::milliseconds(20));

		const uint64_t us = DepLibUV::GetTimeUs();

		REQUIRE(DepLibUV::GetTimeMs() >= ms + 20);
		REQUIRE(us >= ns / 1000 + 20000);
		REQUIRE(DepLibUV::GetTimeMsInt64() >= static_cast<int64_t>(ms + 20));
		REQUIRE(DepLibUV::GetTimeUsInt64() >= static_cast<int64_t>(us));
	}

	SECTION("PrintVersion writes the version at level debug with tag info")
	{
		ConfigurationGuard guard;

		Settings::configuration.logLevel     = LogLevel::LOG_DEBUG;
		Settings::configuration.logTags.info = true;

		helpers::OutputCapture captureOut(STDOUT_FILENO);

		DepLibUV::PrintVersion();

		const auto out = captureOut.Stop();

		REQUIRE(out == std::string("DepLibUV::PrintVersion() | libuv version: \"") + uv_version_string() + "\"\n");
	}
}

SCENARIO("DepLibSRTP counted start-up and error texts", "[deplibs][libsrtp]")
{
	SECTION("error texts by numeric code")
	{
		struct Case
		{
			int code;
			const char* text;
		};

		// clang-format off
		const Case cases[] =
		{
			{ 0,  "nothing to report" },
			{ 2,  "unsupported parameter" },
			{ 5,  "couldn't initialize" },
			{ 17, "error in use POSIX signals" },
			{ 27, "packet index advanced, reset needed" },
			{ 28, "out buffer is too small" },
			{ 29, "unsupported cryptex operation" },
			{ 30, "unknown libsrtp error" },
			{ 31, "unknown libsrtp error" },
		};
		// clang-format on

		for (const auto& c : cases)
		{
			REQUIRE(DepLibSRTP::GetErrorString(static_cast<srtp_err_status_t>(c.code)) == c.text);
		}

		REQUIRE(DepLibSRTP::ErrorCode2String.size() == 30);
	}

	SECTION("libsrtp stays started until the last user stops")
	{
		// The runner holds one instance for the whole run.
		REQUIRE(libsrtpUsable());

		DepLibSRTP::ClassInit();
		DepLibSRTP::ClassDestroy();

		REQUIRE(libsrtpUsable());

		// Release the runner's instance: libsrtp shuts down...
		DepLibSRTP::ClassDestroy();

		const bool usableWithoutUsers = libsrtpUsable();

		// ...and the next user starts it again (give the runner its instance
		// back before checking).
		DepLibSRTP::ClassInit();

		REQUIRE_FALSE(usableWithoutUsers);
		REQUIRE(libsrtpUsable());
	}

	SECTION("an unmatched ClassDestroy() does not wrap the count")
	{
		ConfigurationGuard guard;

		Settings::configuration.logLevel = LogLevel::LOG_NONE;

		DepLibSRTP::ClassDestroy();
		DepLibSRTP::ClassDestroy();

		const bool usableWithoutUsers = libsrtpUsable();

		DepLibSRTP::ClassInit();

		REQUIRE_FALSE(usableWithoutUsers);
		REQUIRE(libsrtpUsable());
	}
}

SCENARIO("DepOpenSSL and DepLibWebRTC start once per process", "[deplibs]")
{
	ConfigurationGuard guard;

	Settings::configuration.logLevel     = LogLevel::LOG_DEBUG;
	Settings::configuration.logTags.info = true;

	const char* trialsBefore = webrtc::field_trial::GetFieldTrialString();

	helpers::OutputCapture captureOut(STDOUT_FILENO);

	// Both already ran in the runner's start-up.
	DepOpenSSL::ClassInit();
	DepLibWebRTC::ClassInit();

	// Another thread with another field-trial text changes nothing either.
	std::thread thread(
	  []()
	  {
		  Settings::configuration.libwebrtcFieldTrials = "Other/1/";
		  DepLibWebRTC::ClassInit();
		  DepLibWebRTC::ClassDestroy();
	  });

	thread.join();

	const auto out = captureOut.Stop();

	REQUIRE(
	  out ==
	  "DepLibWebRTC::ClassInit() | libwebrtc field trials: \"" + Settings::configuration.libwebrtcFieldTrials + "\"\n");
	REQUIRE(webrtc::field_trial::GetFieldTrialString() == trialsBefore);
	REQUIRE(webrtc::field_trial::FindFullName("Other").empty());
}
