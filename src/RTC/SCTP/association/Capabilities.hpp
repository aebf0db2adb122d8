#ifndef SV_RTC_SCTP_CAPABILITIES_HPP
#define SV_RTC_SCTP_CAPABILITIES_HPP

#include "RTC/SCTP/SctpOptions.hpp"
#include "RTC/SCTP/packet/parameters/ZeroChecksumAcceptableParameter.hpp"
#include <cstdint>

namespace RTC
{
	namespace SCTP
	{
		class AnyInitChunk;

		// What one side announces in its INIT or INIT ACK.
		struct Capabilities
		{
			using AlternateErrorDetectionMethod = ZeroChecksumAcceptableParameter::AlternateErrorDetectionMethod;

			// Read from a received INIT or INIT ACK; never fails.
			static Capabilities Factory(const AnyInitChunk* chunk);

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
