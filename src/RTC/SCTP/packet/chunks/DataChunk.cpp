// Converts between a DATA chunk in its buffer and a UserData record, and prints the chunk.
// MakeUserData() reads through the getters and SetUserData() writes the same fields back, except
// for the two numbering values that DATA has no room for.
#define SV_CLASS "RTC::SCTP::DataChunk"

#include "RTC/SCTP/packet/chunks/DataChunk.hpp"
#include "Logger.hpp"

namespace RTC
{
	namespace SCTP
	{
		DataChunk::DataChunk(const uint8_t* buffer, size_t bufferLength) : AnyDataChunk(buffer, bufferLength)
		{
			SetLength(HeaderLength);
		}

		void DataChunk::Dump(int indentation) const
		{
			SV_DUMP("%*s<SCTP::DataChunk>", indentation * 2, "");
			DumpCommon(indentation);
			DumpUserDataFlags(indentation);
			SV_DUMP("%*s  stream sequence number: %u", indentation * 2, "", GetStreamSequenceNumber());
			SV_DUMP("%*s  payload protocol id (PPID): %u", indentation * 2, "", GetPayloadProtocolId());
			DumpUserDataLength(indentation);
			SV_DUMP("%*s</SCTP::DataChunk>", indentation * 2, "");
		}

		UserData DataChunk::MakeUserData() const
		{
			// The values are positional: the two zeros fill the places where IDataChunk passes its
			// message identifier and fragment sequence number.
			return { GetStreamId(),
				       GetStreamSequenceNumber(),
				       0u,
				       0u,
				       GetPayloadProtocolId(),
				       CopyUserDataPayload(),
				       GetB(),
				       GetE(),
				       GetU() };
		}

		void DataChunk::SetUserData(UserData userData)
		{
			SetStreamId(userData.GetStreamId());
			SetStreamSequenceNumber(userData.GetStreamSequenceNumber());
			SetPayloadProtocolId(userData.GetPayloadProtocolId());
			SetUserDataFlagsAndPayload(userData);
		}
	} // namespace SCTP
} // namespace RTC
