/*
 * Holds the calling thread's packet buffers and returns them to known contents, since earlier
 * checks on the same thread leave their packets behind.
 */
#include "rtcpCommon.hpp"
#include <cstring>

namespace rtcpCommon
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

		// Has to follow the DataBuffer fill, which would wipe these 256 values.
		for (size_t i{ 0 }; i < 256; ++i)
		{
			DataBuffer[i] = static_cast<uint8_t>(i);
		}
	}
} // namespace rtcpCommon
