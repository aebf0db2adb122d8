#define SV_CLASS "Settings"

#include "Settings.hpp"
#include "Logger.hpp"
#include "SolvarienError.hpp"
#include "Utils.hpp"
#include <string>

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
			newTags.info = true;
		else if (tag == "ice")
			newTags.ice = true;
		else if (tag == "dtls")
			newTags.dtls = true;
		else if (tag == "rtp")
			newTags.rtp = true;
		else if (tag == "srtp")
			newTags.srtp = true;
		else if (tag == "rtcp")
			newTags.rtcp = true;
		else if (tag == "rtx")
			newTags.rtx = true;
		else if (tag == "bwe")
			newTags.bwe = true;
		else if (tag == "score")
			newTags.score = true;
		else if (tag == "simulcast")
			newTags.simulcast = true;
		else if (tag == "svc")
			newTags.svc = true;
		else if (tag == "sctp")
			newTags.sctp = true;
		else if (tag == "message")
			newTags.message = true;
	}

	Settings::configuration.logTags = newTags;
}
