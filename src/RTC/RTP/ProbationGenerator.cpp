// Builds one RTP packet with its header extensions up front and then reuses it for every request.
// Each request advances the sequence number and timestamp and resizes the payload, leaving the
// extension block alone. The length measured at the end of construction is both the smallest size
// handed out and the base for computing payload lengths.
#define SV_CLASS "RTC::RTP::ProbationGenerator"

#include "RTC/RTP/ProbationGenerator.hpp"
#include "Logger.hpp"
#include "Utils.hpp"
#include <algorithm>
#include <cstring>
#include <vector>

namespace RTC::RTP
{
	namespace
	{
		constexpr char MidValue[]{ "probator" };
		// Leaves out the terminating zero: 9 - 1 = 8 bytes.
		constexpr uint8_t MidLength{ sizeof(MidValue) - 1 };
		constexpr uint8_t MidId{ 1u };
		constexpr uint8_t AbsSendTimeId{ 4u };
		constexpr uint8_t TransportWideCc01Id{ 5u };
	} // namespace

	ProbationGenerator::ProbationGenerator()
	{
		this->packet = Packet::Factory(this->probationPacketBuffer, ProbationPacketMaxLength);

		this->packet->SetPayloadType(PayloadType);
		this->packet->SetSsrc(Ssrc);
		this->packet->SetSequenceNumber(Utils::Crypto::GetRandomUInt<uint16_t>(0u, 0xFFFFu));
		this->packet->SetTimestamp(Utils::Crypto::GetRandomUInt<uint32_t>(0u, 0xFFFFFFFFu));

		// Values: the MID, then zeroed abs-send-time (3 bytes) and transport-wide
		// sequence number (2 bytes) for the sending transport to fill.
		uint8_t* midValue         = this->extensionsBuffer;
		uint8_t* absSendTimeValue = midValue + MidLength;
		uint8_t* wideSeqValue     = absSendTimeValue + 3;

		std::memcpy(midValue, MidValue, MidLength);

		const std::vector<Packet::Extension> extensions{
			{ static_cast<RTC::RtpHeaderExtensionUri::Type>(1), MidId, MidLength, midValue },
			{ static_cast<RTC::RtpHeaderExtensionUri::Type>(4), AbsSendTimeId, 3u, absSendTimeValue },
			{ static_cast<RTC::RtpHeaderExtensionUri::Type>(5), TransportWideCc01Id, 2u, wideSeqValue }
		};

		const bool extensionsSet = this->packet->SetExtensions(Packet::ExtensionsType::OneByte, extensions);

		SV_ASSERT(extensionsSet, "no room in the probation packet buffer for the header extensions");

		// The One-Byte elements take 9 + 4 + 3 = 16 bytes, so with the 12-byte fixed header and
		// 4-byte extension header this is 32.
		this->probationPacketMinLength = this->packet->GetLength();
	}

	ProbationGenerator::~ProbationGenerator()
	{
		delete this->packet;
	}

	Packet* ProbationGenerator::GetNextPacket(size_t size)
	{
		// The cast wraps 65535 to 0.
		this->packet->SetSequenceNumber(static_cast<uint16_t>(this->packet->GetSequenceNumber() + 1u));
		this->packet->SetTimestamp(this->packet->GetTimestamp() + 20u);

		// Clamp before rounding so that a huge size cannot wrap.
		size_t length = std::min(size, ProbationPacketMaxLength);

		length = Utils::Byte::PadTo4Bytes(length);
		// A size of 101 becomes 104, giving 72 payload bytes; a size of 0 becomes 32, giving an
		// empty payload.
		length = std::clamp(length, this->probationPacketMinLength, ProbationPacketMaxLength);

		this->packet->SetPayloadLength(length - this->probationPacketMinLength);

		return this->packet;
	}
} // namespace RTC::RTP
