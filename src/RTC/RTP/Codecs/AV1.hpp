#ifndef SV_RTC_RTP_CODECS_AV1_HPP
#define SV_RTC_RTP_CODECS_AV1_HPP

#include "RTC/RTP/Codecs/DependencyDescriptor.hpp"
#include "RTC/RTP/Codecs/EncodingContext.hpp"
#include "RTC/RTP/Codecs/OwningPayloadDescriptorHandler.hpp"
#include "RTC/RTP/Codecs/PayloadDescriptorHandler.hpp"
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

namespace RTC::RTP
{
	class Packet;
} // namespace RTC::RTP

// Everything known about an AV1 packet comes from its dependency descriptor
// header extension; the AV1 payload (OBU aggregation) is never parsed.

namespace RTC::RTP::Codecs::AV1
{
	class PayloadDescriptor : public Codecs::PayloadDescriptor
	{
	public:
		// Spatial and temporal layer limits of the active decode targets.
		class Encoder : public Codecs::PayloadDescriptor::Encoder
		{
		public:
			Encoder(uint32_t maxSpatialLayer, uint32_t maxTemporalLayer)
			  : maxSpatialLayer(maxSpatialLayer), maxTemporalLayer(maxTemporalLayer)
			{
			}

		public:
			void Encode(PayloadDescriptor* descriptor) const;

		public:
			uint32_t maxSpatialLayer{ 0u };
			uint32_t maxTemporalLayer{ 0u };
		};

	public:
		// Takes the dependency descriptor over.
		explicit PayloadDescriptor(std::unique_ptr<DependencyDescriptor> dependencyDescriptor);
		~PayloadDescriptor() override = default;

	public:
		void Dump(int indentation = 0) const override;
		void UpdateActiveDecodeTargets(uint16_t maxSpatialLayer, uint16_t maxTemporalLayer);
		void Encode();
		void Restore() const
		{
		}
		DependencyDescriptor* GetDependencyDescriptor() const
		{
			return this->dependencyDescriptor.get();
		}

	public:
		bool startOfFrame{ false };
		bool endOfFrame{ false };
		uint16_t frameNumber{ 0u };
		uint8_t spatialLayer{ 0u };
		uint8_t temporalLayer{ 0u };
		std::unique_ptr<DependencyDescriptor> dependencyDescriptor;
		bool isKeyFrame{ false };
		std::optional<Encoder> encoder;
	};

	// A new descriptor taking the dependency descriptor over (the pointer is
	// left empty), or null when there is none.
	PayloadDescriptor* Parse(std::unique_ptr<DependencyDescriptor>& dependencyDescriptor);

	// Receive-side entry: reads the dependency descriptor with the stream's
	// template structure (which it may create or update) and, when there is
	// one, attaches a handler.
	void ProcessRtpPacket(
	  RTC::RTP::Packet* packet,
	  std::unique_ptr<DependencyDescriptor::TemplateDependencyStructure>& templateDependencyStructure);

	class EncodingContext : public Codecs::EncodingContext
	{
	public:
		using Codecs::EncodingContext::EncodingContext;

		void SyncRequired() override
		{
			this->syncRequired = true;
		}

	public:
		bool syncRequired{ false };
	};

	class PayloadDescriptorHandler : public Codecs::OwningPayloadDescriptorHandler<PayloadDescriptor>
	{
	public:
		using OwningPayloadDescriptorHandler::OwningPayloadDescriptorHandler;

		bool Process(Codecs::EncodingContext* context, RTC::RTP::Packet* packet, bool& marker) override;
		void RtpPacketChanged(RTC::RTP::Packet* packet) override;
		std::unique_ptr<Codecs::PayloadDescriptor::Encoder> GetEncoder() const override;
		void Encode(RTC::RTP::Packet* packet, Codecs::PayloadDescriptor::Encoder* encoder) override;
		void Restore(RTC::RTP::Packet* packet) override
		{
		}
		uint8_t GetSpatialLayer() const override
		{
			return this->payloadDescriptor->spatialLayer;
		}
		uint8_t GetTemporalLayer() const override
		{
			return this->payloadDescriptor->temporalLayer;
		}
		bool IsKeyFrame() const override
		{
			return this->payloadDescriptor->isKeyFrame;
		}
	};
} // namespace RTC::RTP::Codecs::AV1

#endif
