// Fuzz target: an SCTP packet as a remote peer sends it (over DTLS or UDP).
// The parsed packet is dumped, its checksum checked, every chunk read through
// its class's getters (the values the association acts on), then cloned into
// a buffer of its exact length, whose bytes must equal the input, and
// serialized there. Clone and Serialize into an exact-size buffer must not
// throw.

#include "RTC/SCTP/packet/Packet.hpp"
#include "RTC/SCTP/packet/chunks/AnyDataChunk.hpp"
#include "RTC/SCTP/packet/chunks/AnyForwardTsnChunk.hpp"
#include "RTC/SCTP/packet/chunks/AnyInitChunk.hpp"
#include "RTC/SCTP/packet/chunks/CookieEchoChunk.hpp"
#include "RTC/SCTP/packet/chunks/SackChunk.hpp"
#include "RTC/SCTP/packet/chunks/UnknownChunk.hpp"
#include "fuzzCommon.hpp"
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace
{
	volatile size_t Sink{ 0 };

	void ReadChunk(const RTC::SCTP::Chunk* chunk)
	{
		using namespace RTC::SCTP;

		Sink = Sink + static_cast<size_t>(chunk->GetActionForUnknownChunkType());

		if (const auto* data = dynamic_cast<const AnyDataChunk*>(chunk))
		{
			Sink = Sink + data->MakeUserData().GetPayloadLength() + data->GetMessageId() +
			       data->GetFragmentSequenceNumber() + data->GetPayloadProtocolId();
		}
		else if (const auto* init = dynamic_cast<const AnyInitChunk*>(chunk))
		{
			Sink = Sink + init->GetInitiateTag() + init->GetInitialTsn();
		}
		else if (const auto* sack = dynamic_cast<const SackChunk*>(chunk))
		{
			Sink = Sink + sack->GetValidatedGapAckBlocks().size() + sack->GetDuplicateTsns().size() +
			       (sack->ValidateGapAckBlocks() ? 1u : 0u);
		}
		else if (const auto* forwardTsn = dynamic_cast<const AnyForwardTsnChunk*>(chunk))
		{
			Sink = Sink + forwardTsn->GetSkippedStreams().size();
		}
		else if (const auto* cookieEcho = dynamic_cast<const CookieEchoChunk*>(chunk))
		{
			Sink = Sink + (cookieEcho->HasCookie() ? cookieEcho->GetCookie()[cookieEcho->GetCookieLength() - 1u] : 0u);
		}
		else if (const auto* unknown = dynamic_cast<const UnknownChunk*>(chunk))
		{
			Sink = Sink + unknown->GetUnknownValueLength();
		}

		for (auto it = chunk->ParametersBegin(); it != chunk->ParametersEnd(); ++it)
		{
			Sink = Sink + static_cast<size_t>((*it)->GetActionForUnknownParameterType());
		}

		for (auto it = chunk->ErrorCausesBegin(); it != chunk->ErrorCausesEnd(); ++it)
		{
			Sink = Sink + (*it)->ToString().size();
		}
	}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	fuzzCommon::Init();

	std::unique_ptr<uint8_t[]> buffer(new uint8_t[size]);

	if (size != 0u)
	{
		std::memcpy(buffer.get(), data, size);
	}

	RTC::SCTP::Packet::IsSctp(buffer.get(), size);

	std::unique_ptr<RTC::SCTP::Packet> packet(RTC::SCTP::Packet::Parse(buffer.get(), size));

	if (!packet)
	{
		return 0;
	}

	packet->Dump();
	Sink = Sink + (packet->ValidateCRC32cChecksum() ? 1u : 0u);

	for (auto it = packet->ChunksBegin(); it != packet->ChunksEnd(); ++it)
	{
		ReadChunk(*it);
	}

	const size_t length = packet->GetLength();
	std::unique_ptr<uint8_t[]> cloneBuffer(new uint8_t[length]);
	std::unique_ptr<RTC::SCTP::Packet> clone(packet->Clone(cloneBuffer.get(), length));

	if (std::memcmp(cloneBuffer.get(), data, size) != 0 || clone->GetChunksCount() != packet->GetChunksCount())
	{
		std::abort();
	}

	std::unique_ptr<uint8_t[]> serializeBuffer(new uint8_t[length]);

	clone->Serialize(serializeBuffer.get(), length);
	clone->Dump();

	return 0;
}
