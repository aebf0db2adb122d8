// A host's worker process in its smallest form: the control channel on the
// inherited descriptors 3 (requests in) and 4 (replies out), the command
// line handed on, and the entry's result as exit status.

#include "lib.hpp"
#include <csignal>
#include <cstdlib>

namespace
{
	// Handed in with a null read function, which selects the descriptors: the
	// worker must never call it (the checks would see exit status 134).
	void NeverWrite(const uint8_t* /*message*/, uint32_t /*messageLen*/, void* /*ctx*/)
	{
		std::abort();
	}
} // namespace

int main(int argc, char* argv[])
{
	// A host that goes away must not kill the worker in the middle of a
	// write: the write fails and the channel closes instead.
	std::signal(SIGPIPE, SIG_IGN);

	return solvarien_worker_run(argc, argv, "launcher", 3, 4, nullptr, nullptr, NeverWrite, nullptr);
}
