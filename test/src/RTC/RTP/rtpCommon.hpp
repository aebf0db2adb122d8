#ifndef SV_TEST_RTC_RTP_COMMON_HPP
#define SV_TEST_RTC_RTP_COMMON_HPP

#include <cstddef>
#include <cstdint>

// Check buffers of the RTP packet checks, one set per thread. Their sizes
// differ by one byte each, so a packet's buffer length alone tells which of
// them it lives in.
namespace rtpCommon
{
	constexpr size_t FactoryBufferLength{ 66661u };
	constexpr size_t SerializeBufferLength{ 66662u };
	constexpr size_t CloneBufferLength{ 66663u };
	constexpr size_t DataBufferLength{ 66664u };
	constexpr size_t ThrowBufferLength{ 66665u };

	// Filled with 0xAA.
	extern thread_local uint8_t FactoryBuffer[FactoryBufferLength];
	// Filled with 0xBB.
	extern thread_local uint8_t SerializeBuffer[SerializeBufferLength];
	// Filled with 0xCC.
	extern thread_local uint8_t CloneBuffer[CloneBufferLength];
	// Bytes 0 to 255 hold 0x00 to 0xFF, the rest 0xDD.
	extern thread_local uint8_t DataBuffer[DataBufferLength];
	// Filled with 0xEE: target of copies that must fail.
	extern thread_local uint8_t ThrowBuffer[ThrowBufferLength];

	// Refills all five buffers. Called first thing in every scenario body that
	// uses them, so every run starts from the same bytes.
	void ResetBuffers();
} // namespace rtpCommon

#endif
