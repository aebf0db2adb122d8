// Builds what the observer tests feed in: real producers owned by a router double, packets with or
// without an audio level, and the add and remove requests. A producer is made by writing a
// complete produce request into a FlatBuffers builder and handing the result to the RTC::Producer
// constructor. The extension id is one shared constant, so producers and packets agree on it.
#define SV_CLASS "TestRtpObserverHelpers"

#include "RTC/TestRtpObserverHelpers.hpp"
#include "FBS/rtpObserver_generated.h"
#include "SolvarienError.hpp"
#include <catch2/catch_test_macros.hpp>

namespace observerTest
{
	using namespace prodconsTest;

	RTC::Producer* RouterDouble::AddProducer(const std::string& id, bool audio, bool paused)
	{
		// Each producer gets its own SSRC, and the mapped one lies 5000 higher: the first has 1000
		// and 6000, the second 1001 and 6001.
		const uint32_t ssrc = this->nextSsrc++;
		RtpParametersSpec rtpParameters;

		if (audio)
		{
			rtpParameters.codecs = { { "audio/opus", 100, 48000 } };
		}
		else
		{
			rtpParameters.codecs = { { "video/VP8", 100, 90000 } };
		}

		rtpParameters.encodings        = { { ssrc } };
		rtpParameters.headerExtensions = { { FBS::RtpParameters::RtpHeaderExtensionUri::SsrcAudioLevel,
			                                   AudioLevelExtensionId } };

		flatbuffers::FlatBufferBuilder builder;
		std::vector<flatbuffers::Offset<FBS::RtpParameters::CodecMapping>> codecs{
			FBS::RtpParameters::CreateCodecMapping(builder, 100, 100)
		};
		std::vector<flatbuffers::Offset<FBS::RtpParameters::EncodingMapping>> encodings{
			FBS::RtpParameters::CreateEncodingMappingDirect(builder, nullptr, ssrc, nullptr, ssrc + 5000u)
		};
		auto rtpMapping         = FBS::RtpParameters::CreateRtpMappingDirect(builder, &codecs, &encodings);
		auto rtpParametersTable = WriteRtpParameters(builder, rtpParameters);
		const auto kind = audio ? FBS::RtpParameters::MediaKind::AUDIO : FBS::RtpParameters::MediaKind::VIDEO;
		auto requestOffset = FBS::Transport::CreateProduceRequestDirect(
		  builder, id.c_str(), kind, rtpParametersTable, rtpMapping, paused);
		const auto* request = FinishAndRead(builder, requestOffset);

		// The producer keeps a pointer to the listener member, which is declared before the map
		// and so is destroyed after the producers.
		auto producer = std::make_unique<RTC::Producer>(this->shared, id, &this->producerListener, request);
		// Read before the move below, which leaves the unique_ptr null.
		auto* raw     = producer.get();

		// Reusing an id destroys the producer stored under it, so pointers returned for it earlier
		// become invalid.
		this->producers[id] = std::move(producer);

		return raw;
	}

	RTC::Producer* RouterDouble::RtpObserverGetProducer(
	  RTC::RtpObserver* /*rtpObserver*/, const std::string& id)
	{
		auto it = this->producers.find(id);

		if (it == this->producers.end())
		{
			// An unknown id throws instead of returning null, and the observer tests see it as a
			// "NotFoundError" response.
			SV_THROW_NOT_FOUND_ERROR("Producer not found");
		}

		return it->second.get();
	}

	namespace
	{
		PacketSpec AudioLevelPacketSpec(std::optional<uint8_t> volume)
		{
			PacketSpec spec{ 1000u, 100u, 1u, 960u };

			// Volume 0 is the loudest level and is still sent; only nullopt leaves the extension
			// out.
			if (volume.has_value())
			{
				spec.extensions = { { AudioLevelExtensionId, { volume.value() } } };
			}

			return spec;
		}
	} // namespace

	AudioLevelPacket::AudioLevelPacket(std::optional<uint8_t> volume)
	  : packet(AudioLevelPacketSpec(volume))
	{
		RTC::RTP::HeaderExtensionIds ids;

		// Must equal the id the element was written with, or the packet would not find its audio
		// level.
		ids.ssrcAudioLevel = AudioLevelExtensionId;

		this->packet->AssignExtensionIds(ids);
	}

	const FBS::Response::Response* AddProducer(
	  TestShared& shared, const std::string& observerId, const std::string& producerId)
	{
		return shared.Request(
		  Method::RTPOBSERVER_ADD_PRODUCER,
		  observerId,
		  FBS::Request::Body::RtpObserver_AddProducerRequest,
		  [&producerId](flatbuffers::FlatBufferBuilder& builder)
		  { return FBS::RtpObserver::CreateAddProducerRequestDirect(builder, producerId.c_str()).Union(); });
	}

	// Differs from AddProducer in method, body type and body, and the three have to change
	// together.
	const FBS::Response::Response* RemoveProducer(
	  TestShared& shared, const std::string& observerId, const std::string& producerId)
	{
		return shared.Request(
		  Method::RTPOBSERVER_REMOVE_PRODUCER,
		  observerId,
		  FBS::Request::Body::RtpObserver_RemoveProducerRequest,
		  [&producerId](flatbuffers::FlatBufferBuilder& builder)
		  { return FBS::RtpObserver::CreateRemoveProducerRequestDirect(builder, producerId.c_str()).Union(); });
	}
} // namespace observerTest
