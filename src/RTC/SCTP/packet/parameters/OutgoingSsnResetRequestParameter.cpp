// Reads, writes and prints the two 32-bit fields that the outgoing request has in addition to the
// request sequence number. Both are accessed in the wrapped buffer at fixed offsets, and the dump
// follows the order of the buffer.
#define SV_CLASS "RTC::SCTP::OutgoingSsnResetRequestParameter"

#include "RTC/SCTP/packet/parameters/OutgoingSsnResetRequestParameter.hpp"
#include "Logger.hpp"
#include "Utils.hpp"

namespace RTC
{
	namespace SCTP
	{
		OutgoingSsnResetRequestParameter::OutgoingSsnResetRequestParameter(
		  const uint8_t* buffer, size_t bufferLength)
		  : StreamResetRequestParameter(buffer, bufferLength)
		{
			// No stream ids are counted yet.
			SetLength(HeaderLength);
		}

		void OutgoingSsnResetRequestParameter::Dump(int indentation) const
		{
			SV_DUMP("%*s<SCTP::OutgoingSsnResetRequestParameter>", indentation * 2, "");
			DumpCommon(indentation);
			DumpRequestSequenceNumber(indentation);
			SV_DUMP(
			  "%*s  re-configuration response sequence number: %u",
			  indentation * 2,
			  "",
			  GetReconfigurationResponseSequenceNumber());
			SV_DUMP("%*s  sender last assigned tsn: %u", indentation * 2, "", GetSenderLastAssignedTsn());
			DumpStreamIds(indentation);
			SV_DUMP("%*s</SCTP::OutgoingSsnResetRequestParameter>", indentation * 2, "");
		}

		uint32_t OutgoingSsnResetRequestParameter::GetReconfigurationResponseSequenceNumber() const
		{
			// Offset 8 comes after 4 bytes of type and length and the 4-byte request sequence
			// number at offset 4.
			return Utils::Byte::Get4Bytes(GetBuffer(), 8);
		}

		void OutgoingSsnResetRequestParameter::SetReconfigurationResponseSequenceNumber(uint32_t value)
		{
			Utils::Byte::Set4Bytes(GetBuffer(), 8, value);
		}

		uint32_t OutgoingSsnResetRequestParameter::GetSenderLastAssignedTsn() const
		{
			// The last fixed field, bytes 12 to 15; the stream ids begin right behind it.
			return Utils::Byte::Get4Bytes(GetBuffer(), 12);
		}

		void OutgoingSsnResetRequestParameter::SetSenderLastAssignedTsn(uint32_t value)
		{
			// Overwrites 4 bytes in place and does not touch the stream ids.
			Utils::Byte::Set4Bytes(GetBuffer(), 12, value);
		}
	} // namespace SCTP
} // namespace RTC
