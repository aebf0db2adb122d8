// Fuzz target: an RTP packet as a remote peer sends it. Byte 0 picks the
// codec and the consumer's target layers; the rest is the packet, copied to a
// heap buffer of its exact size so that any over-read reaches the redzone.
// Every header-extension reader runs with fixed ids 1..12, then the codec's
// receive-side processing and a consumer's processing, encoding and restore.

#include "RTC/RTP/Codecs/AV1.hpp"
#include "RTC/RTP/Codecs/DependencyDescriptor.hpp"
#include "RTC/RTP/Codecs/H264.hpp"
#include "RTC/RTP/Codecs/Opus.hpp"
#include "RTC/RTP/Codecs/VP8.hpp"
#include "RTC/RTP/Codecs/VP9.hpp"
#include "RTC/RTP/Packet.hpp"
#include "SolvarienError.hpp"
#include "RTC/RTP/Codecs/dependencyDescriptorWriter.hpp"
#include "fuzzCommon.hpp"
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

using namespace RTC::RTP;

namespace
{
	void ReadExtensions(Packet* packet)
	{
		std::string mid;
		std::string rid;
		uint32_t absSendTime{ 0u };
		uint16_t wideSeqNumber{ 0u };
		uint8_t volume{ 0u };
		bool voice{ false };
		bool camera{ false };
		bool flip{ false };
		uint16_t rotation{ 0u };
		uint64_t absCaptureTimestamp{ 0u };
		int64_t estimatedCaptureClockOffset{ 0 };
		uint16_t minDelay{ 0u };
		uint16_t maxDelay{ 0u };
		uint32_t packetId{ 0u };

		packet->ReadMid(mid);
		packet->ReadRid(rid);
		packet->ReadAbsSendTime(absSendTime);
		packet->ReadTransportWideCc01(wideSeqNumber);
		packet->ReadSsrcAudioLevel(volume, voice);
		packet->ReadVideoOrientation(camera, flip, rotation);
		packet->ReadAbsCaptureTime(absCaptureTimestamp, estimatedCaptureClockOffset);
		packet->ReadPlayoutDelay(minDelay, maxDelay);
		packet->ReadSolvarienPacketId(packetId);

		for (uint8_t id = 0u; id < 16u; ++id)
		{
			uint8_t len{ 0u };

			packet->HasExtension(id);
			packet->GetExtensionValue(id, len);
		}

		packet->UpdateAbsSendTime(123456u);
		packet->UpdateTransportWideCc01(wideSeqNumber + 1u);
		packet->UpdateMid("m");
		packet->UpdateMid(mid);
	}

	template<typename Context>
	void Consume(Packet* packet, uint8_t selector)
	{
		Codecs::EncodingContext::Params params;

		params.spatialLayers  = 3u;
		params.temporalLayers = 3u;
		params.ksvc           = (selector & 0x08u) != 0u;

		Context context(params);

		// The consumer only processes packets once it has target layers.
		context.SetTargetSpatialLayer(static_cast<int16_t>(((selector >> 4) & 0x03u) % 3u));
		context.SetTargetTemporalLayer(static_cast<int16_t>(((selector >> 6) & 0x03u) % 3u));
		context.SetIgnoreDtx((selector & 0x04u) != 0u);

		bool marker{ false };

		packet->IsKeyFrame();
		packet->GetSpatialLayer();
		packet->GetTemporalLayer();

		if (packet->ProcessPayload(&context, marker))
		{
			auto encoder = packet->GetPayloadEncoder();

			if (encoder)
			{
				packet->EncodePayload(encoder.get());
			}

			packet->RestorePayload();
		}

		// A second packet of the same stream after a source switch.
		context.SyncRequired();
		packet->ProcessPayload(&context, marker);
		packet->RestorePayload();
	}
} // namespace

// With SV_FUZZ_WRITE_SEEDS=<dir>, writes packets carrying a dependency
// descriptor (with and without a structure) and a few extensions, for every
// codec selector, as a starting corpus: random bytes rarely form one.
extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/)
{
	const char* dir = std::getenv("SV_FUZZ_WRITE_SEEDS");

	if (!dir)
	{
		return 0;
	}

	fuzzCommon::Init();

	ddWriter::Structure l2t3;

	l2t3.decodeTargetCount = 6;
	l2t3.templates         = ddWriter::Grid(2, 3);
	l2t3.chainCount        = 2;
	l2t3.renderResolutions = true;

	const std::vector<std::vector<uint8_t>> descriptors = {
		ddWriter::Make(true, true, 0, 1, &l2t3),
		ddWriter::Make(true, false, 4, 2, &l2t3, 0x3Fu, 6u),
		ddWriter::Make(false, true, 2, 3),
	};
	const std::vector<std::vector<uint8_t>> payloads = {
		{ 0x90, 0xE0, 0x80, 0x01, 0x02, 0x20, 0x10, 0x00, 0x9D, 0x01, 0x2A }, // VP8
		{ 0xAF, 0x80, 0x01, 0x20, 0x02, 0x0A, 0x18, 0x01, 0x40, 0x00, 0xF0 }, // VP9
		{ 0x18, 0x00, 0x02, 0x67, 0x42, 0x00, 0x02, 0x68, 0xCE, 0x7C, 0x85 }, // STAP-A
		{ 0x78, 0x03, 0x04, 0x05 },                                           // Opus
	};
	const uint8_t mid[] = { 'a', 'b' };
	const uint8_t twcc[] = { 0x12, 0x34 };
	size_t n{ 0u };

	for (const auto& descriptor : descriptors)
	{
		for (const auto& payload : payloads)
		{
			for (uint8_t selector : { 0x00, 0x01, 0x02, 0x06, 0x03, 0x57, 0x9B })
			{
				uint8_t buffer[1500];
				std::unique_ptr<Packet> packet(Packet::Factory(buffer, sizeof(buffer)));
				std::vector<Packet::Extension> extensions;

				extensions.emplace_back(RTC::RtpHeaderExtensionUri::Type::MID, 1u, sizeof(mid), mid);
				extensions.emplace_back(
				  RTC::RtpHeaderExtensionUri::Type::TRANSPORT_WIDE_CC_01, 5u, sizeof(twcc), twcc);
				extensions.emplace_back(
				  RTC::RtpHeaderExtensionUri::Type::DEPENDENCY_DESCRIPTOR,
				  7u,
				  static_cast<uint8_t>(descriptor.size()),
				  descriptor.data());

				if (!packet->SetExtensions(Packet::ExtensionsType::Auto, extensions))
				{
					continue;
				}

				packet->SetPayload(payload.data(), payload.size());

				const std::string path = std::string(dir) + "/seed" + std::to_string(n++);
				FILE* file = std::fopen(path.c_str(), "wb");

				if (!file)
				{
					continue;
				}

				std::fputc(selector, file);
				std::fwrite(packet->GetBuffer(), 1, packet->GetLength(), file);
				std::fclose(file);
			}
		}
	}

	std::exit(0);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	fuzzCommon::Init();

	if (size < 1u)
	{
		return 0;
	}

	const uint8_t selector = data[0];
	const size_t len       = size - 1u;
	std::unique_ptr<uint8_t[]> buffer(new uint8_t[len]);

	if (len != 0u)
	{
		std::memcpy(buffer.get(), data + 1, len);
	}

	// Descriptor parsers on the raw bytes too: peers fill these freely.
	{
		delete Codecs::VP8::Parse(buffer.get(), len);
		delete Codecs::VP9::Parse(buffer.get(), len);
		delete Codecs::Opus::Parse(buffer.get(), len);
		delete Codecs::H264::Parse(buffer.get(), len, nullptr);

		std::unique_ptr<Codecs::TemplateDependencyStructure> structure;
		// The bytes split in two descriptors (the selector says where): the
		// first may install a structure the second one then refers to.
		const size_t split = len * selector / 256u;
		std::unique_ptr<Codecs::DependencyDescriptor> dd(
		  Codecs::DependencyDescriptor::Parse(buffer.get(), split, nullptr, structure));
		dd.reset(Codecs::DependencyDescriptor::Parse(buffer.get() + split, len - split, nullptr, structure));
		dd.reset(Codecs::DependencyDescriptor::Parse(buffer.get(), len, nullptr, structure));

		if (dd)
		{
			delete Codecs::H264::Parse(buffer.get(), len, dd.get());
			delete Codecs::AV1::Parse(dd);
		}
	}

	// The packet itself; Parse() leaves the bytes untouched, but everything
	// after may rewrite them, so work on a fresh copy.
	std::memcpy(buffer.get(), data + 1, len);

	std::unique_ptr<Packet> packet;

	try
	{
		packet.reset(Packet::Parse(buffer.get(), len));
	}
	catch (const SolvarienError&)
	{
		return 0;
	}

	if (!packet)
	{
		return 0;
	}

	HeaderExtensionIds ids;

	ids.mid                  = 1u;
	ids.rid                  = 2u;
	ids.rrid                 = 3u;
	ids.absSendTime          = 4u;
	ids.transportWideCc01    = 5u;
	ids.ssrcAudioLevel       = 6u;
	ids.dependencyDescriptor = 7u;
	ids.videoOrientation     = 8u;
	ids.toffset              = 9u;
	ids.absCaptureTime       = 10u;
	ids.playoutDelay         = 11u;
	ids.solvarienPacketId    = 12u;

	packet->AssignExtensionIds(ids);
	ReadExtensions(packet.get());

	std::unique_ptr<Codecs::TemplateDependencyStructure> structure;

	switch (selector & 0x03u)
	{
		case 0u:
			Codecs::VP8::ProcessRtpPacket(packet.get());
			Consume<Codecs::VP8::EncodingContext>(packet.get(), selector);
			break;
		case 1u:
			Codecs::VP9::ProcessRtpPacket(packet.get());
			Consume<Codecs::VP9::EncodingContext>(packet.get(), selector);
			break;
		case 2u:
			if ((selector & 0x04u) != 0u)
			{
				Codecs::H264::ProcessRtpPacket(packet.get(), structure);
				Consume<Codecs::H264::EncodingContext>(packet.get(), selector);
			}
			else
			{
				Codecs::Opus::ProcessRtpPacket(packet.get());
				Consume<Codecs::Opus::EncodingContext>(packet.get(), selector);
			}
			break;
		case 3u:
			// Twice, so that a structure carried by the packet is used.
			Codecs::AV1::ProcessRtpPacket(packet.get(), structure);
			Codecs::AV1::ProcessRtpPacket(packet.get(), structure);
			Consume<Codecs::AV1::EncodingContext>(packet.get(), selector);
			break;
	}

	packet->Dump();

	// RTX decoding shifts the payload in place.
	packet->RtxDecode(96u, 0x11223344u);
	packet->RemoveHeaderExtension();

	return 0;
}
