#ifndef SV_TEST_HELPERS_HPP
#define SV_TEST_HELPERS_HPP

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace helpers
{
	// True when both lengths are equal and so are the bytes. Two empty buffers
	// are equal whatever their pointers; with different lengths no byte is read.
	bool areBuffersEqual(const uint8_t* data1, size_t size1, const uint8_t* data2, size_t size2);

	// Reads "test/<file>" (relative to the working directory) into `buffer`:
	// every byte of the file but the last one, whose count is stored in
	// `len`. Recorded data files end with one byte that is never parsed.
	// Returns false, touching neither output, when the file cannot be opened
	// or is empty. The buffer must hold the file's size minus one bytes.
	bool readBinaryFile(const char* file, uint8_t* buffer, size_t* len);

	// Redirects a standard stream (STDOUT_FILENO or STDERR_FILENO) into a
	// temporary file from construction until Stop(), which returns what was
	// written meanwhile. Both C streams are flushed on each switch. Make no
	// check assertion while capturing: the framework's own output would be
	// captured too.
	class OutputCapture
	{
	public:
		explicit OutputCapture(int fd);
		~OutputCapture();
		OutputCapture(const OutputCapture&)            = delete;
		OutputCapture& operator=(const OutputCapture&) = delete;

	public:
		std::string Stop();

	private:
		int fd{ -1 };
		int savedFd{ -1 };
		int tmpFd{ -1 };
	};

	// Runs the call with standard error captured and returns the text of the
	// abort it ended in (an abort throws std::runtime_error in the checks),
	// or an empty string when it did not abort.
	std::string AbortText(const std::function<void()>& call);

	// Polls `condition` every millisecond until it holds or `bound` has
	// passed, and returns its last value. For a check that asserts on what
	// another thread or process does: that thread may not have run yet when
	// the check looks, least of all on a busy machine, so the check waits for
	// the event itself (with a generous bound) instead of reading a moment
	// after causing it.
	bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds bound = std::chrono::seconds(10));
} // namespace helpers

#endif
