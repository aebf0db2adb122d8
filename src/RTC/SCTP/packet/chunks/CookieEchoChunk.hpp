#ifndef SV_RTC_SCTP_COOKIE_ECHO_CHUNK_HPP
#define SV_RTC_SCTP_COOKIE_ECHO_CHUNK_HPP

#include "RTC/SCTP/packet/Chunk.hpp"

namespace RTC
{
	namespace SCTP
	{
		// COOKIE ECHO (RFC 9260 section 3.3.11): the state cookie, opaque here (the
		// association interprets it), to the end of the chunk.
		class CookieEchoChunk : public Chunk
		{
		public:
			static constexpr ChunkType Type{ ChunkType::COOKIE_ECHO };
			static constexpr size_t HeaderLength{ 4 };
			static constexpr bool ExactLength{ false };
			static constexpr const char* ClassName{ "CookieEchoChunk" };

		public:
			static CookieEchoChunk* Parse(const uint8_t* buffer, size_t bufferLength)
			{
				return ParseAs<CookieEchoChunk>(buffer, bufferLength);
			}
			static CookieEchoChunk* ParseStrict(
			  const uint8_t* buffer, size_t bufferLength, uint16_t lengthField, uint8_t padding)
			{
				return ParseStrictAs<CookieEchoChunk>(buffer, bufferLength, lengthField, padding);
			}
			static CookieEchoChunk* Factory(uint8_t* buffer, size_t bufferLength)
			{
				return FactoryAs<CookieEchoChunk>(buffer, bufferLength);
			}

		public:
			CookieEchoChunk(const uint8_t* buffer, size_t bufferLength);
			~CookieEchoChunk() override = default;

		public:
			void Dump(int indentation = 0) const override;
			CookieEchoChunk* Clone(uint8_t* buffer, size_t bufferLength) const override
			{
				return CloneAs<CookieEchoChunk>(buffer, bufferLength);
			}
			CookieEchoChunk* SoftClone(const uint8_t* buffer) const override
			{
				return SoftCloneAs<CookieEchoChunk>(buffer);
			}
			size_t GetHeaderLength() const override
			{
				return HeaderLength;
			}
			bool CanHaveParameters() const override
			{
				return false;
			}
			bool CanHaveErrorCauses() const override
			{
				return false;
			}

		public:
			bool HasCookie() const
			{
				return HasVariableLengthValue();
			}
			// Null without cookie.
			const uint8_t* GetCookie() const
			{
				return GetVariableLengthValue();
			}
			uint16_t GetCookieLength() const
			{
				return GetVariableLengthValueLength();
			}
			// Replaces the cookie with a copy of the bytes. One that does not fit
			// the buffer or makes the chunk longer than 65535 bytes throws
			// SolvarienTypeError and changes nothing.
			void SetCookie(const uint8_t* cookie, size_t cookieLength)
			{
				SetVariableLengthValue(cookie, cookieLength);
			}
		};
	} // namespace SCTP
} // namespace RTC

#endif
