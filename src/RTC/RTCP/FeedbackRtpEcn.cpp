// Reads the fields of a 20-byte ECN feedback item straight from the bytes behind header, prints
// them and copies them out. The getters decode at fixed offsets on every call, so nothing is
// cached and the bytes must stay valid as long as the item is used. Dump() goes through the
// getters, while Serialize() copies the bytes undecoded.
#define SV_CLASS "RTC::RTCP::FeedbackRtpEcn"

#include "RTC/RTCP/FeedbackRtpEcn.hpp"
#include "Logger.hpp"
#include "Utils.hpp"
#include <cstring>

namespace RTC
{
	namespace RTCP
	{
		// The offsets follow Header: three 4-byte fields at 0, 4 and 8, then four 2-byte fields at
		// 12, 14, 16 and 18.
		uint32_t FeedbackRtpEcnItem::GetSequenceNumber() const
		{
			return Utils::Byte::Get4Bytes(this->header, 0);
		}

		uint32_t FeedbackRtpEcnItem::GetEct0Counter() const
		{
			return Utils::Byte::Get4Bytes(this->header, 4);
		}

		uint32_t FeedbackRtpEcnItem::GetEct1Counter() const
		{
			return Utils::Byte::Get4Bytes(this->header, 8);
		}

		// Two bytes wide, unlike the ECT counters: a 4-byte read here would take in the not-ECT
		// counter at 14.
		uint16_t FeedbackRtpEcnItem::GetEcnCeCounter() const
		{
			return Utils::Byte::Get2Bytes(this->header, 12);
		}

		uint16_t FeedbackRtpEcnItem::GetNotEctCounter() const
		{
			return Utils::Byte::Get2Bytes(this->header, 14);
		}

		uint16_t FeedbackRtpEcnItem::GetLostPackets() const
		{
			return Utils::Byte::Get2Bytes(this->header, 16);
		}

		uint16_t FeedbackRtpEcnItem::GetDuplicatedPackets() const
		{
			return Utils::Byte::Get2Bytes(this->header, 18);
		}

		void FeedbackRtpEcnItem::Dump(int indentation) const
		{
			SV_DUMP("%*s<FeedbackRtpEcnItem>", indentation * 2, "");
			SV_DUMP("%*s  sequence number: %u", indentation * 2, "", GetSequenceNumber());
			SV_DUMP("%*s  ect0 counter: %u", indentation * 2, "", GetEct0Counter());
			SV_DUMP("%*s  ect1 counter: %u", indentation * 2, "", GetEct1Counter());
			SV_DUMP("%*s  ecn ce counter: %u", indentation * 2, "", GetEcnCeCounter());
			SV_DUMP("%*s  not ect counter: %u", indentation * 2, "", GetNotEctCounter());
			SV_DUMP("%*s  lost packets: %u", indentation * 2, "", GetLostPackets());
			SV_DUMP("%*s  duplicated packets: %u", indentation * 2, "", GetDuplicatedPackets());
			SV_DUMP("%*s</FeedbackRtpEcnItem>", indentation * 2, "");
		}

		// The bytes are already in wire form, so no field is converted. The buffer needs
		// HeaderSize bytes.
		size_t FeedbackRtpEcnItem::Serialize(uint8_t* buffer)
		{
			std::memcpy(buffer, this->header, HeaderSize);

			return HeaderSize;
		}
	} // namespace RTCP
} // namespace RTC
