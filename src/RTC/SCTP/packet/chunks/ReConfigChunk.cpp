// Gives the stream re-configuration chunk its starting length and prints it with its parameters.
#define SV_CLASS "RTC::SCTP::ReConfigChunk"

#include "RTC/SCTP/packet/chunks/ReConfigChunk.hpp"
#include "Logger.hpp"

namespace RTC
{
	namespace SCTP
	{
		ReConfigChunk::ReConfigChunk(const uint8_t* buffer, size_t bufferLength) : Chunk(buffer, bufferLength)
		{
			// These 4 bytes already form a complete chunk, as an empty parameter list is accepted.
			SetLength(HeaderLength);
		}

		void ReConfigChunk::Dump(int indentation) const
		{
			SV_DUMP("%*s<SCTP::ReConfigChunk>", indentation * 2, "");
			DumpCommon(indentation);
			DumpParameters(indentation);
			SV_DUMP("%*s</SCTP::ReConfigChunk>", indentation * 2, "");
		}
	} // namespace SCTP
} // namespace RTC
