/*
 * Models an 8-byte error cause, a 4-byte header followed by a 32-bit TSN. Parsing, building and
 * cloning are passed on to ErrorCause templates instantiated with this class. The TSN is read and
 * written in place in the buffer, so the class adds no data member.
 */
#ifndef SV_RTC_SCTP_NO_USER_DATA_ERROR_CAUSE_HPP
#define SV_RTC_SCTP_NO_USER_DATA_ERROR_CAUSE_HPP

#include "RTC/SCTP/packet/ErrorCause.hpp"
#include <string>

namespace RTC
{
	namespace SCTP
	{
		// No User Data error cause (RFC 9260 section 3.3.10.9), code 9: the TSN of
		// the DATA chunk that came without user data.
		class NoUserDataErrorCause : public ErrorCause
		{
		public:
			static constexpr ErrorCauseCode Code{ ErrorCauseCode::NO_USER_DATA };
			// 4 bytes of code and length plus 4 bytes of TSN, which is why the TSN sits at offset
			// 4.
			static constexpr size_t HeaderLength{ 8 };
			// True because nothing of variable size follows the TSN.
			static constexpr bool ExactLength{ true };
			static constexpr const char* ClassName{ "NoUserDataErrorCause" };

		public:
			static NoUserDataErrorCause* Parse(const uint8_t* buffer, size_t bufferLength)
			{
				return ParseAs<NoUserDataErrorCause>(buffer, bufferLength);
			}
			static NoUserDataErrorCause* ParseStrict(
			  const uint8_t* buffer, size_t bufferLength, uint16_t lengthField, uint8_t padding)
			{
				return ParseStrictAs<NoUserDataErrorCause>(buffer, bufferLength, lengthField, padding);
			}
			static NoUserDataErrorCause* Factory(uint8_t* buffer, size_t bufferLength)
			{
				return FactoryAs<NoUserDataErrorCause>(buffer, bufferLength);
			}

		public:
			NoUserDataErrorCause(const uint8_t* buffer, size_t bufferLength);
			~NoUserDataErrorCause() override = default;

		public:
			void Dump(int indentation = 0) const override;
			NoUserDataErrorCause* Clone(uint8_t* buffer, size_t bufferLength) const override
			{
				return CloneAs<NoUserDataErrorCause>(buffer, bufferLength);
			}
			NoUserDataErrorCause* SoftClone(const uint8_t* buffer) const override
			{
				return SoftCloneAs<NoUserDataErrorCause>(buffer);
			}
			// Overridden because the TSN counts as part of the header here, giving 8 instead of
			// the 4 bytes of a bare cause.
			size_t GetHeaderLength() const override
			{
				return HeaderLength;
			}
			uint32_t GetTsn() const;

			void SetTsn(uint32_t tsn);

		protected:
			std::string ContentToString() const final;
		};
	} // namespace SCTP
} // namespace RTC

#endif
