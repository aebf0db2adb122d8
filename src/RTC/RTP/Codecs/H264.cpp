// Recognises H264 key frames, describes received packets and decides which of them a consumer gets
// by temporal layer. On receipt, ProcessRtpPacket reads the dependency descriptor, lets Parse
// build a payload descriptor from it or from the NAL units, and attaches a handler to the packet.
// Later, Process compares that stored description with the layers in the consumer's context and
// updates the current ones.
#define SV_CLASS "RTC::RTP::Codecs::H264"

#include "RTC/RTP/Codecs/H264.hpp"
#include "Logger.hpp"
#include "RTC/RTP/Packet.hpp"
#include "Utils.hpp"

namespace RTC::RTP::Codecs::H264
{
	namespace
	{
		constexpr uint8_t NalTypeSps{ 7u };
		constexpr uint8_t NalTypeStapA{ 24u };
		constexpr uint8_t NalTypeFuA{ 28u };
		constexpr uint8_t NalTypeFuB{ 29u };
	} // namespace

	/* Free functions. */

	bool IsKeyFrame(const uint8_t* data, size_t len)
	{
		// Two bytes are the minimum because the FU branch reads data[1].
		if (!data || len < 2u)
		{
			return false;
		}

		const uint8_t nalType = data[0] & 0x1F;

		if (nalType == NalTypeStapA)
		{
			size_t offset    = 1u;
			size_t remaining = len - 1u;

			// Each aggregation unit: a 16-bit size, then the NAL unit.
			while (remaining > 2u)
			{
				// More than two remaining bytes guarantee that the size field and the NAL header
				// after it can be read.
				const size_t unitSize    = Utils::Byte::Get2Bytes(data, offset);
				const uint8_t unitNalType = data[offset + 2u] & 0x1F;

				// Tested before the size check, so a parameter set whose unit is cut short still
				// counts as a key frame.
				if (unitNalType == NalTypeSps)
				{
					return true;
				}

				if (unitSize + 2u > remaining)
				{
					return false;
				}

				// With 20 bytes remaining at offset 1, a unit of size 5 moves offset to 8 and
				// leaves 13.
				offset += unitSize + 2u;
				remaining -= unitSize + 2u;
			}

			return false;
		}

		if (nalType < NalTypeStapA)
		{
			return nalType == NalTypeSps;
		}

		if (nalType == NalTypeFuA || nalType == NalTypeFuB)
		{
			const uint8_t fuHeader = data[1];
			const bool startBit    = (fuHeader & 0x80) != 0;

			// Only the first fragment has the start bit, so later fragments of the same parameter
			// set give false.
			return startBit && (fuHeader & 0x1F) == NalTypeSps;
		}

		return false;
	}

	PayloadDescriptor* Parse(
	  const uint8_t* data, size_t len, const DependencyDescriptor* dependencyDescriptor)
	{
		auto* payloadDescriptor = new PayloadDescriptor();

		if (dependencyDescriptor)
		{
			payloadDescriptor->startOfFrame  = dependencyDescriptor->startOfFrame;
			payloadDescriptor->endOfFrame    = dependencyDescriptor->endOfFrame;
			payloadDescriptor->spatialLayer  = dependencyDescriptor->spatialLayer;
			payloadDescriptor->temporalLayer = dependencyDescriptor->temporalLayer;
			payloadDescriptor->isKeyFrame    = dependencyDescriptor->isKeyFrame;
		}
		else
		{
			// Layers keep their default 0 here, so Process drops none of these packets.
			payloadDescriptor->isKeyFrame = IsKeyFrame(data, len);
		}

		return payloadDescriptor;
	}

	void ProcessRtpPacket(
	  RTC::RTP::Packet* packet,
	  std::unique_ptr<DependencyDescriptor::TemplateDependencyStructure>& templateDependencyStructure)
	{
		// Lives only for this call; Parse copies the fields it needs. If it stays null, Parse
		// inspects the payload instead.
		std::unique_ptr<DependencyDescriptor> dependencyDescriptor;

		packet->ReadDependencyDescriptor(dependencyDescriptor, templateDependencyStructure);

		size_t payloadLength{ 0u };
		const uint8_t* payload = packet->GetPayload(payloadLength);

		packet->SetPayloadDescriptorHandler(
		  new PayloadDescriptorHandler(Parse(payload, payloadLength, dependencyDescriptor.get())));
	}

	/* PayloadDescriptor. */

	void PayloadDescriptor::Dump(int indentation) const
	{
		SV_DUMP("%*s<H264::PayloadDescriptor>", indentation * 2, "");
		SV_DUMP(
		  "%*s  startOfFrame:%u|endOfFrame:%u",
		  indentation * 2,
		  "",
		  this->startOfFrame,
		  this->endOfFrame);
		SV_DUMP("%*s  spatialLayer:%u", indentation * 2, "", this->spatialLayer);
		SV_DUMP("%*s  temporalLayer:%u", indentation * 2, "", this->temporalLayer);
		SV_DUMP("%*s  isKeyFrame: %s", indentation * 2, "", this->isKeyFrame ? "true" : "false");
		SV_DUMP("%*s</H264::PayloadDescriptor>", indentation * 2, "");
	}

	/* PayloadDescriptorHandler. */

	bool PayloadDescriptorHandler::Process(
	  Codecs::EncodingContext* context, RTC::RTP::Packet* /*packet*/, bool& /*marker*/)
	{
		// A target must be set before any packet is processed.
		SV_ASSERT(context->GetTargetTemporalLayer() >= 0, "target temporal layer cannot be -1");

		const int16_t temporalLayer = this->payloadDescriptor->temporalLayer;

		if (temporalLayer > context->GetTargetTemporalLayer())
		{
			return false;
		}

		context->SetCurrentSpatialLayer(0);

		// An upward temporal switch needs no sync point.
		if (context->GetCurrentTemporalLayer() < temporalLayer)
		{
			context->SetCurrentTemporalLayer(temporalLayer);
		}

		if (context->GetCurrentTemporalLayer() > context->GetTargetTemporalLayer())
		{
			// After the target drops from 2 to 1, the next forwarded packet lowers a current layer
			// of 2 to 1.
			context->SetCurrentTemporalLayer(context->GetTargetTemporalLayer());
		}

		return true;
	}
} // namespace RTC::RTP::Codecs::H264
