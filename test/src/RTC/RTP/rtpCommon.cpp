/*
 * Defines the per-thread buffers of the packet checks and fills each with its own byte value,
 * which makes stray writes and mixed-up buffers visible.
 */
#include "rtpCommon.hpp"
#include <cstring>

namespace rtpCommon
{
	thread_local uint8_t FactoryBuffer[FactoryBufferLength];
	thread_local uint8_t SerializeBuffer[SerializeBufferLength];
	thread_local uint8_t CloneBuffer[CloneBufferLength];
	thread_local uint8_t DataBuffer[DataBufferLength];
	thread_local uint8_t ThrowBuffer[ThrowBufferLength];

	void ResetBuffers()
	{
		std::memset(FactoryBuffer, 0xAA, sizeof(FactoryBuffer));
		std::memset(SerializeBuffer, 0xBB, sizeof(SerializeBuffer));
		std::memset(CloneBuffer, 0xCC, sizeof(CloneBuffer));
		std::memset(DataBuffer, 0xDD, sizeof(DataBuffer));
		std::memset(ThrowBuffer, 0xEE, sizeof(ThrowBuffer));

		// Has to follow the fill of DataBuffer above, which would otherwise wipe out the counting
		// bytes.
		for (size_t i = 0; i < 256; ++i)
		{
			DataBuffer[i] = static_cast<uint8_t>(i);
		}
	}
} // namespace rtpCommon
