#ifndef SV_RTC_RTP_CODECS_VP9_HPP
#define SV_RTC_RTP_CODECS_VP9_HPP

#include "RTC/RTP/Codecs/EncodingContext.hpp"
#include "RTC/RTP/Codecs/OwningPayloadDescriptorHandler.hpp"
#include "RTC/RTP/Codecs/PayloadDescriptorHandler.hpp"
#include "RTC/SeqManager.hpp"
#include <cstddef>
#include <cstdint>
#include <memory>

namespace RTC::RTP
{
	class Packet;
} // namespace RTC::RTP

// VP9 payload descriptor (the parts read here):
//
//       0 1 2 3 4 5 6 7
//      +-+-+-+-+-+-+-+-+
//      |I|P|L|F|B|E|V|Z| (REQUIRED)
//      +-+-+-+-+-+-+-+-+
// I:   |M| PICTURE ID  | (OPTIONAL)
//      +-+-+-+-+-+-+-+-+
// M:   | EXTENDED PID  | (OPTIONAL)
//      +-+-+-+-+-+-+-+-+
// L:   | TID |U| SID |D| (OPTIONAL)
//      +-+-+-+-+-+-+-+-+
//      |   TL0PICIDX   | (non-flexible mode)
//      +-+-+-+-+-+-+-+-+
//
// Flexible-mode reference indices and the scalability structure are not
// parsed.

namespace RTC::RTP::Codecs::VP9
{
	class PayloadDescriptor : public Codecs::PayloadDescriptor
	{
	public:
		~PayloadDescriptor() override = default;

	public:
		void Dump(int indentation = 0) const override;

	public:
		// Mandatory fields.
		uint8_t i : 1 {};
		uint8_t p : 1 {};
		uint8_t l : 1 {};
		uint8_t f : 1 {};
		uint8_t b : 1 {};
		uint8_t e : 1 {};
		uint8_t v : 1 {};
		// Optional fields.
		uint16_t pictureId{ 0u };
		uint8_t slIndex{ 0u };
		uint8_t tlIndex{ 0u };
		uint8_t tl0PictureIndex{ 0u };
		uint8_t switchingUpPoint : 1 {};
		uint8_t interLayerDependency : 1 {};
		// Parsed values.
		bool isKeyFrame{ false };
		bool hasPictureId{ false };
		bool hasOneBytePictureId{ false };
		bool hasTwoBytesPictureId{ false };
		bool hasSlIndex{ false };
		bool hasTl0PictureIndex{ false };
		bool hasTlIndex{ false };
	};

	// A new descriptor owned by the caller, or null.
	PayloadDescriptor* Parse(const uint8_t* data, size_t len);

	// Receive-side entry: parses the payload and attaches a handler.
	void ProcessRtpPacket(RTC::RTP::Packet* packet);

	class EncodingContext : public Codecs::EncodingContext
	{
	public:
		using Codecs::EncodingContext::EncodingContext;

		void SyncRequired() override
		{
			this->syncRequired = true;
		}

	public:
		using Codecs::EncodingContext::SetCurrentSpatialLayer;
		using Codecs::EncodingContext::SetCurrentTemporalLayer;

		// Make `spatialLayer` current from `pictureId` on, recording the
		// change in the spatial-layer history. Nothing when it is current.
		void SetCurrentSpatialLayer(int16_t spatialLayer, uint16_t pictureId)
		{
			if (spatialLayer == GetCurrentSpatialLayer())
			{
				return;
			}

			this->spatialLayerPictureIdList.Push(pictureId, spatialLayer);
			SetCurrentSpatialLayer(spatialLayer);
		}
		// The same for the temporal layer.
		void SetCurrentTemporalLayer(int16_t temporalLayer, uint16_t pictureId)
		{
			if (temporalLayer == GetCurrentTemporalLayer())
			{
				return;
			}

			this->temporalLayerPictureIdList.Push(pictureId, temporalLayer);
			SetCurrentTemporalLayer(temporalLayer);
		}
		// Layer in effect when `pictureId` was current, the current one when
		// the history does not tell.
		int16_t GetSpatialLayerForPictureId(uint16_t pictureId) const
		{
			return this->spatialLayerPictureIdList.GetLayer(pictureId, GetCurrentSpatialLayer());
		}
		int16_t GetTemporalLayerForPictureId(uint16_t pictureId) const
		{
			return this->temporalLayerPictureIdList.GetLayer(pictureId, GetCurrentTemporalLayer());
		}

	public:
		RTC::SeqManager<uint16_t, 15> pictureIdManager;
		bool syncRequired{ false };
	};

	class PayloadDescriptorHandler : public Codecs::OwningPayloadDescriptorHandler<PayloadDescriptor>
	{
	public:
		using OwningPayloadDescriptorHandler::OwningPayloadDescriptorHandler;

		bool Process(Codecs::EncodingContext* context, RTC::RTP::Packet* packet, bool& marker) override;
		void RtpPacketChanged(RTC::RTP::Packet* packet) override
		{
		}
		std::unique_ptr<Codecs::PayloadDescriptor::Encoder> GetEncoder() const override
		{
			return nullptr;
		}
		void Encode(RTC::RTP::Packet* packet, Codecs::PayloadDescriptor::Encoder* encoder) override
		{
		}
		void Restore(RTC::RTP::Packet* packet) override
		{
		}
		uint8_t GetSpatialLayer() const override
		{
			return this->payloadDescriptor->hasSlIndex ? this->payloadDescriptor->slIndex : 0u;
		}
		uint8_t GetTemporalLayer() const override
		{
			return this->payloadDescriptor->hasTlIndex ? this->payloadDescriptor->tlIndex : 0u;
		}
		bool IsKeyFrame() const override
		{
			return this->payloadDescriptor->isKeyFrame;
		}
	};
} // namespace RTC::RTP::Codecs::VP9

#endif
