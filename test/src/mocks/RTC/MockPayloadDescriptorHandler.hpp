#ifndef SV_MOCKS_RTC_MOCK_PAYLOAD_DESCRIPTOR_HANDLER_HPP
#define SV_MOCKS_RTC_MOCK_PAYLOAD_DESCRIPTOR_HANDLER_HPP

#include "RTC/RTP/Codecs/EncodingContext.hpp"
#include "RTC/RTP/Codecs/PayloadDescriptorHandler.hpp"
#include "RTC/RTP/Packet.hpp"
#include <cstdint>
#include <memory>
#include <optional>

namespace mocks
{
	// A codec handler whose answers the check decides: key frame, layers and
	// whether Process() accepts the packet for the consumer. With
	// `followLayers` it also behaves like a layered codec towards the
	// encoding context: a packet above a target layer is refused, and the
	// current layers climb to the packet's layers up to the targets.
	class MockPayloadDescriptorHandler : public RTC::RTP::Codecs::PayloadDescriptorHandler
	{
	public:
		struct Options
		{
			bool isKeyFrame{ false };
			bool processResult{ true };
			uint8_t spatialLayer{ 0u };
			uint8_t temporalLayer{ 0u };
			bool followLayers{ false };
			// The marker Process() hands back, when the codec changes it.
			std::optional<bool> marker{};
		};

	public:
		// Gives the packet a new handler (the packet owns it and releases the
		// previous one).
		static MockPayloadDescriptorHandler* Attach(RTC::RTP::Packet* packet, const Options& options)
		{
			auto* handler = new MockPayloadDescriptorHandler(options);

			packet->SetPayloadDescriptorHandler(handler);

			return handler;
		}

	public:
		explicit MockPayloadDescriptorHandler(const Options& options) : options(options)
		{
		}
		~MockPayloadDescriptorHandler() override = default;

	public:
		void Dump(int /*indentation*/ = 0) const override
		{
		}
		bool Process(
		  RTC::RTP::Codecs::EncodingContext* context, RTC::RTP::Packet* /*packet*/, bool& marker) override
		{
			++this->processCount;

			if (!this->options.processResult)
			{
				return false;
			}

			if (this->options.followLayers)
			{
				const auto spatialLayer  = static_cast<int16_t>(this->options.spatialLayer);
				const auto temporalLayer = static_cast<int16_t>(this->options.temporalLayer);

				if (
				  (context->GetTargetSpatialLayer() != -1 && spatialLayer > context->GetTargetSpatialLayer()) ||
				  temporalLayer > context->GetTargetTemporalLayer())
				{
					return false;
				}

				if (spatialLayer > context->GetCurrentSpatialLayer())
				{
					context->SetCurrentSpatialLayer(spatialLayer);
				}
				if (context->GetCurrentSpatialLayer() > context->GetTargetSpatialLayer())
				{
					context->SetCurrentSpatialLayer(context->GetTargetSpatialLayer());
				}
				if (temporalLayer > context->GetCurrentTemporalLayer())
				{
					context->SetCurrentTemporalLayer(temporalLayer);
				}
				if (context->GetCurrentTemporalLayer() > context->GetTargetTemporalLayer())
				{
					context->SetCurrentTemporalLayer(context->GetTargetTemporalLayer());
				}
			}

			if (this->options.marker.has_value())
			{
				marker = *this->options.marker;
			}

			return true;
		}
		void RtpPacketChanged(RTC::RTP::Packet* /*packet*/) override
		{
		}
		std::unique_ptr<RTC::RTP::Codecs::PayloadDescriptor::Encoder> GetEncoder() const override
		{
			return nullptr;
		}
		void Encode(
		  RTC::RTP::Packet* /*packet*/, RTC::RTP::Codecs::PayloadDescriptor::Encoder* /*encoder*/) override
		{
		}
		void Restore(RTC::RTP::Packet* /*packet*/) override
		{
		}
		uint8_t GetSpatialLayer() const override
		{
			return this->options.spatialLayer;
		}
		uint8_t GetTemporalLayer() const override
		{
			return this->options.temporalLayer;
		}
		bool IsKeyFrame() const override
		{
			return this->options.isKeyFrame;
		}

	public:
		Options options;
		size_t processCount{ 0u };
	};
} // namespace mocks

#endif
