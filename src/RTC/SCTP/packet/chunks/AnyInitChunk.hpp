#ifndef SV_RTC_SCTP_ANY_INIT_CHUNK_HPP
#define SV_RTC_SCTP_ANY_INIT_CHUNK_HPP

#include "RTC/SCTP/packet/Chunk.hpp"
#include "Utils.hpp"

namespace RTC
{
	namespace SCTP
	{
		// Common base of INIT and INIT ACK (RFC 9260 sections 3.3.2 and
		// 3.3.3): initiate tag, advertised receiver window credit, outbound and
		// inbound stream counts and initial TSN, then parameters. Code that
		// handles either chunk (the peer's capabilities, the state cookie)
		// works through it.
		class AnyInitChunk : public Chunk
		{
		public:
			static constexpr size_t HeaderLength{ 20 };
			static constexpr bool ExactLength{ false };

		protected:
			AnyInitChunk(const uint8_t* buffer, size_t bufferLength) : Chunk(buffer, bufferLength)
			{
				SetLength(HeaderLength);
			}

		public:
			~AnyInitChunk() override = default;

		public:
			size_t GetHeaderLength() const override
			{
				return HeaderLength;
			}
			bool CanHaveParameters() const override
			{
				return true;
			}
			bool CanHaveErrorCauses() const override
			{
				return false;
			}
			virtual uint32_t GetInitiateTag() const
			{
				return Utils::Byte::Get4Bytes(GetBuffer(), 4);
			}
			virtual uint32_t GetAdvertisedReceiverWindowCredit() const
			{
				return Utils::Byte::Get4Bytes(GetBuffer(), 8);
			}
			virtual uint16_t GetNumberOfOutboundStreams() const
			{
				return Utils::Byte::Get2Bytes(GetBuffer(), 12);
			}
			virtual uint16_t GetNumberOfInboundStreams() const
			{
				return Utils::Byte::Get2Bytes(GetBuffer(), 14);
			}
			virtual uint32_t GetInitialTsn() const
			{
				return Utils::Byte::Get4Bytes(GetBuffer(), 16);
			}

		public:
			void SetInitiateTag(uint32_t tag)
			{
				Utils::Byte::Set4Bytes(GetBuffer(), 4, tag);
			}
			void SetAdvertisedReceiverWindowCredit(uint32_t credit)
			{
				Utils::Byte::Set4Bytes(GetBuffer(), 8, credit);
			}
			void SetNumberOfOutboundStreams(uint16_t streams)
			{
				Utils::Byte::Set2Bytes(GetBuffer(), 12, streams);
			}
			void SetNumberOfInboundStreams(uint16_t streams)
			{
				Utils::Byte::Set2Bytes(GetBuffer(), 14, streams);
			}
			void SetInitialTsn(uint32_t tsn)
			{
				Utils::Byte::Set4Bytes(GetBuffer(), 16, tsn);
			}

		protected:
			// The class name in angle brackets, the common lines, the fixed
			// fields, the parameters and the closing tag.
			void DumpInit(const char* className, int indentation) const;
		};
	} // namespace SCTP
} // namespace RTC

#endif
