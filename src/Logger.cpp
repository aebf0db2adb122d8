// Holds the process id, shared by all threads, and each thread's own channel pointer and abort
// text.
#define SV_CLASS "Logger"

#include "Logger.hpp"
#include <uv.h>

const uint64_t Logger::Pid{ static_cast<uint64_t>(uv_os_getpid()) };
thread_local Channel::ChannelSocket* Logger::channel{ nullptr };
thread_local char Logger::buffer[50000];

void Logger::ClassInit(Channel::ChannelSocket* channel)
{
	// Sets the calling thread's pointer only; other threads keep theirs.
	Logger::channel = channel;
}
