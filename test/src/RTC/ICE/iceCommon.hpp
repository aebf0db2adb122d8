#ifndef SV_TEST_RTC_ICE_ICE_COMMON_HPP
#define SV_TEST_RTC_ICE_ICE_COMMON_HPP

#include <cstdint>

// Buffers of the STUN checks, one set per thread. Their sizes differ on
// purpose: a check that compares a buffer length with the size of the buffer
// it expects tells them apart.
namespace iceCommon
{
	extern thread_local uint8_t FactoryBuffer[66661];
	extern thread_local uint8_t ResponseFactoryBuffer[66661];
	extern thread_local uint8_t SerializeBuffer[66662];
	extern thread_local uint8_t CloneBuffer[66663];
	extern thread_local uint8_t DataBuffer[66664];
	extern thread_local uint8_t ThrowBuffer[66665];

	// Fills each buffer with its own byte (0xAA, 0xAA, 0xBB, 0xCC, 0xDD,
	// 0xEE), then writes 0x00 to 0xFF into the first 256 bytes of DataBuffer.
	void ResetBuffers();
} // namespace iceCommon

#endif
