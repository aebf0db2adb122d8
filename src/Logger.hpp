#ifndef SV_LOGGER_HPP
#define SV_LOGGER_HPP

// Logging forms. Every source unit defines SV_CLASS (its class label, e.g.
// "RTC::Consumer") before including this header; the function name comes
// from __func__, unless the unit also defines SV_FUNCTION (see below).
// Gates read the calling thread's configuration: the level first, then the
// tag(s). Arguments are evaluated only when a line is written. Each line is
// one formatted write followed by a flush.

#include "LogLevel.hpp"
#include "Settings.hpp"
#include <cstdint>
#include <cstdio>
#include <stdexcept>

namespace Channel
{
	class ChannelSocket;
}

class Logger
{
public:
	static void ClassInit(Channel::ChannelSocket* channel);

public:
	static const uint64_t Pid;
	thread_local static Channel::ChannelSocket* channel;
	// Text of the thread's most recent abort.
	thread_local static char buffer[50000];
};

#ifndef SV_CLASS
#define SV_CLASS "solvarien-worker"
#endif

#define SV_LOG_PREFIX_ "%s::%s() | "

// The function part of the prefix. A unit whose helpers all act for one
// entry point, and whose lines readers know by that entry's name, defines
// SV_FUNCTION (a string literal) next to SV_CLASS, before any include.
#ifdef SV_FUNCTION
#define SV_LOG_FUNCTION_ SV_FUNCTION
#else
#define SV_LOG_FUNCTION_ __func__
#endif

#define SV_LOG_TAG_ENABLED_(tag) (Settings::configuration.logTags.tag)

#define SV_DEBUG_TAG(tag, desc, ...)                                                                  \
	do                                                                                               \
	{                                                                                                \
		if (Settings::configuration.logLevel == LogLevel::LOG_DEBUG && SV_LOG_TAG_ENABLED_(tag))      \
		{                                                                                              \
			std::fprintf(stdout, SV_LOG_PREFIX_ desc "\n", SV_CLASS, SV_LOG_FUNCTION_, ##__VA_ARGS__);  \
			std::fflush(stdout);                                                                         \
		}                                                                                              \
	} while (false)

#define SV_DEBUG_2TAGS(tag1, tag2, desc, ...)                                                         \
	do                                                                                               \
	{                                                                                                \
		if (                                                                                           \
		  Settings::configuration.logLevel == LogLevel::LOG_DEBUG &&                                   \
		  (SV_LOG_TAG_ENABLED_(tag1) || SV_LOG_TAG_ENABLED_(tag2)))                                    \
		{                                                                                              \
			std::fprintf(stdout, SV_LOG_PREFIX_ desc "\n", SV_CLASS, SV_LOG_FUNCTION_, ##__VA_ARGS__);  \
			std::fflush(stdout);                                                                         \
		}                                                                                              \
	} while (false)

#define SV_WARN_TAG(tag, desc, ...)                                                                   \
	do                                                                                               \
	{                                                                                                \
		if (Settings::configuration.logLevel >= LogLevel::LOG_WARN && SV_LOG_TAG_ENABLED_(tag))       \
		{                                                                                              \
			std::fprintf(stderr, SV_LOG_PREFIX_ desc "\n", SV_CLASS, SV_LOG_FUNCTION_, ##__VA_ARGS__);  \
			std::fflush(stderr);                                                                         \
		}                                                                                              \
	} while (false)

#define SV_WARN_2TAGS(tag1, tag2, desc, ...)                                                          \
	do                                                                                               \
	{                                                                                                \
		if (                                                                                           \
		  Settings::configuration.logLevel >= LogLevel::LOG_WARN &&                                    \
		  (SV_LOG_TAG_ENABLED_(tag1) || SV_LOG_TAG_ENABLED_(tag2)))                                    \
		{                                                                                              \
			std::fprintf(stderr, SV_LOG_PREFIX_ desc "\n", SV_CLASS, SV_LOG_FUNCTION_, ##__VA_ARGS__);  \
			std::fflush(stderr);                                                                         \
		}                                                                                              \
	} while (false)

#define SV_ERROR(desc, ...)                                                                           \
	do                                                                                               \
	{                                                                                                \
		if (Settings::configuration.logLevel >= LogLevel::LOG_ERROR)                                   \
		{                                                                                              \
			std::fprintf(stderr, SV_LOG_PREFIX_ desc "\n", SV_CLASS, SV_LOG_FUNCTION_, ##__VA_ARGS__);  \
			std::fflush(stderr);                                                                         \
		}                                                                                              \
	} while (false)

// Dump lines: no level, no tag, standard output. A Dump(int indentation)
// operation writes its own indentation as "%*s" with a width of twice its
// level and an empty string, so each level indents by two spaces:
//   SV_DUMP("%*s<Thing>", indentation * 2, "");
//   SV_DUMP("%*s  size: %zu", indentation * 2, "", size);
//   child->Dump(indentation + 1);
//   SV_DUMP("%*s</Thing>", indentation * 2, "");
#define SV_DUMP(desc, ...)                                                                            \
	do                                                                                               \
	{                                                                                                \
		std::fprintf(stdout, desc "\n", ##__VA_ARGS__);                                                \
		std::fflush(stdout);                                                                           \
	} while (false)

// A broken internal invariant: write "(ABORT) " + prefix + text to standard
// error and throw a plain runtime error that no error-class handler catches.
#define SV_ABORT(desc, ...)                                                                           \
	do                                                                                               \
	{                                                                                                \
		std::snprintf(                                                                                 \
		  Logger::buffer, sizeof(Logger::buffer), "(ABORT) " SV_LOG_PREFIX_ desc "\n", SV_CLASS,       \
		  SV_LOG_FUNCTION_, ##__VA_ARGS__);                                                            \
		std::fprintf(stderr, "%s", Logger::buffer);                                                    \
		std::fflush(stderr);                                                                           \
		throw std::runtime_error(Logger::buffer);                                                      \
	} while (false)

#define SV_ASSERT(condition, desc, ...)                                                               \
	do                                                                                               \
	{                                                                                                \
		if (!(condition))                                                                              \
		{                                                                                              \
			SV_ABORT("failed assertion `%s`: " desc, #condition, ##__VA_ARGS__);                         \
		}                                                                                              \
	} while (false)

#endif
