// Runs command lines and single setters through Settings and compares the resulting configuration
// of the thread, the exception texts and the captured output with literal expectations. One helper
// turns a list of words into the argc/argv pair the parser takes, another turns the tag flags back
// into a comma-separated list. Except in the threaded check, a guard gives each scenario the
// defaults; the command-line tables also reset the configuration for each row, because values set
// by one row would otherwise stay for the next. Where output matters, the capture starts before
// the call and is stopped before the comparison.
#define SV_CLASS "TestSettings"

#include "Settings.hpp"
#include "SolvarienError.hpp"
#include "testHelpers.hpp"
#include <catch2/catch_test_macros.hpp>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{
	// Starts every check from the defaults and restores the thread's
	// configuration (the runner's level and tags) afterwards.
	struct FreshConfiguration
	{
		// Initialised before the constructor body runs, so this holds the runner's configuration
		// and not the defaults set there.
		Settings::Configuration saved{ Settings::configuration };

		FreshConfiguration()
		{
			Settings::configuration = Settings::Configuration();
		}

		~FreshConfiguration()
		{
			Settings::configuration = this->saved;
		}
	};

	// Runs SetConfiguration over a main-style argument vector built from the
	// words (the program name is added in front).
	void setConfiguration(const std::vector<std::string>& words)
	{
		std::vector<std::string> storage{ "solvarien-worker" };

		// All words have to be in place before pointers to them are taken: a later insertion could
		// move the strings and leave argv dangling.
		storage.insert(storage.end(), words.begin(), words.end());

		std::vector<char*> argv;

		for (auto& word : storage)
		{
			argv.push_back(word.data());
		}

		// Ends the vector with a null pointer, as main's argv does, but the count leaves it out:
		// two words give argc 3 and four pointers.
		argv.push_back(nullptr);

		Settings::SetConfiguration(static_cast<int>(storage.size()), argv.data());
	}

	// Lists the set tags in the fixed order of the calls below, not in the order they were given,
	// so message, svc, ice reads back as ice,svc,message. A flag without a call here would go
	// unnoticed by the checks.
	std::string enabledTags()
	{
		const auto& tags = Settings::configuration.logTags;
		std::string names;

		auto add = [&names](bool enabled, const char* name)
		{
			if (enabled)
			{
				names += names.empty() ? "" : ",";
				names += name;
			}
		};

		add(tags.info, "info");
		add(tags.ice, "ice");
		add(tags.dtls, "dtls");
		add(tags.rtp, "rtp");
		add(tags.srtp, "srtp");
		add(tags.rtcp, "rtcp");
		add(tags.rtx, "rtx");
		add(tags.bwe, "bwe");
		add(tags.score, "score");
		add(tags.simulcast, "simulcast");
		add(tags.svc, "svc");
		add(tags.sctp, "sctp");
		add(tags.message, "message");

		return names;
	}

	// A directory with a readable regular file, removed at the end.
	struct TempFiles
	{
		std::filesystem::path dir;
		std::filesystem::path file;

		TempFiles()
		{
			// mkdtemp() overwrites the six X characters in place, so this must be a writable array
			// and not a pointer to a literal.
			char name[] = "/tmp/sv-settings-XXXXXX";

			this->dir  = ::mkdtemp(name);
			this->file = this->dir / "cert.pem";

			// The temporary stream is closed at the end of this statement, so the content is
			// written out before a check opens the file. The settings accept this text as
			// certificate and key, which shows that they do not parse it.
			std::ofstream(this->file) << "not really PEM\n";
		}

		~TempFiles()
		{
			std::filesystem::remove_all(this->dir);
		}
	};
} // namespace

SCENARIO("Settings::SetLogLevel() and Settings::SetLogTags()", "[settings]")
{
	FreshConfiguration fresh;

	SECTION("the level name is lower-cased in place before the lookup")
	{
		std::string level{ "DeBuG" };

		Settings::SetLogLevel(level);

		REQUIRE(level == "debug");
		REQUIRE(Settings::configuration.logLevel == LogLevel::LOG_DEBUG);
	}

	SECTION("an unknown or empty level name is refused and changes nothing")
	{
		Settings::configuration.logLevel = LogLevel::LOG_NONE;

		// Each name is copied into a std::string because SetLogLevel() changes its argument. The
		// third one shows that blanks are not trimmed.
		for (std::string level : { "VERBOSE", "", "debug " })
		{
			std::string lowered = level;

			for (auto& c : lowered)
			{
				c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
			}

			std::string what;

			try
			{
				Settings::SetLogLevel(level);
			}
			catch (const SolvarienTypeError& error)
			{
				what = error.what();
			}

			REQUIRE(what == "invalid value '" + lowered + "' for logLevel");
			REQUIRE(Settings::configuration.logLevel == LogLevel::LOG_NONE);
		}
	}

	SECTION("tags are matched exactly; the given list replaces the whole set")
	{
		// Unknown names are skipped and repeated ones count once: info, rtp, foo, rtp gives
		// info,rtp. Case and blanks matter, so INFO and 'rtp ' set nothing.
		struct Case
		{
			std::vector<std::string> tags;
			const char* enabled;
		};

		// clang-format off
		const Case cases[] =
		{
			{ { "info", "rtp", "foo", "rtp" }, "info,rtp" },
			{ { "message", "svc", "ice" },     "ice,svc,message" },
			{ { "INFO" },                      "" },
			{ { "rtp " , " rtcp" },            "" },
			{ {},                              "" },
			{ { "info", "ice", "dtls", "rtp", "srtp", "rtcp", "rtx", "bwe", "score", "simulcast", "svc", "sctp", "message" },
			  "info,ice,dtls,rtp,srtp,rtcp,rtx,bwe,score,simulcast,svc,sctp,message" },
		};
		// clang-format on

		for (const auto& c : cases)
		{
			// Start from a full set so that clearing is visible too.
			Settings::configuration.logTags.sctp = true;
			Settings::configuration.logTags.bwe  = true;

			Settings::SetLogTags(c.tags);

			REQUIRE(enabledTags() == c.enabled);
		}
	}
}

SCENARIO("Settings::SetConfiguration() accepts valid command lines", "[settings]")
{
	FreshConfiguration fresh;
	// Overriding the field trials writes a warning when level and tag allow.
	helpers::OutputCapture captureErr(STDERR_FILENO);

	SECTION("no argument keeps the defaults")
	{
		setConfiguration({});

		REQUIRE(Settings::configuration.logLevel == LogLevel::LOG_ERROR);
		REQUIRE(enabledTags().empty());
		REQUIRE(Settings::configuration.rtcMinPort == 10000);
		REQUIRE(Settings::configuration.rtcMaxPort == 59999);
		REQUIRE(Settings::configuration.dtlsCertificateFile.empty());
		REQUIRE(Settings::configuration.dtlsPrivateKeyFile.empty());
		REQUIRE(Settings::configuration.libwebrtcFieldTrials == "WebRTC-Bwe-AlrLimitedBackoff/Enabled/");
	}

	SECTION("level, tags, ports and field trials, in their accepted spellings")
	{
		// Shows that a single dash works for a long option, that a word which is no option is
		// stepped over, and that --rtcMin is enough because it fits one option only. Repeated
		// --logTags add up, with the unknown foo dropped. Equal lower and upper ports are allowed.
		setConfiguration({ "--logLevel=WARN",
		                   "word-that-is-no-option",
		                   "-logTags=info",
		                   "--logTags=rtp",
		                   "--logTags=foo",
		                   "--rtcMin=5000",
		                   "--rtcMaxPort=5000",
		                   "--libwebrtcFieldTrials=A/1/" });

		REQUIRE(Settings::configuration.logLevel == LogLevel::LOG_WARN);
		REQUIRE(enabledTags() == "info,rtp");
		REQUIRE(Settings::configuration.rtcMinPort == 5000);
		REQUIRE(Settings::configuration.rtcMaxPort == 5000);
		REQUIRE(Settings::configuration.libwebrtcFieldTrials == "A/1/");
	}

	SECTION("a later option overrides an earlier one; the port bounds 0 and 65535 are accepted")
	{
		// The last value of a repeated option counts. The blank and the plus sign in front of
		// 65535 are accepted, as std::stoi() does.
		setConfiguration({ "--logLevel=debug",
		                   "--logLevel=none",
		                   "--rtcMinPort=1",
		                   "--rtcMinPort=0",
		                   "--rtcMaxPort= +65535" });

		REQUIRE(Settings::configuration.logLevel == LogLevel::LOG_NONE);
		REQUIRE(Settings::configuration.rtcMinPort == 0);
		REQUIRE(Settings::configuration.rtcMaxPort == 65535);
	}

	SECTION("an empty field-trial value is stored as empty")
	{
		setConfiguration({ "--libwebrtcFieldTrials=" });

		REQUIRE(Settings::configuration.libwebrtcFieldTrials.empty());
	}

	SECTION("existing certificate and key files are accepted")
	{
		TempFiles files;

		setConfiguration(
		  { "--dtlsCertificateFile=" + files.file.string(), "--dtlsPrivateKeyFile=" + files.file.string() });

		REQUIRE(Settings::configuration.dtlsCertificateFile == files.file.string());
		REQUIRE(Settings::configuration.dtlsPrivateKeyFile == files.file.string());
	}

	SECTION("parsing several vectors one after another starts afresh each time")
	{
		// A refused vector leaves the parser half-way; the next one must not
		// inherit anything of it.
		REQUIRE_THROWS_AS(setConfiguration({ "--bogus=1", "--logLevel=debug" }), SolvarienTypeError);

		// Sets the lower port only; the next call does not mention it, yet 2000 is still there
		// afterwards, as a port option left out keeps its current value.
		setConfiguration({ "x", "--rtcMinPort=2000" });
		setConfiguration({ "--rtcMaxPort=3000" });

		REQUIRE(Settings::configuration.rtcMinPort == 2000);
		REQUIRE(Settings::configuration.rtcMaxPort == 3000);
		REQUIRE(Settings::configuration.logLevel == LogLevel::LOG_ERROR);
	}
}

SCENARIO("Settings::SetConfiguration() refuses invalid command lines", "[settings]")
{
	FreshConfiguration fresh;
	TempFiles files;
	const std::string dir     = files.dir.string();
	const std::string file    = files.file.string();
	const std::string missing = dir + "/missing.pem";

	// A value has to be joined with an equals sign, so --logLevel followed by debug counts as
	// missing. --rtc fits both port options and is refused like an unknown one. Port text that is
	// no number, or too large for an int, yields the bare text stoi; 70000 fits an int and fails
	// the range check instead. One DTLS file without the other is refused as well.
	struct Case
	{
		std::vector<std::string> args;
		std::string message;
	};

	// clang-format off
	const Case cases[] =
	{
		{ { "--logLevel=verbose" },                     "invalid value 'verbose' for logLevel" },
		{ { "--logLevel" },                             "missing value in command line argument in option 'l'" },
		{ { "--logLevel", "debug" },                    "missing value in command line argument in option 'l'" },
		{ { "--logTags" },                              "missing value in command line argument in option 't'" },
		{ { "--rtcMaxPort" },                           "missing value in command line argument in option 'M'" },
		{ { "--libwebrtcFieldTrials" },                 "missing value in command line argument in option 'W'" },
		{ { "--foo=1" },                                "unknown long option given as argument" },
		{ { "-x" },                                     "unknown long option given as argument" },
		{ { "--rtc=1" },                                "unknown long option given as argument" },
		{ { "--rtcMinPort=abc" },                       "stoi" },
		{ { "--rtcMinPort=99999999999" },               "stoi" },
		{ { "--rtcMinPort=70000" },                     "invalid value '70000' for rtcMinPort (not a port number in 0..65535)" },
		{ { "--rtcMaxPort=65536" },                     "invalid value '65536' for rtcMaxPort (not a port number in 0..65535)" },
		{ { "--rtcMaxPort=-1" },                        "invalid value '-1' for rtcMaxPort (not a port number in 0..65535)" },
		{ { "--rtcMinPort=2000", "--rtcMaxPort=1000" }, "rtcMaxPort cannot be less than rtcMinPort" },
		{ { "--dtlsCertificateFile=" + file },          "missing dtlsPrivateKeyFile" },
		{ { "--dtlsPrivateKeyFile=" + file },           "missing dtlsCertificateFile" },
		{ { "--dtlsCertificateFile=" + dir, "--dtlsPrivateKeyFile=" + dir },
		  "dtlsCertificateFile: '" + dir + "' is not a regular file" },
		{ { "--dtlsCertificateFile=" + file, "--dtlsPrivateKeyFile=" + missing },
		  "dtlsPrivateKeyFile: cannot read file '" + missing + "': No such file or directory" },
	};
	// clang-format on

	SECTION("each refusal is a SolvarienTypeError with its own text")
	{
		for (const auto& c : cases)
		{
			// An option read before the refused one stays applied, such as rtcMinPort 2000 in the
			// row with the reversed ports, so each row needs a new start. It also puts back level
			// error, without which no throw line is logged.
			Settings::configuration = Settings::Configuration();

			std::string what;
			bool typeError{ false };
			helpers::OutputCapture captureErr(STDERR_FILENO);

			try
			{
				setConfiguration(c.args);
			}
			catch (const SolvarienTypeError& error)
			{
				typeError = true;
				what      = error.what();
			}
			catch (const SolvarienError& error)
			{
				what = error.what();
			}

			const auto err = captureErr.Stop();

			INFO(c.args.front());
			REQUIRE(typeError);
			REQUIRE(what == c.message);
			// At the default level the refusal is also logged.
			REQUIRE(err.ends_with("| throwing SolvarienTypeError: " + c.message + "\n"));
		}
	}

	SECTION("options before the refused one stay applied; tags are not")
	{
		helpers::OutputCapture captureErr(STDERR_FILENO);

		// The options are applied in turn until rtcMaxPort fails, so level and lower port hold.
		// The tags are collected and would be set only at the end, so rtp is lost.
		REQUIRE_THROWS_AS(
		  setConfiguration({ "--logTags=rtp", "--logLevel=none", "--rtcMinPort=20000", "--rtcMaxPort=x" }),
		  SolvarienTypeError);

		// The refusal was not logged: level none was already in force.
		REQUIRE(captureErr.Stop().empty());
		REQUIRE(Settings::configuration.logLevel == LogLevel::LOG_NONE);
		REQUIRE(Settings::configuration.rtcMinPort == 20000);
		REQUIRE(enabledTags().empty());
	}

	SECTION("the throw line names the class and the function that refused")
	{
		helpers::OutputCapture captureErr(STDERR_FILENO);

		// The missing key is noticed in the certificate function and the bad level in
		// SetLogLevel(), so neither line names SetConfiguration().
		REQUIRE_THROWS(setConfiguration({ "--dtlsCertificateFile=" + file }));
		REQUIRE_THROWS(setConfiguration({ "--logLevel=loud" }));

		const auto err = captureErr.Stop();

		REQUIRE(
		  err ==
		  "Settings::SetDtlsCertificateAndPrivateKeyFiles() | throwing SolvarienTypeError: missing dtlsPrivateKeyFile\n"
		  "Settings::SetLogLevel() | throwing SolvarienTypeError: invalid value 'loud' for logLevel\n");
	}
}

SCENARIO("Settings::SetConfiguration() warns when the field trials are overridden", "[settings]")
{
	FreshConfiguration fresh;

	const std::string warning =
	  "Settings::SetConfiguration() | overriding default value of libwebrtcFieldTrials may generate crashes in solvarien-worker\n";

	struct Case
	{
		bool infoBefore;
		std::vector<std::string> args;
		bool warned;
	};

	// clang-format off
	const Case cases[] =
	{
		{ true, { "--logLevel=warn", "--libwebrtcFieldTrials=A/1/" }, true },
		{ true, { "--logLevel=warn", "--libwebrtcFieldTrials=" }, true },
		// Same text as the current one: nothing is overridden.
		{ true, { "--logLevel=warn", "--libwebrtcFieldTrials=WebRTC-Bwe-AlrLimitedBackoff/Enabled/" }, false },
		// The level in force when the option is read is still error.
		{ true, { "--libwebrtcFieldTrials=A/1/", "--logLevel=debug" }, false },
		// Tags are applied only after all options were read, so the thread's
		// own tags gate the warning.
		{ false, { "--logLevel=debug", "--logTags=info", "--libwebrtcFieldTrials=A/1/" }, false },
		{ true, { "--logLevel=debug", "--logTags=rtp", "--libwebrtcFieldTrials=A/1/" }, true },
	};
	// clang-format on

	for (const auto& c : cases)
	{
		// Without this reset the third row would compare its trials with the empty text left by
		// the second and warn, although it gives the default.
		Settings::configuration              = Settings::Configuration();
		Settings::configuration.logTags.info = c.infoBefore;

		helpers::OutputCapture captureErr(STDERR_FILENO);

		setConfiguration(c.args);

		const auto err = captureErr.Stop();

		INFO(c.args.back());
		REQUIRE(err == (c.warned ? warning : ""));
	}
}

SCENARIO("Settings::SetConfiguration() from several threads at once", "[settings]")
{
	// The option parser's state is process-wide: without the settings lock
	// the threads would read each other's arguments.
	constexpr int Threads{ 6 };
	constexpr int Rounds{ 150 };
	// One slot per thread, so the threads count without a lock; the slots are read after the
	// joins.
	int mismatches[Threads]{};
	std::vector<std::thread> threads;

	for (int t = 0; t < Threads; ++t)
	{
		threads.emplace_back(
		  [t, &mismatches]()
		  {
			  // Each thread has ports of its own, so a value from another thread is recognised: t
			  // = 3 uses 1003 and 2003 with tag rtp. The highest lower port, 1005, stays below
			  // every upper port, so mixed-up port values would show as wrong numbers and not as a
			  // refusal.
			  const int minPort = 1000 + t;
			  const int maxPort = 2000 + t;

			  for (int round = 0; round < Rounds; ++round)
			  {
				  try
				  {
					  setConfiguration({ "--rtcMinPort=" + std::to_string(minPort),
					                     "ignored",
					                     "--rtcMaxPort=" + std::to_string(maxPort),
					                     t % 2 ? "--logTags=rtp" : "--logTags=sctp" });
				  }
				  catch (const SolvarienError&)
				  {
					  // Counted instead of passed on: an exception that leaves a thread's function
					  // ends the whole process.
					  ++mismatches[t];

					  continue;
				  }

				  const auto& config = Settings::configuration;

				  // Checks that one tag is on and the other off, so a tag taken from a thread of
				  // the other parity is noticed.
				  if (
				    config.rtcMinPort != minPort || config.rtcMaxPort != maxPort ||
				    config.logTags.rtp != (t % 2 == 1) || config.logTags.sctp != (t % 2 == 0))
				  {
					  ++mismatches[t];
				  }
			  }
		  });
	}

	for (auto& thread : threads)
	{
		thread.join();
	}

	for (int t = 0; t < Threads; ++t)
	{
		REQUIRE(mismatches[t] == 0);
	}
}

SCENARIO("Settings::PrintConfiguration()", "[settings]")
{
	FreshConfiguration fresh;

	auto print = []()
	{
		helpers::OutputCapture captureOut(STDOUT_FILENO);

		Settings::PrintConfiguration();

		return captureOut.Stop();
	};

	const std::string prefix = "Settings::PrintConfiguration() | ";

	SECTION("defaults with level debug and tag info: seven lines")
	{
		Settings::configuration.logLevel     = LogLevel::LOG_DEBUG;
		Settings::configuration.logTags.info = true;

		// The opening and closing lines, level, tags, two ports and the trials make seven; the
		// DTLS lines are left out while no certificate is set.
		REQUIRE(
		  print() == prefix + "<configuration>\n" + prefix + "  logLevel: debug\n" + prefix +
		               "  logTags: info\n" + prefix + "  rtcMinPort: 10000\n" + prefix +
		               "  rtcMaxPort: 59999\n" + prefix +
		               "  libwebrtcFieldTrials: WebRTC-Bwe-AlrLimitedBackoff/Enabled/\n" + prefix +
		               "</configuration>\n");
	}

	SECTION("file lines when a certificate is set, no field-trial line when empty")
	{
		Settings::configuration.logLevel             = LogLevel::LOG_DEBUG;
		Settings::configuration.logTags.info         = true;
		Settings::configuration.logTags.sctp         = true;
		Settings::configuration.logTags.rtp          = true;
		Settings::configuration.rtcMinPort           = 0;
		Settings::configuration.rtcMaxPort           = 65535;
		// Set directly, so the file checks made while reading a command line do not run and the
		// paths need not exist.
		Settings::configuration.dtlsCertificateFile  = "/c.pem";
		Settings::configuration.dtlsPrivateKeyFile   = "/k.pem";
		Settings::configuration.libwebrtcFieldTrials = "";

		REQUIRE(
		  print() == prefix + "<configuration>\n" + prefix + "  logLevel: debug\n" + prefix +
		               "  logTags: info,rtp,sctp\n" + prefix + "  rtcMinPort: 0\n" + prefix +
		               "  rtcMaxPort: 65535\n" + prefix + "  dtlsCertificateFile: /c.pem\n" + prefix +
		               "  dtlsPrivateKeyFile: /k.pem\n" + prefix + "</configuration>\n");
	}

	SECTION("nothing below level debug or without tag info")
	{
		// Each gate is shut on its own: first the level with info on, then the tag with the level
		// open. The rtp tag does not stand in for info.
		Settings::configuration.logLevel     = LogLevel::LOG_WARN;
		Settings::configuration.logTags.info = true;

		REQUIRE(print().empty());

		Settings::configuration.logLevel     = LogLevel::LOG_DEBUG;
		Settings::configuration.logTags.info = false;
		Settings::configuration.logTags.rtp  = true;

		REQUIRE(print().empty());
	}
}
