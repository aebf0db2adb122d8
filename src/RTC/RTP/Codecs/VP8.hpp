#ifndef SV_RTC_RTP_CODECS_VP8_HPP
#define SV_RTC_RTP_CODECS_VP8_HPP

#include "RTC/RTP/Codecs/EncodingContext.hpp"
#include "RTC/RTP/Codecs/OwningPayloadDescriptorHandler.hpp"
#include "RTC/RTP/Codecs/PayloadDescriptorHandler.hpp"
#include "RTC/SeqManager.hpp"
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

namespace RTC::RTP
{
	class Packet;
} // namespace RTC::RTP

// VP8 payload descriptor (RFC 7741):
//
//       0 1 2 3 4 5 6 7
//      +-+-+-+-+-+-+-+-+
//      |X|R|N|S|R| PID | (REQUIRED)
//      +-+-+-+-+-+-+-+-+
// X:   |I|L|T|K| RSV   | (OPTIONAL)
//      +-+-+-+-+-+-+-+-+
// I:   |M| PictureID   | (OPTIONAL)
//      +-+-+-+-+-+-+-+-+
//      |   PictureID   | (low 8 bits when M is 1)
//      +-+-+-+-+-+-+-+-+
// L:   |   TL0PICIDX   | (OPTIONAL)
//      +-+-+-+-+-+-+-+-+
// T/K: |TID|Y| KEYIDX  | (OPTIONAL)
//      +-+-+-+-+-+-+-+-+

namespace RTC::RTP::Codecs::VP8
{
	class PayloadDescriptor : public Codecs::PayloadDescriptor
	{
	public:
		// The picture id and TL0PICIDX one consumer's Process() wrote.
		class Encoder : public Codecs::PayloadDescriptor::Encoder
		{
		public:
			Encoder(uint16_t pictureId, uint8_t tl0PictureIndex)
			  : pictureId(pictureId), tl0PictureIndex(tl0PictureIndex)
			{
			}

		public:
			// Writes the values into descriptor bytes laid out as `descriptor`.
			void Encode(uint8_t* data, const PayloadDescriptor* descriptor) const;

		public:
			uint16_t pictureId{ 0u };
			uint8_t tl0PictureIndex{ 0u };
		};

	public:
		~PayloadDescriptor() override = default;

	public:
		void Dump(int indentation = 0) const override;
		// Writes a picture id and a TL0PICIDX into descriptor bytes laid out as
		// this descriptor was parsed. `data` must hold GetLength() bytes.
		void Encode(uint8_t* data, uint16_t pictureId, uint8_t tl0PictureIndex) const;
		// Writes the prepared encoder's values, if any.
		void Encode(uint8_t* data) const;
		// Writes the received values back, if both a picture id and a
		// TL0PICIDX were received.
		void Restore(uint8_t* data) const;
		// Bytes of the descriptor (up to and including the TID/Y/KEYIDX byte).
		size_t GetLength() const
		{
			size_t length{ 1u };

			if (this->extended)
			{
				length += 1u;
				length += this->hasTwoBytesPictureId ? 2u : (this->hasOneBytePictureId ? 1u : 0u);
				length += this->hasTl0PictureIndex ? 1u : 0u;
				length += this->hasTlIndex ? 1u : 0u;
			}

			return length;
		}

	public:
		// Mandatory fields.
		uint8_t extended : 1 {};
		uint8_t nonReference : 1 {};
		uint8_t start : 1 {};
		uint8_t partitionIndex : 4 {};
		// Optional field flags.
		uint8_t i : 1 {};
		uint8_t l : 1 {};
		uint8_t t : 1 {};
		uint8_t k : 1 {};
		// Optional fields.
		uint16_t pictureId{ 0u };
		uint8_t tl0PictureIndex{ 0u };
		uint8_t tlIndex : 2 {};
		uint8_t y : 1 {};
		uint8_t keyIndex : 5 {};
		// Parsed values.
		bool isKeyFrame{ false };
		bool hasPictureId{ false };
		bool hasOneBytePictureId{ false };
		bool hasTwoBytesPictureId{ false };
		bool hasTl0PictureIndex{ false };
		bool hasTlIndex{ false };
		std::optional<Encoder> encoder;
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
		RTC::SeqManager<uint16_t, 15> pictureIdManager;
		RTC::SeqManager<uint8_t> tl0PictureIndexManager;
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
		std::unique_ptr<Codecs::PayloadDescriptor::Encoder> GetEncoder() const override;
		void Encode(RTC::RTP::Packet* packet, Codecs::PayloadDescriptor::Encoder* encoder) override;
		void Restore(RTC::RTP::Packet* packet) override;
		uint8_t GetSpatialLayer() const override
		{
			return 0u;
		}
		uint8_t GetTemporalLayer() const override
		{
			return this->payloadDescriptor->hasTlIndex ? this->payloadDescriptor->tlIndex : 0u;
		}
		bool IsKeyFrame() const override
		{
			return this->payloadDescriptor->isKeyFrame;
		}

	private:
		// The packet's payload when it holds the whole descriptor, else a
		// fatal assertion (the handler is only used with the packet it was
		// parsed from and its clones).
		uint8_t* GetDescriptorBytes(RTC::RTP::Packet* packet) const;
		// Takes the output picture id and TL0PICIDX of a packet that is sent
		// and writes them into it; false when the numbering refuses them.
		bool RewritePictureIds(
		  EncodingContext& context, PayloadDescriptor& descriptor, RTC::RTP::Packet* packet, bool inputPicture);
	};
} // namespace RTC::RTP::Codecs::VP8

#endif
