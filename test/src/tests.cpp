#define SV_CLASS "tests"

#include "DepLibSRTP.hpp"
#include "DepLibUV.hpp"
#include "DepLibWebRTC.hpp"
#include "DepOpenSSL.hpp"
#include "RTC/DtlsTransport.hpp"
#include "RTC/SrtpSession.hpp"
#include "Settings.hpp"
#include "SolvarienError.hpp"
#include "Utils.hpp"
#include <catch2/catch_session.hpp>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

namespace
{
	// Splits at any of blank, tab, newline, vertical tab, form feed and
	// carriage return; runs of them are one separator, leading and trailing
	// ones are dropped.
	void AppendWords(const char* text, std::vector<std::string>& words)
	{
		std::string word;

		for (const char* p = text;; ++p)
		{
			const char c = *p;

			if (c == '\0' || c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r')
			{
				if (!word.empty())
				{
					words.push_back(word);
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
} // namespace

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
		AppendWords(envLogTags, logTags);
	}

	// A refused level ends the runner with a message and a failure status
	// before any service starts or any scenario runs.
	try
	{
		Settings::SetLogLevel(logLevel);
	}
	catch (const SolvarienTypeError& error)
	{
		std::fprintf(stderr, "solvarien-worker-test: invalid SV_TEST_LOG_LEVEL: %s\n", error.what());

		return EXIT_FAILURE;
	}

	Settings::SetLogTags(logTags);
	Settings::PrintConfiguration();

	// Services, in start order. A service that fails to start ends the runner
	// with a message; those already started are stopped again.
	bool libUVStarted{ false };
	bool libSRTPStarted{ false };
	bool libWebRTCStarted{ false };
	bool cryptoStarted{ false };
	bool dtlsStarted{ false };

	auto teardown = [&]()
	{
		if (dtlsStarted)
		{
			RTC::DtlsTransport::ClassDestroy();
		}

		if (libSRTPStarted)
		{
			DepLibSRTP::ClassDestroy();
		}

		if (cryptoStarted)
		{
			Utils::Crypto::ClassDestroy();
		}

		if (libWebRTCStarted)
		{
			DepLibWebRTC::ClassDestroy();
		}

		if (libUVStarted)
		{
			DepLibUV::ClassDestroy();
		}
	};

	try
	{
		DepLibUV::ClassInit();
		libUVStarted = true;

		DepOpenSSL::ClassInit();

		DepLibSRTP::ClassInit();
		libSRTPStarted = true;

		DepLibWebRTC::ClassInit();
		libWebRTCStarted = true;

		Utils::Crypto::ClassInit();
		cryptoStarted = true;

		RTC::SrtpSession::ClassInit();

		// A generated P-256 certificate: about a millisecond.
		RTC::DtlsTransport::ClassInit();
		dtlsStarted = true;
	}
	catch (const std::exception& error)
	{
		std::fprintf(stderr, "solvarien-worker-test: cannot start the services: %s\n", error.what());

		teardown();

		return EXIT_FAILURE;
	}

	int result;

	{
		Catch::Session session;

		// Registration errors give 1 without applying the command line; a
		// refused command line gives the framework's value without running
		// any scenario.
		result = session.run(argc, argv);

		teardown();
	}

	return result;
}
