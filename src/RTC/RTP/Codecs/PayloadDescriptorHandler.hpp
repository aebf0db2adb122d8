#ifndef SV_RTC_RTP_CODECS_PAYLOAD_DESCRIPTOR_HANDLER_HPP
#define SV_RTC_RTP_CODECS_PAYLOAD_DESCRIPTOR_HANDLER_HPP

#include "RTC/RTP/BlockPool.hpp"
#include <cstdint>
#include <memory>

namespace RTC::RTP
{
	class Packet;
} // namespace RTC::RTP

namespace RTC::RTP::Codecs
{
	class EncodingContext;

	// Parsed view of a codec's payload header. Each codec adds its fields.
	class PayloadDescriptor
	{
	public:
		// A rewrite record: the values a consumer's Process() wrote into the
		// payload, kept with a stored copy of the packet so that a
		// retransmission can write them again. May outlive the packet and the
		// handler that made it.
		class Encoder
		{
		public:
			// Made per stored packet of a consumer that rewrites the payload.
			SV_BLOCK_POOL_ALLOCATED

		public:
			virtual ~Encoder() = default;
		};

	public:
		// Made per received packet (as its handler).
		SV_BLOCK_POOL_ALLOCATED

	public:
		virtual ~PayloadDescriptor() = default;

	public:
		virtual void Dump(int indentation = 0) const = 0;
	};

	// Per-packet codec handler held by an RTP packet (shared with its clones).
	// Through it the rest of the system asks codec questions and lets the codec
	// filter and rewrite the packet for one consumer at a time.
	class PayloadDescriptorHandler
	{
	public:
		SV_BLOCK_POOL_ALLOCATED

	public:
		// Deletes the owned descriptor.
		virtual ~PayloadDescriptorHandler() = default;

	public:
		virtual void Dump(int indentation = 0) const = 0;
		// Per-consumer filter and rewrite: false drops the packet for this
		// consumer. May change the context's current layers, set the marker to
		// send and rewrite payload bytes in place.
		virtual bool Process(EncodingContext* context, RTC::RTP::Packet* packet, bool& marker) = 0;
		// The handler now belongs (also) to this packet.
		virtual void RtpPacketChanged(RTC::RTP::Packet* packet) = 0;
		// Copy of the rewrite prepared by the last Process(), or null.
		virtual std::unique_ptr<PayloadDescriptor::Encoder> GetEncoder() const = 0;
		// Writes the encoder's values into the packet's payload.
		virtual void Encode(RTC::RTP::Packet* packet, PayloadDescriptor::Encoder* encoder) = 0;
		// Writes the received values back into the payload.
		virtual void Restore(RTC::RTP::Packet* packet) = 0;
		virtual uint8_t GetSpatialLayer() const  = 0;
		virtual uint8_t GetTemporalLayer() const = 0;
		virtual bool IsKeyFrame() const          = 0;
	};
} // namespace RTC::RTP::Codecs

#endif
