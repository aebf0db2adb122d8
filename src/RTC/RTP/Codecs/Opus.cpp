#define SV_CLASS "RTC::RTP::Codecs::Opus"

#include "RTC/RTP/Codecs/Opus.hpp"
#include "Logger.hpp"
#include "RTC/RTP/Packet.hpp"

namespace RTC::RTP::Codecs::Opus
{
	/* Free functions. */

	PayloadDescriptor* Parse(const uint8_t* data, size_t len)
	{
		if (!data || len == 0u)
		{
			return nullptr;
		}

		auto payloadDescriptor = std::make_unique<PayloadDescriptor>();

		payloadDescriptor->stereo = (data[0] >> 2) & 0x01;
		payloadDescriptor->code   = data[0] & 0x03;

		switch (payloadDescriptor->code)
		{
			// Two frames of different sizes: the first size byte follows the TOC
			// byte; a size byte alone (both frames empty) is DTX.
			case 2:
			{
				if (len == 1u)
				{
					return nullptr;
				}

				if (len == 2u)
				{
					payloadDescriptor->isDtx = true;
				}

				break;
			}

			// An arbitrary number of frames: the frame count byte follows.
			case 3:
			{
				if (len == 1u)
				{
					return nullptr;
				}

				break;
			}

			// One frame, or two of equal size: a TOC byte alone is DTX.
			default:
			{
				if (len == 1u)
				{
					payloadDescriptor->isDtx = true;
				}
			}
		}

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
		SV_DUMP("%*s<Opus::PayloadDescriptor>", indentation * 2, "");
		SV_DUMP("%*s  stereo: %u", indentation * 2, "", this->stereo);
		SV_DUMP("%*s  code: %u", indentation * 2, "", this->code);
		SV_DUMP("%*s  is dtx: %s", indentation * 2, "", this->isDtx ? "true" : "false");
		SV_DUMP("%*s</Opus::PayloadDescriptor>", indentation * 2, "");
	}

	/* PayloadDescriptorHandler. */

	bool PayloadDescriptorHandler::Process(
	  Codecs::EncodingContext* context, RTC::RTP::Packet* /*packet*/, bool& /*marker*/)
	{
		return !(this->payloadDescriptor->isDtx && context->GetIgnoreDtx());
	}
} // namespace RTC::RTP::Codecs::Opus
