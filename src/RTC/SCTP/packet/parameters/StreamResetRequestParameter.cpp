// Implements the fields that the stream re-configuration requests share, reading and writing them
// in place in the buffer. Fixed fields use offsets from the start of the parameter, stream
// identifiers use offsets from the start of the value area. Neither constructor sets a length: a
// concrete class does that in its own, as it knows the size of its fixed part.
#define SV_CLASS "RTC::SCTP::StreamResetRequestParameter"

#include "RTC/SCTP/packet/parameters/StreamResetRequestParameter.hpp"
#include "Logger.hpp"
#include "Utils.hpp"

namespace RTC
{
	namespace SCTP
	{
		/* StreamResetRequestParameter. */

		StreamResetRequestParameter::StreamResetRequestParameter(const uint8_t* buffer, size_t bufferLength)
		  : Parameter(buffer, bufferLength)
		{
		}

		uint32_t StreamResetRequestParameter::GetReconfigurationRequestSequenceNumber() const
		{
			return Utils::Byte::Get4Bytes(GetBuffer(), 4);
		}

		void StreamResetRequestParameter::SetReconfigurationRequestSequenceNumber(uint32_t value)
		{
			Utils::Byte::Set4Bytes(GetBuffer(), 4, value);
		}

		std::vector<uint16_t> StreamResetRequestParameter::GetStreamIds() const
		{
			// Integer division drops an odd last byte: a value of 5 bytes gives 2 identifiers.
			const size_t count   = GetVariableLengthValueLength() / 2u;
			const uint8_t* value = GetVariableLengthValuePointer();
			std::vector<uint16_t> streamIds;

			streamIds.reserve(count);

			for (size_t idx{ 0 }; idx < count; ++idx)
			{
				// The offset counts from the value area, so the loop does not depend on the size
				// of the fixed part.
				streamIds.push_back(Utils::Byte::Get2Bytes(value, idx * 2u));
			}

			return streamIds;
		}

		void StreamResetRequestParameter::AddStreamId(uint16_t streamId)
		{
			// Taken before the resize because the old end is where the new identifier goes. With
			// two identifiers present it is 4, the value grows to 6 and the third one fills bytes
			// 4 and 5.
			const size_t previousValueLength = GetVariableLengthValueLength();

			SetVariableLengthValueLength(previousValueLength + 2u);

			Utils::Byte::Set2Bytes(GetVariableLengthValuePointer(), previousValueLength, streamId);
		}

		void StreamResetRequestParameter::DumpRequestSequenceNumber(int indentation) const
		{
			SV_DUMP(
			  "%*s  re-configuration request sequence number: %u",
			  indentation * 2,
			  "",
			  GetReconfigurationRequestSequenceNumber());
		}

		void StreamResetRequestParameter::DumpStreamIds(int indentation) const
		{
			SV_DUMP("%*s  stream ids:", indentation * 2, "");

			for (const auto streamId : GetStreamIds())
			{
				SV_DUMP("%*s  - stream id: %u", indentation * 2, "", streamId);
			}
		}

		/* AddStreamsRequestParameter. */

		AddStreamsRequestParameter::AddStreamsRequestParameter(const uint8_t* buffer, size_t bufferLength)
		  : StreamResetRequestParameter(buffer, bufferLength)
		{
		}

		uint16_t AddStreamsRequestParameter::GetNumberOfNewStreams() const
		{
			return Utils::Byte::Get2Bytes(GetBuffer(), 8);
		}

		void AddStreamsRequestParameter::SetNumberOfNewStreams(uint16_t numberOfNewStreams)
		{
			Utils::Byte::Set2Bytes(GetBuffer(), 8, numberOfNewStreams);
		}

		// SetNumberOfNewStreams() does not touch bytes 10 and 11, so clearing them takes this
		// separate call.
		void AddStreamsRequestParameter::SetReserved()
		{
			Utils::Byte::Set2Bytes(GetBuffer(), 10, 0u);
		}

		// Prints the fields only; the enclosing tags and DumpCommon() are left to the caller.
		void AddStreamsRequestParameter::DumpFields(int indentation) const
		{
			DumpRequestSequenceNumber(indentation);
			SV_DUMP("%*s  number of new streams: %u", indentation * 2, "", GetNumberOfNewStreams());
		}
	} // namespace SCTP
} // namespace RTC
