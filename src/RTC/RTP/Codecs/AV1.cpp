// Wraps an AV1 packet's dependency descriptor and uses it to decide whether the packet is
// forwarded to the receiver an encoding context stands for. ProcessRtpPacket() attaches a handler
// on reception. Process() then compares the packet's layers with the context's target and current
// ones, moves the current ones where a switch is possible and sets the marker. Layer limits reach
// the packet through the descriptor's listener, which has to point at that packet before the
// limits are applied.
#define SV_CLASS "RTC::RTP::Codecs::AV1"

#include "RTC/RTP/Codecs/AV1.hpp"
#include "Logger.hpp"
#include "RTC/RTP/Packet.hpp"

namespace RTC::RTP::Codecs::AV1
{
	/* Free functions. */

	PayloadDescriptor* Parse(std::unique_ptr<DependencyDescriptor>& dependencyDescriptor)
	{
		if (!dependencyDescriptor)
		{
			return nullptr;
		}

		return new PayloadDescriptor(std::move(dependencyDescriptor));
	}

	void ProcessRtpPacket(
	  RTC::RTP::Packet* packet,
	  std::unique_ptr<DependencyDescriptor::TemplateDependencyStructure>& templateDependencyStructure)
	{
		std::unique_ptr<DependencyDescriptor> dependencyDescriptor;

		if (!packet->ReadDependencyDescriptor(dependencyDescriptor, templateDependencyStructure))
		{
			// The packet gets no handler from here.
			return;
		}

		PayloadDescriptor* payloadDescriptor = Parse(dependencyDescriptor);

		if (!payloadDescriptor)
		{
			return;
		}

		packet->SetPayloadDescriptorHandler(new PayloadDescriptorHandler(payloadDescriptor));
	}

	/* PayloadDescriptor. */

	PayloadDescriptor::PayloadDescriptor(std::unique_ptr<DependencyDescriptor> dependencyDescriptor)
	  : startOfFrame(dependencyDescriptor->startOfFrame),
	    endOfFrame(dependencyDescriptor->endOfFrame),
	    frameNumber(dependencyDescriptor->frameNumber),
	    spatialLayer(dependencyDescriptor->spatialLayer),
	    temporalLayer(dependencyDescriptor->temporalLayer),
	    dependencyDescriptor(std::move(dependencyDescriptor)),
	    isKeyFrame(this->dependencyDescriptor->isKeyFrame)
	{
	}

	void PayloadDescriptor::Dump(int indentation) const
	{
		SV_DUMP("%*s<AV1::PayloadDescriptor>", indentation * 2, "");
		this->dependencyDescriptor->Dump(indentation + 1);
		SV_DUMP("%*s</AV1::PayloadDescriptor>", indentation * 2, "");
	}

	void PayloadDescriptor::UpdateActiveDecodeTargets(uint16_t maxSpatialLayer, uint16_t maxTemporalLayer)
	{
		// The limits are highest layer indexes, not counts. For a frame that is not a key frame
		// they are asserted to lie within the layers of its structure.
		this->dependencyDescriptor->UpdateActiveDecodeTargets(maxSpatialLayer, maxTemporalLayer);
	}

	void PayloadDescriptor::Encode()
	{
		// Without stored limits the decode targets stay as they were received.
		if (!this->encoder.has_value())
		{
			return;
		}

		this->dependencyDescriptor->UpdateActiveDecodeTargets(
		  this->encoder->maxSpatialLayer, this->encoder->maxTemporalLayer);
	}

	void PayloadDescriptor::Encoder::Encode(PayloadDescriptor* descriptor) const
	{
		descriptor->dependencyDescriptor->UpdateActiveDecodeTargets(
		  this->maxSpatialLayer, this->maxTemporalLayer);
	}

	/* PayloadDescriptorHandler. */

	bool PayloadDescriptorHandler::Process(
	  Codecs::EncodingContext* context, RTC::RTP::Packet* /*packet*/, bool& marker)
	{
		// The caller must hold packets back while the context has no target layers.
		SV_ASSERT(context->GetTargetSpatialLayer() >= 0, "target spatial layer cannot be -1");
		SV_ASSERT(context->GetTargetTemporalLayer() >= 0, "target temporal layer cannot be -1");

		const auto& descriptor            = *this->payloadDescriptor;
		const uint8_t packetSpatialLayer  = GetSpatialLayer();
		const uint8_t packetTemporalLayer = GetTemporalLayer();

		// The context gives layer counts: with 2 spatial layers, only packets of layers 0 and 1
		// pass.
		if (
		  packetSpatialLayer >= context->GetSpatialLayers() ||
		  packetTemporalLayer >= context->GetTemporalLayers())
		{
			SV_WARN_TAG(rtp, "too high packet layers %u:%u", packetSpatialLayer, packetTemporalLayer);

			return false;
		}

		const int16_t targetSpatialLayer   = context->GetTargetSpatialLayer();
		const int16_t targetTemporalLayer  = context->GetTargetTemporalLayer();
		const int16_t currentSpatialLayer  = context->GetCurrentSpatialLayer();
		const int16_t currentTemporalLayer = context->GetCurrentTemporalLayer();

		// Proposed new current layers.
		int16_t tmpSpatialLayer  = currentSpatialLayer;
		int16_t tmpTemporalLayer = currentTemporalLayer;

		// Spatial step.
		if (targetSpatialLayer > currentSpatialLayer)
		{
			// Moving up needs a key frame, as the higher layer may refer to frames this receiver
			// never got. With current 0 and target 2, the key frame raises the layer straight to
			// 2, and the temporal layer restarts at 0. If the current layer is -1, packets are
			// dropped until then.
			if (descriptor.isKeyFrame)
			{
				tmpSpatialLayer  = targetSpatialLayer;
				tmpTemporalLayer = 0;
			}
		}
		else if (targetSpatialLayer < currentSpatialLayer)
		{
			// Moving down waits for the last packet of a frame in the target layer. Going from 2
			// to 0, layer 2 keeps passing until a layer 0 packet with endOfFrame arrives.
			if (packetSpatialLayer == targetSpatialLayer && descriptor.endOfFrame)
			{
				tmpSpatialLayer  = targetSpatialLayer;
				tmpTemporalLayer = 0;
			}
		}

		// Tested against the proposed layer, so a switch made by this very packet already counts.
		if (tmpSpatialLayer < packetSpatialLayer)
		{
			return false;
		}

		// Temporal step.
		if (targetTemporalLayer > currentTemporalLayer)
		{
			if (currentTemporalLayer < packetTemporalLayer)
			{
				tmpTemporalLayer = packetTemporalLayer;
			}
		}
		else if (targetTemporalLayer < currentTemporalLayer)
		{
			// Waits for the end of a frame in the target layer, so that the switch falls between
			// two frames.
			if (packetTemporalLayer == targetTemporalLayer && descriptor.endOfFrame)
			{
				tmpTemporalLayer = targetTemporalLayer;
			}
		}

		if (tmpTemporalLayer < packetTemporalLayer)
		{
			return false;
		}

		// The last packet of the highest forwarded spatial layer closes the
		// picture.
		if (tmpSpatialLayer == packetSpatialLayer && descriptor.endOfFrame)
		{
			// Only ever set here: a marker passed in as true stays true.
			marker = true;
		}

		// Written only for a forwarded packet; the earlier returns leave the context untouched.
		if (tmpSpatialLayer != currentSpatialLayer)
		{
			context->SetCurrentSpatialLayer(tmpSpatialLayer);
		}

		if (tmpTemporalLayer != currentTemporalLayer)
		{
			context->SetCurrentTemporalLayer(tmpTemporalLayer);
		}

		return true;
	}

	void PayloadDescriptorHandler::RtpPacketChanged(RTC::RTP::Packet* packet)
	{
		// Makes later rewrites of the descriptor land in this packet.
		this->payloadDescriptor->dependencyDescriptor->UpdateListener(packet);
	}

	std::unique_ptr<Codecs::PayloadDescriptor::Encoder> PayloadDescriptorHandler::GetEncoder() const
	{
		const auto& encoder = this->payloadDescriptor->encoder;

		if (!encoder.has_value())
		{
			return nullptr;
		}

		// Returns a copy, which stays valid after this handler is gone.
		return std::make_unique<PayloadDescriptor::Encoder>(
		  encoder->maxSpatialLayer, encoder->maxTemporalLayer);
	}

	void PayloadDescriptorHandler::Encode(
	  RTC::RTP::Packet* packet, Codecs::PayloadDescriptor::Encoder* encoder)
	{
		// GetEncoder() gives null when no limits are stored, and then nothing is rewritten.
		if (!encoder)
		{
			return;
		}

		// The handler is shared by a packet and its clones: write into the
		// packet being encoded, whichever clone the descriptor was told about
		// last.
		this->payloadDescriptor->dependencyDescriptor->UpdateListener(packet);

		// The cast is unchecked: the encoder must be an AV1 one, such as GetEncoder() returns.
		static_cast<PayloadDescriptor::Encoder*>(encoder)->Encode(this->payloadDescriptor.get());
	}
} // namespace RTC::RTP::Codecs::AV1
