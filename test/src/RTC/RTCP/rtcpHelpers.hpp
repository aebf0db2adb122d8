#ifndef SV_TEST_RTC_RTCP_HELPERS_HPP
#define SV_TEST_RTC_RTCP_HELPERS_HPP

#include "RTC/RTCP/Packet.hpp"
#include <memory>
#include <vector>

namespace rtcpHelpers
{
	// Parses a compound datagram and takes ownership of every packet of the
	// list. The bytes are copied into an allocation of exactly their size, so
	// that AddressSanitizer reports any read past the end.
	inline std::vector<std::unique_ptr<RTC::RTCP::Packet>> ParseAll(
	  const std::vector<uint8_t>& bytes, std::vector<uint8_t>& storage)
	{
		storage = bytes;
		storage.shrink_to_fit();

		std::vector<std::unique_ptr<RTC::RTCP::Packet>> packets;
		auto* packet = RTC::RTCP::Packet::Parse(storage.data(), storage.size());

		while (packet)
		{
			auto* next = packet->GetNext();

			packets.emplace_back(packet);
			packet = next;
		}

		return packets;
	}
} // namespace rtcpHelpers

#endif
