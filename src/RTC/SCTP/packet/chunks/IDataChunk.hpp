#ifndef SV_RTC_SCTP_I_DATA_CHUNK_HPP
#define SV_RTC_SCTP_I_DATA_CHUNK_HPP

#include "RTC/SCTP/packet/chunks/AnyDataChunk.hpp"

namespace RTC
{
	namespace SCTP
	{
		// I-DATA (RFC 8260 section 2.1): flags, TSN, stream identifier, a
		// reserved 16-bit field, message identifier (offset 12), then at offset
		// 16 the payload protocol identifier on the first fragment (B set) or
		// the fragment sequence number on the others, and the user data from
		// offset 20.
		class IDataChunk : public AnyDataChunk
		{
		public:
			static constexpr ChunkType Type{ ChunkType::I_DATA };
			static constexpr size_t HeaderLength{ 20 };
			static constexpr bool ExactLength{ false };
			static constexpr const char* ClassName{ "IDataChunk" };

		public:
			static IDataChunk* Parse(const uint8_t* buffer, size_t bufferLength)
			{
				return ParseAs<IDataChunk>(buffer, bufferLength);
			}
			static IDataChunk* ParseStrict(
			  const uint8_t* buffer, size_t bufferLength, uint16_t lengthField, uint8_t padding)
			{
				return ParseStrictAs<IDataChunk>(buffer, bufferLength, lengthField, padding);
			}
			static IDataChunk* Factory(uint8_t* buffer, size_t bufferLength)
			{
				return FactoryAs<IDataChunk>(buffer, bufferLength);
			}

		public:
			IDataChunk(const uint8_t* buffer, size_t bufferLength);
			~IDataChunk() override = default;

		public:
			void Dump(int indentation = 0) const override;
			IDataChunk* Clone(uint8_t* buffer, size_t bufferLength) const override
			{
				return CloneAs<IDataChunk>(buffer, bufferLength);
			}
			IDataChunk* SoftClone(const uint8_t* buffer) const override
			{
				return SoftCloneAs<IDataChunk>(buffer);
			}
			size_t GetHeaderLength() const override
			{
				return HeaderLength;
			}
			uint16_t GetStreamSequenceNumber() const override
			{
				return 0u;
			}
			uint32_t GetMessageId() const override
			{
				return Utils::Byte::Get4Bytes(GetBuffer(), 12);
			}
			uint32_t GetFragmentSequenceNumber() const override
			{
				return GetB() ? 0u : Utils::Byte::Get4Bytes(GetBuffer(), 16);
			}
			uint32_t GetPayloadProtocolId() const override
			{
				return GetB() ? Utils::Byte::Get4Bytes(GetBuffer(), 16) : 0u;
			}
			UserData MakeUserData() const override;

		public:
			void SetMessageId(uint32_t mid)
			{
				Utils::Byte::Set4Bytes(GetBuffer(), 12, mid);
			}
			// Only while B is set (offset 16 holds the FSN otherwise).
			void SetPayloadProtocolId(uint32_t ppid);
			// Only while B is clear (offset 16 holds the PPID otherwise).
			void SetFragmentSequenceNumber(uint32_t fsn);
			void SetReserved()
			{
				Utils::Byte::Set2Bytes(GetBuffer(), 10, 0u);
			}
			// Stream identifier, MID, the U, B and E flags, then the PPID (B
			// set) or the FSN (B clear), and the payload of the record (its SSN
			// is not carried by I-DATA). The TSN is not touched.
			void SetUserData(UserData userData);
		};
	} // namespace SCTP
} // namespace RTC

#endif
