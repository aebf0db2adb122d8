/*
 * Supplies helpers for checks: buffer comparison, reading recorded data, capturing a standard
 * stream and waiting for a condition. Capturing works on descriptors: the stream's descriptor is
 * pointed at a temporary file and later restored from a saved duplicate, so direct writes to it
 * are caught too. AbortText() builds on that capture.
 */
#include "testHelpers.hpp"
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <thread>
#include <unistd.h>

namespace helpers
{
	bool areBuffersEqual(const uint8_t* data1, size_t size1, const uint8_t* data2, size_t size2)
	{
		if (size1 != size2)
		{
			return false;
		}

		// Returns before memcmp(), which must not be given null pointers even for a length of 0.
		if (size1 == 0)
		{
			return true;
		}

		return std::memcmp(data1, data2, size1) == 0;
	}

	bool readBinaryFile(const char* file, uint8_t* buffer, size_t* len)
	{
		const std::string path = std::string("test/") + file;
		std::ifstream in(path, std::ios::binary | std::ios::ate);

		if (!in)
		{
			return false;
		}

		// The file was opened at its end, so the position is its size; 101 bytes give a `len` of
		// 100.
		const std::streamoff size = in.tellg();

		// An empty file has no "size minus one" to report.
		if (size <= 0)
		{
			return false;
		}

		*len = static_cast<size_t>(size) - 1;

		in.seekg(0, std::ios::beg);
		in.read(reinterpret_cast<char*>(buffer), static_cast<std::streamsize>(*len));

		return true;
	}

	OutputCapture::OutputCapture(int fd) : fd(fd)
	{
		// Text still buffered belongs to the real stream and must leave before the switch.
		std::fflush(stdout);
		std::fflush(stderr);

		// A writable array, because mkstemp() replaces the X characters in place.
		char name[] = "/tmp/sv-output-capture-XXXXXX";

		this->tmpFd = ::mkstemp(name);

		if (this->tmpFd < 0)
		{
			throw std::runtime_error("mkstemp() failed");
		}

		::unlink(name);

		this->savedFd = ::dup(fd);

		// The destructor does not run when the constructor throws, so the descriptors are closed
		// here.
		if (this->savedFd < 0 || ::dup2(this->tmpFd, fd) < 0)
		{
			::close(this->tmpFd);

			if (this->savedFd >= 0)
			{
				::close(this->savedFd);
			}

			throw std::runtime_error("cannot redirect the stream");
		}
	}

	OutputCapture::~OutputCapture()
	{
		Stop();
	}

	std::string OutputCapture::Stop()
	{
		// savedFd doubles as the state: -1 means already stopped, so the destructor does nothing
		// after an explicit Stop().
		if (this->savedFd < 0)
		{
			return {};
		}

		// Flushed while the redirection still holds, so that buffered text lands in the capture.
		std::fflush(stdout);
		std::fflush(stderr);

		::dup2(this->savedFd, this->fd);
		::close(this->savedFd);
		this->savedFd = -1;

		std::string output;
		char chunk[4096];
		ssize_t n;

		::lseek(this->tmpFd, 0, SEEK_SET);

		while ((n = ::read(this->tmpFd, chunk, sizeof(chunk))) > 0)
		{
			output.append(chunk, static_cast<size_t>(n));
		}

		::close(this->tmpFd);
		this->tmpFd = -1;

		return output;
	}

	std::string AbortText(const std::function<void()>& call)
	{
		std::string text;
		// If the call throws another type, it passes through and the destructor restores the
		// stream.
		OutputCapture capture(STDERR_FILENO);

		try
		{
			call();
		}
		catch (const std::runtime_error& error)
		{
			text = error.what();
		}

		// The captured output is discarded; the result is the exception's text.
		capture.Stop();

		return text;
	}

	bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds bound)
	{
		const auto deadline = std::chrono::steady_clock::now() + bound;

		while (true)
		{
			// The deadline is read before the condition, so that a condition
			// met during the last sleep still counts.
			const bool late = std::chrono::steady_clock::now() >= deadline;

			if (condition())
			{
				return true;
			}

			if (late)
			{
				return false;
			}

			std::this_thread::sleep_for(std::chrono::milliseconds(1));
		}
	}
} // namespace helpers
