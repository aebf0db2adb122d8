/*
 * Describes a fixed 8-byte parameter whose value is one 32-bit number of milliseconds. Parsing,
 * building and cloning go through inherited templates that receive this class as their argument,
 * and the accessors work on the buffer rather than on a copied field.
 */
#ifndef SV_RTC_SCTP_COOKIE_PRESERVATIVE_PARAMETER_HPP
#define SV_RTC_SCTP_COOKIE_PRESERVATIVE_PARAMETER_HPP

#include "RTC/SCTP/packet/Parameter.hpp"

namespace RTC
{
	namespace SCTP
	{
		// Cookie Preservative parameter (RFC 9260 section 3.3.2.1), type 9: the
		// sender asks for a state cookie that lives this many milliseconds longer.
		class CookiePreservativeParameter : public Parameter
		{
		public:
			static constexpr ParameterType Type{ ParameterType::COOKIE_PRESERVATIVE };
			// 4 bytes of type and length plus the 4-byte increment.
			static constexpr size_t HeaderLength{ 8 };
			// The increment ends the parameter, so there is no variable part.
			static constexpr bool ExactLength{ true };
			static constexpr const char* ClassName{ "CookiePreservativeParameter" };

		public:
			static CookiePreservativeParameter* Parse(const uint8_t* buffer, size_t bufferLength)
			{
				return ParseAs<CookiePreservativeParameter>(buffer, bufferLength);
			}
			static CookiePreservativeParameter* ParseStrict(
			  const uint8_t* buffer, size_t bufferLength, uint16_t lengthField, uint8_t padding)
			{
				return ParseStrictAs<CookiePreservativeParameter>(buffer, bufferLength, lengthField, padding);
			}
			static CookiePreservativeParameter* Factory(uint8_t* buffer, size_t bufferLength)
			{
				return FactoryAs<CookiePreservativeParameter>(buffer, bufferLength);
			}

		public:
			CookiePreservativeParameter(const uint8_t* buffer, size_t bufferLength);
			~CookiePreservativeParameter() override = default;

		public:
			void Dump(int indentation = 0) const override;
			CookiePreservativeParameter* Clone(uint8_t* buffer, size_t bufferLength) const override
			{
				return CloneAs<CookiePreservativeParameter>(buffer, bufferLength);
			}
			CookiePreservativeParameter* SoftClone(const uint8_t* buffer) const override
			{
				return SoftCloneAs<CookiePreservativeParameter>(buffer);
			}
			// The static constant cannot be reached through a Parameter pointer; this override
			// makes the 8 visible there.
			size_t GetHeaderLength() const override
			{
				return HeaderLength;
			}
			uint32_t GetLifeSpanIncrement() const;

			// Changes the value in place, so the length stays 8 whatever the increment is.
			void SetLifeSpanIncrement(uint32_t increment);
		};
	} // namespace SCTP
} // namespace RTC

#endif
