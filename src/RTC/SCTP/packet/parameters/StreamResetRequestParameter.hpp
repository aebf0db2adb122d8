#ifndef SV_RTC_SCTP_STREAM_RESET_REQUEST_PARAMETER_HPP
#define SV_RTC_SCTP_STREAM_RESET_REQUEST_PARAMETER_HPP

#include "RTC/SCTP/packet/Parameter.hpp"
#include <vector>

namespace RTC
{
	namespace SCTP
	{
		// What the stream re-configuration requests of RFC 6525 have in common:
		// each starts with its Re-configuration Request Sequence Number (offset
		// 4). The SSN reset requests end with a list of 16-bit stream
		// identifiers after their fixed part; the concrete classes expose what
		// they carry.
		class StreamResetRequestParameter : public Parameter
		{
		protected:
			StreamResetRequestParameter(const uint8_t* buffer, size_t bufferLength);

		public:
			~StreamResetRequestParameter() override = default;

		public:
			uint32_t GetReconfigurationRequestSequenceNumber() const;
			void SetReconfigurationRequestSequenceNumber(uint32_t value);

		protected:
			// The stream identifiers after the fixed part, in wire order; a lone
			// trailing byte (odd value length) is not an identifier.
			std::vector<uint16_t> GetStreamIds() const;
			// Appends one identifier after the last value byte. Fails, leaving the
			// parameter as it was, when the buffer or the 65535 limit is reached.
			void AddStreamId(uint16_t streamId);
			void DumpRequestSequenceNumber(int indentation) const;
			void DumpStreamIds(int indentation) const;
		};

		// Add Outgoing Streams and Add Incoming Streams requests (RFC 6525
		// sections 4.5 and 4.6): the same 12 bytes, only the type differs.
		class AddStreamsRequestParameter : public StreamResetRequestParameter
		{
		public:
			static constexpr size_t HeaderLength{ 12 };

		protected:
			AddStreamsRequestParameter(const uint8_t* buffer, size_t bufferLength);

		public:
			~AddStreamsRequestParameter() override = default;

		public:
			size_t GetHeaderLength() const final
			{
				return HeaderLength;
			}
			uint16_t GetNumberOfNewStreams() const;
			void SetNumberOfNewStreams(uint16_t numberOfNewStreams);
			// Writes 0 into the reserved field (which is never checked on receipt).
			void SetReserved();

		protected:
			void DumpFields(int indentation) const;
		};
	} // namespace SCTP
} // namespace RTC

#endif
