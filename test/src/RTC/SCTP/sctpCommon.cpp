/*
 * Provides the SCTP tests' per-thread buffers, refills the calling thread's set so that nothing
 * written by an earlier test remains, and makes byte copies owned by the caller.
 */
#include "sctpCommon.hpp"
#include <cstring>

namespace sctpCommon
{
	thread_local uint8_t FactoryBuffer[66661];
	thread_local uint8_t SerializeBuffer[66662];
	thread_local uint8_t CloneBuffer[66663];
	thread_local uint8_t DataBuffer[66664];
	thread_local uint8_t ThrowBuffer[66665];

	void ResetBuffers()
	{
		std::memset(FactoryBuffer, 0xaa, sizeof(FactoryBuffer));
		std::memset(SerializeBuffer, 0xbb, sizeof(SerializeBuffer));
		std::memset(CloneBuffer, 0xcc, sizeof(CloneBuffer));
		std::memset(DataBuffer, 0xdd, sizeof(DataBuffer));
		std::memset(ThrowBuffer, 0xee, sizeof(ThrowBuffer));

		// Must come after the fills, which would overwrite it; DataBuffer[200], for example, ends
		// up as 0xC8.
		for (size_t i{ 0 }; i < 256; ++i)
		{
			DataBuffer[i] = static_cast<uint8_t>(i);
		}
	}

	std::unique_ptr<uint8_t[]> HeapCopy(const uint8_t* data, size_t length)
	{
		std::unique_ptr<uint8_t[]> copy(new uint8_t[length]);

		std::memcpy(copy.get(), data, length);

		return copy;
	}

	std::unique_ptr<uint8_t[]> HeapCopy(std::initializer_list<uint8_t> bytes)
	{
		// The list's bytes stay alive until this call returns, and the result no longer depends on
		// them.
		return HeapCopy(bytes.begin(), bytes.size());
	}
} // namespace sctpCommon
