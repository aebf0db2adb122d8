// Gives the error-reporting chunk its starting length and prints it with its causes.
#define SV_CLASS "RTC::SCTP::OperationErrorChunk"

#include "RTC/SCTP/packet/chunks/OperationErrorChunk.hpp"
#include "Logger.hpp"

namespace RTC
{
	namespace SCTP
	{
		OperationErrorChunk::OperationErrorChunk(const uint8_t* buffer, size_t bufferLength) : Chunk(buffer, bufferLength)
		{
			SetLength(HeaderLength);
		}

		void OperationErrorChunk::Dump(int indentation) const
		{
			SV_DUMP("%*s<SCTP::OperationErrorChunk>", indentation * 2, "");
			DumpCommon(indentation);
			// Error causes take the place that parameters have in the heartbeat chunks, matching
			// what CanHaveErrorCauses() answers.
			DumpErrorCauses(indentation);
			SV_DUMP("%*s</SCTP::OperationErrorChunk>", indentation * 2, "");
		}
	} // namespace SCTP
} // namespace RTC
