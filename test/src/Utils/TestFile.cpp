/*
 * Checks that CheckFile() accepts a readable regular file and throws an error with the exact
 * message for a missing path, a directory or an unreadable file. TempFile supplies the real files,
 * and since Catch2 runs the scenario again for each section, a mode changed in one does not carry
 * over.
 */
#include "SolvarienError.hpp"
#include "Utils.hpp"
#include <catch2/catch_test_macros.hpp>
#include <catch2/matchers/catch_matchers.hpp>
#include <sys/stat.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

namespace
{
	// A private directory holding one small regular file, removed again
	// however the section ends.
	struct TempFile
	{
		TempFile()
		{
			// A writable array, because mkdtemp() puts the chosen name in place of the X
			// characters. On failure dirPath stays empty, which the destructor and the scenario
			// both test.
			char dirTemplate[] = "/tmp/sv-test-file-XXXXXX";

			if (mkdtemp(dirTemplate) == nullptr)
			{
				return;
			}

			this->dirPath  = dirTemplate;
			this->filePath = this->dirPath + "/cert.pem";

			FILE* file = std::fopen(this->filePath.c_str(), "w");

			if (file)
			{
				std::fputs("not really a certificate\n", file);
				std::fclose(file);
			}
		}
		~TempFile()
		{
			if (!this->dirPath.empty())
			{
				// The file goes first, as rmdir() only removes an empty directory. Removing it
				// works even with mode 0, since that depends on the directory's permissions.
				std::remove(this->filePath.c_str());
				rmdir(this->dirPath.c_str());
			}
		}

		std::string dirPath;
		std::string filePath;
	};
} // namespace

SCENARIO("Utils::File", "[utils][file]")
{
	const TempFile temp;
	const std::string& dirPath  = temp.dirPath;
	const std::string& filePath = temp.filePath;

	REQUIRE(!dirPath.empty());
	REQUIRE(access(filePath.c_str(), F_OK) == 0);
	SECTION("a readable regular file passes")
	{
		REQUIRE_NOTHROW(Utils::File::CheckFile(filePath));
		REQUIRE_NOTHROW(Utils::File::CheckFile(filePath.c_str()));
	}

	SECTION("a missing path")
	{
		const std::string missing{ dirPath + "/missing.pem" };

		REQUIRE_THROWS_AS(Utils::File::CheckFile(missing), SolvarienError);
		REQUIRE_THROWS_WITH(
		  Utils::File::CheckFile(missing), "cannot read file '" + missing + "': " + std::strerror(ENOENT));
	}

	SECTION("a directory")
	{
		REQUIRE_THROWS_WITH(Utils::File::CheckFile(dirPath), "'" + dirPath + "' is not a regular file");
	}

	SECTION("a file without read permission")
	{
		REQUIRE(chmod(filePath.c_str(), 0) == 0);

		// Permission bits do not stop the superuser: only check where they
		// apply.
		if (access(filePath.c_str(), R_OK) != 0)
		{
			REQUIRE_THROWS_WITH(
			  Utils::File::CheckFile(filePath),
			  "cannot read file '" + filePath + "': " + std::strerror(EACCES));
		}
		else
		{
			REQUIRE(geteuid() == 0);
			REQUIRE_NOTHROW(Utils::File::CheckFile(filePath));
		}
	}
}
