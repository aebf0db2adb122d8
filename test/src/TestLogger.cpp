// Checks the log, throw, abort and dump macros by what they really write to standard output and
// standard error. Small helpers hold the macros, because a line (dumps excepted) carries the class
// label defined here and the name of the function around the macro, so the expected texts contain
// the helpers' names. The scenarios set the level and tags in the calling thread's
// Settings::configuration, trigger a macro while a stream is captured, stop the capture and only
// then compare. A guard in each scenario puts the configuration back.
#define SV_CLASS "TestLogger"

#include "Logger.hpp"
#include "Settings.hpp"
#include "SolvarienError.hpp"
#include "testHelpers.hpp"
#include <catch2/catch_test_macros.hpp>
#include <stdexcept>
#include <string>
#include <thread>
#include <unistd.h>

namespace
{
	// Restores the thread's configuration when a check section ends.
	struct ConfigurationGuard
	{
		// Copied when the guard is made, so the guard has to stand before the first change to the
		// configuration.
		Settings::Configuration saved{ Settings::configuration };

		// Runs as well when a failed REQUIRE leaves the scenario by an exception, so one failure
		// does not change the level for the scenarios after it.
		~ConfigurationGuard()
		{
			Settings::configuration = this->saved;
		}
	};

	LogTags OnlyTags(bool rtp, bool rtcp)
	{
		LogTags tags;

		tags.rtp  = rtp;
		tags.rtcp = rtcp;

		return tags;
	}

	struct Output
	{
		std::string out;
		std::string err;
	};

	// Writes one line of every gated form (and throws once), as a core unit
	// would, and returns what reached each stream.
	Output emitAll()
	{
		// Each stream has its own capture, so a line sent to the wrong one shows up as a mismatch
		// in both.
		helpers::OutputCapture captureOut(STDOUT_FILENO);
		helpers::OutputCapture captureErr(STDERR_FILENO);

		SV_DEBUG_TAG(rtp, "debug %s", "rtp");
		// The two-tag form passes when either tag is on: with only rtcp set this line is written
		// while the one-tag line above is not.
		SV_DEBUG_2TAGS(rtp, rtcp, "debug %s", "rtp+rtcp");
		SV_WARN_TAG(rtp, "warn %s", "rtp");
		SV_WARN_2TAGS(rtp, rtcp, "warn %s", "rtp+rtcp");
		SV_ERROR("error %d", 1);

		try
		{
			SV_THROW_TYPE_ERROR("bad %s", "input");
		}
		catch (const SolvarienTypeError&)
		{
		}

		Output output;

		output.err = captureErr.Stop();
		output.out = captureOut.Stop();

		return output;
	}

	// The side effect shows whether a macro evaluated its argument: the counter moves only if this
	// is called.
	int countedArgument(int& evaluations)
	{
		return ++evaluations;
	}

	void throwLong(const std::string& text)
	{
		SV_THROW_ERROR("%s", text.c_str());
	}

	void throwKind(int kind)
	{
		if (kind == 0)
		{
			SV_THROW_NOT_FOUND_ERROR("a");
		}
		else if (kind == 1)
		{
			SV_THROW_TYPE_ERROR("b");
		}
		else
		{
			SV_THROW_ERROR("c");
		}
	}

	void abortWith(const char* text)
	{
		SV_ABORT("broken: %s", text);
	}

	void assertPositive(int value)
	{
		// The macro puts the condition's source text into its message, so renaming the parameter
		// changes the line that the abort scenario expects.
		SV_ASSERT(value > 0, "value %d is not positive", value);
	}
} // namespace

SCENARIO("Logger gates, streams and line formats", "[logger]")
{
	ConfigurationGuard guard;

	// The expected streams are built by joining these lines in the order emitAll() writes them.
	const std::string debugRtp     = "TestLogger::emitAll() | debug rtp\n";
	const std::string debugRtpRtcp = "TestLogger::emitAll() | debug rtp+rtcp\n";
	const std::string warnRtp      = "TestLogger::emitAll() | warn rtp\n";
	const std::string warnRtpRtcp  = "TestLogger::emitAll() | warn rtp+rtcp\n";
	const std::string error        = "TestLogger::emitAll() | error 1\n";
	const std::string throwLine    = "TestLogger::emitAll() | throwing SolvarienTypeError: bad input\n";

	struct Case
	{
		const char* name;
		LogLevel level;
		LogTags tags;
		std::string out;
		std::string err;
	};

	// clang-format off
	const Case cases[] =
	{
		{ "none writes nothing, even with every tag", LogLevel::LOG_NONE, OnlyTags(true, true), "", "" },
		{ "error writes error and throw lines only", LogLevel::LOG_ERROR, OnlyTags(true, true), "", error + throwLine },
		{ "warn with rtp writes warnings, not debug lines", LogLevel::LOG_WARN, OnlyTags(true, false), "", warnRtp + warnRtpRtcp + error + throwLine },
		{ "debug without tags writes no tagged line", LogLevel::LOG_DEBUG, OnlyTags(false, false), "", error + throwLine },
		{ "debug with rtcp passes the two-tag forms only", LogLevel::LOG_DEBUG, OnlyTags(false, true), debugRtpRtcp, warnRtpRtcp + error + throwLine },
		{ "debug with rtp writes everything", LogLevel::LOG_DEBUG, OnlyTags(true, false), debugRtp + debugRtpRtcp, warnRtp + warnRtpRtcp + error + throwLine },
	};
	// clang-format on

	for (const auto& c : cases)
	{
		Settings::configuration.logLevel = c.level;
		Settings::configuration.logTags  = c.tags;

		const auto output = emitAll();

		INFO(c.name);
		REQUIRE(output.out == c.out);
		REQUIRE(output.err == c.err);
	}
}

SCENARIO("Logger evaluates the arguments of a line only when it is written", "[logger]")
{
	ConfigurationGuard guard;
	int evaluations{ 0 };

	// Here the level shuts every line although both tags are on; further down the level is open
	// and the missing tags shut them.
	Settings::configuration.logLevel = LogLevel::LOG_NONE;
	Settings::configuration.logTags  = OnlyTags(true, true);

	SV_DEBUG_TAG(rtp, "%d", countedArgument(evaluations));
	SV_WARN_2TAGS(rtp, rtcp, "%d", countedArgument(evaluations));
	SV_ERROR("%d", countedArgument(evaluations));

	REQUIRE(evaluations == 0);

	Settings::configuration.logLevel = LogLevel::LOG_DEBUG;
	Settings::configuration.logTags  = OnlyTags(false, false);

	SV_DEBUG_TAG(rtp, "%d", countedArgument(evaluations));
	SV_WARN_TAG(rtp, "%d", countedArgument(evaluations));

	REQUIRE(evaluations == 0);

	{
		// This line is really written, so it is captured to keep it out of the runner's own
		// output. The level is still debug from above.
		helpers::OutputCapture captureOut(STDOUT_FILENO);

		Settings::configuration.logTags = OnlyTags(true, false);
		SV_DEBUG_TAG(rtp, "%d", countedArgument(evaluations));
	}

	REQUIRE(evaluations == 1);
}

SCENARIO("Error classes: throw lines, message cut and hierarchy", "[logger][error]")
{
	ConfigurationGuard guard;

	SECTION("a long message is cut to 1999 characters, the throw line is not")
	{
		Settings::configuration.logLevel = LogLevel::LOG_ERROR;

		// Long enough to pass the cut: what() must hold the first 1999 characters while the log
		// line carries all 2500.
		const std::string text(2500, 'x');
		std::string what;
		bool caught{ false };

		helpers::OutputCapture captureErr(STDERR_FILENO);

		try
		{
			throwLong(text);
		}
		catch (const SolvarienError& error)
		{
			caught = true;
			what   = error.what();
		}

		const auto err = captureErr.Stop();

		REQUIRE(caught);
		REQUIRE(what == text.substr(0, 1999));
		REQUIRE(err == "TestLogger::throwLong() | throwing SolvarienError: " + text + "\n");
	}

	SECTION("level none writes no throw line but still throws the message")
	{
		Settings::configuration.logLevel = LogLevel::LOG_NONE;

		std::string what;
		helpers::OutputCapture captureErr(STDERR_FILENO);

		try
		{
			throwLong("no such id 42");
		}
		catch (const SolvarienError& error)
		{
			what = error.what();
		}

		const auto err = captureErr.Stop();

		REQUIRE(what == "no such id 42");
		REQUIRE(err.empty());
	}

	SECTION("each class writes its own name and is caught as SolvarienError")
	{
		Settings::configuration.logLevel = LogLevel::LOG_ERROR;

		helpers::OutputCapture captureErr(STDERR_FILENO);
		int notFound{ 0 };
		int type{ 0 };
		int base{ 0 };

		// The handlers for the derived classes come first, as the base handler would take all
		// three kinds. Kinds 0, 1 and 2 then raise one counter each.
		for (int kind = 0; kind < 3; ++kind)
		{
			try
			{
				throwKind(kind);
			}
			catch (const SolvarienNotFoundError&)
			{
				++notFound;
			}
			catch (const SolvarienTypeError&)
			{
				++type;
			}
			catch (const SolvarienError&)
			{
				++base;
			}
		}

		// With only a base handler present, a not-found error must still be caught. This extra
		// throw accounts for the fourth line in the expected text.
		bool notFoundAsBase{ false };

		try
		{
			throwKind(0);
		}
		catch (const SolvarienError&)
		{
			notFoundAsBase = true;
		}

		const auto err = captureErr.Stop();

		REQUIRE(notFound == 1);
		REQUIRE(type == 1);
		REQUIRE(base == 1);
		REQUIRE(notFoundAsBase);
		REQUIRE(
		  err ==
		  "TestLogger::throwKind() | throwing SolvarienNotFoundError: a\n"
		  "TestLogger::throwKind() | throwing SolvarienTypeError: b\n"
		  "TestLogger::throwKind() | throwing SolvarienError: c\n"
		  "TestLogger::throwKind() | throwing SolvarienNotFoundError: a\n");
	}
}

SCENARIO("Abort and assertion lines", "[logger][abort]")
{
	ConfigurationGuard guard;

	// Aborts are written whatever the level.
	Settings::configuration.logLevel = LogLevel::LOG_NONE;

	SECTION("an abort writes its line and throws it as a plain runtime error")
	{
		std::string what;
		bool caughtAsSolvarienError{ false };
		helpers::OutputCapture captureErr(STDERR_FILENO);

		try
		{
			// If an abort were a SolvarienError, this inner handler would take it and the flag
			// would show it; a plain runtime error passes on to the outer one.
			try
			{
				abortWith("state lost");
			}
			catch (const SolvarienError&)
			{
				caughtAsSolvarienError = true;
			}
		}
		catch (const std::runtime_error& error)
		{
			what = error.what();
		}

		const auto err = captureErr.Stop();

		REQUIRE_FALSE(caughtAsSolvarienError);
		REQUIRE(what == "(ABORT) TestLogger::abortWith() | broken: state lost\n");
		REQUIRE(err == what);
	}

	SECTION("a failed assertion names the condition; a true one does nothing")
	{
		std::string what;
		helpers::OutputCapture captureErr(STDERR_FILENO);

		// Called while the capture runs: a line from the passing assertion would make err longer
		// than what below.
		assertPositive(1);

		try
		{
			assertPositive(-3);
		}
		catch (const std::runtime_error& error)
		{
			what = error.what();
		}

		const auto err = captureErr.Stop();

		REQUIRE(
		  what ==
		  "(ABORT) TestLogger::assertPositive() | failed assertion `value > 0`: value -3 is not positive\n");
		REQUIRE(err == what);
	}

	SECTION("an abort text longer than the abort buffer is cut, not overflowed")
	{
		// With the 42 characters in front and the newline the full line would have 60043
		// characters; 49999 remain, and stream and exception are cut at the same place.
		const std::string text(60000, 'y');
		std::string what;
		helpers::OutputCapture captureErr(STDERR_FILENO);

		try
		{
			abortWith(text.c_str());
		}
		catch (const std::runtime_error& error)
		{
			what = error.what();
		}

		const auto err = captureErr.Stop();

		REQUIRE(what.size() == 49999);
		REQUIRE(what.starts_with("(ABORT) TestLogger::abortWith() | broken: yyy"));
		REQUIRE(err == what);
	}
}

SCENARIO("Dump lines are written at any level, indented by the caller", "[logger][dump]")
{
	ConfigurationGuard guard;

	Settings::configuration.logLevel = LogLevel::LOG_NONE;

	const int indentation{ 2 };
	helpers::OutputCapture captureOut(STDOUT_FILENO);

	// The star takes the width from the argument: 2 * 2 pads the empty string to four spaces. The
	// size line adds two literal spaces, giving six. No class or function name is put in front.
	SV_DUMP("%*s<Thing>", indentation * 2, "");
	SV_DUMP("%*s  size: %d", indentation * 2, "", 7);
	SV_DUMP("%*s</Thing>", indentation * 2, "");

	const auto out = captureOut.Stop();

	REQUIRE(out == "    <Thing>\n      size: 7\n    </Thing>\n");
}

SCENARIO("Thread configuration: defaults, level names and per-thread state", "[logger][settings]")
{
	ConfigurationGuard guard;

	SECTION("a new thread starts with the defaults")
	{
		Settings::Configuration seen;
		LogLevel setLevel{ LogLevel::LOG_NONE };

		// Change this thread first: the other thread must not see it.
		Settings::configuration.logLevel = LogLevel::LOG_DEBUG;
		Settings::configuration.logTags  = OnlyTags(true, true);

		std::thread thread(
		  [&]()
		  {
			  seen = Settings::configuration;

			  Settings::configuration.logLevel = LogLevel::LOG_WARN;
			  setLevel                         = Settings::configuration.logLevel;
		  });

		// After the join, seen and setLevel can be read without a race, and the assertions run on
		// the test's own thread.
		thread.join();

		REQUIRE(seen.logLevel == LogLevel::LOG_ERROR);
		REQUIRE(seen.logTags.info == false);
		REQUIRE(seen.logTags.rtp == false);
		REQUIRE(seen.logTags.rtcp == false);
		REQUIRE(seen.logTags.message == false);
		REQUIRE(seen.rtcMinPort == 10000);
		REQUIRE(seen.rtcMaxPort == 59999);
		REQUIRE(seen.dtlsCertificateFile.empty());
		REQUIRE(seen.dtlsPrivateKeyFile.empty());
		REQUIRE(seen.libwebrtcFieldTrials == "WebRTC-Bwe-AlrLimitedBackoff/Enabled/");
		REQUIRE(setLevel == LogLevel::LOG_WARN);
		// The other thread's change did not reach this one.
		REQUIRE(Settings::configuration.logLevel == LogLevel::LOG_DEBUG);
	}

	SECTION("the level maps know exactly the four lower-case names")
	{
		REQUIRE(Settings::String2LogLevel.size() == 4);
		REQUIRE(Settings::LogLevel2String.size() == 4);

		// Equal sizes plus this round trip show that the two maps are exact inverses of each
		// other.
		for (const auto& [name, level] : Settings::String2LogLevel)
		{
			REQUIRE(Settings::LogLevel2String.at(level) == name);
		}

		REQUIRE(Settings::String2LogLevel.at("none") == LogLevel::LOG_NONE);
		REQUIRE(Settings::String2LogLevel.at("error") == LogLevel::LOG_ERROR);
		REQUIRE(Settings::String2LogLevel.at("warn") == LogLevel::LOG_WARN);
		REQUIRE(Settings::String2LogLevel.at("debug") == LogLevel::LOG_DEBUG);
		// The map itself is case-sensitive; mixed case works only through Settings::SetLogLevel(),
		// which lower-cases the name first.
		REQUIRE(Settings::String2LogLevel.find("Debug") == Settings::String2LogLevel.end());
	}

	SECTION("the process id is the one of the running process")
	{
		REQUIRE(Logger::Pid == static_cast<uint64_t>(::getpid()));
	}
}
