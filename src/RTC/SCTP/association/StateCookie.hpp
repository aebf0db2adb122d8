#ifndef SV_RTC_SCTP_STATE_COOKIE_HPP
#define SV_RTC_SCTP_STATE_COOKIE_HPP

#include "RTC/SCTP/Types.hpp"
#include "RTC/SCTP/association/Capabilities.hpp"
#include "RTC/Serializable.hpp"
#include <cstddef>
#include <cstdint>

namespace RTC
{
	namespace SCTP
	{
		// The association's own state cookie, carried in the INIT ACK and
		// returned in the COOKIE ECHO: 48 bytes, or 76 with a creation time and
		// an HMAC-SHA1 over the rest. A view over a caller-owned buffer.
		class StateCookie : public RTC::Serializable
		{
		public:
			static constexpr size_t StateCookieLength{ 48u };
			static constexpr size_t AuthenticatedStateCookieLength{ 76u };
			static constexpr size_t MacLength{ 20u };

		public:
			static StateCookie* Parse(const uint8_t* buffer, size_t bufferLength);
			static StateCookie* Factory(
			  uint8_t* buffer,
			  size_t bufferLength,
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
			// Throws SolvarienTypeError "buffer too small" when the buffer cannot
			// hold the cookie (76 bytes with a key, else 48). Returns the length
			// written.
			static size_t Write(
			  uint8_t* buffer,
			  size_t bufferLength,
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
			static bool IsSolvarienStateCookie(const uint8_t* buffer, size_t bufferLength);
			// Constant-time comparison of the stored MAC; false for a plain
			// cookie.
			static bool VerifyMac(const uint8_t* buffer, size_t bufferLength, const uint8_t* key, size_t keyLength);
			static Types::SctpImplementation DetermineSctpImplementation(const uint8_t* buffer, size_t bufferLength);

		public:
			StateCookie(uint8_t* buffer, size_t bufferLength);
			~StateCookie() override = default;

		public:
			void Dump(int indentation = 0) const override;
			StateCookie* Clone(uint8_t* buffer, size_t bufferLength) const override;
			uint32_t GetLocalVerificationTag() const;
			uint32_t GetRemoteVerificationTag() const;
			uint32_t GetLocalInitialTsn() const;
			uint32_t GetRemoteInitialTsn() const;
			uint32_t GetRemoteAdvertisedReceiverWindowCredit() const;
			uint64_t GetTieTag() const;
			bool IsAuthenticated() const
			{
				return GetLength() == AuthenticatedStateCookieLength;
			}
			uint64_t GetCreationTimestampMs() const;
			Capabilities GetRemoteCapabilities() const;
		};
	} // namespace SCTP
} // namespace RTC

#endif
