/*
 * Defines the per-thread scratch buffers of the STUN checks and refills them, so that bytes left
 * by an earlier check do not pass for fresh output. A call touches the calling thread's set only.
 */
#include "RTC/ICE/iceCommon.hpp"
#include <cstring>

namespace iceCommon
{
	thread_local uint8_t FactoryBuffer[66661];
	thread_local uint8_t ResponseFactoryBuffer[66661];
	thread_local uint8_t SerializeBuffer[66662];
	thread_local uint8_t CloneBuffer[66663];
	thread_local uint8_t DataBuffer[66664];
	thread_local uint8_t ThrowBuffer[66665];

	void ResetBuffers()
	{
		std::memset(FactoryBuffer, 0xAA, sizeof(FactoryBuffer));
		std::memset(ResponseFactoryBuffer, 0xAA, sizeof(ResponseFactoryBuffer));
		std::memset(SerializeBuffer, 0xBB, sizeof(SerializeBuffer));
		std::memset(CloneBuffer, 0xCC, sizeof(CloneBuffer));
		std::memset(DataBuffer, 0xDD, sizeof(DataBuffer));
		std::memset(ThrowBuffer, 0xEE, sizeof(ThrowBuffer));

		// Comes after the DataBuffer fill, which would otherwise overwrite these values.
		for (size_t i = 0; i < 256; ++i)
		{
			DataBuffer[i] = static_cast<uint8_t>(i);
		}
	}
} // namespace iceCommon
