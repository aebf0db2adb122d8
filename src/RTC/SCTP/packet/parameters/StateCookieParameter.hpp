#ifndef SV_RTC_SCTP_STATE_COOKIE_PARAMETER_HPP
#define SV_RTC_SCTP_STATE_COOKIE_PARAMETER_HPP

#include "RTC/SCTP/association/Capabilities.hpp"
#include "RTC/SCTP/packet/Parameter.hpp"

namespace RTC
{
	namespace SCTP
	{
		// State Cookie parameter (RFC 9260 section 3.3.3.1), type 7: the cookie of
		// an INIT ACK, opaque to the peer. This endpoint writes its own cookie in
		// place with WriteStateCookieInPlace().
		class StateCookieParameter : public Parameter
		{
		public:
			static constexpr ParameterType Type{ ParameterType::STATE_COOKIE };
			static constexpr size_t HeaderLength{ 4 };
			static constexpr bool ExactLength{ false };
			static constexpr const char* ClassName{ "StateCookieParameter" };

		public:
			static StateCookieParameter* Parse(const uint8_t* buffer, size_t bufferLength)
			{
				return ParseAs<StateCookieParameter>(buffer, bufferLength);
			}
			static StateCookieParameter* ParseStrict(
			  const uint8_t* buffer, size_t bufferLength, uint16_t lengthField, uint8_t padding)
			{
				return ParseStrictAs<StateCookieParameter>(buffer, bufferLength, lengthField, padding);
			}
			static StateCookieParameter* Factory(uint8_t* buffer, size_t bufferLength)
			{
				return FactoryAs<StateCookieParameter>(buffer, bufferLength);
			}

		public:
			StateCookieParameter(const uint8_t* buffer, size_t bufferLength);
			~StateCookieParameter() override = default;

		public:
			void Dump(int indentation = 0) const override;
			StateCookieParameter* Clone(uint8_t* buffer, size_t bufferLength) const override
			{
				return CloneAs<StateCookieParameter>(buffer, bufferLength);
			}
			StateCookieParameter* SoftClone(const uint8_t* buffer) const override
			{
				return SoftCloneAs<StateCookieParameter>(buffer);
			}
			virtual bool HasCookie() const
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

			// A null pointer with length 0 removes the cookie.
			void SetCookie(const uint8_t* cookie, uint16_t cookieLength)
			{
				SetVariableLengthValue(cookie, cookieLength);
			}
			// Writes this endpoint's own state cookie as the value of a parameter
			// just built (without value): 76 bytes with a MAC key, else 48. Fails,
			// leaving the parameter empty, when the buffer cannot take it.
			void WriteStateCookieInPlace(
			  uint32_t localVerificationTag,
			  uint32_t remoteVerificationTag,
			  uint32_t localInitialTsn,
			  uint32_t remoteInitialTsn,
			  uint32_t remoteAdvertisedReceiverWindowCredit,
			  uint64_t tieTag,
			  const Capabilities& remoteCapabilities,
			  uint64_t creationTimestampMs,
			  const uint8_t* macKey,
			  size_t macKeyLength);
		};
	} // namespace SCTP
} // namespace RTC

#endif
