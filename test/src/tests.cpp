#define SV_CLASS "tests"

#include "DepLibUV.hpp"
#include "Settings.hpp"
#include <catch2/catch_session.hpp>
#include <csignal>
#include <cstdlib>
#include <string>
#include <vector>

int main(int argc, char* argv[])
{
	// A write to a closed pipe or a reset socket must not kill the runner.
	std::signal(SIGPIPE, SIG_IGN);

	std::string logLevel{ "none" };
	std::vector<std::string> logTags{ "info" };

	const char* envLogLevel = std::getenv("SV_TEST_LOG_LEVEL");
	const char* envLogTags  = std::getenv("SV_TEST_LOG_TAGS");

	if (envLogLevel)
	{
		logLevel = envLogLevel;
	}

	if (envLogTags)
	{
		std::string word;

		for (const char* p = envLogTags;; ++p)
		{
			const char c = *p;

			if (c == '\0' || c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r')
			{
				if (!word.empty())
				{
					logTags.push_back(word);
					word.clear();
				}

				if (c == '\0')
				{
					break;
				}
			}
			else
			{
				word.push_back(c);
			}
		}
	}

	Settings::SetLogLevel(logLevel);
	Settings::SetLogTags(logTags);

	DepLibUV::ClassInit();

	Catch::Session session;
	int result;

	result = session.applyCommandLine(argc, argv);

	if (result == 0)
	{
		result = session.run();
	}

	DepLibUV::ClassDestroy();

	return result;
}
