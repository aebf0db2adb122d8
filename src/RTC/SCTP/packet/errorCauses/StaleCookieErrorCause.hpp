/*
 * Models an 8-byte error cause that holds one 32-bit number after its code and length. ErrorCause
 * templates instantiated with this class do the parsing, building and cloning. The number is
 * accessed directly in the buffer, so a change through the setter shows at once in the getter, the
 * dump and the text form.
 */
#ifndef SV_RTC_SCTP_STALE_COOKIE_ERROR_CAUSE_HPP
#define SV_RTC_SCTP_STALE_COOKIE_ERROR_CAUSE_HPP

#include "RTC/SCTP/packet/ErrorCause.hpp"
#include <string>

namespace RTC
{
	namespace SCTP
	{
		// Stale Cookie error cause (RFC 9260 section 3.3.10.3), code 3: by how many
		// microseconds the received cookie had expired.
		class StaleCookieErrorCause : public ErrorCause
		{
		public:
			static constexpr ErrorCauseCode Code{ ErrorCauseCode::STALE_COOKIE };
			// The 4 bytes of code and length plus the 4 bytes of staleness.
			static constexpr size_t HeaderLength{ 8 };
			// True because the number has a fixed width and no value comes after it.
			static constexpr bool ExactLength{ true };
			static constexpr const char* ClassName{ "StaleCookieErrorCause" };

		public:
			static StaleCookieErrorCause* Parse(const uint8_t* buffer, size_t bufferLength)
			{
				return ParseAs<StaleCookieErrorCause>(buffer, bufferLength);
			}
			static StaleCookieErrorCause* ParseStrict(
			  const uint8_t* buffer, size_t bufferLength, uint16_t lengthField, uint8_t padding)
			{
				return ParseStrictAs<StaleCookieErrorCause>(buffer, bufferLength, lengthField, padding);
			}
			static StaleCookieErrorCause* Factory(uint8_t* buffer, size_t bufferLength)
			{
				return FactoryAs<StaleCookieErrorCause>(buffer, bufferLength);
			}

		public:
			StaleCookieErrorCause(const uint8_t* buffer, size_t bufferLength);
			~StaleCookieErrorCause() override = default;

		public:
			void Dump(int indentation = 0) const override;
			StaleCookieErrorCause* Clone(uint8_t* buffer, size_t bufferLength) const override
			{
				return CloneAs<StaleCookieErrorCause>(buffer, bufferLength);
			}
			StaleCookieErrorCause* SoftClone(const uint8_t* buffer) const override
			{
				return SoftCloneAs<StaleCookieErrorCause>(buffer);
			}
			// Needed because this header is longer than code and length: the staleness is counted
			// in it.
			size_t GetHeaderLength() const override
			{
				return HeaderLength;
			}
			uint32_t GetMeasureOfStaleness() const;

			// Overwrites 4 bytes in place and leaves the cause's length as it was.
			void SetMeasureOfStaleness(uint32_t staleness);

		protected:
			std::string ContentToString() const final;
		};
	} // namespace SCTP
} // namespace RTC

#endif
