// Converts between an I-DATA chunk and a UserData record, and prints the chunk. Four bytes at
// offset 16 have two meanings, chosen by the B flag, so the flag must be right before either
// setter for that slot is called. The getters follow the same flag and return 0 for the meaning
// that is not in force.
#define SV_CLASS "RTC::SCTP::IDataChunk"

#include "RTC/SCTP/packet/chunks/IDataChunk.hpp"
#include "Logger.hpp"
#include "SolvarienError.hpp"

namespace RTC
{
	namespace SCTP
	{
		IDataChunk::IDataChunk(const uint8_t* buffer, size_t bufferLength) : AnyDataChunk(buffer, bufferLength)
		{
			SetLength(HeaderLength);
		}

		void IDataChunk::Dump(int indentation) const
		{
			SV_DUMP("%*s<SCTP::IDataChunk>", indentation * 2, "");
			DumpCommon(indentation);
			DumpUserDataFlags(indentation);
			SV_DUMP("%*s  message id: %u", indentation * 2, "", GetMessageId());

			// Prints only the meaning that offset 16 has now; the other getter would just return
			// 0.
			if (GetB())
			{
				SV_DUMP("%*s  payload protocol id (PPID): %u", indentation * 2, "", GetPayloadProtocolId());
			}
			else
			{
				SV_DUMP("%*s  fragment sequence number (FSN): %u", indentation * 2, "", GetFragmentSequenceNumber());
			}

			DumpUserDataLength(indentation);
			SV_DUMP("%*s</SCTP::IDataChunk>", indentation * 2, "");
		}

		UserData IDataChunk::MakeUserData() const
		{
			// SSN is 0 because I-DATA has none. A first fragment gives FSN 0, and a later one
			// gives PPID 0.
			return { GetStreamId(),
				       0u,
				       GetMessageId(),
				       GetFragmentSequenceNumber(),
				       GetPayloadProtocolId(),
				       CopyUserDataPayload(),
				       GetB(),
				       GetE(),
				       GetU() };
		}

		void IDataChunk::SetPayloadProtocolId(uint32_t ppid)
		{
			// Checked before the write, so a refused call leaves the FSN at offset 16 intact.
			if (!GetB())
			{
				SV_THROW_ERROR("cannot set payload protocol id (PPID) if bit B is not set");
			}

			Utils::Byte::Set4Bytes(GetBuffer(), 16, ppid);
		}

		void IDataChunk::SetFragmentSequenceNumber(uint32_t fsn)
		{
			if (GetB())
			{
				SV_THROW_ERROR("cannot set fragment sequence number (FSN) if bit B is set");
			}

			Utils::Byte::Set4Bytes(GetBuffer(), 16, fsn);
		}

		void IDataChunk::SetUserData(UserData userData)
		{
			SetStreamId(userData.GetStreamId());
			SetMessageId(userData.GetMessageId());
			// Must come before the branch below: both setters test B in the buffer, and a stale
			// flag would make the matching one throw.
			SetB(userData.IsBeginning());

			if (userData.IsBeginning())
			{
				SetPayloadProtocolId(userData.GetPayloadProtocolId());
			}
			else
			{
				SetFragmentSequenceNumber(userData.GetFragmentSequenceNumber());
			}

			SetUserDataFlagsAndPayload(userData);
		}
	} // namespace SCTP
} // namespace RTC
