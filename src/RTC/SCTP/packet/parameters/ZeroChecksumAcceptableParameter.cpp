// Reads, writes and prints a parameter made of the common header and one 32-bit method number. The
// getter narrows what the peer sent to the methods known here, and Dump() prints that narrowed
// value; the setter stores its argument as given.
#define SV_CLASS "RTC::SCTP::ZeroChecksumAcceptableParameter"

#include "RTC/SCTP/packet/parameters/ZeroChecksumAcceptableParameter.hpp"
#include "Logger.hpp"
#include "Utils.hpp"

namespace RTC
{
	namespace SCTP
	{
		/* Class variables. */

		const std::unordered_map<ZeroChecksumAcceptableParameter::AlternateErrorDetectionMethod, std::string>
		  ZeroChecksumAcceptableParameter::AlternateErrorDetectionMethod2String = {
			  { AlternateErrorDetectionMethod::NONE, "NONE" },
			  { AlternateErrorDetectionMethod::SCTP_OVER_DTLS, "SCTP_OVER_DTLS" }
		  };

		/* Class methods. */

		const std::string& ZeroChecksumAcceptableParameter::AlternateErrorDetectionMethodToString(
		  AlternateErrorDetectionMethod method)
		{
			// Built on first use; the initialisation of a local static is safe
			// when several worker threads get here at once.
			static const std::string Unknown{ "UNKNOWN" };

			// The enum can hold any 32-bit number, so a value without an entry has to be expected;
			// find() lets it fall through to Unknown.
			const auto it = AlternateErrorDetectionMethod2String.find(method);

			// Map and fallback are both static, so the returned reference outlives the call.
			return it != AlternateErrorDetectionMethod2String.end() ? it->second : Unknown;
		}

		/* Instance methods. */

		ZeroChecksumAcceptableParameter::ZeroChecksumAcceptableParameter(
		  const uint8_t* buffer, size_t bufferLength)
		  : Parameter(buffer, bufferLength)
		{
			// 8 bytes is the whole parameter: 4 of type and length, 4 of method number.
			SetLength(HeaderLength);
		}

		void ZeroChecksumAcceptableParameter::Dump(int indentation) const
		{
			SV_DUMP("%*s<SCTP::ZeroChecksumAcceptableParameter>", indentation * 2, "");
			DumpCommon(indentation);
			// Already narrowed by the getter: a 7 in the buffer is printed as 0 (NONE).
			const auto method = GetAlternateErrorDetectionMethod();

			SV_DUMP(
			  "%*s  alternate error detection method: %u (%s)",
			  indentation * 2,
			  "",
			  static_cast<uint32_t>(method),
			  AlternateErrorDetectionMethodToString(method).c_str());
			SV_DUMP("%*s</SCTP::ZeroChecksumAcceptableParameter>", indentation * 2, "");
		}

		ZeroChecksumAcceptableParameter::AlternateErrorDetectionMethod ZeroChecksumAcceptableParameter::
		  GetAlternateErrorDetectionMethod() const
		{
			const auto method =
			  static_cast<AlternateErrorDetectionMethod>(Utils::Byte::Get4Bytes(GetBuffer(), 4));

			return method == AlternateErrorDetectionMethod::SCTP_OVER_DTLS
			         ? method
			         : AlternateErrorDetectionMethod::NONE;
		}

		void ZeroChecksumAcceptableParameter::SetAlternateErrorDetectionMethod(
		  AlternateErrorDetectionMethod method)
		{
			// Offset 4 skips type and length, as in the getter.
			Utils::Byte::Set4Bytes(GetBuffer(), 4, static_cast<uint32_t>(method));
		}
	} // namespace SCTP
} // namespace RTC
