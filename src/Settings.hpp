/*
 * Keeps the worker's settings as static per-thread state that other code, such as the throw
 * macros, reads directly. SetConfiguration fills it from the command line and checks it, while
 * HandleRequest can later change just the log level and tags.
 */
#ifndef SV_SETTINGS_HPP
#define SV_SETTINGS_HPP

#include "LogLevel.hpp"
#include "Utils/DenseHashMap.hpp"
#include <cstdint>
#include <string>
#include <vector>

namespace Channel
{
	class ChannelRequest;
}

class Settings
{
public:
	struct Configuration
	{
		LogLevel logLevel{ LogLevel::LOG_ERROR };
		LogTags logTags;
		uint16_t rtcMinPort{ 10000u };
		uint16_t rtcMaxPort{ 59999u };
		std::string dtlsCertificateFile;
		std::string dtlsPrivateKeyFile;
		std::string libwebrtcFieldTrials{ "WebRTC-Bwe-AlrLimitedBackoff/Enabled/" };
	};

public:
	static void SetConfiguration(int argc, char* argv[]);
	static void PrintConfiguration();
	// Lower-cases the caller's string in place; an unknown level throws and leaves the current one
	// set.
	static void SetLogLevel(std::string& level);
	// Builds a fresh set instead of adding to the current one, and ignores unknown names.
	static void SetLogTags(const std::vector<std::string>& tags);
	// Both paths or neither: one alone throws.
	static void SetDtlsCertificateAndPrivateKeyFiles();
	static void HandleRequest(Channel::ChannelRequest* request);

public:
	// Per thread: every worker thread carries its own configuration, created
	// with the defaults on first use.
	thread_local static Configuration configuration;
	static const Utils::DenseHashMap<std::string, LogLevel> String2LogLevel;
	static const Utils::DenseHashMap<LogLevel, std::string> LogLevel2String;
};

#endif
