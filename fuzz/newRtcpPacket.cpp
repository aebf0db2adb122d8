// Fuzz target: the buffer-based RTCP compound parser. The parsed compound is
// dumped, cloned into a buffer of its exact length and serialized there.

#include "RTC/NEW_RTCP/packet/CompoundPacket.hpp"
#include "RTC/NEW_RTCP/packet/Packet.hpp"
#include "SolvarienError.hpp"
#include "fuzzCommon.hpp"
#include <cstdint>
#include <cstring>
#include <memory>

// Runs each input through parse, dump, clone and serialize on heap blocks sized to the data; input
// that does not parse ends the run early.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	fuzzCommon::Init();

	std::unique_ptr<uint8_t[]> buffer(new uint8_t[size]);

	// With size 0, data may be null, which memcpy must not be given even for zero bytes.
	if (size != 0u)
	{
		std::memcpy(buffer.get(), data, size);
	}

	// The result is ignored: the check runs on every input, including those Parse rejects.
	RTC::NEW_RTCP::Packet::IsRtcp(buffer.get(), size);

	std::unique_ptr<RTC::NEW_RTCP::CompoundPacket> compound(
	  RTC::NEW_RTCP::CompoundPacket::Parse(buffer.get(), size));

	if (!compound)
	{
		return 0;
	}

	compound->Dump();

	for (const auto* packet : compound->GetPackets())
	{
		packet->Dump();
		packet->GetLength();
	}

	const size_t length = compound->GetLength();
	std::unique_ptr<uint8_t[]> cloneBuffer(new uint8_t[length == 0u ? 1u : length]);

	// A SolvarienError from cloning or serializing is an accepted outcome; any other exception
	// type escapes and ends the fuzzer.
	try
	{
		std::unique_ptr<RTC::NEW_RTCP::CompoundPacket> clone(compound->Clone(cloneBuffer.get(), length));

		clone->Dump();

		std::unique_ptr<uint8_t[]> serializeBuffer(new uint8_t[length == 0u ? 1u : length]);

		clone->Serialize(serializeBuffer.get(), length);
	}
	catch (const SolvarienError&)
	{
	}

	return 0;
}
