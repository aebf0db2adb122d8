#ifndef SV_LOG_LEVEL_HPP
#define SV_LOG_LEVEL_HPP

#include <cstdint>

enum class LogLevel : uint8_t
{
	LOG_NONE  = 0,
	LOG_ERROR = 1,
	LOG_WARN  = 2,
	LOG_DEBUG = 3
};

// One flag per log tag, in the order in which the configuration lists them.
struct LogTags
{
	bool info{ false };
	bool ice{ false };
	bool dtls{ false };
	bool rtp{ false };
	bool srtp{ false };
	bool rtcp{ false };
	bool rtx{ false };
	bool bwe{ false };
	bool score{ false };
	bool simulcast{ false };
	bool svc{ false };
	bool sctp{ false };
	bool message{ false };
};

#endif
