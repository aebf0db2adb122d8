#ifndef SV_RTC_SCTP_ANY_DATA_CHUNK_HPP
#define SV_RTC_SCTP_ANY_DATA_CHUNK_HPP

#include "RTC/SCTP/packet/Chunk.hpp"
#include "RTC/SCTP/packet/UserData.hpp"
#include "Utils.hpp"

namespace RTC
{
	namespace SCTP
	{
		// Common base of DATA and I-DATA, so that the receive side treats both
		// alike. Both have the flags I (bit 3, acknowledge at once), U (bit 2,
		// unordered), B (bit 1, first fragment) and E (bit 0, last fragment),
		// the TSN at offset 4, the stream identifier at offset 8 and the user
		// data after their fixed part.
		class AnyDataChunk : public Chunk
		{
		protected:
			AnyDataChunk(const uint8_t* buffer, size_t bufferLength) : Chunk(buffer, bufferLength)
			{
			}

		public:
			~AnyDataChunk() override = default;

		public:
			bool CanHaveParameters() const override
			{
				return false;
			}
			bool CanHaveErrorCauses() const override
			{
				return false;
			}
			virtual bool GetI() const
			{
				return GetBit3();
			}
			virtual bool GetU() const
			{
				return GetBit2();
			}
			virtual bool GetB() const
			{
				return GetBit1();
			}
			virtual bool GetE() const
			{
				return GetBit0();
			}
			virtual uint32_t GetTsn() const
			{
				return Utils::Byte::Get4Bytes(GetBuffer(), 4);
			}
			virtual uint16_t GetStreamId() const
			{
				return Utils::Byte::Get2Bytes(GetBuffer(), 8);
			}
			virtual uint16_t GetStreamSequenceNumber() const   = 0;
			virtual uint32_t GetMessageId() const              = 0;
			virtual uint32_t GetFragmentSequenceNumber() const = 0;
			virtual uint32_t GetPayloadProtocolId() const      = 0;
			virtual bool HasUserDataPayload() const
			{
				return HasVariableLengthValue();
			}
			// Null without payload. The padding bytes follow the payload.
			virtual const uint8_t* GetUserDataPayload() const
			{
				return GetVariableLengthValue();
			}
			virtual uint16_t GetUserDataPayloadLength() const
			{
				return GetVariableLengthValueLength();
			}
			// A copy of the fragment that outlives the packet's buffer.
			virtual UserData MakeUserData() const = 0;

		public:
			void SetI(bool value)
			{
				SetBit3(value);
			}
			void SetU(bool value)
			{
				SetBit2(value);
			}
			void SetB(bool value)
			{
				SetBit1(value);
			}
			void SetE(bool value)
			{
				SetBit0(value);
			}
			void SetTsn(uint32_t tsn)
			{
				Utils::Byte::Set4Bytes(GetBuffer(), 4, tsn);
			}
			void SetStreamId(uint16_t streamId)
			{
				Utils::Byte::Set2Bytes(GetBuffer(), 8, streamId);
			}
			// Replaces the payload. A payload that does not fit the buffer or
			// would make the Length field pass 65535 (the length is taken
			// whole, never cut to 16 bits) throws SolvarienTypeError and leaves
			// the chunk's length as it was.
			void SetUserDataPayload(const uint8_t* payload, size_t length)
			{
				SetVariableLengthValue(payload, length);
			}

		protected:
			// The flags U, B and E from the record (I and the reserved bits
			// kept), then its payload.
			void SetUserDataFlagsAndPayload(const UserData& userData)
			{
				SetU(userData.IsUnordered());
				SetB(userData.IsBeginning());
				SetE(userData.IsEnd());
				SetUserDataPayload(userData.GetPayload().data(), userData.GetPayloadLength());
			}
			std::vector<uint8_t> CopyUserDataPayload() const
			{
				const uint8_t* payload = GetUserDataPayload();

				return payload ? std::vector<uint8_t>(payload, payload + GetUserDataPayloadLength())
				               : std::vector<uint8_t>();
			}
			void DumpUserDataFlags(int indentation) const;
			void DumpUserDataLength(int indentation) const;
		};
	} // namespace SCTP
} // namespace RTC

#endif
