// A host's worker process in its smallest form: the control channel on the
// inherited descriptors 3 (requests in) and 4 (replies out), the command
// line handed on, and the entry's result as exit status.

#include "lib.hpp"
#include <csignal>

int main(int argc, char* argv[])
{
	// A host that goes away must not kill the worker in the middle of a
	// write: the write fails and the channel closes instead.
	std::signal(SIGPIPE, SIG_IGN);

	return solvarien_worker_run(argc, argv, "launcher", 3, 4, nullptr, nullptr, nullptr, nullptr);
}
