#ifndef SV_TEST_RTC_NEW_RTCP_RTCP_COMMON_HPP
#define SV_TEST_RTC_NEW_RTCP_RTCP_COMMON_HPP

#include "RTC/NEW_RTCP/packet/Packet.hpp"
#include "SolvarienError.hpp"
#include "Utils.hpp"
#include <catch2/catch_test_macros.hpp>
#include <cstdint>

namespace rtcpCommon
{
	// Per-thread buffers of distinct sizes and fill bytes, so that a packet's
	// buffer length tells which one it lives in, and any byte the core did not
	// write shows where it came from.
	extern thread_local uint8_t FactoryBuffer[66661];
	extern thread_local uint8_t SerializeBuffer[66662];
	extern thread_local uint8_t CloneBuffer[66663];
	extern thread_local uint8_t DataBuffer[66664];
	extern thread_local uint8_t ThrowBuffer[66665];

	void ResetBuffers();
} // namespace rtcpCommon

// The buffer contract and common header of the current `packet` (a
// std::unique_ptr), which must live in `buffer` with length `length`. Serialize
// and Clone with one byte too few must throw and change nothing.
#define VERIFY_RTCP_PACKET(buffer, length)                                                            \
	do                                                                                               \
	{                                                                                                \
		REQUIRE(RTC::NEW_RTCP::Packet::IsRtcp(buffer, length) == true);                                \
		REQUIRE(packet);                                                                               \
		REQUIRE(packet->GetBuffer() != nullptr);                                                       \
		REQUIRE(packet->GetBuffer() == buffer);                                                        \
		REQUIRE(packet->GetBufferLength() != 0);                                                       \
		REQUIRE(packet->GetBufferLength() == sizeof(buffer));                                          \
		REQUIRE(packet->GetLength() != 0);                                                             \
		REQUIRE(packet->GetLength() == length);                                                        \
		REQUIRE(packet->GetAvailableLength() == packet->GetBufferLength() - packet->GetLength());      \
		REQUIRE(Utils::Byte::IsPaddedTo4Bytes(packet->GetLength()) == true);                           \
		REQUIRE(static_cast<unsigned int>(packet->GetVersion()) == 2);                                 \
		REQUIRE(packet->GetType() == RTC::NEW_RTCP::Packet::PacketType::BYE);                          \
		REQUIRE(packet->HasUnknownType() == false);                                                    \
		REQUIRE(packet->HasPadding() == false);                                                        \
		REQUIRE_THROWS_AS(packet->Serialize(rtcpCommon::ThrowBuffer, (length) - 1), SolvarienError);   \
		REQUIRE_THROWS_AS(packet->Clone(rtcpCommon::ThrowBuffer, (length) - 1), SolvarienError);       \
	} while (false)

#endif
