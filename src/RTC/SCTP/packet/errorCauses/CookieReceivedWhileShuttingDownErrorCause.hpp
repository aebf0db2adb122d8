/*
 * Gives error cause code 10 its class, whose code alone carries the meaning. Parsing, building and
 * cloning go to the templates of ErrorCause with this class as argument.
 * ErrorCause::ParseStrictAnyCode() enters through ParseStrict() once it has matched the code.
 */
#ifndef SV_RTC_SCTP_COOKIE_RECEIVED_WHILE_SHUTTING_DOWN_ERROR_CAUSE_HPP
#define SV_RTC_SCTP_COOKIE_RECEIVED_WHILE_SHUTTING_DOWN_ERROR_CAUSE_HPP

#include "RTC/SCTP/packet/ErrorCause.hpp"

namespace RTC
{
	namespace SCTP
	{
		// Cookie Received While Shutting Down error cause (RFC 9260 section
		// 3.3.10.10), code 10; no value.
		class CookieReceivedWhileShuttingDownErrorCause : public ErrorCause
		{
		public:
			static constexpr ErrorCauseCode Code{ ErrorCauseCode::COOKIE_RECEIVED_WHILE_SHUTTING_DOWN };
			static constexpr size_t HeaderLength{ 4 };
			// With no value defined, 4 is the exact length and not a minimum.
			static constexpr bool ExactLength{ true };
			static constexpr const char* ClassName{ "CookieReceivedWhileShuttingDownErrorCause" };

		public:
			static CookieReceivedWhileShuttingDownErrorCause* Parse(
			  const uint8_t* buffer, size_t bufferLength)
			{
				return ParseAs<CookieReceivedWhileShuttingDownErrorCause>(buffer, bufferLength);
			}
			// Takes the length field and padding as already worked out by the caller, which lets
			// the dispatcher pass on the ones it was given.
			static CookieReceivedWhileShuttingDownErrorCause* ParseStrict(
			  const uint8_t* buffer, size_t bufferLength, uint16_t lengthField, uint8_t padding)
			{
				return ParseStrictAs<CookieReceivedWhileShuttingDownErrorCause>(
				  buffer, bufferLength, lengthField, padding);
			}
			static CookieReceivedWhileShuttingDownErrorCause* Factory(uint8_t* buffer, size_t bufferLength)
			{
				return FactoryAs<CookieReceivedWhileShuttingDownErrorCause>(buffer, bufferLength);
			}

		public:
			// Sets the length to 4. GetHeaderLength() is left to the base, while causes with an
			// 8-byte header, such as InvalidStreamIdentifierErrorCause, override it.
			CookieReceivedWhileShuttingDownErrorCause(const uint8_t* buffer, size_t bufferLength);
			~CookieReceivedWhileShuttingDownErrorCause() override = default;

		public:
			void Dump(int indentation = 0) const override;
			CookieReceivedWhileShuttingDownErrorCause* Clone(
			  uint8_t* buffer, size_t bufferLength) const override
			{
				return CloneAs<CookieReceivedWhileShuttingDownErrorCause>(buffer, bufferLength);
			}
			CookieReceivedWhileShuttingDownErrorCause* SoftClone(const uint8_t* buffer) const override
			{
				return SoftCloneAs<CookieReceivedWhileShuttingDownErrorCause>(buffer);
			}
		};
	} // namespace SCTP
} // namespace RTC

#endif
