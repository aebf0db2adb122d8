#include "testHelpers.hpp"
#include <catch2/catch_test_macros.hpp>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace
{
	// Runs a check from a scratch directory holding test/data/, so that the
	// reader's "test/" prefix resolves there; the working directory is put
	// back afterwards.
	struct ScratchTree
	{
		std::filesystem::path previous{ std::filesystem::current_path() };
		std::filesystem::path root;

		ScratchTree()
		{
			char name[] = "/tmp/sv-helpers-XXXXXX";

			this->root = ::mkdtemp(name);
			std::filesystem::create_directories(this->root / "test" / "data");
			std::filesystem::current_path(this->root);
		}

		~ScratchTree()
		{
			std::filesystem::current_path(this->previous);
			std::filesystem::remove_all(this->root);
		}

		void Write(const char* name, const std::string& bytes) const
		{
			std::ofstream(this->root / "test" / "data" / name, std::ios::binary) << bytes;
		}
	};
} // namespace

SCENARIO("helpers::areBuffersEqual()", "[helpers]")
{
	const uint8_t a[]{ 1, 2, 3, 4 };
	const uint8_t b[]{ 1, 2, 3, 4 };
	const uint8_t c[]{ 1, 2, 3, 5 };
	const uint8_t d[]{ 9, 2, 3, 4 };

	REQUIRE(helpers::areBuffersEqual(a, 4, b, 4));
	REQUIRE_FALSE(helpers::areBuffersEqual(a, 4, c, 4));
	REQUIRE_FALSE(helpers::areBuffersEqual(a, 4, d, 4));
	// Equal bytes, different lengths.
	REQUIRE_FALSE(helpers::areBuffersEqual(a, 3, b, 4));
	REQUIRE(helpers::areBuffersEqual(a, 3, c, 3));
	// Empty buffers are equal whatever their pointers; with different lengths
	// no byte is read (a null pointer would crash otherwise).
	REQUIRE(helpers::areBuffersEqual(a, 0, nullptr, 0));
	REQUIRE_FALSE(helpers::areBuffersEqual(nullptr, 0, a, 4));
}

SCENARIO("helpers::readBinaryFile()", "[helpers]")
{
	ScratchTree tree;
	uint8_t buffer[16];
	size_t len{ 12345 };

	std::memset(buffer, 0xAA, sizeof(buffer));

	SECTION("all bytes but the last one are read; the rest of the buffer is untouched")
	{
		tree.Write("five.raw", std::string("\x01\x02\x00\x04\x05", 5));

		REQUIRE(helpers::readBinaryFile("data/five.raw", buffer, &len));
		REQUIRE(len == 4);

		const uint8_t expected[]{ 0x01, 0x02, 0x00, 0x04, 0xAA, 0xAA };

		REQUIRE(helpers::areBuffersEqual(buffer, 6, expected, 6));
	}

	SECTION("a one-byte file reads nothing and reports 0")
	{
		tree.Write("one.raw", "z");

		REQUIRE(helpers::readBinaryFile("data/one.raw", buffer, &len));
		REQUIRE(len == 0);
		REQUIRE(buffer[0] == 0xAA);
	}

	SECTION("a missing or empty file gives false and leaves the outputs alone")
	{
		tree.Write("empty.raw", "");

		REQUIRE_FALSE(helpers::readBinaryFile("data/missing.raw", buffer, &len));
		REQUIRE_FALSE(helpers::readBinaryFile("data/empty.raw", buffer, &len));
		REQUIRE(len == 12345);
		REQUIRE(buffer[0] == 0xAA);
	}
}
