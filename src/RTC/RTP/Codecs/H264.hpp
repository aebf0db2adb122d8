#ifndef SV_RTC_RTP_CODECS_H264_HPP
#define SV_RTC_RTP_CODECS_H264_HPP

#include "RTC/RTP/Codecs/DependencyDescriptor.hpp"
#include "RTC/RTP/Codecs/EncodingContext.hpp"
#include "RTC/RTP/Codecs/OwningPayloadDescriptorHandler.hpp"
#include "RTC/RTP/Codecs/PayloadDescriptorHandler.hpp"
#include <cstddef>
#include <cstdint>
#include <memory>

namespace RTC::RTP
{
	class Packet;
} // namespace RTC::RTP

// The H264 payload (RFC 6184) carries no layer information: start and end of
// frame, layers and the key-frame flag come from the dependency descriptor
// extension when the packet has one; otherwise only the key-frame flag is
// derived from the NAL units (a sequence parameter set marks a key frame).

namespace RTC::RTP::Codecs::H264
{
	class PayloadDescriptor : public Codecs::PayloadDescriptor
	{
	public:
		~PayloadDescriptor() override = default;

	public:
		void Dump(int indentation = 0) const override;

	public:
		bool startOfFrame{ false };
		bool endOfFrame{ false };
		uint8_t spatialLayer{ 0u };
		uint8_t temporalLayer{ 0u };
		bool isKeyFrame{ false };
	};

	// Whether the payload carries a sequence parameter set (alone, in a STAP-A
	// or as the start of a FU-A/FU-B).
	bool IsKeyFrame(const uint8_t* data, size_t len);

	// A new descriptor owned by the caller, never null.
	PayloadDescriptor* Parse(
	  const uint8_t* data, size_t len, const DependencyDescriptor* dependencyDescriptor);

	// Receive-side entry: reads the dependency descriptor with the stream's
	// template structure (which it may create or update), describes the
	// packet and attaches a handler.
	void ProcessRtpPacket(
	  RTC::RTP::Packet* packet,
	  std::unique_ptr<DependencyDescriptor::TemplateDependencyStructure>& templateDependencyStructure);

	class EncodingContext : public Codecs::EncodingContext
	{
	public:
		using Codecs::EncodingContext::EncodingContext;

		// H264 packets are never rewritten: nothing to re-base.
		void SyncRequired() override
		{
		}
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
		// Spatial layers are not selected for H264.
		uint8_t GetSpatialLayer() const override
		{
			return 0u;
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
} // namespace RTC::RTP::Codecs::H264

#endif
