#ifndef SV_RTC_SCTP_DATA_CHUNK_HPP
#define SV_RTC_SCTP_DATA_CHUNK_HPP

#include "RTC/SCTP/packet/chunks/AnyDataChunk.hpp"

namespace RTC
{
	namespace SCTP
	{
		// DATA (RFC 9260 section 3.3.1): flags, TSN, stream identifier, stream
		// sequence number (offset 10), payload protocol identifier (offset 12)
		// and the user data from offset 16.
		class DataChunk : public AnyDataChunk
		{
		public:
			static constexpr ChunkType Type{ ChunkType::DATA };
			static constexpr size_t HeaderLength{ 16 };
			static constexpr bool ExactLength{ false };
			static constexpr const char* ClassName{ "DataChunk" };
			// The send side counts these bytes per chunk in flight.
			static constexpr size_t DataChunkHeaderLength{ HeaderLength };

		public:
			static DataChunk* Parse(const uint8_t* buffer, size_t bufferLength)
			{
				return ParseAs<DataChunk>(buffer, bufferLength);
			}
			static DataChunk* ParseStrict(
			  const uint8_t* buffer, size_t bufferLength, uint16_t lengthField, uint8_t padding)
			{
				return ParseStrictAs<DataChunk>(buffer, bufferLength, lengthField, padding);
			}
			static DataChunk* Factory(uint8_t* buffer, size_t bufferLength)
			{
				return FactoryAs<DataChunk>(buffer, bufferLength);
			}

		public:
			DataChunk(const uint8_t* buffer, size_t bufferLength);
			~DataChunk() override = default;

		public:
			void Dump(int indentation = 0) const override;
			DataChunk* Clone(uint8_t* buffer, size_t bufferLength) const override
			{
				return CloneAs<DataChunk>(buffer, bufferLength);
			}
			DataChunk* SoftClone(const uint8_t* buffer) const override
			{
				return SoftCloneAs<DataChunk>(buffer);
			}
			size_t GetHeaderLength() const override
			{
				return HeaderLength;
			}
			uint16_t GetStreamSequenceNumber() const override
			{
				return Utils::Byte::Get2Bytes(GetBuffer(), 10);
			}
			uint32_t GetMessageId() const override
			{
				return 0u;
			}
			uint32_t GetFragmentSequenceNumber() const override
			{
				return 0u;
			}
			uint32_t GetPayloadProtocolId() const override
			{
				return Utils::Byte::Get4Bytes(GetBuffer(), 12);
			}
			UserData MakeUserData() const override;

		public:
			void SetStreamSequenceNumber(uint16_t ssn)
			{
				Utils::Byte::Set2Bytes(GetBuffer(), 10, ssn);
			}
			void SetPayloadProtocolId(uint32_t ppid)
			{
				Utils::Byte::Set4Bytes(GetBuffer(), 12, ppid);
			}
			// Stream identifier, SSN, PPID, the U, B and E flags and the
			// payload of the record (its MID and FSN are not carried by DATA).
			// The TSN is not touched.
			void SetUserData(UserData userData);
		};
	} // namespace SCTP
} // namespace RTC

#endif
