#ifndef SV_SOLVARIEN_ERROR_HPP
#define SV_SOLVARIEN_ERROR_HPP

#include "Logger.hpp"
#include <cstdio>
#include <stdexcept>

class SolvarienError : public std::runtime_error
{
public:
	explicit SolvarienError(const char* description) : std::runtime_error(description)
	{
	}

public:
	// Every throw of the three error classes formats its message here first.
	thread_local static char buffer[2000];
};

class SolvarienTypeError : public SolvarienError
{
public:
	explicit SolvarienTypeError(const char* description) : SolvarienError(description)
	{
	}
};

class SolvarienNotFoundError : public SolvarienError
{
public:
	explicit SolvarienNotFoundError(const char* description) : SolvarienError(description)
	{
	}
};

// The throw line is written (when the level is not none) before the message
// is formatted into the bounded thread buffer, so the line is never cut even
// when the thrown message is.
#define SV_THROW_WITH_CLASS_(ErrorClass, desc, ...)                                                   \
	do                                                                                               \
	{                                                                                                \
		if (Settings::configuration.logLevel != LogLevel::LOG_NONE)                                    \
		{                                                                                              \
			std::fprintf(                                                                                \
			  stderr, SV_LOG_PREFIX_ "throwing " #ErrorClass ": " desc "\n", SV_CLASS,                   \
			  SV_LOG_FUNCTION_, ##__VA_ARGS__);                                                          \
			std::fflush(stderr);                                                                         \
		}                                                                                              \
		std::snprintf(SolvarienError::buffer, sizeof(SolvarienError::buffer), desc, ##__VA_ARGS__);   \
		throw ErrorClass(SolvarienError::buffer);                                                      \
	} while (false)

#define SV_THROW_ERROR(desc, ...) SV_THROW_WITH_CLASS_(SolvarienError, desc, ##__VA_ARGS__)
#define SV_THROW_TYPE_ERROR(desc, ...) SV_THROW_WITH_CLASS_(SolvarienTypeError, desc, ##__VA_ARGS__)
#define SV_THROW_NOT_FOUND_ERROR(desc, ...)                                                           \
	SV_THROW_WITH_CLASS_(SolvarienNotFoundError, desc, ##__VA_ARGS__)

#endif
