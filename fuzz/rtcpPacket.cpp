// Fuzz target: an RTCP compound packet as a remote peer sends it. Every
// parsed packet is dumped and serialized back, both into a buffer of exactly
// GetSize() bytes and into the shared serialization buffer.

#include "RTC/RTCP/Packet.hpp"
#include "fuzzCommon.hpp"
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	fuzzCommon::Init();

	std::unique_ptr<uint8_t[]> buffer(new uint8_t[size]);

	if (size != 0u)
	{
		std::memcpy(buffer.get(), data, size);
	}

	RTC::RTCP::Packet::IsRtcp(buffer.get(), size);

	RTC::RTCP::Packet* packet = RTC::RTCP::Packet::Parse(buffer.get(), size);

	while (packet)
	{
		RTC::RTCP::Packet* next = packet->GetNext();
		const size_t packetSize = packet->GetSize();

		packet->Dump();

		std::unique_ptr<uint8_t[]> out(new uint8_t[packetSize]);

		// Writing more than announced is an overflow of the caller's buffer.
		if (packet->Serialize(out.get()) > packetSize)
		{
			std::abort();
		}

		if (packetSize <= RTC::RTCP::SerializationBufferSize)
		{
			packet->Serialize(RTC::RTCP::SerializationBuffer);
		}

		delete packet;
		packet = next;
	}

	return 0;
}
