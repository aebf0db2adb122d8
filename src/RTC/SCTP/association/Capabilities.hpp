#ifndef SV_RTC_SCTP_CAPABILITIES_HPP
#define SV_RTC_SCTP_CAPABILITIES_HPP

#include "RTC/SCTP/SctpOptions.hpp"
#include <cstdint>
#include <string_view>

namespace RTC
{
	namespace SCTP
	{
		// What one side announces in its INIT or INIT ACK.
		struct Capabilities
		{
			// Values of the Zero Checksum Acceptable parameter's method.
			enum class AlternateErrorDetectionMethod : uint32_t
			{
				NONE           = 0,
				SCTP_OVER_DTLS = 1
			};

			static std::string_view AlternateErrorDetectionMethodToString(uint32_t method);
			static std::string_view AlternateErrorDetectionMethodToString(AlternateErrorDetectionMethod method)
			{
				return AlternateErrorDetectionMethodToString(static_cast<uint32_t>(method));
			}

			void Dump(int indentation = 0) const;

			uint16_t maxOutboundStreams{ 0u };
			uint16_t maxInboundStreams{ 0u };
			bool partialReliability{ false };
			bool messageInterleaving{ false };
			bool reConfig{ false };
			AlternateErrorDetectionMethod zeroChecksumAlternateErrorDetectionMethod{
				AlternateErrorDetectionMethod::NONE
			};
		};

		// The features an association uses: the local options met with the
		// peer's capabilities.
		struct NegotiatedCapabilities
		{
			static NegotiatedCapabilities Factory(const SctpOptions& options, const Capabilities& peer);

			void Dump(int indentation = 0) const;

			uint16_t maxOutboundStreams{ 0u };
			uint16_t maxInboundStreams{ 0u };
			bool partialReliability{ false };
			bool messageInterleaving{ false };
			bool reConfig{ false };
			bool zeroChecksum{ false };
		};
	} // namespace SCTP
} // namespace RTC

#endif
