/*
 * Gives error cause code 1 its class, with parsing, building and cloning passed to the templates
 * of ErrorCause. The two 16-bit fields after the common header are part of the fixed header, so
 * the cause has no variable-length value. Whoever builds one sets the stream and the reserved
 * field with separate calls.
 */
#ifndef SV_RTC_SCTP_INVALID_STREAM_IDENTIFIER_ERROR_CAUSE_HPP
#define SV_RTC_SCTP_INVALID_STREAM_IDENTIFIER_ERROR_CAUSE_HPP

#include "RTC/SCTP/packet/ErrorCause.hpp"
#include <string>

namespace RTC
{
	namespace SCTP
	{
		// Invalid Stream Identifier error cause (RFC 9260 section 3.3.10.1), code 1:
		// the stream that the DATA chunk named, then 16 reserved bits.
		class InvalidStreamIdentifierErrorCause : public ErrorCause
		{
		public:
			static constexpr ErrorCauseCode Code{ ErrorCauseCode::INVALID_STREAM_IDENTIFIER };
			// 4 bytes of common header, 2 of stream identifier and 2 reserved: 4 + 2 + 2 = 8.
			static constexpr size_t HeaderLength{ 8 };
			static constexpr bool ExactLength{ true };
			static constexpr const char* ClassName{ "InvalidStreamIdentifierErrorCause" };

		public:
			static InvalidStreamIdentifierErrorCause* Parse(const uint8_t* buffer, size_t bufferLength)
			{
				return ParseAs<InvalidStreamIdentifierErrorCause>(buffer, bufferLength);
			}
			static InvalidStreamIdentifierErrorCause* ParseStrict(
			  const uint8_t* buffer, size_t bufferLength, uint16_t lengthField, uint8_t padding)
			{
				return ParseStrictAs<InvalidStreamIdentifierErrorCause>(
				  buffer, bufferLength, lengthField, padding);
			}
			static InvalidStreamIdentifierErrorCause* Factory(uint8_t* buffer, size_t bufferLength)
			{
				return FactoryAs<InvalidStreamIdentifierErrorCause>(buffer, bufferLength);
			}

		public:
			InvalidStreamIdentifierErrorCause(const uint8_t* buffer, size_t bufferLength);
			~InvalidStreamIdentifierErrorCause() override = default;

		public:
			void Dump(int indentation = 0) const override;
			InvalidStreamIdentifierErrorCause* Clone(uint8_t* buffer, size_t bufferLength) const override
			{
				return CloneAs<InvalidStreamIdentifierErrorCause>(buffer, bufferLength);
			}
			InvalidStreamIdentifierErrorCause* SoftClone(const uint8_t* buffer) const override
			{
				return SoftCloneAs<InvalidStreamIdentifierErrorCause>(buffer);
			}
			// Counts both fields as header, so 8 and not the 4 of causes without fields.
			size_t GetHeaderLength() const override
			{
				return HeaderLength;
			}
			uint16_t GetStreamIdentifier() const;

			// Writes bytes 4 and 5 alone. Bytes 6 and 7 keep what the buffer held until
			// SetReserved() is called.
			void SetStreamIdentifier(uint16_t streamIdentifier);

			// Writes 0 into the reserved field (never checked on receipt).
			void SetReserved();

		protected:
			// Final, so a derived class cannot change this text.
			std::string ContentToString() const final;
		};
	} // namespace SCTP
} // namespace RTC

#endif
