#define SV_CLASS "RTC::RTP::Codecs::VP8"

#include "RTC/RTP/Codecs/VP8.hpp"
#include "Logger.hpp"
#include "RTC/RTP/Codecs/Tools.hpp"
#include "RTC/RTP/Packet.hpp"

namespace RTC::RTP::Codecs::VP8
{
	/* Free functions. */

	PayloadDescriptor* Parse(const uint8_t* data, size_t len)
	{
		if (!data || len == 0u)
		{
			return nullptr;
		}

		auto payloadDescriptor = std::make_unique<PayloadDescriptor>();
		size_t offset{ 0u };
		uint8_t byte = data[offset];

		// The reserved bits (0x40, 0x08) are ignored.
		payloadDescriptor->extended       = (byte >> 7) & 0x01;
		payloadDescriptor->nonReference   = (byte >> 5) & 0x01;
		payloadDescriptor->start          = (byte >> 4) & 0x01;
		payloadDescriptor->partitionIndex = byte & 0x07;

		++offset;

		if (payloadDescriptor->extended)
		{
			if (len <= offset)
			{
				return nullptr;
			}

			// The RSV bits are ignored.
			byte = data[offset];

			payloadDescriptor->i = (byte >> 7) & 0x01;
			payloadDescriptor->l = (byte >> 6) & 0x01;
			payloadDescriptor->t = (byte >> 5) & 0x01;
			payloadDescriptor->k = (byte >> 4) & 0x01;

			++offset;

			if (payloadDescriptor->i)
			{
				const size_t pictureIdLength =
				  Tools::ReadPictureId(data, len, offset, payloadDescriptor->pictureId);

				if (pictureIdLength == 0u)
				{
					return nullptr;
				}

				payloadDescriptor->hasPictureId         = true;
				payloadDescriptor->hasOneBytePictureId  = pictureIdLength == 1u;
				payloadDescriptor->hasTwoBytesPictureId = pictureIdLength == 2u;

				offset += pictureIdLength;
			}

			if (payloadDescriptor->l)
			{
				if (len <= offset)
				{
					return nullptr;
				}

				payloadDescriptor->tl0PictureIndex    = data[offset];
				payloadDescriptor->hasTl0PictureIndex = true;

				++offset;
			}

			if (payloadDescriptor->t || payloadDescriptor->k)
			{
				if (len <= offset)
				{
					return nullptr;
				}

				byte = data[offset];

				payloadDescriptor->tlIndex    = (byte >> 6) & 0x03;
				payloadDescriptor->y          = (byte >> 5) & 0x01;
				payloadDescriptor->keyIndex   = byte & 0x1F;
				payloadDescriptor->hasTlIndex = true;

				++offset;
			}
		}

		// Key frame: start of partition 0 with P = 0 in the first byte of the
		// VP8 payload header.
		payloadDescriptor->isKeyFrame = len > offset && payloadDescriptor->start &&
		                                payloadDescriptor->partitionIndex == 0 &&
		                                (data[offset] & 0x01) == 0;

		return payloadDescriptor.release();
	}

	void ProcessRtpPacket(RTC::RTP::Packet* packet)
	{
		size_t payloadLength{ 0u };
		uint8_t* payload = packet->GetPayload(payloadLength);

		PayloadDescriptor* payloadDescriptor = Parse(payload, payloadLength);

		if (!payloadDescriptor)
		{
			return;
		}

		packet->SetPayloadDescriptorHandler(new PayloadDescriptorHandler(payloadDescriptor));

		if (!payloadDescriptor->hasOneBytePictureId)
		{
			return;
		}

		// Widen the 7-bit picture id to 15 bits so that rewritten picture ids
		// above 127 fit: one byte inserted at offset 2 carries M = 1 and the
		// high bits 0, and the old byte becomes the low 8 bits. The packet
		// may lie in a buffer without a spare byte: it then keeps its 7-bit
		// picture id, which Encode() writes modulo 128.
		const size_t unpaddedLength = packet->GetLength() - packet->GetPaddingLength();

		if (unpaddedLength >= packet->GetBufferLength())
		{
			SV_WARN_TAG(rtp, "no room to widen the 7-bit picture id, keeping it");

			return;
		}

		packet->ShiftPayload(2u, 1);

		payload    = packet->GetPayload();
		payload[2] = 0x80;

		payloadDescriptor->hasOneBytePictureId  = false;
		payloadDescriptor->hasTwoBytesPictureId = true;
	}

	/* PayloadDescriptor. */

	void PayloadDescriptor::Dump(int indentation) const
	{
		SV_DUMP("%*s<VP8::PayloadDescriptor>", indentation * 2, "");
		SV_DUMP(
		  "%*s  i:%u|l:%u|t:%u|k:%u",
		  indentation * 2,
		  "",
		  this->i,
		  this->l,
		  this->t,
		  this->k);
		SV_DUMP("%*s  extended: %u", indentation * 2, "", this->extended);
		SV_DUMP("%*s  nonReference: %u", indentation * 2, "", this->nonReference);
		SV_DUMP("%*s  start: %u", indentation * 2, "", this->start);
		SV_DUMP("%*s  partitionIndex: %u", indentation * 2, "", this->partitionIndex);
		SV_DUMP("%*s  pictureId: %u", indentation * 2, "", this->pictureId);
		SV_DUMP("%*s  tl0PictureIndex: %u", indentation * 2, "", this->tl0PictureIndex);
		SV_DUMP("%*s  tlIndex: %u", indentation * 2, "", this->tlIndex);
		SV_DUMP("%*s  y: %u", indentation * 2, "", this->y);
		SV_DUMP("%*s  keyIndex: %u", indentation * 2, "", this->keyIndex);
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
		SV_DUMP("%*s  hasTlIndex: %s", indentation * 2, "", this->hasTlIndex ? "true" : "false");
		SV_DUMP("%*s</VP8::PayloadDescriptor>", indentation * 2, "");
	}

	void PayloadDescriptor::Encode(uint8_t* data, uint16_t pictureId, uint8_t tl0PictureIndex) const
	{
		if (!data)
		{
			SV_ABORT("data is nullptr");
		}

		if (!this->extended)
		{
			return;
		}

		uint8_t* p = data + 2;

		if (this->i)
		{
			if (this->hasTwoBytesPictureId)
			{
				p[0] = static_cast<uint8_t>(0x80 | ((pictureId >> 8) & 0x7F));
				p[1] = static_cast<uint8_t>(pictureId & 0xFF);

				p += 2;
			}
			else if (this->hasOneBytePictureId)
			{
				if (pictureId >= 128u)
				{
					SV_DEBUG_TAG(rtp, "casting pictureId value to one byte");
				}

				// 7 bits: the top bit is M and must stay clear, or the byte
				// would announce a 15-bit picture id.
				p[0] = static_cast<uint8_t>(pictureId & 0x7F);

				p += 1;
			}
		}

		if (this->l)
		{
			p[0] = tl0PictureIndex;
		}
	}

	void PayloadDescriptor::Encode(uint8_t* data) const
	{
		if (!this->encoder.has_value())
		{
			return;
		}

		Encode(data, this->encoder->pictureId, this->encoder->tl0PictureIndex);
	}

	void PayloadDescriptor::Restore(uint8_t* data) const
	{
		if (this->hasPictureId && this->hasTl0PictureIndex)
		{
			Encode(data, this->pictureId, this->tl0PictureIndex);
		}
	}

	void PayloadDescriptor::Encoder::Encode(uint8_t* data, const PayloadDescriptor* descriptor) const
	{
		descriptor->Encode(data, this->pictureId, this->tl0PictureIndex);
	}

	/* File-local helpers of the handler. */

	namespace
	{
		// How a packet takes part in the rewritten numbering while a sync is
		// pending.
		struct PictureSync
		{
			// The temporal-layer filter applies.
			bool checkLayers{ true };
			// The picture id goes through the numbering.
			bool inputPicture{ true };
		};

		// Re-base the rewritten sequences after a source switch, on the first
		// packet that carries both counters.
		inline PictureSync SyncPictureNumbering(EncodingContext& context, const PayloadDescriptor& descriptor)
		{
			PictureSync sync;

			if (!context.syncRequired)
			{
				return sync;
			}

			if (descriptor.hasPictureId && descriptor.hasTl0PictureIndex)
			{
				context.pictureIdManager.Sync(static_cast<uint16_t>(descriptor.pictureId - 1u));
				context.tl0PictureIndexManager.Sync(static_cast<uint8_t>(descriptor.tl0PictureIndex - 1u));

				context.syncRequired = false;
			}
			else if (descriptor.hasPictureId)
			{
				sync.checkLayers = false;
			}
			else
			{
				sync.checkLayers  = false;
				sync.inputPicture = false;
			}

			return sync;
		}

		// A picture not sent gives its picture id up, so that the output
		// picture ids stay gap-free (the numbering also accounts for a picture
		// that arrives after a newer one was given up). Always false: the
		// packet is not sent.
		inline bool DropPicture(EncodingContext& context, const PayloadDescriptor& descriptor)
		{
			if (!descriptor.hasPictureId || !descriptor.hasTl0PictureIndex || !descriptor.hasTlIndex)
			{
				return false;
			}

			context.pictureIdManager.Drop(descriptor.pictureId);

			// Frames of higher layers share the TL0PICIDX of the preceding
			// layer-0 frame: only a layer-0 drop consumes one.
			if (descriptor.tlIndex == 0)
			{
				context.tl0PictureIndexManager.Drop(descriptor.tl0PictureIndex);
			}

			return false;
		}

		// One spatial layer; the current temporal layer moves to the target on
		// a packet of it, and never stays above it.
		inline void UpdateCurrentLayers(EncodingContext& context, const PayloadDescriptor& descriptor)
		{
			const int16_t tlIndex = descriptor.hasTlIndex ? descriptor.tlIndex : 0;

			context.SetCurrentSpatialLayer(0);

			if (!descriptor.hasTlIndex)
			{
				context.SetCurrentTemporalLayer(0);
			}
			else if (tlIndex == context.GetTargetTemporalLayer())
			{
				context.SetCurrentTemporalLayer(tlIndex);
			}

			if (context.GetCurrentTemporalLayer() > context.GetTargetTemporalLayer())
			{
				context.SetCurrentTemporalLayer(context.GetTargetTemporalLayer());
			}
		}
	} // namespace

	/* PayloadDescriptorHandler. */

	bool PayloadDescriptorHandler::Process(
	  Codecs::EncodingContext* encodingContext, RTC::RTP::Packet* packet, bool& /*marker*/)
	{
		auto* context    = static_cast<EncodingContext*>(encodingContext);
		auto& descriptor = *this->payloadDescriptor;

		SV_ASSERT(context->GetTargetTemporalLayer() >= 0, "target temporal layer cannot be -1");

		const PictureSync sync = SyncPictureNumbering(*context, descriptor);

		// Temporal-layer filter, for packets not older than the newest picture
		// id seen.
		const bool isNewPicture =
		  sync.checkLayers && descriptor.hasPictureId && descriptor.hasTl0PictureIndex &&
		  descriptor.hasTlIndex &&
		  !RTC::SeqManager<uint16_t, 15>::IsSeqLowerThan(
		    descriptor.pictureId, context->pictureIdManager.GetMaxInput());

		if (
		  isNewPicture && (descriptor.tlIndex > context->GetTargetTemporalLayer() ||
		                   (descriptor.tlIndex > context->GetCurrentTemporalLayer() && !descriptor.y)))
		{
			return DropPicture(*context, descriptor);
		}

		const int16_t tlIndex = descriptor.hasTlIndex ? descriptor.tlIndex : 0;

		// The layers are decided before the picture id is taken, so that a
		// picture not sent never takes an output picture id: a gap there
		// reads as a lost frame at the receiver.
		UpdateCurrentLayers(*context, descriptor);

		if (tlIndex > context->GetCurrentTemporalLayer())
		{
			return sync.checkLayers ? DropPicture(*context, descriptor) : false;
		}

		return RewritePictureIds(*context, descriptor, packet, sync.inputPicture);
	}

	inline bool PayloadDescriptorHandler::RewritePictureIds(
	  EncodingContext& context, PayloadDescriptor& descriptor, RTC::RTP::Packet* packet, bool inputPicture)
	{
		uint16_t newPictureId{ 0u };
		uint8_t newTl0PictureIndex{ 0u };

		if (inputPicture && descriptor.hasPictureId)
		{
			if (!context.pictureIdManager.Input(descriptor.pictureId, newPictureId))
			{
				return false;
			}
		}

		if (descriptor.hasTl0PictureIndex)
		{
			if (!context.tl0PictureIndexManager.Input(descriptor.tl0PictureIndex, newTl0PictureIndex))
			{
				return false;
			}
		}

		if (!descriptor.hasPictureId || !descriptor.hasTl0PictureIndex)
		{
			return true;
		}

		descriptor.encoder.emplace(newPictureId, newTl0PictureIndex);

		uint8_t* data = GetDescriptorBytes(packet);

		if (data)
		{
			descriptor.Encode(data, newPictureId, newTl0PictureIndex);
		}

		return true;
	}

	std::unique_ptr<Codecs::PayloadDescriptor::Encoder> PayloadDescriptorHandler::GetEncoder() const
	{
		const auto& encoder = this->payloadDescriptor->encoder;

		if (!encoder.has_value())
		{
			return nullptr;
		}

		return std::make_unique<PayloadDescriptor::Encoder>(encoder->pictureId, encoder->tl0PictureIndex);
	}

	void PayloadDescriptorHandler::Encode(
	  RTC::RTP::Packet* packet, Codecs::PayloadDescriptor::Encoder* encoder)
	{
		if (!encoder)
		{
			return;
		}

		uint8_t* data = GetDescriptorBytes(packet);

		if (data)
		{
			static_cast<PayloadDescriptor::Encoder*>(encoder)->Encode(data, this->payloadDescriptor.get());
		}
	}

	void PayloadDescriptorHandler::Restore(RTC::RTP::Packet* packet)
	{
		auto& descriptor = *this->payloadDescriptor;

		// The rewritten values belonged to the consumer that just sent the
		// packet. Kept, they would be taken for the rewriting of the next
		// consumer that stores this packet (or a shared copy of it) without
		// rewriting it, and its retransmissions would carry another
		// consumer's picture ids.
		descriptor.encoder.reset();

		if (!descriptor.hasPictureId || !descriptor.hasTl0PictureIndex)
		{
			return;
		}

		uint8_t* data = GetDescriptorBytes(packet);

		if (data)
		{
			descriptor.Restore(data);
		}
	}

	uint8_t* PayloadDescriptorHandler::GetDescriptorBytes(RTC::RTP::Packet* packet) const
	{
		size_t payloadLength{ 0u };
		uint8_t* data = packet->GetPayload(payloadLength);

		if (!data)
		{
			SV_ABORT("data is nullptr");
		}

		// The handler belongs to the packet it was parsed from (and its
		// clones), whose payload starts with the whole descriptor; never write
		// past a payload that does not.
		if (payloadLength < this->payloadDescriptor->GetLength())
		{
			SV_WARN_TAG(
			  rtp,
			  "payload too short for the payload descriptor [payloadLength:%zu, descriptorLength:%zu]",
			  payloadLength,
			  this->payloadDescriptor->GetLength());

			return nullptr;
		}

		return data;
	}
} // namespace RTC::RTP::Codecs::VP8
