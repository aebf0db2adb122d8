#define SV_CLASS "Settings"

#include "Settings.hpp"
#include "Logger.hpp"
#include "SolvarienError.hpp"
#include "Utils.hpp"
#include <cctype>
#include <getopt.h>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

thread_local Settings::Configuration Settings::configuration;

const Utils::DenseHashMap<std::string, LogLevel> Settings::String2LogLevel = {
	{ "none", LogLevel::LOG_NONE },
	{ "error", LogLevel::LOG_ERROR },
	{ "warn", LogLevel::LOG_WARN },
	{ "debug", LogLevel::LOG_DEBUG },
};

const Utils::DenseHashMap<LogLevel, std::string> Settings::LogLevel2String = {
	{ LogLevel::LOG_NONE, "none" },
	{ LogLevel::LOG_ERROR, "error" },
	{ LogLevel::LOG_WARN, "warn" },
	{ LogLevel::LOG_DEBUG, "debug" },
};

namespace
{
	// getopt's state (optind, optarg, optopt...) is process-wide, so parsing
	// is serialised over every worker thread of the process.
	std::mutex GlobalSyncMutex;

	// Every option takes an optional argument, so a value must be attached
	// with "=" and a following word is never taken as the value.
	// clang-format off
	const struct option Options[] =
	{
		{ "logLevel",             optional_argument, nullptr, 'l' },
		{ "logTags",              optional_argument, nullptr, 't' },
		{ "rtcMinPort",           optional_argument, nullptr, 'm' },
		{ "rtcMaxPort",           optional_argument, nullptr, 'M' },
		{ "dtlsCertificateFile",  optional_argument, nullptr, 'c' },
		{ "dtlsPrivateKeyFile",   optional_argument, nullptr, 'p' },
		{ "libwebrtcFieldTrials", optional_argument, nullptr, 'W' },
		{ nullptr, 0, nullptr, 0 }
	};
	// clang-format on

	// Throws for what getopt could not match: an unknown option, or one
	// given without its attached value.
	void CheckParsedOption(int c)
	{
		if (c == '?')
		{
			if (optopt > 0 && optopt <= 0xFF && std::isprint(optopt))
			{
				SV_THROW_TYPE_ERROR("invalid option '-%c'", static_cast<char>(optopt));
			}
			else
			{
				SV_THROW_TYPE_ERROR("unknown long option given as argument");
			}
		}

		if (!optarg)
		{
			SV_THROW_TYPE_ERROR("missing value in command line argument in option '%c'", c);
		}
	}

	uint16_t ParsePort(const std::string& value, const char* optionName)
	{
		int port;

		// Leading blanks and a sign are accepted and the conversion stops at
		// the first non-digit, as std::stoi does.
		try
		{
			port = std::stoi(value);
		}
		catch (const std::exception& error)
		{
			SV_THROW_TYPE_ERROR("%s", error.what());
		}

		// Refused rather than silently cut to its low 16 bits, which would
		// turn 70000 into 4464.
		if (port < 0 || port > static_cast<int>(std::numeric_limits<uint16_t>::max()))
		{
			SV_THROW_TYPE_ERROR(
			  "invalid value '%s' for %s (not a port number in 0..65535)", value.c_str(), optionName);
		}

		return static_cast<uint16_t>(port);
	}
} // namespace

void Settings::SetConfiguration(int argc, char* argv[])
{
	const std::lock_guard<std::mutex> lock(GlobalSyncMutex);

	// optind 0 (rather than 1) makes glibc's getopt drop whatever it kept of
	// an earlier scan, possibly of another argument vector that ended with a
	// throw half-way; scanning then starts at the first argument.
	optind = 0;
	opterr = 0;

	std::vector<std::string> logTags;
	int c;
	int optionIdx{ 0 };

	while ((c = getopt_long_only(argc, argv, "", Options, &optionIdx)) != -1)
	{
		CheckParsedOption(c);

		std::string value{ optarg };

		switch (c)
		{
			case 'l':
			{
				// Applied at once so that it already gates the lines of the
				// options that follow.
				Settings::SetLogLevel(value);

				break;
			}

			case 't':
			{
				logTags.push_back(value);

				break;
			}

			case 'm':
			{
				Settings::configuration.rtcMinPort = ParsePort(value, "rtcMinPort");

				break;
			}

			case 'M':
			{
				Settings::configuration.rtcMaxPort = ParsePort(value, "rtcMaxPort");

				break;
			}

			case 'c':
			{
				Settings::configuration.dtlsCertificateFile = value;

				break;
			}

			case 'p':
			{
				Settings::configuration.dtlsPrivateKeyFile = value;

				break;
			}

			case 'W':
			{
				if (value != Settings::configuration.libwebrtcFieldTrials)
				{
					SV_WARN_TAG(
					  info, "overriding default value of libwebrtcFieldTrials may generate crashes in solvarien-worker");

					Settings::configuration.libwebrtcFieldTrials = value;
				}

				break;
			}

			default:
			{
				// getopt only returns the codes of the table above.
				break;
			}
		}
	}

	// Tags given on the command line replace the thread's tags; without any
	// "logTags" option they stay as they were.
	if (!logTags.empty())
	{
		Settings::SetLogTags(logTags);
	}

	if (Settings::configuration.rtcMaxPort < Settings::configuration.rtcMinPort)
	{
		SV_THROW_TYPE_ERROR("rtcMaxPort cannot be less than rtcMinPort");
	}

	Settings::SetDtlsCertificateAndPrivateKeyFiles();
}

void Settings::PrintConfiguration()
{
	// Cheap early exit: nothing below prints unless debug lines of the info
	// tag are enabled, and building the tag list allocates.
	if (Settings::configuration.logLevel != LogLevel::LOG_DEBUG || !Settings::configuration.logTags.info)
	{
		return;
	}

	const auto& tags = Settings::configuration.logTags;
	std::string logTags;

	auto addTag = [&logTags](bool enabled, const char* name)
	{
		if (!enabled)
		{
			return;
		}

		if (!logTags.empty())
		{
			logTags.append(",");
		}

		logTags.append(name);
	};

	addTag(tags.info, "info");
	addTag(tags.ice, "ice");
	addTag(tags.dtls, "dtls");
	addTag(tags.rtp, "rtp");
	addTag(tags.srtp, "srtp");
	addTag(tags.rtcp, "rtcp");
	addTag(tags.rtx, "rtx");
	addTag(tags.bwe, "bwe");
	addTag(tags.score, "score");
	addTag(tags.simulcast, "simulcast");
	addTag(tags.svc, "svc");
	addTag(tags.sctp, "sctp");
	addTag(tags.message, "message");

	SV_DEBUG_TAG(info, "<configuration>");

	SV_DEBUG_TAG(
	  info,
	  "  logLevel: %s",
	  Settings::LogLevel2String.at(Settings::configuration.logLevel).c_str());
	SV_DEBUG_TAG(info, "  logTags: %s", logTags.c_str());
	SV_DEBUG_TAG(info, "  rtcMinPort: %u", unsigned{ Settings::configuration.rtcMinPort });
	SV_DEBUG_TAG(info, "  rtcMaxPort: %u", unsigned{ Settings::configuration.rtcMaxPort });

	if (!Settings::configuration.dtlsCertificateFile.empty())
	{
		SV_DEBUG_TAG(
		  info, "  dtlsCertificateFile: %s", Settings::configuration.dtlsCertificateFile.c_str());
		SV_DEBUG_TAG(
		  info, "  dtlsPrivateKeyFile: %s", Settings::configuration.dtlsPrivateKeyFile.c_str());
	}

	if (!Settings::configuration.libwebrtcFieldTrials.empty())
	{
		SV_DEBUG_TAG(
		  info, "  libwebrtcFieldTrials: %s", Settings::configuration.libwebrtcFieldTrials.c_str());
	}

	SV_DEBUG_TAG(info, "</configuration>");
}

void Settings::SetLogLevel(std::string& level)
{
	Utils::String::ToLowerCase(level);

	auto it = Settings::String2LogLevel.find(level);

	if (it == Settings::String2LogLevel.end())
	{
		SV_THROW_TYPE_ERROR("invalid value '%s' for logLevel", level.c_str());
	}

	Settings::configuration.logLevel = it->second;
}

void Settings::SetLogTags(const std::vector<std::string>& tags)
{
	LogTags newTags;

	for (const auto& tag : tags)
	{
		if (tag == "info")
		{
			newTags.info = true;
		}
		else if (tag == "ice")
		{
			newTags.ice = true;
		}
		else if (tag == "dtls")
		{
			newTags.dtls = true;
		}
		else if (tag == "rtp")
		{
			newTags.rtp = true;
		}
		else if (tag == "srtp")
		{
			newTags.srtp = true;
		}
		else if (tag == "rtcp")
		{
			newTags.rtcp = true;
		}
		else if (tag == "rtx")
		{
			newTags.rtx = true;
		}
		else if (tag == "bwe")
		{
			newTags.bwe = true;
		}
		else if (tag == "score")
		{
			newTags.score = true;
		}
		else if (tag == "simulcast")
		{
			newTags.simulcast = true;
		}
		else if (tag == "svc")
		{
			newTags.svc = true;
		}
		else if (tag == "sctp")
		{
			newTags.sctp = true;
		}
		else if (tag == "message")
		{
			newTags.message = true;
		}
	}

	Settings::configuration.logTags = newTags;
}

void Settings::SetDtlsCertificateAndPrivateKeyFiles()
{
	const auto& certificateFile = Settings::configuration.dtlsCertificateFile;
	const auto& privateKeyFile  = Settings::configuration.dtlsPrivateKeyFile;

	if (!certificateFile.empty() && privateKeyFile.empty())
	{
		SV_THROW_TYPE_ERROR("missing dtlsPrivateKeyFile");
	}
	else if (certificateFile.empty() && !privateKeyFile.empty())
	{
		SV_THROW_TYPE_ERROR("missing dtlsCertificateFile");
	}
	else if (certificateFile.empty() && privateKeyFile.empty())
	{
		return;
	}

	try
	{
		Utils::File::CheckFile(certificateFile.c_str());
	}
	catch (const SolvarienError& error)
	{
		SV_THROW_TYPE_ERROR("dtlsCertificateFile: %s", error.what());
	}

	try
	{
		Utils::File::CheckFile(privateKeyFile.c_str());
	}
	catch (const SolvarienError& error)
	{
		SV_THROW_TYPE_ERROR("dtlsPrivateKeyFile: %s", error.what());
	}
}
