#ifndef SV_RTC_RTP_CODECS_OPUS_HPP
#define SV_RTC_RTP_CODECS_OPUS_HPP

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

// Opus TOC byte (RFC 6716):
//
//       0 1 2 3 4 5 6 7
//      +-+-+-+-+-+-+-+-+
//      | config  |s| c |
//      +-+-+-+-+-+-+-+-+
//
// Read to recognise discontinuous-transmission (DTX) packets, which
// consumers that ignore DTX drop. Nothing is rewritten.

namespace RTC::RTP::Codecs::Opus
{
	class PayloadDescriptor : public Codecs::PayloadDescriptor
	{
	public:
		~PayloadDescriptor() override = default;

	public:
		void Dump(int indentation = 0) const override;

	public:
		uint8_t stereo : 1 {};
		// 0: one frame; 1: two equal frames; 2: two different frames; 3: an
		// arbitrary number of frames.
		uint8_t code : 2 {};
		bool isDtx{ false };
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
			return 0u;
		}
		uint8_t GetTemporalLayer() const override
		{
			return 0u;
		}
		bool IsKeyFrame() const override
		{
			return false;
		}
	};
} // namespace RTC::RTP::Codecs::Opus

#endif
