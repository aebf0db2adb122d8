// Builds and dumps the parameter that carries a state cookie, and has StateCookie produce the
// cookie right in the parameter's buffer, with no temporary copy. The layout of the cookie is left
// to StateCookie.
#define SV_CLASS "RTC::SCTP::StateCookieParameter"

#include "RTC/SCTP/packet/parameters/StateCookieParameter.hpp"
#include "Logger.hpp"
#include "RTC/SCTP/packet/ValueDump.hpp"
#include "RTC/SCTP/association/StateCookie.hpp"

namespace RTC
{
	namespace SCTP
	{
		StateCookieParameter::StateCookieParameter(const uint8_t* buffer, size_t bufferLength)
		  : Parameter(buffer, bufferLength)
		{
			// Leaves the value empty, which is the state WriteStateCookieInPlace() starts from.
			SetLength(HeaderLength);
		}

		void StateCookieParameter::Dump(int indentation) const
		{
			SV_DUMP("%*s<SCTP::StateCookieParameter>", indentation * 2, "");
			DumpCommon(indentation);
			// Passes on the length only, not the bytes of the cookie.
			DumpValueLength(indentation, "cookie", GetCookieLength());
			SV_DUMP("%*s</SCTP::StateCookieParameter>", indentation * 2, "");
		}

		// The room offered is the whole buffer less the header, not the current value length,
		// which is still 0. A buffer of 80 bytes leaves 76, just enough for a cookie with a MAC.
		void StateCookieParameter::WriteStateCookieInPlace(
		  uint32_t localVerificationTag,
		  uint32_t remoteVerificationTag,
		  uint32_t localInitialTsn,
		  uint32_t remoteInitialTsn,
		  uint32_t remoteAdvertisedReceiverWindowCredit,
		  uint64_t tieTag,
		  const Capabilities& remoteCapabilities,
		  uint64_t creationTimestampMs,
		  const uint8_t* macKey,
		  size_t macKeyLength)
		{
			// The cookie is written straight into the value area; only then does
			// the parameter take its length (the resize keeps the bytes).
			const size_t cookieLength = StateCookie::Write(
			  GetVariableLengthValuePointer(),
			  GetBufferLength() - GetHeaderLength(),
			  localVerificationTag,
			  remoteVerificationTag,
			  localInitialTsn,
			  remoteInitialTsn,
			  remoteAdvertisedReceiverWindowCredit,
			  tieTag,
			  remoteCapabilities,
			  creationTimestampMs,
			  macKey,
			  macKeyLength);

			SetVariableLengthValueLength(cookieLength);
		}
	} // namespace SCTP
} // namespace RTC
