// Checks that a path names a regular file that this process may read, and throws with the reason
// otherwise.
#define SV_CLASS "Utils::File"

#include "Logger.hpp"
#include "SolvarienError.hpp"
#include "Utils.hpp"
#include <sys/stat.h>
#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace Utils
{
	void File::CheckFile(const char* file)
	{
		struct stat fileStat{};

		// errno is saved first: writing the throw line may change it.
		if (stat(file, &fileStat) != 0)
		{
			const int error = errno;

			SV_THROW_ERROR("cannot read file '%s': %s", file, std::strerror(error));
		}

		// stat() follows symbolic links, so a link to a regular file passes, while a directory or
		// a FIFO is refused.
		if (!S_ISREG(fileStat.st_mode))
		{
			SV_THROW_ERROR("'%s' is not a regular file", file);
		}

		if (access(file, R_OK) != 0)
		{
			const int error = errno;

			SV_THROW_ERROR("cannot read file '%s': %s", file, std::strerror(error));
		}
	}
} // namespace Utils
