#define SV_CLASS "RTC::RTP::Codecs::VP9"

#include "RTC/RTP/Codecs/VP9.hpp"
#include "Logger.hpp"
#include "RTC/RTP/Codecs/Tools.hpp"
#include "RTC/RTP/Packet.hpp"

namespace RTC::RTP::Codecs::VP9
{
	/* Free functions. */

	PayloadDescriptor* Parse(const uint8_t* data, size_t len)
	{
		if (!data || len == 0u)
		{
			return nullptr;
		}

		auto payloadDescriptor = std::make_unique<PayloadDescriptor>();
		const uint8_t byte     = data[0];

		payloadDescriptor->i = (byte >> 7) & 0x01;
		payloadDescriptor->p = (byte >> 6) & 0x01;
		payloadDescriptor->l = (byte >> 5) & 0x01;
		payloadDescriptor->f = (byte >> 4) & 0x01;
		payloadDescriptor->b = (byte >> 3) & 0x01;
		payloadDescriptor->e = (byte >> 2) & 0x01;
		payloadDescriptor->v = (byte >> 1) & 0x01;

		// Bytes of the picture id.
		size_t offset{ 0u };

		if (payloadDescriptor->i)
		{
			offset = Tools::ReadPictureId(data, len, 1u, payloadDescriptor->pictureId);

			if (offset == 0u)
			{
				return nullptr;
			}

			payloadDescriptor->hasPictureId         = true;
			payloadDescriptor->hasOneBytePictureId  = offset == 1u;
			payloadDescriptor->hasTwoBytesPictureId = offset == 2u;
		}

		if (payloadDescriptor->l)
		{
			if (len < offset + 2u)
			{
				return nullptr;
			}

			const uint8_t layerByte = data[offset + 1u];

			payloadDescriptor->tlIndex              = (layerByte >> 5) & 0x07;
			payloadDescriptor->switchingUpPoint     = (layerByte >> 4) & 0x01;
			payloadDescriptor->slIndex              = (layerByte >> 1) & 0x07;
			payloadDescriptor->interLayerDependency = layerByte & 0x01;
			payloadDescriptor->hasSlIndex           = true;
			payloadDescriptor->hasTlIndex           = true;

			// A byte must follow the layer byte, also in flexible mode.
			if (len < offset + 3u)
			{
				return nullptr;
			}

			if (!payloadDescriptor->f)
			{
				payloadDescriptor->tl0PictureIndex    = data[offset + 2u];
				payloadDescriptor->hasTl0PictureIndex = true;
			}
		}

		payloadDescriptor->isKeyFrame =
		  !payloadDescriptor->p && payloadDescriptor->b && payloadDescriptor->slIndex == 0;

		return payloadDescriptor.release();
	}

	void ProcessRtpPacket(RTC::RTP::Packet* packet)
	{
		size_t payloadLength{ 0u };
		const uint8_t* payload = packet->GetPayload(payloadLength);

		PayloadDescriptor* payloadDescriptor = Parse(payload, payloadLength);

		if (!payloadDescriptor)
		{
			return;
		}

		packet->SetPayloadDescriptorHandler(new PayloadDescriptorHandler(payloadDescriptor));
	}

	/* PayloadDescriptor. */

	void PayloadDescriptor::Dump(int indentation) const
	{
		SV_DUMP("%*s<VP9::PayloadDescriptor>", indentation * 2, "");
		SV_DUMP(
		  "%*s  i:%u|p:%u|l:%u|f:%u|b:%u|e:%u|v:%u",
		  indentation * 2,
		  "",
		  this->i,
		  this->p,
		  this->l,
		  this->f,
		  this->b,
		  this->e,
		  this->v);
		SV_DUMP("%*s  pictureId: %u", indentation * 2, "", this->pictureId);
		SV_DUMP("%*s  slIndex: %u", indentation * 2, "", this->slIndex);
		SV_DUMP("%*s  tlIndex: %u", indentation * 2, "", this->tlIndex);
		SV_DUMP("%*s  tl0PictureIndex: %u", indentation * 2, "", this->tl0PictureIndex);
		SV_DUMP("%*s  interLayerDependency: %u", indentation * 2, "", this->interLayerDependency);
		SV_DUMP("%*s  switchingUpPoint: %u", indentation * 2, "", this->switchingUpPoint);
		SV_DUMP("%*s  isKeyFrame: %s", indentation * 2, "", this->isKeyFrame ? "true" : "false");
		SV_DUMP("%*s  hasPictureId: %s", indentation * 2, "", this->hasPictureId ? "true" : "false");
		SV_DUMP(
		  "%*s  hasOneBytePictureId: %s",
		  indentation * 2,
		  "",
		  this->hasOneBytePictureId ? "true" : "false");
		SV_DUMP(
		  "%*s  hasTwoBytesPictureId: %s",
		  indentation * 2,
		  "",
		  this->hasTwoBytesPictureId ? "true" : "false");
		SV_DUMP(
		  "%*s  hasTl0PictureIndex: %s", indentation * 2, "", this->hasTl0PictureIndex ? "true" : "false");
		SV_DUMP("%*s  hasSlIndex: %s", indentation * 2, "", this->hasSlIndex ? "true" : "false");
		SV_DUMP("%*s  hasTlIndex: %s", indentation * 2, "", this->hasTlIndex ? "true" : "false");
		SV_DUMP("%*s</VP9::PayloadDescriptor>", indentation * 2, "");
	}

	/* File-local helpers of the handler. */

	namespace
	{
		struct Layers
		{
			int16_t spatial;
			int16_t temporal;
		};

		// Spatial decision: up on a key frame; down on a key frame in K-SVC, at
		// the end of the target layer's frame in full SVC. A new spatial layer
		// starts at temporal layer 0.
		inline void ProposeSpatialLayer(
		  const EncodingContext& context,
		  const PayloadDescriptor& descriptor,
		  uint8_t packetSpatialLayer,
		  Layers& proposed)
		{
			const int16_t targetSpatialLayer  = context.GetTargetSpatialLayer();
			const int16_t currentSpatialLayer = context.GetCurrentSpatialLayer();

			if (targetSpatialLayer > currentSpatialLayer)
			{
				if (descriptor.isKeyFrame)
				{
					proposed = { targetSpatialLayer, 0 };
				}
			}
			else if (targetSpatialLayer < currentSpatialLayer)
			{
				if (context.IsKSvc())
				{
					if (descriptor.isKeyFrame)
					{
						proposed = { targetSpatialLayer, 0 };
					}
				}
				// Full SVC: switch down at the end of the target layer's frame.
				else if (packetSpatialLayer == targetSpatialLayer && descriptor.e)
				{
					proposed = { targetSpatialLayer, 0 };
				}
			}
		}

		// Temporal decision: up at a switching-up point that begins a frame,
		// down at the end of the target layer's frame; else what the spatial
		// decision proposed.
		inline int16_t ProposeTemporalLayer(
		  const EncodingContext& context,
		  const PayloadDescriptor& descriptor,
		  uint8_t packetTemporalLayer,
		  int16_t proposedTemporalLayer)
		{
			const int16_t target  = context.GetTargetTemporalLayer();
			const int16_t current = context.GetCurrentTemporalLayer();

			if (
			  target > current && current < packetTemporalLayer &&
			  (current == -1 || descriptor.switchingUpPoint) && descriptor.b)
			{
				return packetTemporalLayer;
			}

			if (target < current && packetTemporalLayer == target && descriptor.e)
			{
				return target;
			}

			return proposedTemporalLayer;
		}

		// The packet is sent: its picture id is the newest seen and the proposed
		// layers become current from its picture on.
		inline void CommitLayers(EncodingContext& context, const PayloadDescriptor& descriptor, const Layers& proposed)
		{
			// VP9 never drops picture ids: the manager only tracks the newest one.
			if (descriptor.hasPictureId)
			{
				uint16_t pictureId;

				context.pictureIdManager.Input(descriptor.pictureId, pictureId);
			}

			const uint16_t pictureId = descriptor.hasPictureId ? descriptor.pictureId : 0u;

			if (proposed.spatial != context.GetCurrentSpatialLayer())
			{
				context.SetCurrentSpatialLayer(proposed.spatial, pictureId);
			}

			if (proposed.temporal != context.GetCurrentTemporalLayer())
			{
				context.SetCurrentTemporalLayer(proposed.temporal, pictureId);
			}
		}
	} // namespace

	/* PayloadDescriptorHandler. */

	bool PayloadDescriptorHandler::Process(
	  Codecs::EncodingContext* encodingContext, RTC::RTP::Packet* /*packet*/, bool& marker)
	{
		auto* context          = static_cast<EncodingContext*>(encodingContext);
		const auto& descriptor = *this->payloadDescriptor;

		SV_ASSERT(context->GetTargetSpatialLayer() >= 0, "target spatial layer cannot be -1");
		SV_ASSERT(context->GetTargetTemporalLayer() >= 0, "target temporal layer cannot be -1");

		const uint8_t packetSpatialLayer  = GetSpatialLayer();
		const uint8_t packetTemporalLayer = GetTemporalLayer();

		if (
		  packetSpatialLayer >= context->GetSpatialLayers() ||
		  packetTemporalLayer >= context->GetTemporalLayers())
		{
			SV_WARN_TAG(rtp, "too high packet layers %u:%u", packetSpatialLayer, packetTemporalLayer);

			return false;
		}

		if (context->syncRequired && descriptor.hasPictureId)
		{
			context->pictureIdManager.Sync(static_cast<uint16_t>(descriptor.pictureId - 1u));

			context->syncRequired = false;
		}

		const bool isOldPacket =
		  descriptor.hasPictureId && RTC::SeqManager<uint16_t, 15>::IsSeqLowerThan(
		                               descriptor.pictureId, context->pictureIdManager.GetMaxInput());

		// Proposed new current layers; an old packet is judged by the layers
		// that were current at its picture instead.
		Layers proposed{ context->GetCurrentSpatialLayer(), context->GetCurrentTemporalLayer() };

		if (!isOldPacket)
		{
			ProposeSpatialLayer(*context, descriptor, packetSpatialLayer, proposed);
		}

		const int16_t spatialLayer =
		  isOldPacket ? context->GetSpatialLayerForPictureId(descriptor.pictureId) : proposed.spatial;

		// Unsigned comparison: no current layer yet (-1) lets every layer pass.
		if (static_cast<uint16_t>(spatialLayer) < packetSpatialLayer)
		{
			return false;
		}

		// In K-SVC only key frames depend on lower spatial layers.
		if (context->IsKSvc() && descriptor.p && spatialLayer != packetSpatialLayer)
		{
			return false;
		}

		if (!isOldPacket)
		{
			proposed.temporal = ProposeTemporalLayer(*context, descriptor, packetTemporalLayer, proposed.temporal);
		}

		const int16_t temporalLayer =
		  isOldPacket ? context->GetTemporalLayerForPictureId(descriptor.pictureId) : proposed.temporal;

		if (static_cast<uint16_t>(temporalLayer) < packetTemporalLayer)
		{
			return false;
		}

		// The last packet of the highest forwarded spatial layer closes the
		// picture.
		if (proposed.spatial == packetSpatialLayer && descriptor.e)
		{
			marker = true;
		}

		CommitLayers(*context, descriptor, proposed);

		return true;
	}
} // namespace RTC::RTP::Codecs::VP9
